// The field primitives of both byte orders against golden bytes written by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/field_codec_be.h"
#include "codec/field_codec_le.h"
#include "codec/field_printer.h"
#include "codec/field_reader.h"
#include "codec/field_writer.h"
#include "codec/hex.h"

namespace {

using namespace pkt::codec;
using codec_test::hex;
using codec_test::len;

// Bodies may ask whether they are being read.
static_assert(FieldReaderBe::reading && FieldReaderLe::reading);
// Checked at compile time, so a visitor that reports the wrong direction stops the build. The
// printer counts as not reading, like the two writers.
static_assert(!FieldWriterBe::reading && !FieldWriterLe::reading && !FieldPrinter::reading);

// Numbers decode most significant byte first (BE) or least significant first
// (LE), and the writers produce the same bytes back.
TEST(FieldCodec, numbers_match_golden_bytes_in_both_byte_orders) {
  const auto b = hex("12 34 56 78 9a bc de f0");
  uint32_t pos = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  // All reads in a group share pos, and each success advances it. The u16 takes bytes 0 and 1, so
  // the u32 starts at offset 2 with 56 78 9a bc and leaves pos at 2 + 4 = 6.
  ASSERT_TRUE(read_u16_be(b.data(), len(b), pos, u16));
  EXPECT_EQ(u16, 0x1234);
  ASSERT_TRUE(read_u32_be(b.data(), len(b), pos, u32));
  EXPECT_EQ(u32, 0x56789abcu);
  EXPECT_EQ(pos, 6u);
  // The 64-bit read needs all eight bytes, so the position has to go back to the start first.
  pos = 0;
  ASSERT_TRUE(read_u64_be(b.data(), len(b), pos, u64));
  EXPECT_EQ(u64, 0x123456789abcdef0ull);
  pos = 0;
  ASSERT_TRUE(read_u16_le(b.data(), len(b), pos, u16));
  // The first byte is the low one here: 0x12 + 0x34 * 256 = 0x3412.
  EXPECT_EQ(u16, 0x3412);
  ASSERT_TRUE(read_u32_le(b.data(), len(b), pos, u32));
  EXPECT_EQ(u32, 0xbc9a7856u);
  pos = 0;
  ASSERT_TRUE(read_u64_le(b.data(), len(b), pos, u64));
  EXPECT_EQ(u64, 0xf0debc9a78563412ull);

  std::vector<char> out;
  // The writers append to one vector, so the golden bytes below are their outputs joined in call
  // order. Moving a call means moving its group of bytes too.
  write_u16_be(out, 0x1234);
  put_u32_be(out, 0x56789abc);
  write_u16_le(out, 0x1234);
  write_u32_le(out, 0x56789abc);
  write_u64_be(out, 0x0102030405060708ull);
  write_u64_le(out, 0x0102030405060708ull);
  write_u8(out, 0xfe);
  EXPECT_EQ(out, hex("12 34 56 78 9a bc  34 12 bc 9a 78 56  01 02 03 04 05 06 07 08  08 07 06 05 04 03 02 01  fe"));
}

// A signed field reads the same four bytes as an unsigned one.
TEST(FieldCodec, int32_reads_the_u32_bytes_into_a_signed_field) {
  // -2 has the bit pattern 0xfffffffe, so the big-endian half ends in fe and the little-endian
  // half begins with it.
  const auto b = hex("ff ff ff fe  fe ff ff ff");
  uint32_t pos = 0;
  int32_t v = 0;
  ASSERT_TRUE(read_int32_be(b.data(), len(b), pos, v));
  EXPECT_EQ(v, -2);
  ASSERT_TRUE(read_int32_le(b.data(), len(b), pos, v));
  EXPECT_EQ(v, -2);
  std::vector<char> out;
  write_int32_be(out, -2);
  write_int32_le(out, -2);
  // Writing -2 once in each byte order must rebuild the whole input, which ties the writers to the
  // bytes the readers accepted.
  EXPECT_EQ(out, b);
}

// u8 also serves char and bool fields; any non-zero byte is true.
TEST(FieldCodec, u8_serves_char_and_bool_fields) {
  const auto b = hex("80 00 02");
  uint32_t pos = 0;
  uint8_t u = 0;
  // f starts true so that the 00 byte has to change it; a read that left the flag alone would fail
  // the check for false.
  bool f = true;
  char c = 0;
  ASSERT_TRUE(read_u8(b.data(), len(b), pos, u));
  ASSERT_TRUE(read_u8(b.data(), len(b), pos, f));
  EXPECT_FALSE(f);
  ASSERT_TRUE(read_u8(b.data(), len(b), pos, f));
  EXPECT_TRUE(f);
  // As a uint8_t the byte 80 compares as 128, with no sign extension.
  EXPECT_EQ(u, 0x80);
  // The three earlier reads used up the buffer, so the char overload has nothing left and pos
  // stays at 3.
  EXPECT_FALSE(read_u8(b.data(), len(b), pos, c));
  EXPECT_EQ(pos, 3u);
}

// Every fixed-size read fails with one byte too few, consumes nothing, and
// succeeds with exactly enough.
TEST(FieldCodec, fixed_size_reads_fail_one_byte_short_without_moving) {
  const auto b = hex("01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18");
  // Each row pairs a reader with the number of bytes it takes. The lambdas capture nothing, so
  // they convert to one plain function pointer type although the readers fill different value
  // types. Decoded values are dropped, because only the result and the position matter here.
  struct Case {
    const char* name;
    uint32_t size;
    bool (*read)(const char*, uint32_t, uint32_t&);
  };
  const Case cases[] = {
      {"u8", 1, [](const char* d, uint32_t n, uint32_t& p) { uint8_t v; return read_u8(d, n, p, v); }},
      {"u16_be", 2, [](const char* d, uint32_t n, uint32_t& p) { uint16_t v; return read_u16_be(d, n, p, v); }},
      {"u16_le", 2, [](const char* d, uint32_t n, uint32_t& p) { uint16_t v; return read_u16_le(d, n, p, v); }},
      {"u32_be", 4, [](const char* d, uint32_t n, uint32_t& p) { uint32_t v; return read_u32_be(d, n, p, v); }},
      {"u32_le", 4, [](const char* d, uint32_t n, uint32_t& p) { uint32_t v; return read_u32_le(d, n, p, v); }},
      {"i32_be", 4, [](const char* d, uint32_t n, uint32_t& p) { int32_t v; return read_int32_be(d, n, p, v); }},
      {"u64_be", 8, [](const char* d, uint32_t n, uint32_t& p) { uint64_t v; return read_u64_be(d, n, p, v); }},
      {"u64_le", 8, [](const char* d, uint32_t n, uint32_t& p) { uint64_t v; return read_u64_le(d, n, p, v); }},
      {"pair_be", 8, [](const char* d, uint32_t n, uint32_t& p) { uint32_t a, c; return read_u32_pair_be(d, n, p, a, c); }},
      {"u32x3_be", 12, [](const char* d, uint32_t n, uint32_t& p) { U32x3 v; return read_u32x3_be(d, n, p, v); }},
      {"u32x5_be", 20, [](const char* d, uint32_t n, uint32_t& p) { U32x5 v; return read_u32x5_be(d, n, p, v); }},
      {"head_be", 16, [](const char* d, uint32_t n, uint32_t& p) { HeadBe v; return read_head_be(d, n, p, v); }},
      {"head_le", 24, [](const char* d, uint32_t n, uint32_t& p) { HeadLe v; return read_head_le(d, n, p, v); }},
  };
  for (const Case& c : cases) {
    for (uint32_t start : {0u, 1u}) {
      uint32_t pos = start;
      // The limit counts from the start of the buffer, not from pos. A u32 read at position 1 with
      // limit 4 has three bytes left and must fail; with limit 5 it has four and must end at 5.
      EXPECT_FALSE(c.read(b.data(), start + c.size - 1, pos)) << c.name;
      EXPECT_EQ(pos, start) << c.name;
      EXPECT_TRUE(c.read(b.data(), start + c.size, pos)) << c.name;
      EXPECT_EQ(pos, start + c.size) << c.name;
    }
  }
}

// A position beyond the buffer never turns into a large remainder.
TEST(FieldCodec, position_past_the_end_reads_nothing) {
  const auto b = hex("00 00 00 01");
  // Position 9 lies past the 4-byte buffer. Computed in uint32_t, 4 - 9 wraps to 0xfffffffb, which
  // would look like ample room, so a reader has to compare the position with the size before
  // subtracting.
  uint32_t pos = 9;
  uint32_t v = 0;
  std::string s;
  EXPECT_FALSE(read_u32_be(b.data(), len(b), pos, v));
  EXPECT_FALSE(read_string_le(b.data(), len(b), pos, s));
  EXPECT_EQ(pos, 9u);
}

// One row of the string tables. Reads start at position 0 and a refused one does not move, so rows
// with ok false have end 0 and their value is not looked at.
struct StringCase {
  const char* name;
  const char* bytes;
  bool ok;
  // A std::string rather than a C string, because one row holds a zero byte in the middle and
  // needs an explicit length.
  std::string value;
  uint32_t end;
};

// Counted strings and byte blocks: golden encodings and every refusal.
TEST(FieldCodec, counted_strings_and_byte_blocks_decode_or_refuse_as_tabled) {
  // The "nul inside" row carries a spare ff after its three characters, so end is 7 and not the
  // buffer size. In the ffffffff row, position 4 plus the count wraps to 3 in 32 bits, so a bounds
  // check that adds the two would wrongly pass.
  const StringCase be[] = {
      {"empty", "00 00 00 00", true, "", 4},
      {"abc", "00 00 00 03 61 62 63", true, "abc", 7},
      {"nul inside", "00 00 00 03 61 00 62 ff", true, std::string("a\0b", 3), 7},
      {"gbk bytes kept", "00 00 00 02 c4 e3", true, "\xc4\xe3", 6},
      {"count short", "00 00 00", false, "", 0},
      {"one byte missing", "00 00 00 04 61 62 63", false, "", 0},
      {"count ffffffff, 10 bytes left", "ff ff ff ff 00 01 02 03 04 05 06 07 08 09", false, "", 0},
      {"count 80000000", "80 00 00 00 61", false, "", 0},
  };
  for (const auto& c : be) {
    const auto b = hex(c.bytes);
    uint32_t pos = 0;
    // The old text shows both outcomes: a refused read must leave it in place, and a successful
    // one must replace it, even with an empty string.
    std::string s = "old";
    EXPECT_EQ(read_string_be(b.data(), len(b), pos, s), c.ok) << c.name;
    EXPECT_EQ(pos, c.end) << c.name;
    EXPECT_EQ(s, c.ok ? c.value : "old") << c.name;
    // Byte blocks share the string layout, so the same rows are read again from the start into a
    // vector that already holds a marker byte.
    pos = 0;
    std::vector<char> block{'x'};
    EXPECT_EQ(read_bytes_be(b.data(), len(b), pos, block), c.ok) << c.name;
    EXPECT_EQ(std::string(block.begin(), block.end()), c.ok ? c.value : "x") << c.name;
  }
  // In the last row the bytes 00 00 00 03 read little-endian give a count of 0x03000000, far more
  // than the three bytes that follow.
  const StringCase le[] = {
      {"empty", "00 00 00 00", true, "", 4},
      {"abc", "03 00 00 00 61 62 63", true, "abc", 7},
      {"one byte missing", "04 00 00 00 61 62 63", false, "", 0},
      {"count ffffffff, 10 bytes left", "ff ff ff ff 00 01 02 03 04 05 06 07 08 09", false, "", 0},
      {"big-endian count read little-endian", "00 00 00 03 61 62 63", false, "", 0},
  };
  for (const auto& c : le) {
    const auto b = hex(c.bytes);
    uint32_t pos = 0;
    std::string s = "old";
    EXPECT_EQ(read_string_le(b.data(), len(b), pos, s), c.ok) << c.name;
    EXPECT_EQ(pos, c.end) << c.name;
    EXPECT_EQ(s, c.ok ? c.value : "old") << c.name;
    pos = 0;
    std::vector<char> block{'x'};
    EXPECT_EQ(read_bytes_le(b.data(), len(b), pos, block), c.ok) << c.name;
  }
  std::vector<char> out;
  // An empty string still writes its four-byte zero count, so a reader can tell where the next
  // field begins.
  write_string_be(out, "");
  write_string_be(out, "abc");
  write_string_le(out, "abc");
  write_bytes_be(out, {'\x01'});
  write_bytes_le(out, {'\x01'});
  EXPECT_EQ(out, hex("00 00 00 00  00 00 00 03 61 62 63  03 00 00 00 61 62 63  00 00 00 01 01  01 00 00 00 01"));
}

// Records and the counted vector of three-u32 records.
TEST(FieldCodec, u32_records_match_golden_bytes) {
  const auto b = hex("00 00 00 02  00 00 00 01 00 00 00 02 00 00 00 03  00 00 00 04 00 00 00 05 00 00 00 06");
  uint32_t pos = 0;
  std::vector<U32x3> v;
  // The count 2 is followed by two records of 12 bytes each, so the read ends at 4 + 24 = 28, the
  // whole buffer.
  ASSERT_TRUE(read_u32x3_vector_be(b.data(), len(b), pos, v));
  ASSERT_EQ(v.size(), 2u);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(v[0], (U32x3{1, 2, 3}));
  EXPECT_EQ(v[1], (U32x3{4, 5, 6}));
  EXPECT_EQ(pos, len(b));
  std::vector<char> out;
  write_u32x3_vector_be(out, v);
  EXPECT_EQ(out, b);

  out.clear();
  write_u32x5_be(out, U32x5{1, 2, 3, 4, 0xffffffff});
  write_u32_pair_be(out, 7, 8);
  EXPECT_EQ(out, hex("00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 ff ff ff ff  00 00 00 07 00 00 00 08"));
  // Both reads share pos: the five-word record covers bytes 0 to 19, and the pair must continue at
  // 20.
  pos = 0;
  U32x5 r5;
  uint32_t a = 0, c = 0;
  ASSERT_TRUE(read_u32x5_be(out.data(), len(out), pos, r5));
  ASSERT_TRUE(read_u32_pair_be(out.data(), len(out), pos, a, c));
  EXPECT_EQ(r5, (U32x5{1, 2, 3, 4, 0xffffffff}));
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(c, 8u);
}

// A vector count larger than the data bears out fails before anything is kept.
TEST(FieldCodec, u32x3_vector_count_beyond_data_fails) {
  // Three records would need 36 bytes where the first row has 24, the third row has 11 of the 12
  // bytes its one record needs, and the last row breaks off inside the count itself.
  const char* cases[] = {
      "00 00 00 03  00 00 00 01 00 00 00 02 00 00 00 03  00 00 00 04 00 00 00 05 00 00 00 06",  // 3 announced, 2 sent
      "ff ff ff ff  00 00 00 01 00 00 00 02 00 00 00 03",
      "00 00 00 01  00 00 00 01 00 00 00 02 00 00 00",  // element cut short
      "00 00 00",
  };
  for (const char* text : cases) {
    const auto b = hex(text);
    uint32_t pos = 0;
    std::vector<U32x3> v;
    EXPECT_FALSE(read_u32x3_vector_be(b.data(), len(b), pos, v)) << text;
    // The refusal is for the vector as a whole: even when the count could be read, the position
    // returns to where it began.
    EXPECT_EQ(pos, 0u) << text;
  }
}

// Both heads round-trip their words in order; the patches write the vector's size.
TEST(FieldCodec, heads_and_length_patches_match_golden_bytes) {
  std::vector<char> out;
  write_head_be(out, HeadBe{0x01020304, 0x05060708, 0x00000002, 0});
  EXPECT_EQ(out, hex("01 02 03 04 05 06 07 08 00 00 00 02 00 00 00 00"));
  // One body byte makes the vector 17 bytes long, so the patch has to put 0x11 into bytes 12 to 15
  // and leave the rest alone.
  out.push_back(0x55);
  ASSERT_TRUE(patch_length_be(out));
  EXPECT_EQ(out, hex("01 02 03 04 05 06 07 08 00 00 00 02 00 00 00 11 55"));
  HeadBe hb;
  uint32_t pos = 0;
  ASSERT_TRUE(read_head_be(out.data(), len(out), pos, hb));
  EXPECT_EQ(hb.word0, 0x01020304u);
  EXPECT_EQ(hb.word1, 0x05060708u);
  EXPECT_EQ(hb.cmd_id, 2u);
  EXPECT_EQ(hb.total_length, 17u);

  out.clear();
  write_head_le(out, HeadLe{1, 0x00080000, 0, 3, 4, 5});
  // The little-endian length is the third word, at bytes 8 to 11. With no body it becomes 24,
  // written as 18 00 00 00.
  ASSERT_TRUE(patch_length_le(out));
  EXPECT_EQ(out, hex("01 00 00 00 00 00 08 00 18 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00"));
  HeadLe hl;
  pos = 0;
  ASSERT_TRUE(read_head_le(out.data(), len(out), pos, hl));
  EXPECT_EQ(hl.word0, 1u);
  EXPECT_EQ(hl.cmd_id, 0x00080000u);
  EXPECT_EQ(hl.total_length, 24u);
  EXPECT_EQ(hl.word3, 3u);
  EXPECT_EQ(hl.word4, 4u);
  EXPECT_EQ(hl.word5, 5u);

  // Each vector is one byte too short to contain its length word, which ends at byte 16 in the
  // big-endian head and at byte 12 in the little-endian one. The patch must refuse and change
  // nothing.
  std::vector<char> short_be(15), short_le(11);
  EXPECT_FALSE(patch_length_be(short_be));
  EXPECT_FALSE(patch_length_le(short_le));
  EXPECT_EQ(short_be, std::vector<char>(15));
  EXPECT_EQ(short_le, std::vector<char>(11));
}

// Fixed-size text arrays are filled with zero bytes and always end with one.
TEST(FieldCodec, fixed_text_is_zero_padded_and_cut_to_fit) {
  // The array starts uninitialised, so the zero bytes found after the text can only come from
  // set_fixed_text.
  char a[6];
  set_fixed_text(a, "abc", 3);
  EXPECT_EQ(std::string(a, 6), std::string("abc\0\0\0", 6));
  EXPECT_EQ(fixed_text_length(a), 3u);
  // Eight characters do not fit into six places: the first five are kept and the sixth holds the
  // closing zero.
  set_fixed_text(a, "abcdefgh", 8);
  EXPECT_EQ(std::string(a, 6), std::string("abcde\0", 6));
}

}  // namespace

// PacketIo of a little-endian family: golden packets with fixed arrays, 64-bit
// amounts as two u32, network-order addresses, raw tail bytes and a custom
// field; trailing bytes and a wrong total length are tolerated.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "codec/sample_families.h"

namespace {

using namespace pkt::sample_le;
using codec_test::cat;
using codec_test::hex;
using codec_test::len;

std::shared_ptr<PacketHead> decode(const std::vector<char>& b) {
  std::shared_ptr<PacketHead> out;
  return PacketIo::read(b.data(), len(b), out) ? out : nullptr;
}

std::vector<char> encode(const PacketHead& p) {
  std::vector<char> out;
  EXPECT_TRUE(PacketIo::write(p, out));
  return out;
}

std::shared_ptr<Packet<Mixed, 1>> make_mixed() {
  auto p = std::make_shared<Packet<Mixed, 1>>();
  p->u32 = 0x11223344; p->i32 = -2; p->u8 = 0x7f; p->u16 = 0x1234;
  p->amount = 0x0000000500000006ull; p->server_ip = 0xC0A8010A;  // 192.168.1.10
  pkt::codec::set_fixed_text(p->name, "ab", 2);
  p->stamp[0] = 1; p->stamp[1] = 2; p->stamp[2] = 0xffff;
  p->words[0] = 3; p->words[1] = 4;
  p->text = "hi";
  std::memcpy(p->entry.mac, "\x00\x11\x22\x33\x44\x55", 6);
  p->entry.port = 900; p->entry.ip = 0x0A000001;
  p->entries.resize(1);
  std::memcpy(p->entries[0].mac, "\xaa\xbb\xcc\xdd\xee\xff", 6);
  p->entries[0].port = 1; p->entries[0].ip = 2;
  p->short_list.values = {7};
  return p;
}

const char* const kMixed =
    "00 00 00 00 01 00 00 00 71 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    " 44 33 22 11  fe ff ff ff  7f  34 12"
    " 05 00 00 00 06 00 00 00"  // amount: high u32 5 first, then low u32 6, each little-endian
    " c0 a8 01 0a"              // 192.168.1.10 in network byte order
    " 61 62 00 00 00 00 00 00"  // char[8]
    " 01 00 02 00 ff ff"        // u16[3]
    " 03 00 00 00 04 00 00 00"  // u32[2]
    " 02 00 00 00 68 69"        // string
    " 00 00 00 00"              // empty byte block
    " 00 11 22 33 44 55 84 03 01 00 00 0a"                  // nested record
    " 01 00 00 00 aa bb cc dd ee ff 01 00 02 00 00 00"      // vector of one record
    " 01 00 07 00 00 00";                                   // custom: u16 count, u32 values

struct Golden {
  const char* name;
  std::function<std::shared_ptr<PacketHead>()> make;
  const char* bytes;
};

const std::vector<Golden>& goldens() {
  static const std::vector<Golden> g = {
      {"empty body id 0x00080000", [] { return std::make_shared<Packet<NoBody, 0x00080000>>(); },
       "00 00 00 00 00 00 08 00 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"every field kind", [] { return make_mixed(); }, kMixed},
      {"head words carried", [] {
         auto p = std::make_shared<Packet<Pair, 0x80000002>>();
         p->word0 = 0x0a; p->word3 = 0x0b; p->word4 = 1; p->word5 = 0x0c; p->code = 1; p->text = "ok";
         return p;
       },
       "0a 00 00 00 02 00 00 80 22 00 00 00 0b 00 00 00 01 00 00 00 0c 00 00 00"
       " 01 00 00 00 02 00 00 00 6f 6b"},
      {"tail bytes", [] {
         auto p = std::make_shared<Packet<FileData, 0x00050003>>();
         p->offset = 0x10; p->data = {'\xde', '\xad', '\xbe', '\xef'};
         return p;
       },
       "00 00 00 00 03 00 05 00 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 10 00 00 00 de ad be ef"},
  };
  return g;
}

// Each packet encodes to its golden bytes, which decode and encode again unchanged.
TEST(PacketIoLe, packets_encode_to_golden_bytes_and_decode_back) {
  for (const Golden& g : goldens()) {
    const auto golden = hex(g.bytes);
    EXPECT_EQ(encode(*g.make()), golden) << g.name;
    auto back = decode(golden);
    ASSERT_TRUE(back) << g.name;
    EXPECT_EQ(encode(*back), golden) << g.name;
  }
}

// The decoded values of the special field kinds.
TEST(PacketIoLe, special_field_kinds_decode_to_their_values) {
  auto p = pkt::codec::packet_cast<Packet<Mixed, 1>>(decode(hex(kMixed)));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->amount, 0x0000000500000006ull);
  EXPECT_EQ(p->server_ip, 0xC0A8010Au);
  EXPECT_EQ(std::string(p->name, 8), std::string("ab\0\0\0\0\0\0", 8));
  EXPECT_EQ(p->stamp[2], 0xffff);
  EXPECT_EQ(p->words[1], 4u);
  EXPECT_EQ(p->entry.port, 900);
  EXPECT_EQ(std::string(p->entries[0].mac, 6), "\xaa\xbb\xcc\xdd\xee\xff");
  EXPECT_EQ(p->short_list.values, std::vector<uint32_t>{7});
  EXPECT_EQ(p->i32, -2);
}

// Little-endian reads stop at the last body field: extra bytes, and a total
// length that disagrees with the buffer either way, are accepted.
TEST(PacketIoLe, trailing_bytes_and_wrong_total_length_are_accepted) {
  const auto pair = hex("00 00 00 00 02 00 00 00 22 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                        " 01 00 00 00 02 00 00 00 6f 6b");
  auto with_tail = decode(cat(pair, hex("ee ee ee")));
  ASSERT_TRUE(with_tail);
  EXPECT_EQ((pkt::codec::packet_cast<Packet<Pair, 2>>(with_tail)->text), "ok");
  EXPECT_EQ(with_tail->total_length, 0x22u);

  auto too_long = pair;
  too_long[9] = 0x01;  // total length 0x122, beyond the buffer
  EXPECT_TRUE(decode(too_long));
  auto too_short = pair;
  too_short[8] = 0;  // total length 0
  EXPECT_TRUE(decode(too_short));
}

// Cutting a packet short fails at every length below its last field's end.
TEST(PacketIoLe, truncated_packets_fail_at_every_length) {
  for (const Golden& g : goldens()) {
    const auto golden = hex(g.bytes);
    // The tail field takes whatever is left, so that packet is whole from byte 28 on.
    const uint32_t whole = std::string(g.name) == "tail bytes" ? 28 : len(golden);
    for (uint32_t n = 0; n < whole; ++n) {
      std::vector<char> cut(golden.begin(), golden.begin() + n);
      EXPECT_FALSE(decode(cut)) << g.name << " cut to " << n;
    }
  }
}

struct ReadCase {
  const char* name;
  const char* bytes;
  bool ok;
};

// Refusals of the little-endian read, one row per rule.
TEST(PacketIoLe, read_rules) {
  const std::string head_pair = "00 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ";
  const ReadCase cases[] = {
      {"23 bytes fail in the head", "00 00 00 00 00 00 08 00 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00", false},
      {"unknown id 3", "00 00 00 00 03 00 00 00 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", false},
      {"unknown answer id 0x80080000", "00 00 00 00 00 00 08 80 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       false},
      {"big-endian id bytes", "00 00 00 00 00 08 00 00 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", false},
  };
  for (const ReadCase& c : cases) {
    const auto b = hex(c.bytes);
    auto keep = std::make_shared<PacketHead>();
    std::shared_ptr<PacketHead> out = keep;
    EXPECT_EQ(PacketIo::read(b.data(), len(b), out), c.ok) << c.name;
    EXPECT_EQ(out, keep) << c.name;
  }
  const ReadCase bodies[] = {
      {"string count ffffffff with 10 bytes left", "01 00 00 00 ff ff ff ff 00 01 02 03 04 05 06 07 08 09", false},
      {"string count one beyond", "01 00 00 00 03 00 00 00 6f 6b", false},
      {"string exactly", "01 00 00 00 02 00 00 00 6f 6b", true},
  };
  for (const ReadCase& c : bodies) {
    const auto b = cat(hex(head_pair), hex(c.bytes));
    EXPECT_EQ(bool(decode(b)), c.ok) << c.name;
  }
}

// Counts beyond the data in the vector, byte block and custom field of the
// mixed body all fail.
TEST(PacketIoLe, counts_beyond_the_data_fail) {
  const auto golden = hex(kMixed);
  struct Patch {
    const char* name;
    uint32_t offset;  // of the count within the packet
    const char* count;
  };
  const Patch patches[] = {
      {"byte block ffffffff", 24 + 51, "ff ff ff ff"},
      {"vector ffffffff", 24 + 67, "ff ff ff ff"},
      {"vector 2 with one element", 24 + 67, "02 00 00 00"},
      {"u16 count ffff", 24 + 83, "ff ff"},
      {"u16 count 2 with one value", 24 + 83, "02 00"},
  };
  for (const Patch& p : patches) {
    auto b = golden;
    const auto c = hex(p.count);
    std::copy(c.begin(), c.end(), b.begin() + p.offset);
    EXPECT_FALSE(decode(b)) << p.name;
  }
}

// Write refuses unknown ids (vector untouched) and a custom field that does not fit its count.
TEST(PacketIoLe, write_refuses_unknown_ids_and_oversized_custom_fields) {
  Packet<NoBody, 0x00080000> p;
  p.cmd_id = 0x00080001;
  std::vector<char> out;
  EXPECT_FALSE(PacketIo::write(p, out));
  EXPECT_TRUE(out.empty());

  Packet<Mixed, 1> m;
  m.short_list.values.resize(70000);
  EXPECT_FALSE(PacketIo::write(m, out));
}

}  // namespace

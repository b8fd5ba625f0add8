// PacketIo of a big-endian family: golden packets, the exact-length rule, and
// every way a read is refused.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "codec/sample_families.h"

namespace {

using namespace pkt::sample_be;
using codec_test::hex;
using codec_test::len;

// Turns a refusal into a null pointer, so tests can check the result directly as true or false.
std::shared_ptr<PacketHead> decode(const std::vector<char>& b) {
  std::shared_ptr<PacketHead> out;
  return PacketIo::read(b.data(), len(b), out) ? out : nullptr;
}

// Starts from an empty vector. A refused write is recorded as a test failure, but the caller still
// gets whatever the vector holds.
std::vector<char> encode(const PacketHead& p) {
  std::vector<char> out;
  EXPECT_TRUE(PacketIo::write(p, out));
  return out;
}

// Golden packets of the sample family, each built in code and as hand-written bytes.
struct Golden {
  const char* name;
  std::function<std::shared_ptr<PacketHead>()> make;
  const char* bytes;
};

// Built once, on the first call, and shared by several tests. Some of them pick rows by index, [1]
// for the numbers and [4] for the records, so new rows belong at the end.
const std::vector<Golden>& goldens() {
  static const std::vector<Golden> g = {
      {"empty body id 2", [] { return std::make_shared<Packet<NoBody, 2>>(); },
       "00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 10"},
      {"numbers", [] {
         // The fields take 1+1+1+2+2+4+4+8 = 23 bytes; with the 16-byte head the total length is
         // 39, or 0x27.
         auto p = std::make_shared<Packet<Numbers, 1>>();
         p->u8 = 1; p->ch = 'A'; p->flag = true; p->u16 = 0x0203; p->i16 = -2;
         p->u32 = 0x04050607; p->i32 = -1; p->u64 = 0x08090a0b0c0d0e0full;
         return p;
       },
       "00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 27"
       " 01 41 01 02 03 ff fe 04 05 06 07 ff ff ff ff 08 09 0a 0b 0c 0d 0e 0f"},
      {"answer id shares the body", [] {
         // The answer id is its own entry in the message list although it uses the same body type.
         // The row also shows that word0 and word1 are carried through unchanged.
         auto p = std::make_shared<Packet<Numbers, 0x80000001>>();
         p->word0 = 0xa1a2a3a4; p->word1 = 0xb1b2b3b4; p->u32 = 9;
         return p;
       },
       "a1 a2 a3 a4 b1 b2 b3 b4 80 00 00 01 00 00 00 27"
       " 00 00 00 00 00 00 00  00 00 00 09  00 00 00 00  00 00 00 00 00 00 00 00"},
      {"texts", [] {
         // Each string in the vector has its own count, so "x" takes five bytes and the empty one
         // four. The body is 6 + 6 + 13 = 25 bytes, giving 0x29 with the head.
         auto p = std::make_shared<Packet<Texts, 3>>();
         p->name = "ab"; p->blob = {'\x00', '\xff'}; p->names = {"x", ""};
         return p;
       },
       "00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 29"
       " 00 00 00 02 61 62  00 00 00 02 00 ff  00 00 00 02 00 00 00 01 78 00 00 00 00"},
      {"records", [] {
         auto p = std::make_shared<Packet<Records, 4>>();
         p->rec3 = {1, 2, 3}; p->rec5 = {4, 5, 6, 7, 8}; p->list = {{9, 10, 11}};
         p->single.id = 12; p->single.name = "n"; p->single.tags = {13};
         // The name and tags of this item stay empty and still write two zero counts, the last
         // eight bytes of the packet.
         p->items.resize(1); p->items[0].id = 14;
         return p;
       },
       "00 00 00 00 00 00 00 00 00 00 00 04 00 00 00 61"
       " 00 00 00 01 00 00 00 02 00 00 00 03"
       " 00 00 00 04 00 00 00 05 00 00 00 06 00 00 00 07 00 00 00 08"
       " 00 00 00 01 00 00 00 09 00 00 00 0a 00 00 00 0b"
       " 00 00 00 0c 00 00 00 01 6e 00 00 00 01 00 00 00 0d"
       " 00 00 00 01 00 00 00 0e 00 00 00 00 00 00 00 00"},
      {"optional field absent", [] { return std::make_shared<Packet<Optional, 5>>(); },
       "00 00 00 00 00 00 00 00 00 00 00 05 00 00 00 14 00 00 00 00"},
      {"optional field present", [] {
         // A count above zero is what makes the body visit extra. Setting extra while count stays
         // 0 would leave the text out of the packet.
         auto p = std::make_shared<Packet<Optional, 5>>();
         p->count = 1; p->extra = "z";
         return p;
       },
       "00 00 00 00 00 00 00 00 00 00 00 05 00 00 00 19 00 00 00 01 00 00 00 01 7a"},
  };
  return g;
}

// Each packet encodes to its golden bytes, the bytes decode, and the decoded
// packet encodes to the same bytes again.
TEST(PacketIoBe, packets_encode_to_golden_bytes_and_decode_back) {
  for (const Golden& g : goldens()) {
    const auto golden = hex(g.bytes);
    EXPECT_EQ(encode(*g.make()), golden) << g.name;
    auto back = decode(golden);
    // An ASSERT, because the next line dereferences the pointer. Encoding the decoded packet again
    // exposes a field that was read wrongly or dropped.
    ASSERT_TRUE(back) << g.name;
    EXPECT_EQ(encode(*back), golden) << g.name;
  }
}

// Decoded fields land in the packet of the head's id, as the full Packet type.
TEST(PacketIoBe, decoded_packet_is_the_packet_type_of_its_id) {
  auto head = decode(hex(goldens()[4].bytes));
  ASSERT_TRUE(head);
  // Casting to a packet type with another id gives null rather than a mistyped pointer.
  EXPECT_EQ((pkt::codec::packet_cast<Packet<Texts, 3>>(head)), nullptr);
  auto p = pkt::codec::packet_cast<Packet<Records, 4>>(head);
  ASSERT_TRUE(p);
  // The decoded head keeps the length word found in the bytes, whereas a newly made packet holds 0
  // there.
  EXPECT_EQ(p->total_length, 0x61u);
  EXPECT_EQ(p->rec5, (pkt::codec::U32x5{4, 5, 6, 7, 8}));
  ASSERT_EQ(p->list.size(), 1u);
  EXPECT_EQ(p->list[0], (pkt::codec::U32x3{9, 10, 11}));
  EXPECT_EQ(p->single.name, "n");
  EXPECT_EQ(p->single.tags, std::vector<uint32_t>{13});
  ASSERT_EQ(p->items.size(), 1u);
  EXPECT_EQ(p->items[0].id, 14u);

  auto n = pkt::codec::packet_cast<Packet<Numbers, 1>>(decode(hex(goldens()[1].bytes)));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->i16, -2);
  EXPECT_EQ(n->i32, -1);
  EXPECT_EQ(n->ch, 'A');
  EXPECT_TRUE(n->flag);
  EXPECT_EQ(n->u64, 0x08090a0b0c0d0e0full);
}

// A new packet has every head word 0 but its command id; write ignores the
// total length it holds and patches the real one.
TEST(PacketIoBe, new_packet_heads_are_zero_but_the_id_and_length_is_patched) {
  Packet<NoBody, 2> p;
  EXPECT_EQ(p.word0, 0u);
  EXPECT_EQ(p.word1, 0u);
  EXPECT_EQ(p.cmd_id, 2u);
  EXPECT_EQ(p.total_length, 0u);
  // A stale value, set to show that write does not trust the field: the bytes must still say 0x10.
  p.total_length = 999;
  EXPECT_EQ(encode(p), hex("00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 10"));
}

// Cutting any golden packet short fails at every length, whether the total
// length word still says the full size or was rewritten to the cut size.
TEST(PacketIoBe, truncated_packets_fail_at_every_length) {
  for (const Golden& g : goldens()) {
    const auto golden = hex(g.bytes);
    for (uint32_t n = 0; n < len(golden); ++n) {
      std::vector<char> cut(golden.begin(), golden.begin() + n);
      EXPECT_FALSE(decode(cut)) << g.name << " cut to " << n;
      // The length word fills bytes 12 to 15, so it can only be rewritten once the cut still holds
      // the whole head. With a matching length, the refusal has to come from the body's own fields
      // running out of bytes.
      if (n >= 16) {
        // Two low bytes are enough, as the longest golden packet has 0x61 bytes.
        cut[12] = 0; cut[13] = 0; cut[14] = static_cast<char>(n >> 8); cut[15] = static_cast<char>(n);
        EXPECT_FALSE(decode(cut)) << g.name << " cut to " << n << " with matching total length";
      }
    }
  }
}

struct ReadCase {
  const char* name;
  const char* bytes;
  bool ok;
};

// The read rules of the big-endian families, one row per rule.
TEST(PacketIoBe, read_rules) {
  // The body must end exactly at the total length, while bytes after that point do not matter.
  // Rows with a bad count carry a total length that fits their bytes, for example 16 + 4 + 4 + 10
  // = 0x22, so the count alone causes the refusal. The last two rows differ only in the count, 3
  // against 2.
  const ReadCase cases[] = {
      {"15 bytes fail in the head", "00 00 00 00 00 00 00 00 00 00 00 02 00 00 00", false},
      {"16 bytes, no body, total 16", "00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 10", true},
      {"body ends at 16 but total says 20", "00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 14 00 00 00 00", false},
      {"extra bytes after total length 16 are ignored",
       "00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 10 de ad be ef", true},
      {"total length beyond the buffer", "00 00 00 00 00 00 00 00 00 00 00 02 00 00 01 00", false},
      {"total length below the head size", "00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 0c", false},
      {"body longer than total length", "00 00 00 00 00 00 00 00 00 00 00 05 00 00 00 10 00 00 00 00", false},
      {"unknown id 6", "00 00 00 00 00 00 00 00 00 00 00 06 00 00 00 10", false},
      {"unknown answer id 0x80000002", "00 00 00 00 00 00 00 00 80 00 00 02 00 00 00 10", false},
      {"string count ffffffff with 10 bytes left",
       "00 00 00 00 00 00 00 00 00 00 00 05 00 00 00 22 00 00 00 01 ff ff ff ff 00 01 02 03 04 05 06 07 08 09", false},
      {"byte block count ffffffff",
       "00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 1c 00 00 00 00 ff ff ff ff 00 00 00 00", false},
      {"vector count ffffffff",
       "00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 1c 00 00 00 00 00 00 00 00 ff ff ff ff", false},
      {"vector count 3 with two elements",
       "00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 26 00 00 00 00 00 00 00 00"
       " 00 00 00 03 00 00 00 01 61 00 00 00 01 62",
       false},
      {"vector count 2 with two elements",
       "00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 26 00 00 00 00 00 00 00 00"
       " 00 00 00 02 00 00 00 01 61 00 00 00 01 62",
       true},
  };
  for (const ReadCase& c : cases) {
    const auto b = hex(c.bytes);
    // A non-null pointer to start with, so that an untouched out pointer can be told apart from
    // one that was reset to null. A successful read must replace it with a new packet.
    auto keep = std::make_shared<PacketHead>();
    std::shared_ptr<PacketHead> out = keep;
    EXPECT_EQ(PacketIo::read(b.data(), len(b), out), c.ok) << c.name;
    if (!c.ok) EXPECT_EQ(out, keep) << c.name << ": out pointer must stay as it was";
    else EXPECT_NE(out, keep) << c.name;
  }
}

// Write refuses an id the family does not list and leaves the vector as it is.
TEST(PacketIoBe, write_refuses_unknown_ids_and_leaves_the_vector) {
  // Zero, the first id after the listed ones, an answer id whose request is listed, and the
  // largest value.
  for (uint32_t id : {0x00000000u, 0x00000006u, 0x80000002u, 0xffffffffu}) {
    Packet<NoBody, 2> p;
    // The C++ type still belongs to listed id 2, so the refusal shows that write goes by the
    // cmd_id held in the head.
    p.cmd_id = id;
    std::vector<char> out{'x'};
    EXPECT_FALSE(PacketIo::write(p, out)) << id;
    EXPECT_EQ(out, std::vector<char>{'x'}) << id;
    EXPECT_FALSE(PacketIo::knows(id));
  }
}

// A packet appended after bytes already in the vector gets its own length.
TEST(PacketIoBe, write_after_existing_bytes_patches_the_packets_own_length) {
  // The packet begins at offset 4, which moves its length word to bytes 16 to 19. The value must
  // be 0x10 for the packet alone, not 0x14 for the whole vector.
  std::vector<char> out = hex("f0 f0 00 00");
  Packet<NoBody, 2> p;
  ASSERT_TRUE(PacketIo::write(p, out));
  EXPECT_EQ(out, hex("f0 f0 00 00  00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 10"));
}

}  // namespace

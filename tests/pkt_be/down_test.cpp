// Block transfer family: every message against its hand-written layout, the
// attribute items, the block set and the block-size limits.
#include <gtest/gtest.h>

#include "down/down_packet_io.h"
#include "pkt_be/be_layout.h"

namespace {

using namespace pkt::down;
using be_test::hex;
using be_test::hexdump;

// The default attribute item: type 1, key 0, value 0.
const std::map<uint32_t, std::string> kLayouts = {
    {0x00000001, "4 4 4 4 [ x:01000000 ]"}, {0x80000001, "1 4"},
    {0x00000002, "4"}, {0x80000002, "1 4 4 b"},
    {0x00000003, ""}, {0x80000003, ""},
    {0x00000004, "4 4 4"}, {0x80000004, "4 4 b 4 4"},
    {0x00000005, "4 4 4 [ x:01000000 ]"}, {0x80000005, "4 4"},
    {0x00000006, "4"}, {0x80000006, "1 4 4 b"},
    {0x00000007, ""}, {0x80000007, "4 b"},
    {0x00000008, ""}, {0x80000008, "[ 4 ]"},
};

// Proves the sixteen messages encode, decode and refuse cut or padded input.
TEST(DownCodec, every_message_matches_its_table_layout) { be_test::check_family<PacketIo>(kLayouts); }

// Proves every other id fails both ways.
TEST(DownCodec, ids_outside_the_table_fail_in_write_and_read) { be_test::check_unknown_ids<PacketIo>(kLayouts); }

// Proves a block answer with 32768 data bytes is 16 + 1 + 4 + 4 + 4 + 32768
// bytes and its head says so.
TEST(DownCodec, block_answer_with_a_full_block_has_its_length_in_the_head) {
  Packet<QueryBlockAck, kQueryBlock | kAckBit> ack;
  ack.block_index = 5;
  ack.data.assign(32768, 'z');
  const auto bytes = be_test::encode<PacketIo>(ack);
  ASSERT_EQ(bytes.size(), 32797u);
  const auto head = hex("00000000 00000000 80000002 0000801d 00 00000000 00000005 00008000");
  EXPECT_EQ(hexdump(std::vector<char>(bytes.begin(), bytes.begin() + 29)), hexdump(head));
  EXPECT_TRUE(be_test::decodes<PacketIo>(bytes));
}

// Proves block data longer than the longest block (43689 bytes) is refused in
// writing and in reading, and the longest block itself passes.
TEST(DownCodec, block_data_beyond_the_longest_block_is_refused) {
  Packet<QueryDowningBlockAck, kQueryDowningBlock | kAckBit> ack;
  ack.data.assign(kMaxBlockBytes, 1);
  const auto ok = be_test::encode<PacketIo>(ack);
  EXPECT_TRUE(be_test::decodes<PacketIo>(ok));
  ack.data.push_back(1);
  std::vector<char> out;
  EXPECT_FALSE(PacketIo::write(ack, out));

  auto big = be_test::packet(0x80000006, codec_test::cat(hex("00 00000000 00000001 0000aaaa"),
                                                         std::vector<char>(43690, 1)));
  EXPECT_FALSE(be_test::decodes<PacketIo>(big));
  auto index = be_test::packet(0x80000004, codec_test::cat(codec_test::cat(hex("00000001 00000000 0000aaaa"),
                                                                           std::vector<char>(43690, 1)),
                                                           hex("00000000 00000000")));
  EXPECT_FALSE(be_test::decodes<PacketIo>(index));
}

// Proves the attribute item's four value forms and that type 5 fails both ways.
TEST(DownCodec, attribute_items_take_the_width_their_type_names) {
  Packet<BindQueryLink, kBindQueryLink> bind;
  bind.pkg_id = 1;
  bind.version = 2;
  bind.link_kind = 3;
  bind.attributes = {{kAttrU8, 1, 0x7f, {}}, {kAttrU16, 2, 0x1234, {}}, {kAttrU32, 3, 0xdeadbeef, {}},
                     {kAttrBytes, 4, 0, {'a', 'b', 'c'}}};
  const auto wire = be_test::packet(0x00000001, hex("00000001 00000002 00000000 00000003 00000004"
                                                    "01 0001 7f"
                                                    "02 0002 1234"
                                                    "03 0003 deadbeef"
                                                    "04 0004 00000003 616263"));
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(bind)), hexdump(wire));
  std::shared_ptr<PacketHead> out;
  ASSERT_TRUE(PacketIo::read(wire.data(), static_cast<uint32_t>(wire.size()), out));
  auto p = pkt::codec::packet_cast<Packet<BindQueryLink, kBindQueryLink>>(out);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->attributes, bind.attributes);

  bind.attributes = {{5, 1, 0, {}}};
  std::vector<char> bytes;
  EXPECT_FALSE(PacketIo::write(bind, bytes));
  EXPECT_FALSE(be_test::decodes<PacketIo>(
      be_test::packet(0x00000001, hex("00000001 00000002 00000000 00000003 00000001 05 0001 7f"))));
}

// Proves the bit order of the block set: blocks 0 and 9 of 10 are the bytes 01 02,
// and a set shorter than its count needs is refused.
TEST(DownCodec, block_set_bits_run_from_the_least_significant_bit) {
  Packet<QueryDowningBlockSetInfoAck, kQueryDowningBlockSetInfo | kAckBit> set;
  set.block_count = 10;
  set.block_set = make_block_set(10);
  block_set_mark(set.block_set, 0);
  block_set_mark(set.block_set, 9);
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(set)),
            hexdump(be_test::packet(0x80000007, hex("0000000a 00000002 01 02"))));
  EXPECT_TRUE(block_set_test(set.block_set, 9));
  EXPECT_FALSE(block_set_test(set.block_set, 8));
  EXPECT_FALSE(block_set_test(set.block_set, 1000000));  // beyond the bytes: not held, no access

  EXPECT_TRUE(be_test::decodes<PacketIo>(be_test::packet(0x80000007, hex("00000010 00000002 ffff"))));
  EXPECT_FALSE(be_test::decodes<PacketIo>(be_test::packet(0x80000007, hex("00000011 00000002 ffff"))));
  EXPECT_FALSE(be_test::decodes<PacketIo>(be_test::packet(0x80000007, hex("ffffffff 00000002 ffff"))));
  set.block_count = 17;
  std::vector<char> out;
  EXPECT_FALSE(PacketIo::write(set, out));
}

// Proves the keep-alive answer is the head alone.
TEST(DownCodec, keep_alive_ack_is_sixteen_bytes) {
  Packet<KeepAliveAck, kKeepAlive | kAckBit> ack;
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(ack)), hexdump(hex("00000000 00000000 80000003 00000010")));
}

}  // namespace

// Peer transport family: every message against its hand-written layout, the
// 17-byte address field and the sequence counter.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "net_p2p/net_p2p_packet_io.h"
#include "net_p2p/sequence_counter.h"
#include "pkt_be/be_layout.h"

namespace {

using namespace pkt::net_p2p;
using be_test::hex;
using be_test::hexdump;

const std::map<uint32_t, std::string> kLayouts = {
    {0x04000001, "4 1"}, {0x84000001, "4 s 2 1"},
    {0x04000003, "4 s 2"}, {0x84000003, "4"},
    {0x04000004, "4 4 s T16 1"}, {0x84000004, "4 1 4"},
    {0x04000005, "4 4 4"}, {0x84000005, "s 4 4 4 1"},
    {0x04000006, "s 4"},
    {0x04000007, "s T16 1 2 T16 1 2"}, {0x84000007, "s"},
    {0x04000008, "4"}, {0x84000008, "4"},
    {0x04000009, "s"}, {0x84000009, "s 4"},
    {0x0400000a, "s 4 [ 4 ]"},
    {0x0400000b, "4 4 b"}, {0x8400000b, "4 4 4"},
    {0x0400000c, "s 4"}, {0x8400000c, "s 4"},
    {0x0400000d, "4"}, {0x8400000d, "4"},
    {0x0400000e, "4 4"},
    {0x0400000f, "s"},
};

// Proves all 24 messages encode, decode and refuse cut or padded input.
TEST(NetP2pCodec, every_message_matches_its_table_layout) { be_test::check_family<PacketIo>(kLayouts); }

// Proves 0x04000002 and every other unlisted id fail both ways.
TEST(NetP2pCodec, ids_outside_the_table_fail_in_write_and_read) {
  be_test::check_unknown_ids<PacketIo>(kLayouts, {0x04000002, 0x84000002, 0x84000006, 0x8400000a, 0x04000010});
}

// Proves the session info with an empty id and two address fields takes
// 16 + 4 + 17 + 2 + 17 + 2 bytes, and a 15-character address keeps one NUL
// before its byte.
TEST(NetP2pCodec, address_field_is_seventeen_raw_bytes) {
  Packet<NotifySessionInfo, kNotifySessionInfo> info;
  info.first_address.set_text("255.255.255.255");
  info.first_address.byte = 7;
  info.first_port = 8805;
  info.second_address.set_text("10.0.0.2");
  info.second_port = 1;
  const auto wire = be_test::packet(0x04000007, hex("00000000"
                                                    "3235352e3235352e3235352e323535 00 07 2265"
                                                    "31302e302e302e32 0000000000000000 00 0001"));
  ASSERT_EQ(wire.size(), 16u + 4 + 17 + 2 + 17 + 2);
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(info)), hexdump(wire));
  std::shared_ptr<PacketHead> out;
  ASSERT_TRUE(PacketIo::read(wire.data(), static_cast<uint32_t>(wire.size()), out));
  auto p = pkt::codec::packet_cast<Packet<NotifySessionInfo, kNotifySessionInfo>>(out);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->first_address.get_text(), "255.255.255.255");
  EXPECT_EQ(p->first_address.byte, 7);
  EXPECT_EQ(p->second_address.get_text(), "10.0.0.2");
  EXPECT_EQ(p->second_port, 1);

  // Sixteen text bytes without a NUL read as all sixteen; a longer text is cut to 15.
  AddressField f;
  std::memset(f.text, 'x', sizeof f.text);
  EXPECT_EQ(f.get_text(), std::string(16, 'x'));
  f.set_text("1234567890123456789");
  EXPECT_EQ(f.get_text(), "123456789012345");
}

// Proves the NAT report always carries "udp_ver" and the fixed text "verorev".
TEST(NetP2pCodec, nat_report_carries_its_fixed_texts) {
  Packet<NatReport, kNatReport> r;
  r.node_id = 1;
  r.nat_type = NATTYPE_RESTRICTEDCONE;
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(r)),
            hexdump(be_test::packet(0x04000004, hex("00000001 00000003 00000007 7564705f766572"
                                                    "7665726f726576 000000000000000000 00"))));
}

// Proves the sequence counter starts at 0, wraps to 0 after 0x7FFFFFFD, and
// hands each value out once across threads.
TEST(NetP2pSequence, counter_wraps_after_0x7ffffffd_and_never_repeats_a_value) {
  SequenceCounter c;
  EXPECT_EQ(c.next(), 0u);
  EXPECT_EQ(c.next(), 1u);
  SequenceCounter w(0x7FFFFFFC);
  EXPECT_EQ(w.next(), 0x7FFFFFFCu);
  EXPECT_EQ(w.next(), 0x7FFFFFFDu);
  EXPECT_EQ(w.next(), 0u);
  EXPECT_EQ(SequenceCounter(0x7FFFFFFE).next(), 0u);

  SequenceCounter shared;
  std::vector<std::vector<uint32_t>> got(4);
  std::vector<std::thread> threads;
  for (auto& g : got)
    threads.emplace_back([&shared, &g] {
      for (int i = 0; i < 1000; ++i) g.push_back(shared.next());
    });
  for (auto& t : threads) t.join();
  std::set<uint32_t> all;
  for (auto& g : got) all.insert(g.begin(), g.end());
  EXPECT_EQ(all.size(), 4000u);
  EXPECT_EQ(*all.rbegin(), 3999u);
}

// Proves a NAT test carries the counter's value in head word0 and round-trips it.
TEST(NetP2pCodec, nat_type_test_carries_the_sequence_in_word0) {
  Packet<NatTypeTest, kNatTypeTest> t;
  t.word0 = 0x12345678;
  t.node_id = 2;
  t.test_step = NATTESTTYPE_ISNAT;
  const auto wire = hex("12345678 00000000 04000001 00000015 00000002 01");
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(t)), hexdump(wire));
  EXPECT_EQ(hexdump(be_test::round_trip<PacketIo>(wire)), hexdump(wire));
}

}  // namespace

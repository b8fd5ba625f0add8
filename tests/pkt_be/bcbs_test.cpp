// Client agent family: every message against its hand-written layout, and the
// Part's own byte examples.
#include <gtest/gtest.h>

#include "bcbs/bcbs_packet_io.h"
#include "pkt_be/be_layout.h"

namespace {

using namespace pkt::bcbs;
using be_test::hex;
using be_test::hexdump;

const std::map<uint32_t, std::string> kLayouts = {
    {0x00000001, "4 s s s"},
    {0x80000001, "s s s s 4 4"},
    {0x00000002, ""}, {0x80000002, "4"},
    {0x00000003, ""}, {0x80000003, "4"},
    {0x00000004, ""}, {0x80000004, "[ 4 4 4 s s s 4 ] 4"},
    {0x00000005, ""}, {0x80000005, "4"},
    {0x00000006, ""}, {0x80000006, "[ 4 4 s 4 s s s s 4 ] 4"},
    {0x00000007, ""}, {0x80000007, "4"},
    {0x00000008, ""}, {0x80000008, "[ 4 4 4 ] 4"},
    {0x00000009, ""}, {0x80000009, "4"},
    {0x0000000a, ""}, {0x8000000a, "[ 4 s 4 4 4 4 s s s s s 4 4 4 4 4 s 4 ] 4"},
    {0x0000000b, "4 4"}, {0x8000000b, "4"},
    {0x0000000c, "4 4 4 4 4"}, {0x8000000c, "4"},
    {0x0000000d, ""}, {0x8000000d, "4"},
    {0x0000000e, "4"}, {0x8000000e, "4 s 4 4 4 4 s s s s s 4 4 4 4 4 s 4 4"},
    {0x0000000f, ""}, {0x8000000f, "[ 4 s 4 4 s s s s ] 4"},
    {0x00000010, ""}, {0x80000010, "[ s s ]"},
    {0x00000011, "4 s"}, {0x80000011, "4"},
    {0x00000012, ""}, {0x80000012, "[ 4 4 4 4 s s s 4 4 ] 4"},
    {0x00000013, "[ s s 4 ]"}, {0x80000013, ""},
    {0x00000014, ""}, {0x80000014, "4 4"},
    {0x00000015, ""}, {0x80000015, "[ 4 s s ] 4"},
    {0x00000016, "4 s 4 4 4"}, {0x80000016, ""},
    {0x00000017, "[ 4 s ]"}, {0x80000017, ""},
    {0x00000018, ""}, {0x80000018, "[ s 4 ] 4"},
    {0x00010001, ""}, {0x80010001, "2"},
};

// Proves every message encodes, decodes and refuses cut or padded input as its
// table says.
TEST(BcbsCodec, every_message_matches_its_table_layout) { be_test::check_family<PacketIo>(kLayouts); }

// Proves ids outside the tables (0x19, 0x80000019, 0x80010002 ...) fail both ways.
TEST(BcbsCodec, ids_outside_the_tables_fail_in_write_and_read) {
  be_test::check_unknown_ids<PacketIo>(kLayouts, {0x00010002, 0x80010002, 0x00000019, 0x80000019});
}

// Proves the UDP log-in answer is the family's one u16 body: 18 bytes on the wire.
TEST(BcbsCodec, udp_login_ack_carries_the_port_as_a_u16) {
  const auto wire = hex("00 00 00 00 00 00 00 00 80 01 00 01 00 00 00 12 22 65");
  Packet<UdpLoginAck, 0x80010001> ack;
  ack.port = 8805;
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(ack)), hexdump(wire));
  std::shared_ptr<PacketHead> out;
  ASSERT_TRUE(PacketIo::read(wire.data(), 18, out));
  auto p = pkt::codec::packet_cast<Packet<UdpLoginAck, 0x80010001>>(out);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->port, 8805);
}

// Proves a UDP log-in answer holding a u32 instead of a u16 is refused.
TEST(BcbsCodec, udp_login_ack_with_a_u32_port_is_refused) {
  const auto wire = hex("00 00 00 00 00 00 00 00 80 01 00 01 00 00 00 14 00 00 22 65");
  EXPECT_FALSE(be_test::decodes<PacketIo>(wire));
}

// Proves the network card speed record travels as a, text, c, d, b.
TEST(BcbsCodec, net_card_cur_speed_travels_in_wire_order_not_declared_order) {
  Packet<ReportNetCardCurSpeed, 0x00000016> r;
  r.text = "eth";
  r.a = 1;
  r.b = 2;
  r.c = 3;
  r.d = 4;
  const auto wire = hex("00 00 00 00 00 00 00 00 00 00 00 16 00 00 00 27"
                        "00 00 00 01 00 00 00 03 65 74 68 00 00 00 03 00 00 00 04 00 00 00 02");
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(r)), hexdump(wire));
  std::shared_ptr<PacketHead> out;
  ASSERT_TRUE(PacketIo::read(wire.data(), static_cast<uint32_t>(wire.size()), out));
  auto p = pkt::codec::packet_cast<Packet<ReportNetCardCurSpeed, 0x00000016>>(out);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->text, "eth");
  EXPECT_EQ(p->a, 1u);
  EXPECT_EQ(p->b, 2u);
  EXPECT_EQ(p->c, 3u);
  EXPECT_EQ(p->d, 4u);
}

// Proves a log-in with its texts decodes field by field, and a head-only
// request is exactly 16 bytes.
TEST(BcbsCodec, login_and_head_only_requests_decode_from_hand_bytes) {
  const auto login = hex("00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 23"
                         "00 00 00 01 00 00 00 01 41 00 00 00 02 42 43 00 00 00 00");
  std::shared_ptr<PacketHead> out;
  ASSERT_TRUE(PacketIo::read(login.data(), static_cast<uint32_t>(login.size()), out));
  auto p = pkt::codec::packet_cast<Packet<Login, 1>>(out);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->client_kind, kClientBarclientTask);
  EXPECT_EQ(p->text1, "A");
  EXPECT_EQ(p->text2, "BC");
  EXPECT_EQ(p->text3, "");

  Packet<KeepAlive, 2> ka;
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(ka)), hexdump(hex("00000000 00000000 00000002 00000010")));
}

// Proves a string count of 0xFFFFFFFF with a few bytes left fails without
// allocating, and a vector count beyond the data fails.
TEST(BcbsCodec, counts_beyond_the_data_are_refused) {
  EXPECT_FALSE(be_test::decodes<PacketIo>(hex("00000000 00000000 00000011 0000001a 00000001 ffffffff 0102")));
  EXPECT_FALSE(be_test::decodes<PacketIo>(
      hex("00000000 00000000 80000010 0000001e 00000003 00000001 41 00000001 42")));
}

// Proves the process-safety item starts with kind 1, as the Part gives.
TEST(BcbsCodec, process_safe_item_starts_with_kind_one) { EXPECT_EQ(ProcessSafeItem{}.kind, 1u); }

}  // namespace

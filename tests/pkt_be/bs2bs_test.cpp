// Server-to-server family: every message against its hand-written layout, the
// Part's own byte examples and the CommonPacket envelope.
#include <gtest/gtest.h>

#include "bs2bs/bs2bs_packet_io.h"
#include "pkt_be/be_layout.h"

namespace {

using namespace pkt::bs2bs;
using be_test::hex;
using be_test::hexdump;

// Default index record: package id 0, block size 32768, no entries, no blocks,
// version 0, index CRC 0. Default attribute item: type 1, key 0, value 0.
#define IDX "x:000000000000800000000000000000000000000000000000"
#define NODE "1 s 4 2 1 4 4 4 4 [ x:01000000 ]"
#define PKG_ITEM "4 s 4 s 4 s s 4*8 s s s"
#define SERVER "4 [ 4 ] 4 s 4 s 4 s s 4 4 4"

const std::map<uint32_t, std::string> kLayouts = {
    {0x00000001, "s s s 4"}, {0x80000001, "4"},
    {0x00000002, ""}, {0x80000002, "4"},
    {0x00000003, ""}, {0x80000003, "[ 4 4 4 s s s 4 ] 4"},
    {0x00000004, ""}, {0x80000004, "[ 4 s 4 4 s s s 4 ] 4"},
    {0x00000005, ""}, {0x80000005, "[ 4 4 ] 4"},
    {0x00000006, ""}, {0x80000006, "[ " PKG_ITEM " ]"},
    {0x00000007, ""}, {0x80000007, "4 s 4 4 s s 4 4 4"},
    {0x00000008, ""}, {0x80000008, "4*11 s*6 4"},
    {0x00000009, ""}, {0x80000009, "[ 4 4 4 4 s 4 s 4 4 4 4 4 [ 4 ] 4 4 4 4 4 s 4 4 4 4 4 ]"},
    {0x0000000a, ""}, {0x8000000a, "[ s ]"},
    {0x0000000b, SERVER}, {0x8000000b, "4"},
    {0x0000000c, "4 4 4"}, {0x8000000c, "4 " IDX " [ " NODE " ]"},
    {0x0000000d, ""}, {0x8000000d, "[ 4 [ 4 4 ] ] 4"},
    {0x0000000e, PKG_ITEM},
    {0x00000010, ""}, {0x80000010, "[ 4 4 s 4*12 ]"},
    {0x00000011, "[ 4 4 s ] 4 4"}, {0x80000011, "4*6 s s"},
    {0x00000012, "4 4 4"},
    {0x00000013, "4 4"},
    {0x00000014, "4 4 4 s"}, {0x80000014, "4*4"},
    {0x00000015, "s"}, {0x80000015, ""},
    {0x00000016, SERVER}, {0x80000016, "4"},
    {0x00000017, "[ 4 s s ]"}, {0x80000017, "4"},
    {0x00000018, ""}, {0x80000018, "[ 4 s 4 [ s ] 4 s s s 4 s s ]"},
    {0x00000019, ""}, {0x80000019, "[ 4 [ 4 s 4 ] 4 4 s s 4 4 s ]"},
    {0x0000001a, "[ 4 ] s"}, {0x8000001a, "4"},
    {0x0000001b, "[ 4 ] s"}, {0x8000001b, "4"},
    {0x0000001c, ""}, {0x8000001c, "[ 4 4 4 ]"},
    {0x0000001d, "4 s"}, {0x8000001d, "4"},
    {0x0000001e, "4*6 s s"},
    {0x00000020, "s 4 4 4"}, {0x80000020, "4 4"},
};

// Proves all 56 messages encode, decode and refuse cut or padded input.
TEST(Bs2bsCodec, every_message_matches_its_table_layout) { be_test::check_family<PacketIo>(kLayouts); }

// Proves 0x0f, 0x1f, 0x8000000e, 0x8000000f, 0x80000012, 0x80000013, 0x8000001e,
// 0x8000001f and the other unlisted ids fail both ways.
TEST(Bs2bsCodec, ids_outside_the_tables_fail_in_write_and_read) {
  be_test::check_unknown_ids<PacketIo>(kLayouts, {0x0f, 0x1f, 0x8000000e, 0x8000000f, 0x80000012, 0x80000013,
                                                  0x8000001e, 0x8000001f});
}

// Proves the Part's log-in example: body 22 bytes, total length 38.
TEST(Bs2bsCodec, login_example_encodes_to_hand_bytes) {
  Packet<Login, kLogin> login;
  login.file_version = "1.0";
  login.product_version = "2.0";
  login.server_address = (192u << 24) | (168u << 16) | 2u;
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(login)),
            hexdump(hex("00000000 00000000 00000001 00000026"
                        "00 00 00 03 31 2E 30 00 00 00 03 32 2E 30 00 00 00 00 C0 A8 00 02")));
}

// Proves the envelope: an UpdateDiskTypeInfo with nothing in it is a 24-byte
// inner packet inside a 44-byte CommonPacket, and comes out again.
TEST(Bs2bsCodec, common_packet_wraps_and_unwraps_a_whole_inner_packet) {
  Packet<UpdateDiskTypeInfo, kUpdateDiskTypeInfo> inner;
  Packet<CommonPacket, kCommonPacket> env;
  ASSERT_TRUE(wrap_common_packet(inner, env));
  const auto wire = hex("00000000 00000000 00000015 0000002c 00000018"
                        "00000000 00000000 0000001b 00000018 00000000 00000000");
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(env)), hexdump(wire));

  std::shared_ptr<PacketHead> outer;
  ASSERT_TRUE(PacketIo::read(wire.data(), static_cast<uint32_t>(wire.size()), outer));
  auto e = pkt::codec::packet_cast<Packet<CommonPacket, kCommonPacket>>(outer);
  ASSERT_NE(e, nullptr);
  std::shared_ptr<PacketHead> got;
  ASSERT_TRUE(unwrap_common_packet(*e, got));
  EXPECT_EQ(got->cmd_id, static_cast<uint32_t>(kUpdateDiskTypeInfo));
}

// Proves an envelope whose inner bytes are 15 long, or whose inner id is
// unknown, yields no packet; an inner encode failure leaves the envelope empty.
TEST(Bs2bsCodec, common_packet_with_bad_inner_bytes_yields_nothing) {
  CommonPacket env;
  env.inner = std::string(15, '\0');
  std::shared_ptr<PacketHead> got;
  EXPECT_FALSE(unwrap_common_packet(env, got));
  EXPECT_EQ(got, nullptr);
  const auto unknown = hex("00000000 00000000 0000001f 00000010");
  env.inner.assign(unknown.begin(), unknown.end());
  EXPECT_FALSE(unwrap_common_packet(env, got));

  PacketHead bare;
  bare.cmd_id = 0x1f;
  Packet<CommonPacket, kCommonPacket> out;
  EXPECT_FALSE(wrap_common_packet(bare, out));
  EXPECT_TRUE(out.inner.empty());
}

// Proves PkgMoveStop is 24 bytes and the never-sent 0x80000014 with four u32 decodes.
TEST(Bs2bsCodec, move_stop_and_unsent_answers_still_travel) {
  Packet<PkgMoveStop, kPkgMoveStop> stop;
  stop.first = 1;
  stop.second = 0x0a000001;
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(stop)),
            hexdump(hex("00000000 00000000 00000013 00000018 00000001 0a000001")));
  EXPECT_TRUE(be_test::decodes<PacketIo>(
      hex("00000000 00000000 80000014 00000020 00000001 00000002 00000003 00000004")));
}

// Proves the down-info answer of a package being updated: result 1, the asked
// package id, block size 32768, empty lists, and one node.
TEST(Bs2bsCodec, down_info_ack_refusal_carries_the_asked_id_and_one_node) {
  Packet<QueryPkgDownInfoAck, kQueryPkgDownInfo | kAckBit> ack;
  ack.result = 1;
  ack.index.package_id = 7;
  PkgDownNode node;
  node.address = 0xC0A80001;
  node.port = 8805;
  ack.nodes.push_back(node);
  const auto wire = hex(
      "00000000 00000000 8000000c 00000050"
      "00000001"
      "00000007 00008000 00000000 00000000 00000000 00000000"
      "00000001"
      "00 00000000 C0A80001 2265 00 00000000 00000000 00000000 00000000 00000000");
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(ack)), hexdump(wire));
  std::shared_ptr<PacketHead> out;
  ASSERT_TRUE(PacketIo::read(wire.data(), static_cast<uint32_t>(wire.size()), out));
  auto p = pkt::codec::packet_cast<Packet<QueryPkgDownInfoAck, kQueryPkgDownInfo | kAckBit>>(out);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->index.package_id, 7u);
  EXPECT_EQ(p->index.block_size, 32768u);
  ASSERT_EQ(p->nodes.size(), 1u);
  EXPECT_EQ(p->nodes[0].port, 8805);
}

// Proves the client item keeps the Part's wire order (state first, the address
// after the name) and carries a 16-byte MAC string.
TEST(Bs2bsCodec, client_item_travels_in_wire_order) {
  Packet<QueryClientInforAck, kQueryClientInfo | kAckBit> ack;
  ServerClientItem c;
  c.state = 1;
  c.name = "P";
  c.address = 0x0a000002;
  c.mac = std::string("00112233AABB") + std::string(4, '\0');
  c.disk_ids = {0x00010002};
  c.group_name = "G";
  ack.clients.push_back(c);
  const auto bytes = be_test::encode<PacketIo>(ack);
  const auto body = hex(
      "00000001 00000001 00000000 00000000 00000000 00000001 50 0a000002"
      "00000010 303031313232333341414242 00000000"
      "00000000 00000000 00000000 00000000 00000000 00000001 00010002"
      "00000000 00000000 00000000 00000000 00000000 00000001 47"
      "00000000 00000000 00000000 00000000 00000000");
  EXPECT_EQ(hexdump(bytes), hexdump(be_test::packet(0x80000009, body)));
}

// Proves the server record travels value 1, drives, value 3, text 2, value 2,
// text 1, address, computer name, text 3, enable flag, type, state.
TEST(Bs2bsCodec, local_server_info_travels_in_wire_order) {
  Packet<ReportLocalServerInfo, kReportLocalServerInfo> r;
  r.address = 0x0a000001;
  r.computer_name = "PC";
  r.drives = {0x43};
  r.text1 = "D";
  r.text2 = "G";
  r.text3 = "T";
  r.value1 = 1;
  r.value2 = 2;
  r.value3 = 3;
  r.enable_flag = 4;
  r.type = 1;
  r.state = 3;
  const auto body = hex("00000001 00000001 00000043 00000003 00000001 47 00000002 00000001 44"
                        "0a000001 00000002 5043 00000001 54 00000004 00000001 00000003");
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(r)), hexdump(be_test::packet(0x0000000b, body)));
}

}  // namespace

// Package source family: every message against its hand-written layout, the
// node records and the index record inside the down-info answer.
#include <gtest/gtest.h>

#include "lsssbs/lsssbs_packet_io.h"
#include "pkt_be/be_layout.h"

namespace {

using namespace pkt::lsssbs;
using be_test::hex;
using be_test::hexdump;

// Default index record (package id 0, block size 32768, no entries, no blocks,
// version 0, index CRC 0) and default attribute item (type 1, key 0, value 0).
#define IDX "x:000000000000800000000000000000000000000000000000"
#define NODE "1 s 4 2 1 4 4 4 4 [ x:01000000 ]"
#define PEER "4 4 4 1 1 1 4 2 4 4 [ 1 ]"
#define REC "4 4 s s s s 4*10"

const std::map<uint32_t, std::string> kLayouts = {
    {0x00000002, ""}, {0x80000002, "[ " REC " ]"},
    {0x00000003, "4 1 4 " NODE},
    {0x00000004, "4 4 4"}, {0x80000004, "4 4 4 [ " NODE " ]"},
    {0x0000000a, "4 4 4"}, {0x8000000a, "4 " IDX " [ " NODE " ]"},
    {0x00000011, "4 4 4"}, {0x80000011, "4 4 4 [ " NODE " ]"},
    {0x00000017, ""}, {0x80000017, "s 2"},
    {0x00000018, PEER}, {0x80000018, "4"},
    {0x00000019, "4 4 4"}, {0x80000019, "4 4 4 [ " PEER " ]"},
    {0x0000001a, "4 4 4"}, {0x8000001a, "4 4 4 [ " PEER " ]"},
    {0x0000001c, "s 2"}, {0x8000001c, "4"},
    {0x00020001, "s s 4"}, {0x80020001, "4 4 4"},
    {0x01000000, ""}, {0x81000000, ""},
    {0x02000004, ""}, {0x82000004, "[ 4 4 4 ]"},
    {0x02000005, "4"}, {0x82000005, "4 " REC},
    {0x02000006, "[ 4 4 ]"}, {0x82000006, "[ " REC " ]"},
    {0x02000007, "[ 4 1 4 ]"},
    {0x0200000b, "4 4"}, {0x8200000b, "4 4 4 4 4 4 [ 4 ] 4 4 4 [ " NODE " ]"},
    {0x0200000c, "4 4 4"}, {0x8200000c, "4 4 b 4 4"},
};

// Proves all 34 messages encode, decode and refuse cut or padded input.
TEST(LsssbsCodec, every_message_matches_its_table_layout) { be_test::check_family<PacketIo>(kLayouts); }

// Proves 0x02000008 and every other unlisted id fail both ways.
TEST(LsssbsCodec, ids_outside_the_table_fail_in_write_and_read) {
  be_test::check_unknown_ids<PacketIo>(kLayouts, {0x02000008, 0x82000008, 0x01000001, 0x00020002});
}

// Proves the Part's log-in example: bar id 40961 as a 5-byte text, an empty
// password and the u32 0.
TEST(LsssbsCodec, login_for_bar_40961_with_an_empty_password) {
  Packet<Login, kLogin> login;
  login.user_name = "40961";
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(login)),
            hexdump(be_test::packet(0x00020001, hex("00000005 3430393631 00000000 00000000"))));
}

// Proves an empty node takes 32 bytes and a package state item 9 bytes.
TEST(LsssbsCodec, record_sizes_follow_their_fields) {
  Packet<QueryPkgDownListAck, kQueryPkgDownList | kAckBit> list;
  list.nodes.resize(1);
  EXPECT_EQ(be_test::encode<PacketIo>(list).size(), 16u + 12u + 4u + 32u);
  Packet<ReportPkgStatList, kReportPkgStatList> stat;
  stat.items.push_back({7, kPkgStatComplete, 3});
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(stat)),
            hexdump(be_test::packet(0x02000007, hex("00000001 00000007 03 00000003"))));
}

// Proves a peer node travels with its one-byte fields and u16 port in place.
TEST(LsssbsCodec, peer_node_report_encodes_to_hand_bytes) {
  Packet<ReportP2pNodeInfo, kReportP2pNodeInfo> r;
  r.league_id = 1;
  r.city_id = 2;
  r.province_id = 3;
  r.isp = 4;
  r.node_type = kNodeTestPassed;
  r.nat_type = 3;
  r.external_address = 0x7f000001;
  r.external_port = 8805;
  r.bar_id = 40961;
  r.link_count = 9;
  r.extra = {2};
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(r)),
            hexdump(be_test::packet(0x00000018, hex("00000001 00000002 00000003 04 00 03 7f000001 2265"
                                                    "0000a001 00000009 00000001 02"))));
  EXPECT_EQ(P2pPeerNode{}.node_type, kNodeTestFailed);
}

// Proves the index record travels inside the down-info answer field for field
// as in the index file (one file of one block), and a cut record fails.
TEST(LsssbsCodec, down_info_ack_carries_the_index_record_as_in_the_file) {
  Packet<QueryPkgDownInfoAck, kQueryPkgDownInfo | kAckBit> ack;
  ack.index.package_id = 0x1001;
  pkt::pkgidx::PkgIdxFileInfo f;
  f.kind = pkt::pkgidx::kPkgIdxFile;
  f.path = "a.txt";
  f.file_crc = 0x11223344;
  f.size_low = 100;
  ack.index.entries.push_back(f);
  ack.index.blocks.push_back({0xFFFFFF9C, 0, 0x11223344});
  ack.index.version = 3;
  ack.index.index_crc = 0xabcdef01;
  const auto body = hex(
      "00000000"
      "00001001 00008000"
      "00000001 02 00000005 612e747874 00000000 00000000 11223344 00000000 00000064 00000000"
      "00000001 FFFFFF9C 00000000 11223344"
      "00000003 abcdef01"
      "00000000");
  const auto wire = be_test::packet(0x8000000a, body);
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(ack)), hexdump(wire));
  std::shared_ptr<PacketHead> out;
  ASSERT_TRUE(PacketIo::read(wire.data(), static_cast<uint32_t>(wire.size()), out));
  auto p = pkt::codec::packet_cast<Packet<QueryPkgDownInfoAck, kQueryPkgDownInfo | kAckBit>>(out);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->index, ack.index);

  // A block count of 2 with one block's data: the record, and so the packet, fails.
  auto bad = wire;
  bad[16 + 4 + 8 + 4 + 34 + 3] = 2;
  EXPECT_FALSE(be_test::decodes<PacketIo>(bad));
}

}  // namespace

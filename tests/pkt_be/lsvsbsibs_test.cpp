// Data server family: every message against its hand-written layout, the one
// answer id exception and the Part's defaults.
#include <gtest/gtest.h>

#include "lsvsbsibs/lsvsbsibs_packet_io.h"
#include "pkt_be/be_layout.h"

namespace {

using namespace pkt::lsvsbsibs;
using be_test::hex;
using be_test::hexdump;

#define SVR "4 4 4 s s"
#define REC "4 4 s s s s 4 4 4 4 4 4 4 4 4 s s"

const std::map<uint32_t, std::string> kLayouts = {
    {0x00000001, "s s"}, {0x80000001, "4 4"},
    {0x00000003, ""}, {0x80000003, "4 s 4 4 s s 4 4 4"},
    {0x00000004, ""}, {0x80000004, "4"},
    {0x00000005, ""}, {0x80000005, "[ 4 s 4 4 s s s 4 ] 4"},
    {0x00000006, ""}, {0x80000006, "4"},
    {0x00000007, ""}, {0x80000008, "[ 4 4 ] 4"},
    {0x00000009, ""}, {0x80000009, "4"},
    {0x0000000a, ""}, {0x8000000a, "[ 4 4 4 ] 4"},
    {0x0000000b, "[ 4 4 ]"}, {0x8000000b, "[ " REC " ]"},
    {0x0000000c, ""}, {0x8000000c, SVR},
    {0x0000000d, ""}, {0x8000000d, "4 4"},
    {0x0000000e, "4 s*6 4"}, {0x8000000e, "4"},
    {0x0000000f, "4*7"}, {0x8000000f, "4"},
    {0x00000010, "4 4 4 4 s s"}, {0x80000010, "4"},
    {0x00000011, "4 4 4 4"}, {0x80000011, "4"},
    {0x00000012, ""}, {0x80000012, "4"},
    {0x00000013, "4 4 4 s s"}, {0x80000013, "4"},
    {0x00000014, ""}, {0x80000014, "4"},
    {0x00000015, ""}, {0x80000015, "[ 4 4 4 s s s 4 ] 4"},
    {0x00000016, ""}, {0x80000016, "4"},
    {0x00000017, "4"}, {0x80000017, "[ 4 4 ] 4"},
    {0x00000018, "4 4 4"}, {0x80000018, "4"},
    {0x00000019, ""}, {0x80000019, "[ " REC " ] 4"},
    {0x0000001a, ""}, {0x8000001a, "4"},
    {0x0000001b, ""}, {0x8000001b, "[ 4 [ 4 4 ] ] 4"},
    {0x0000001c, ""}, {0x8000001c, "4"},
    {0x0000001d, ""}, {0x8000001d, "[ b b b 4 4 s ]"},
    {0x0000001e, "b b b 4 4 4 s"}, {0x8000001e, "4"},
    {0x00000100, ""}, {0x80000100, "4"},
    {0x00000101, "4"}, {0x80000101, "4 4 4 [ 4 ] 4 4 4 s"},
    {0x00000102, "4*6 [ 4*6 ]"}, {0x80000102, "4"},
    {0x00000103, "4 4 4"}, {0x80000103, "4"},
    {0x00000104, "4 4 4"},
    {0x00000105, "4 [ 4 4 s ]"},
    {0x00000108, ""}, {0x80000108, "[ 4 4 4 ] 4"},
    {0x00000109, "[ 4 4 ]"}, {0x80000109, "[ " REC " ]"},
};

// Proves all 70 messages encode, decode and refuse cut or padded input.
TEST(LsvsbsibsCodec, every_message_matches_its_table_layout) { be_test::check_family<PacketIo>(kLayouts); }

// Proves ids 2 and 8 and the answers 0x80000002 and 0x80000007 do not exist.
TEST(LsvsbsibsCodec, ids_outside_the_table_fail_in_write_and_read) {
  be_test::check_unknown_ids<PacketIo>(kLayouts, {0x00000002, 0x00000008, 0x80000002, 0x80000007, 0x80000104,
                                                  0x80000105, 0x00000106, 0x00000107});
}

// Proves MenuAssocPkgIdInfo (7) is answered by 0x80000008 and a packet with id
// 0x80000007 fails to decode.
TEST(LsvsbsibsCodec, menu_association_answer_has_id_0x80000008) {
  Packet<MenuAssocPkgIdInfoAck, kMenuAssocPkgIdInfoAck> ack;
  ack.pairs.push_back({1, 2});
  ack.stamp = 3;
  const auto body = hex("00000001 00000001 00000002 00000003");
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(ack)), hexdump(be_test::packet(0x80000008, body)));
  EXPECT_FALSE(be_test::decodes<PacketIo>(be_test::packet(0x80000007, body)));
  EXPECT_TRUE(be_test::decodes<PacketIo>(be_test::packet(0x00000007, {})));
}

// Proves the package request has one body under two ids.
TEST(LsvsbsibsCodec, package_request_has_one_body_under_ids_0x0b_and_0x109) {
  Packet<PkgInfo, kPkgInfo> a;
  Packet<PkgInfo, kPkgInfoEx> b;
  a.packages = b.packages = {{10001, 4}};
  const auto body = hex("00000001 00002711 00000004");
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(a)), hexdump(be_test::packet(0x0000000b, body)));
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(b)), hexdump(be_test::packet(0x00000109, body)));
}

// Proves a new upload parameter answer starts with 5, 128 and 64.
TEST(LsvsbsibsCodec, empty_upload_param_answer_starts_with_5_128_64) {
  Packet<QueryP2PUploadParamInfoAck, kQueryP2PUploadParamInfo | kAckBit> ack;
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(ack)),
            hexdump(be_test::packet(0x80000101, hex("00000005 00000080 00000040 00000000 00000000 00000000"
                                                    "00000000 00000000"))));
}

// Proves the alarm report carries the record's first, third and second u32.
TEST(LsvsbsibsCodec, alarm_report_sends_first_third_second) {
  Packet<ReportAlarmInfo, kReportAlarmInfo> r;
  r.bar_id = 9;
  r.alarm_first = 1;
  r.alarm_second = 2;
  r.alarm_third = 3;
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(r)),
            hexdump(be_test::packet(0x00000011, hex("00000009 00000001 00000003 00000002"))));
}

// Proves the package source node decodes from hand bytes, address last.
TEST(LsvsbsibsCodec, source_node_answer_decodes_from_hand_bytes) {
  const auto wire = be_test::packet(0x8000000c, hex("00012265 00000000 00000000 00000000 00000008 31302e302e302e35"));
  std::shared_ptr<PacketHead> out;
  ASSERT_TRUE(PacketIo::read(wire.data(), static_cast<uint32_t>(wire.size()), out));
  auto p = pkt::codec::packet_cast<Packet<LsssNodeInfoAck, kLsssNodeInfo | kAckBit>>(out);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->node.port & 0xFFFF, 8805u);
  EXPECT_EQ(p->node.address, "10.0.0.5");
}

}  // namespace

// Disk-server family: every message against its hand-written layout, and the
// Part's own byte examples.
#include <gtest/gtest.h>

#include "bs2ds/bs2ds_packet_io.h"
#include "pkt_be/be_layout.h"

namespace {

using namespace pkt::bs2ds;
using be_test::hex;
using be_test::hexdump;

const std::map<uint32_t, std::string> kLayouts = {
    {0x00000001, "s s s"}, {0x80000001, "4"},
    {0x00000002, ""}, {0x80000002, ""},
    {0x00000003, ""}, {0x80000003, "4 [ 4 ] 4 s 4 s 4 4 s"},
    {0x00000004, "4 4 4"}, {0x80000004, ""},
    {0x00000005, "4 4 s"}, {0x80000005, ""},
    {0x00000006, "s 4 4 4"}, {0x80000006, "4 4"},
};

// Proves the twelve messages encode, decode and refuse cut or padded input.
TEST(Bs2dsCodec, every_message_matches_its_table_layout) { be_test::check_family<PacketIo>(kLayouts); }

// Proves unlisted ids fail both ways.
TEST(Bs2dsCodec, ids_outside_the_table_fail_in_write_and_read) { be_test::check_unknown_ids<PacketIo>(kLayouts); }

// Proves empty diskless settings take 16 + 9 x 4 = 52 bytes.
TEST(Bs2dsCodec, empty_diskless_config_is_fifty_two_bytes) {
  Packet<DisklessConfigInfor, 0x80000003> cfg;
  const auto bytes = be_test::encode<PacketIo>(cfg);
  EXPECT_EQ(bytes.size(), 52u);
  EXPECT_EQ(hexdump(bytes), hexdump(codec_test::cat(hex("00000000 00000000 80000003 00000034"),
                                                    std::vector<char>(36, 0))));
}

// Proves a disk-server state report decodes field by field from hand bytes.
TEST(Bs2dsCodec, diskless_state_report_decodes_from_hand_bytes) {
  const auto wire = hex("00000000 00000000 00000005 0000001f 00000002 00000001 00000003 626164");
  std::shared_ptr<PacketHead> out;
  ASSERT_TRUE(PacketIo::read(wire.data(), static_cast<uint32_t>(wire.size()), out));
  auto p = pkt::codec::packet_cast<Packet<ReportDisklessState, 5>>(out);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->state, 2u);
  EXPECT_EQ(p->error, 1u);
  EXPECT_EQ(p->error_text, "bad");
}

}  // namespace

// Monitor family: every message against its hand-written layout, and the
// Part's own byte examples.
#include <gtest/gtest.h>

#include "bmbs/bmbs_packet_io.h"
#include "pkt_be/be_layout.h"

namespace {

using namespace pkt::bmbs;
using be_test::hex;
using be_test::hexdump;

const std::map<uint32_t, std::string> kLayouts = {
    {0x00000001, "s"}, {0x00000002, ""}, {0x00000003, "4 4"},
    {0x80000001, "4"}, {0x80000002, ""}, {0x80000003, "s 4 4 4 4 4"},
};

// Proves the six messages encode, decode and refuse cut or padded input.
TEST(BmbsCodec, every_message_matches_its_table_layout) { be_test::check_family<PacketIo>(kLayouts); }

// Proves id 4 and every other unlisted id fail both ways.
TEST(BmbsCodec, ids_outside_the_table_fail_in_write_and_read) { be_test::check_unknown_ids<PacketIo>(kLayouts); }

// Proves the log-in answer is 20 bytes.
TEST(BmbsCodec, login_ack_is_twenty_bytes) {
  Packet<LoginAck, kLoginAck> ack;
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(ack)),
            hexdump(hex("00 00 00 00 00 00 00 00 80 00 00 01 00 00 00 14 00 00 00 00")));
}

// Proves the session answer travels as text, a, b, c, console link, request value.
TEST(BmbsCodec, session_info_ack_travels_in_wire_order) {
  const auto wire = hex("00000000 00000000 80000003 0000002b"
                        "00 00 00 03 61 62 63 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 10 00 00 00 07");
  Packet<QuerySessionInfoAck, kQuerySessionInfoAck> ack;
  ack.text = "abc";
  ack.value_a = 1;
  ack.value_b = 2;
  ack.value_c = 3;
  ack.console_link = 0x10;
  ack.request_value = 7;
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(ack)), hexdump(wire));
  std::shared_ptr<PacketHead> out;
  ASSERT_TRUE(PacketIo::read(wire.data(), static_cast<uint32_t>(wire.size()), out));
  auto p = pkt::codec::packet_cast<Packet<QuerySessionInfoAck, kQuerySessionInfoAck>>(out);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->console_link, 0x10u);
  EXPECT_EQ(p->request_value, 7u);
  EXPECT_EQ(p->text, "abc");
}

// Proves a keep-alive answer, which the server never sends, still decodes.
TEST(BmbsCodec, keep_alive_ack_head_alone_decodes) {
  EXPECT_TRUE(be_test::decodes<PacketIo>(hex("00000000 00000000 80000002 00000010")));
  EXPECT_FALSE(be_test::decodes<PacketIo>(hex("00000000 00000000 00000004 00000010")));
}

}  // namespace

// Gateway family: every message against its hand-written layout, and the
// Part's own byte examples.
#include <gtest/gtest.h>

#include "bsgif/bsgif_packet_io.h"
#include "pkt_be/be_layout.h"

namespace {

using namespace pkt::bsgif;
using be_test::hex;
using be_test::hexdump;

const std::map<uint32_t, std::string> kLayouts = {
    {0x00000001, ""}, {0x00000002, "s"}, {0x80000001, "4"}, {0x80000002, "s [ 4 4 4 s s ]"},
};

// Proves the four messages encode, decode and refuse cut or padded input.
TEST(BsgifCodec, every_message_matches_its_table_layout) { be_test::check_family<PacketIo>(kLayouts); }

// Proves every other id fails both ways.
TEST(BsgifCodec, ids_outside_the_table_fail_in_write_and_read) { be_test::check_unknown_ids<PacketIo>(kLayouts); }

// Proves Index is the head alone and LsvsList with its empty text is 20 bytes.
TEST(BsgifCodec, index_and_empty_list_request_sizes) {
  Packet<Index, kIndex> index;
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(index)), hexdump(hex("00000000 00000000 00000001 00000010")));
  Packet<LsvsList, kLsvsList> list;
  EXPECT_EQ(hexdump(be_test::encode<PacketIo>(list)), hexdump(hex("00000000 00000000 00000002 00000014 00000000")));
}

// Proves a server list decodes into its nodes, port first and address last.
TEST(BsgifCodec, server_list_decodes_from_hand_bytes) {
  const auto wire = hex("00000000 00000000 80000002 00000036 00000000 00000001"
                        "00001f90 00000002 00000003 00000001 78 00000009 3132372e302e302e31");
  std::shared_ptr<PacketHead> out;
  ASSERT_TRUE(PacketIo::read(wire.data(), static_cast<uint32_t>(wire.size()), out));
  auto p = pkt::codec::packet_cast<Packet<LsvsListInfoAck, kLsvsListInfoAck>>(out);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->servers.size(), 1u);
  EXPECT_EQ(p->servers[0].port, 8080u);
  EXPECT_EQ(p->servers[0].value2, 2u);
  EXPECT_EQ(p->servers[0].text1, "x");
  EXPECT_EQ(p->servers[0].address, "127.0.0.1");
}

}  // namespace

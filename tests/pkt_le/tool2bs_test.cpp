// Tool family: golden bytes for every id, written by hand from its table.
#include <gtest/gtest.h>

#include "pkt_le/le_golden.h"
#include "tool2bs/tool2bs_packet_io.h"

namespace {

using namespace pkt::tool2bs;
using Io = PacketIo;
using le_test::row;

std::vector<le_test::Row<Io>> rows() {
  auto none = [](auto&) {};
  return {
      row<Io, Packet<NoBody, 0x00080000>>("discover", none, ""),
      row<Io, Packet<DiscoverAck, 0x80080000>>("DiscoverAck carries the tool port", [](auto& p) { p.port = 915; },
                                                "93030000"),
      row<Io, Packet<NoBody, 0x00080002>>("login", none, ""),
      row<Io, Packet<LoginAck, 0x80080002>>("LoginAck is 32 bytes: result 0 and an empty message", none,
                                            "00000000 00000000"),
      row<Io, Packet<LoginAck, 0x80080002>>("LoginAck with a message", [](auto& p) {
        p.result = 1; p.message = "no";
      }, "01000000 02000000 6e6f"),
      row<Io, Packet<NoBody, 0x00080003>>("command 3", none, ""),
      row<Io, Packet<NoBody, 0x80080003>>("answer 3", none, ""),
  };
}

// Every id encodes to its bytes, decodes back, refuses truncation and ignores trailing bytes.
TEST(Tool2bs, every_message_matches_its_golden_bytes) {
  le_test::expect_rows_cover_family(rows());
  le_test::run_rows(rows());
  EXPECT_EQ(rows()[3].bytes.size(), 32u);
}

// Ids next to the family's are refused by read and write.
TEST(Tool2bs, unknown_ids_are_refused) {
  le_test::expect_ids_refused<Io, Packet<NoBody, 0x00080000>>(
      {0, 0x0007ffff, 0x00080001, 0x00080004, 0x80080001, 0x80080004, 0x80000000, 0x00030000});
}

}  // namespace

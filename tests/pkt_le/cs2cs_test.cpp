// Control-server family: golden bytes for every id, written by hand from its table.
#include <gtest/gtest.h>

#include "cs2cs/cs2cs_packet_io.h"
#include "pkt_le/le_golden.h"

namespace {

using namespace pkt::cs2cs;
using Io = PacketIo;
using le_test::row;

std::vector<le_test::Row<Io>> rows() {
  auto none = [](auto&) {};
  return {
      row<Io, Packet<NoBoby, 0x00001000>>("keep-alive is the head alone", none, ""),
      row<Io, Packet<ServerInfor, 0x00001001>>("log-in is 28 bytes", none, "00000000"),
      row<Io, Packet<ServerInfor, 0x00001001>>("log-in with any value", [](auto& p) { p.value = 0xdeadbeef; },
                                               "efbeadde"),
      row<Io, Packet<NoBoby, 0x80001000>>("keep-alive answer", none, ""),
      row<Io, Packet<NoBody, 0x80001001>>("log-in answer", none, ""),
  };
}

// Every id encodes to its bytes, decodes back, refuses truncation and ignores trailing bytes.
TEST(Cs2cs, every_message_matches_its_golden_bytes) {
  le_test::expect_rows_cover_family(rows());
  le_test::run_rows(rows());
  EXPECT_EQ(rows()[0].bytes.size(), 24u);
  EXPECT_EQ(rows()[1].bytes.size(), 28u);
}

// No other id is valid.
TEST(Cs2cs, unknown_ids_are_refused) {
  le_test::expect_ids_refused<Io, Packet<NoBoby, 0x00001000>>(
      {0, 0x00000fff, 0x00001002, 0x80000fff, 0x80001002, 0x80000000, 0x00030000});
}

}  // namespace

// The printer used by pktdump names the body and shows every field.
#include <gtest/gtest.h>

#include <sstream>

#include "codec/hex.h"
#include "codec/packet_printer.h"
#include "codec/sample_families.h"

namespace {

using codec_test::hex;
using codec_test::len;

// A decoded packet prints its head words, body type and nested fields.
TEST(PacketPrinter, prints_head_body_name_and_nested_fields) {
  const auto b = hex("00 00 00 00 00 00 00 00 00 00 00 05 00 00 00 1a 00 00 00 01 00 00 00 02 7a c4");
  std::ostringstream os;
  EXPECT_TRUE(pkt::codec::dump_packet<pkt::sample_be::PacketIo>(b.data(), len(b), os));
  EXPECT_EQ(os.str(),
            "head: word0=0x00000000 word1=0x00000000 cmd_id=0x00000005 total_length=26\n"
            "body: pkt::sample_be::Optional\n"
            "  count = 1\n"
            "  extra = \"z\\xc4\"\n");
}

// A packet that does not decode prints its head and the reason, never a body.
TEST(PacketPrinter, refused_packet_prints_the_reason) {
  struct Case {
    const char* bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"00 00 00 00", "refused: 4 bytes cannot hold the 16-byte head\n"},
      {"00 00 00 00 00 00 00 00 00 00 00 09 00 00 00 10", "refused: unknown command id\n"},
      {"00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 20", "refused: total length 32 exceeds the 16 bytes given\n"},
  };
  for (const Case& c : cases) {
    const auto b = hex(c.bytes);
    std::ostringstream os;
    EXPECT_FALSE(pkt::codec::dump_packet<pkt::sample_be::PacketIo>(b.data(), len(b), os));
    EXPECT_NE(os.str().find(c.reason), std::string::npos) << os.str();
  }
}

}  // namespace

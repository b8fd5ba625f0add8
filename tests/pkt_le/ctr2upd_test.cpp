// Uploader family: golden bytes for every id, written by hand from the body
// tables: the 32-byte password (short, and filling all 32 bytes), the 256- and
// 260-byte texts, the 272-byte image record and the u32[6] of the disk entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ctr2upd/ctr2upd_packet_io.h"
#include "pkt_le/le_golden.h"

namespace {

using namespace pkt::ctr2upd;
using Io = PacketIo;
using le_test::hex;
using le_test::row;

std::string repeat(std::string_view byte_hex, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += byte_hex;
  return s;
}

const std::string kPassword32 = "3031323334353637383961626364656630313233343536373839616263646566";  // 32 chars

std::vector<le_test::Row<Io>> rows() {
  auto none = [](auto&) {};
  return {
      row<Io, Packet<NoBody, 0x00030000>>("discover", none, ""),
      row<Io, Packet<DiscoverAck, 0x80030000>>("uploader port", [](auto& p) { p.port = 914; }, "92030000"),
      row<Io, Packet<UploaderLogin, 0x00030001>>("an 8-character password and 24 zero bytes", [](auto& p) {
        std::memcpy(p.password, "abcdefgh", 8);
      }, "6162636465666768" + repeat("00", 24)),
      row<Io, Packet<UploaderLogin, 0x00030001>>("a 32-character password without a zero", [](auto& p) {
        std::memcpy(p.password, "0123456789abcdef0123456789abcdef", 32);
      }, kPassword32),
      row<Io, Packet<UploaderLoginAck, 0x80030001>>("UploaderLoginAck", [](auto& p) {
        p.client_type = 1; p.flags = 3; p.ip = 0xC0A8010A;
      }, "01000000 03000000 0a01a8c0"),
      row<Io, Packet<UploaderLoginAck, 0x80030001>>("a wrong password: word4 4096", none,
                                                   "00000000 00000000 00000000", 4096),
      row<Io, Packet<NoBody, 0x00030002>>("disk information request", none, ""),
      row<Io, Packet<DiskInfor, 0x80030002>>("DiskInfor with an entry holding u32[6]", [](auto& p) {
        p.value1 = 1; p.value2 = 2; p.text1 = "a"; p.value3 = 3; p.value4 = 4; p.text2 = "b";
        UploaderDiskEntry e;
        for (uint32_t i = 0; i < 4; ++i) e.values1[i] = i + 1;
        for (uint32_t i = 0; i < 6; ++i) e.values2[i] = i + 5;
        e.values3[0] = 11; e.values3[1] = 12; e.text = "d"; e.value = 13;
        p.disks.push_back(e);
      }, "01000000 02000000 01000000 61 03000000 04000000 01000000 62 01000000 "
         "01000000 02000000 03000000 04000000 05000000 06000000 07000000 08000000 09000000 0a000000 "
         "0b000000 0c000000 01000000 64 0d000000"),
      row<Io, Packet<UploaderSetAdminInfor, 0x00030003>>("UploaderSetAdminInfor", [](auto& p) { p.value = 1; },
                                                         "01000000"),
      row<Io, Packet<NoBody, 0x80030003>>("set admin answer with result 1", none, "", 1),
      row<Io, Packet<UploaderCancelAdmin, 0x00030004>>("UploaderCancelAdmin is 292 bytes", [](auto& p) {
        p.flag1 = 1; std::memcpy(p.text, "rp", 2);
      }, "01000000 00000000 7270" + repeat("00", 258)),
      row<Io, Packet<NoBody, 0x80030004>>("cancel admin answer", none, ""),
      row<Io, Packet<UploaderSelectImg, 0x00030005>>("UploaderSelectImg", [](auto& p) {
        p.value1 = 1; p.value2 = 2;
      }, "01000000 02000000"),
      row<Io, Packet<UploaderSelectImgAck, 0x80030005>>("UploaderSelectImgAck: u8 and 256 zero bytes", none,
                                                       "00" + repeat("00", 256)),
      row<Io, Packet<NoBody, 0x00030006>>("image list request", none, ""),
      row<Io, Packet<UploaderQueryImgInforsAck, 0x80030006>>("a 272-byte image record", [](auto& p) {
        p.ip = 0xC0A8010A; p.port = 910;
        ImageRecord r;
        r.value1 = 1; std::memcpy(r.text, "win7", 4); r.value2 = 2;
        p.images.push_back(r);
      }, "0a01a8c0 8e030000 01000000 01000000 77696e37" + repeat("00", 256) + "02000000 00000000"),
      row<Io, Packet<ImageInfor, 0x00030009>>("ImageInfor without records is 28 bytes", none, "00000000"),
      row<Io, Packet<ImageInfor, 0x00030009>>("ImageInfor with a text filling its 260 bytes", [](auto& p) {
        ImageRecord r;
        std::memset(r.text, 'y', 260); r.value2 = 7; r.value3 = 8;
        p.images.push_back(r);
      }, "01000000 00000000" + repeat("79", 260) + "07000000 08000000"),
      row<Io, Packet<NoBody, 0x80030009>>("image information answer", none, ""),
  };
}

// Every id encodes to its bytes, decodes back, refuses truncation and ignores trailing bytes.
TEST(Ctr2upd, every_message_matches_its_golden_bytes) {
  le_test::expect_rows_cover_family(rows());
  le_test::run_rows(rows());
}

// Sizes from the tables: cancel 292, select answer 281, empty image list 28,
// one image record 272 bytes.
TEST(Ctr2upd, records_have_the_sizes_of_the_tables) {
  auto rs = rows();
  EXPECT_EQ(rs[10].bytes.size(), 292u);
  EXPECT_EQ(rs[13].bytes.size(), 24u + 1 + 256);
  EXPECT_EQ(rs[16].bytes.size(), 28u);
  EXPECT_EQ(rs[17].bytes.size(), 28u + 272);
}

// The password is read as text up to its first zero byte and never beyond
// its 32 bytes.
TEST(Ctr2upd, password_text_stops_at_zero_or_32_bytes) {
  auto rs = rows();
  std::shared_ptr<PacketHead> head;
  ASSERT_TRUE(Io::read(rs[2].bytes.data(), le_test::size32(rs[2].bytes), head));
  EXPECT_EQ((pkt::codec::packet_cast<Packet<UploaderLogin, 0x00030001>>(head)->password_text()), "abcdefgh");
  ASSERT_TRUE(Io::read(rs[3].bytes.data(), le_test::size32(rs[3].bytes), head));
  EXPECT_EQ((pkt::codec::packet_cast<Packet<UploaderLogin, 0x00030001>>(head)->password_text()),
            "0123456789abcdef0123456789abcdef");
}

// Short fixed arrays and oversize counts are refused.
TEST(Ctr2upd, short_arrays_and_oversize_counts_are_refused) {
  const std::pair<uint32_t, std::string> cases[] = {
      {0x00030001, repeat("61", 31)},                      // password of 31 bytes
      {0x80030005, "00" + repeat("00", 255)},               // select answer one byte short
      {0x00030009, "01000000 00000000" + repeat("79", 259)},  // image record cut in its text
      {0x00030009, "ffffffff"},                             // record count
      {0x80030002, "01000000 02000000 ffffff7f"},           // string count
  };
  for (const auto& [id, body] : cases) {
    std::vector<char> b = hex(body);
    std::vector<char> bytes = hex(le_test::head_hex(id, 24 + le_test::size32(b)));
    bytes.insert(bytes.end(), b.begin(), b.end());
    std::shared_ptr<PacketHead> head;
    EXPECT_FALSE(Io::read(bytes.data(), le_test::size32(bytes), head)) << std::hex << id;
  }
}

// 0x00030007 and 0x00030008 are not ids, nor any id next to the family's.
TEST(Ctr2upd, unknown_ids_are_refused) {
  le_test::expect_ids_refused<Io, Packet<NoBody, 0x00030000>>(
      {0x0002ffff, 0x00030007, 0x00030008, 0x0003000a, 0x80030007, 0x80030008, 0x8003000a, 0x8002ffff,
       0x00000000, 0x80000000});
}

}  // namespace

// Diskless client family: golden bytes for every id, written by hand from the
// body tables; fixed character arrays, 16-bit fields, the network-order
// address and the tail bytes of the file piece.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/field_codec_raw.h"
#include "commudp/commudp_packet_io.h"
#include "pkt_le/le_golden.h"

namespace {

using namespace pkt::commudp;
using Io = PacketIo;
using le_test::hex;
using le_test::row;

// Hex of a text's bytes followed by zero bytes up to n bytes in all.
std::string fixed(std::string_view text_hex, std::size_t n) {
  // Text of n bytes or more comes back unshortened, so a literal that is too long gives a wrong
  // body length and not a cut name.
  std::string s(text_hex);
  // Counts decoded bytes, not hex digits: "706331" is 3 bytes, so fixed("706331", 64) appends 61
  // pairs of zeros.
  const std::size_t have = hex(text_hex).size();
  for (std::size_t i = have; i < n; ++i) s += "00";
  return s;
}

// Fills a fixed character array the way the expected hex from fixed() describes it. Text of N or
// more characters fills the array and leaves no terminating zero, so readers of the field must not
// rely on one.
template <std::size_t N>
void put(char (&dst)[N], std::string_view text) {
  // Clearing first makes the bytes after the text zero; the encoder sends the whole array, so
  // leftovers would show up in the golden bytes.
  std::memset(dst, 0, N);
  std::memcpy(dst, text.data(), text.size() < N ? text.size() : N);
}

// The first byte is zero, so this cannot be handled as a C string: strlen would give 0. The rows
// copy it with memcpy and an explicit 6, which also leaves out the literal's own terminator.
const char kMac[] = "\x00\x11\x22\x33\x44\x55";
const std::string kMacHex = "001122334455 ";
// Must decode to a full 64 bytes. If the literal were shorter, fixed() would pad it with zeros and
// it would no longer match the memset of 'A' in the row that uses it.
const std::string kSixtyFourA = fixed("41414141414141414141414141414141414141414141414141414141414141414141414141414141"
                                       "414141414141414141414141414141414141414141414141", 64);
// The name is 13 bytes, so 51 zero bytes follow it. The backslash is the single byte 5c.
const std::string kBootCom = fixed("426f6f745c426f6f742e636f6d", 64);  // "Boot\Boot.com"

// Each row gives a title, a function that fills the packet, the expected body in hex without the
// 24-byte head, and optionally the head's word4. The tests below pick rows 6, 12 and 14 by
// position, so a row inserted before one of them means changing those indexes.
std::vector<le_test::Row<Io>> rows() {
  auto none = [](auto&) {};
  // Generic because the same body is sent under three ids, and each Packet<ClientDiscover, id> is
  // a type of its own.
  auto discover = [](auto& p) {
    // Numbers go out low byte first: 2048 is 0x800 and becomes 00080000.
    std::memcpy(p.mac, kMac, 6); p.value = 1; p.memory_mb = 2048;
  };
  const std::string discover_hex = kMacHex + "01000000 00080000";
  return {
      row<Io, Packet<ClientDiscover, 0x00000002>>("first discovery, 14 bytes", discover, discover_hex),
      row<Io, Packet<ClientDiscoverAck1, 0x80000002>>("ClientDiscoverAck1 with 14-byte server records", [](auto& p) {
        p.client_type = 0x81; p.disk_id = 301; p.snapshot_id = 2;
        // The address is held as a number and written little-endian, so 0xC0A80102 becomes
        // 0201a8c0. Port 900 is 0x384 and becomes 8403.
        p.control_server.ip = 0xC0A80102; p.control_server.port = 900; p.control_server.port2 = 900;
        ServerAddrRecord ds;
        ds.ip = 0xC0A80103; ds.port = 910; ds.port2 = 910;
        // The vector is preceded by its u32 count, 01000000, while the single control_server
        // record before it has none. Both records end in six zero bytes that the row leaves unset.
        p.disk_servers.push_back(ds);
      }, "81000000 2d010000 02000000 0201a8c0 8403 8403 000000000000 01000000 0301a8c0 8e03 8e03 000000000000"),
      row<Io, Packet<ClientRegAddr, 0x00000009>>("ClientRegAddr", [](auto& p) {
        std::memcpy(p.mac, kMac, 6); p.ip = 0xC0A8010A;
      }, kMacHex + "0a01a8c0"),
      row<Io, Packet<ClientRegAddrAck, 0x80000009>>("ClientRegAddrAck with a message and word4 1", [](auto& p) {
        // A string is a u32 length and its characters with no terminator: 03000000 6d7367. The
        // trailing argument 1 goes into the head, so it does not appear in this body hex.
        std::memcpy(p.mac, kMac, 6); p.message = "msg";
      }, kMacHex + "03000000 6d7367", 1),
      row<Io, Packet<ClientAskConfigInfor, 0x0000000a>>("ClientAskConfigInfor starts with its kind byte", [](auto& p) {
        // The one-byte kind is followed directly by the address bytes, with no padding, so every
        // later field sits at an odd offset. The last four zero bytes are a field left unset.
        p.kind = 3; std::memcpy(p.mac, kMac, 6); p.from_ip = 0xC0A8010A;
      }, "03 " + kMacHex + "0a01a8c0 00000000"),
      row<Io, Packet<ClientAskConfigInforAck, 0x8000000a>>("ClientAskConfigInforAck with a 68-byte entry",
                                                          [](auto& p) {
        std::memcpy(p.mac, kMac, 6); p.total = 25; p.page = 3; p.value = 0xC0A80114;
        AddressEntry e;
        // An entry is the 4-byte address and the 64-byte name, 68 bytes; the name is sent at full
        // width however short the text is.
        e.client_ip = 0xC0A80115; put(e.name, "pc21");
        p.entries.push_back(e);
      }, kMacHex + "19000000 03000000 1401a8c0 01000000 1501a8c0" + fixed("70633231", 64)),
      row<Io, Packet<FindRegClientInfor, 0x0000000b>>("a 64-byte name without a terminating zero", [](auto& p) {
        std::memcpy(p.mac, kMac, 6); std::memset(p.name, 'A', 64);
      }, kMacHex + kSixtyFourA),
      row<Io, Packet<FindRegClientInforAck, 0x8000000b>>("FindRegClientInforAck", [](auto& p) {
        std::memcpy(p.mac, kMac, 6); p.in_use = 1; p.ip = 0xC0A8010A; put(p.name, "pc1");
      }, kMacHex + "01000000 0a01a8c0" + fixed("706331", 64)),
      row<Io, Packet<ErrorClientInfor, 0x0000000d>>("ErrorClientInfor: five characters and a zero", [](auto& p) {
        put(p.code, "E0001");
      }, "453030303100"),
      row<Io, Packet<ErrorClientInforAck, 0x8000000d>>("ErrorClientInforAck", [](auto& p) {
        put(p.mac, "E0001"); p.message = "err";
      }, "453030303100 03000000 657272", 1),
      row<Io, Packet<NoBody, 0x00000010>>("0x10 is the head alone", none, ""),
      row<Io, Packet<ClientDiscover, 0x00000011>>("second discovery", discover, discover_hex),
      row<Io, Packet<ClientDiscoverAck2, 0x80000011>>("ClientDiscoverAck2 with the 106-byte boot record",
                                                     [](auto& p) {
        p.client_type = 3;
        put(p.boot.client_name, "pc1"); std::memcpy(p.boot.client_mac, kMac, 6);
        p.boot.client_ip = 0xC0A8010A; p.boot.client_mask = 0xFFFFFF00; p.boot.client_gate_way = 0xC0A80101;
        p.boot.client_dns1 = 0x08080808; p.boot.cache_mb = 512; p.boot.client_write_speed = 1;
        // These four are 16-bit: 1024 is 0004, -1 is ffff, 60 is 3c00 and 32 is 2000. The boot
        // record adds up as 64 + 6 + 7 * 4 + 4 * 2 = 106 bytes.
        p.boot.resolution_high = 1024; p.boot.resolution_low = -1; p.boot.client_rate_color = 60; p.boot.bits = 32;
        p.disk_id = 301; p.snapshot_id = 2; p.client_more_write = 1;
      }, "03000000" + fixed("706331", 64) + kMacHex +
             "0a01a8c0 00ffffff 0101a8c0 08080808 00000000 00020000 01000000 0004 ffff 3c00 2000 "
             "2d010000 02000000 01000000 00000000"),
      row<Io, Packet<ClientDiscover, 0x00000018>>("virtual discovery", discover, discover_hex),
      row<Io, Packet<ClientVritualDiscoverAck, 0x80000018>>("virtual disk-server record, address in network order",
                                                           [](auto& p) {
        std::memcpy(p.mac, kMac, 6);
        VirtualDiskServerRecord r;
        // Only the address is big-endian here, c0a80103; the port next to it stays little-endian,
        // 910 being 8e03.
        r.value1 = 1; r.ip = 0xC0A80103; r.port = 910; r.value2 = 2;
        p.disk_servers.push_back(r);
      }, kMacHex + "01000000 01 c0a80103 8e03 0200 00000000 00"),
      row<Io, Packet<NoBody, 0x00020000>>("uploader discovery", none, ""),
      row<Io, Packet<DiscoverAck, 0x80020000>>("uploader port", [](auto& p) { p.port = 914; }, "92030000"),
      row<Io, Packet<NoBody, 0x00030000>>("disk-server discovery", none, ""),
      row<Io, Packet<DiscoverAck, 0x80030000>>("disk-server port", [](auto& p) { p.port = 904; }, "88030000"),
      row<Io, Packet<PNPGetDeviceInfor, 0x00050001>>("PNPGetDeviceInfor, 26 bytes of 16-bit fields", [](auto& p) {
        // The wire order differs between the two pairs: ven_dev goes high then low, but
        // sub_ven_dev goes low (1e00) then high (8680). The size is 4 + 11 * 2 = 26 bytes.
        p.value = 7; p.ven_dev_high = 0x8086; p.ven_dev_low = 0x100e; p.sub_ven_dev_low = 0x001e;
        p.sub_ven_dev_high = 0x8086; p.revision = 2; p.extra[0] = 1; p.extra[1] = 2; p.extra[2] = 3;
        p.sys = 6; p.sub = 1; p.bits = 64;
      }, "07000000 8680 0e10 1e00 8680 0200 0100 0200 0300 0600 0100 4000"),
      row<Io, Packet<PNPGetDeviceInforAck, 0x80050001>>("PNPGetDeviceInforAck with a driver entry", [](auto& p) {
        // Counts nest: one driver, then "x" and "y" each with its length, then a count of 1 for
        // the inner list and the length and byte of "z".
        p.card_name = "nic"; p.registry_files = {"a.reg"}; p.drivers.push_back({"x", "y", {"z"}});
      }, "03000000 6e6963 01000000 05000000 612e726567 01000000 01000000 78 01000000 79 01000000 01000000 7a"),
      row<Io, Packet<PNPGetFileInfor, 0x00050002>>("a 64-byte file name, zero-filled", [](auto& p) {
        put(p.file_name, "Boot\\Boot.com");
      }, kBootCom),
      row<Io, Packet<PNPGetFileInforAck, 0x80050002>>("file size", [](auto& p) {
        put(p.file_name, "Boot\\Boot.com"); p.size = 1000;
      }, kBootCom + "e8030000"),
      row<Io, Packet<PNPReadFileData, 0x00050003>>("PNPReadFileData", [](auto& p) {
        put(p.file_name, "Boot\\Boot.com"); p.length = 2560;
      }, kBootCom + "00000000 000a0000"),
      row<Io, Packet<PNPReadFileDataAck, 0x80050003>>("a file piece runs to the end of the datagram", [](auto& p) {
        // The bytes of data have no count of their own. Word4 is spelled out as 0 only to reach
        // the last argument, true, which marks this row as one whose data takes whatever follows.
        put(p.file_name, "Boot\\Boot.com"); p.offset = 1280; p.length = 3; p.data = {'a', 'b', 'c'};
      }, kBootCom + "00050000 03000000 616263", 0, true),
      row<Io, Packet<NoBody, 0x00050004>>("image list request", none, ""),
      row<Io, Packet<GetMutipleImagesAck, 0x80050004>>("GetMutipleImagesAck with two u16 ports", [](auto& p) {
        // The image id is a single u32, so 0x012d0002 is written 02002d01, with its low half
        // first.
        p.server_ip = 0xC0A80102; p.port = 900; p.port2 = 900; p.wait_time = 5; p.images.push_back({0x012d0002, "win7"});
      }, "0201a8c0 8403 8403 05000000 01000000 02002d01 04000000 77696e37"),
      row<Io, Packet<SetSelectImage, 0x00050005>>("SetSelectImage", [](auto& p) { p.image_id = 0x012d0002; },
                                                  "02002d01"),
      row<Io, Packet<NoBody, 0x80050005>>("image stored, word4 1 for an unknown client", none, "", 1),
      row<Io, Packet<NoBody, 0x00080000>>("tool discovery", none, ""),
      row<Io, Packet<DiscoverAck, 0x80080000>>("tool port", [](auto& p) { p.port = 915; }, "93030000"),
  };
}

// Every id encodes to its bytes, decodes back, refuses truncation and ignores trailing bytes.
TEST(Commudp, every_message_matches_its_golden_bytes) {
  le_test::expect_rows_cover_family(rows());
  le_test::run_rows(rows());
}

// A name that fills its 64 bytes has no zero byte and is read as 64 characters;
// the network-order address and signed 16-bit fields land as written.
TEST(Commudp, fixed_arrays_and_special_fields_decode_as_written) {
  // Kept in a local because the references taken below point into this vector; taking them from a
  // temporary rows() would leave them dangling.
  auto rs = rows();
  std::shared_ptr<PacketHead> head;
  const auto& find = rs[6].bytes;
  ASSERT_TRUE(Io::read(find.data(), le_test::size32(find), head));
  auto f = pkt::codec::packet_cast<Packet<FindRegClientInfor, 0x0000000b>>(head);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pkt::codec::fixed_text_length(f->name), 64u);
  // The length must be given: without a zero in the array, building the string from the pointer
  // alone would read past the field.
  EXPECT_EQ(std::string(f->name, 64), std::string(64, 'A'));

  const auto& virt = rs[14].bytes;
  ASSERT_TRUE(Io::read(virt.data(), le_test::size32(virt), head));
  auto v = pkt::codec::packet_cast<Packet<ClientVritualDiscoverAck, 0x80000018>>(head);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->disk_servers.size(), 1u);
  // The bytes c0 a8 01 03 must give this number; read little-endian like the other addresses they
  // would give 0x0301a8c0.
  EXPECT_EQ(v->disk_servers[0].ip, 0xC0A80103u);
  EXPECT_EQ(v->disk_servers[0].port, 910);

  const auto& boot = rs[12].bytes;
  ASSERT_TRUE(Io::read(boot.data(), le_test::size32(boot), head));
  auto b = pkt::codec::packet_cast<Packet<ClientDiscoverAck2, 0x80000011>>(head);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->boot.resolution_low, -1);
  EXPECT_EQ(std::string(b->boot.client_name), "pc1");
  // This field comes after the boot record, so it is right only if the decoder consumed exactly
  // the record's 106 bytes.
  EXPECT_EQ(b->client_more_write, 1u);
}

// The file piece takes every byte after its length: none when the datagram
// ends there, and any bytes that follow.
TEST(Commudp, file_piece_takes_the_rest_of_the_datagram) {
  // The 72 bytes are the 64-byte name and the two u32 for offset and length. The size put in the
  // head leaves out any data bytes.
  const std::string head_and_name = le_test::head_hex(0x80050003, 24 + 72) + kBootCom;
  std::vector<char> bytes = hex(head_and_name + "00050000 00000000");
  std::shared_ptr<PacketHead> head;
  ASSERT_TRUE(Io::read(bytes.data(), le_test::size32(bytes), head));
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  EXPECT_TRUE((pkt::codec::packet_cast<Packet<PNPReadFileDataAck, 0x80050003>>(head)->data.empty()));

  // The length field says 0x500, 1280 bytes, and the head still says 96, yet only five bytes
  // follow. The piece must come from the size passed to read, not from either of those fields.
  bytes = hex(head_and_name + "00050000 00050000" + "0102030405");
  ASSERT_TRUE(Io::read(bytes.data(), le_test::size32(bytes), head));
  EXPECT_EQ((pkt::codec::packet_cast<Packet<PNPReadFileDataAck, 0x80050003>>(head)->data),
            (std::vector<char>{1, 2, 3, 4, 5}));

  // Cut inside the name or the two u32: refused.
  for (uint32_t n = 0; n < 24 + 72; ++n) EXPECT_FALSE(Io::read(bytes.data(), n, head)) << n;
}

// Oversize counts are refused before anything is allocated.
TEST(Commudp, oversize_counts_are_refused) {
  // The three bodies break different counts of PNPGetDeviceInforAck: the length of card_name, the
  // number of registry files, and a driver count of 2 followed by only four bytes.
  for (const char* body : {"ffffffff", "03000000 6e6963 ffffffff", "03000000 6e6963 00000000 02000000 00000000"}) {
    std::vector<char> b = hex(body);
    // The head carries the true size, 28 for the first body, so the refusal has to come from the
    // count inside the body and not from a wrong packet length.
    std::vector<char> bytes = hex(le_test::head_hex(0x80050001, 24 + le_test::size32(b)));
    bytes.insert(bytes.end(), b.begin(), b.end());
    std::shared_ptr<PacketHead> head;
    EXPECT_FALSE(Io::read(bytes.data(), le_test::size32(bytes), head)) << body;
  }
}

// Ids outside the table, gaps and neighbours, are refused by read and write.
TEST(Commudp, unknown_ids_are_refused) {
  // Includes 0x80000010, the answer form of 0x10: that request is in the table but has no answer,
  // so setting the top bit of a known id is not enough.
  le_test::expect_ids_refused<Io, Packet<NoBody, 0x00000010>>(
      {0, 1, 3, 8, 0x0c, 0x0e, 0x0f, 0x12, 0x17, 0x19, 0x80000010, 0x80000001, 0x80000003, 0x0001ffff,
       0x00020001, 0x00030001, 0x00050000, 0x00050006, 0x80050006, 0x00080001, 0x80080001, 0x80000000});
}

}  // namespace

// Disk-server control family: golden bytes for every id, written by hand from
// the command and body tables: the 260-byte text (also filled to its last byte),
// the u16[6] and u16[7] times, the vector of vectors, and the bodies that put a
// u32 after a vector or a vector before a string.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/field_codec_raw.h"
#include "ctr2dls/ctr2dls_packet_io.h"
#include "pkt_le/le_golden.h"

namespace {

using namespace pkt::ctr2dls;
using Io = PacketIo;
using le_test::hex;
using le_test::row;

// With a one-byte pattern n is the number of bytes, so repeat("00", 258) is 516 hex digits. Unlike
// a padding helper it knows nothing of text before it; callers subtract that themselves.
std::string repeat(std::string_view byte_hex, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += byte_hex;
  return s;
}

// Rows follow the order of the ids, and several rows may share an id to show different bodies. The
// size test below reads rows 12 and 13 by position, so adding a row before them shifts what it
// checks.
std::vector<le_test::Row<Io>> rows() {
  // Leaves the packet as constructed, which suits the bodiless messages.
  auto none = [](auto&) {};
  // One encoded SnapshotRecord, 57 bytes: six u32, six u16 of time with 2024 as e807, two u32, the
  // string "s" with its length, the value 9 and a last u32 of zero. It must agree with the record
  // s built in the row that splices it in.
  const std::string snapshot =
      "01000000 02000000 03000000 04000000 05000000 06000000 e807 0100 0200 0300 0400 0500 07000000 08000000 "
      "01000000 73 09000000 00000000";
  return {
      row<Io, Packet<NoBody, 0x00030000>>("discover", none, ""),
      row<Io, Packet<DisklessServerDiscoverAck, 0x80030000>>("discover answer", [](auto& p) { p.value = 904; },
                                                            "88030000"),
      row<Io, Packet<ImageBaseInfor, 0x00030001>>("ImageBaseInfor", [](auto& p) { p.text = "img"; p.value2 = 5; },
                                                 "00000000 03000000 696d67 05000000"),
      row<Io, Packet<ImageBaseInforAck, 0x80030001>>("ImageBaseInforAck with six u16", [](auto& p) {
        // The six u16 of time take 12 bytes between two u32 with no count and no padding, since
        // the array's size is fixed.
        p.value1 = 1; p.text1 = "a"; p.text2 = "b"; p.value2 = 2; p.time = {2024, 1, 2, 3, 4, 5}; p.value3 = 3;
        p.text3 = "c"; p.value4 = 4;
      }, "01000000 01000000 61 01000000 62 02000000 e807 0100 0200 0300 0400 0500 03000000 01000000 63 04000000"),
      row<Io, Packet<DisklessServerLoginInfor, 0x00030002>>("log-in value", [](auto& p) { p.value = 7; },
                                                           "07000000"),
      row<Io, Packet<NoBody, 0x80030002>>("log-in answer", none, ""),
      row<Io, Packet<NoBody, 0x00030003>>("image list request", none, ""),
      row<Io, Packet<DiskInfors, 0x80030003>>("DiskInfors without disks is an 8-byte body",
                                              [](auto& p) { p.value = 1; }, "00000000 01000000"),
      row<Io, Packet<DiskInfors, 0x80030003>>("two empty inner vectors are the counts 2, 0, 0", [](auto& p) {
        DiskRecord d;
        // resize(2) makes two empty inner vectors. The outer count 2 is followed by one zero count
        // for each, and the final 00000000 is the packet's own value, which comes after all disks.
        d.value1 = 1; d.text1 = "d"; d.value2 = 2; d.value3 = 3; d.text2 = "p"; d.snapshots.resize(2);
        p.disks.push_back(d);
      }, "01000000 01000000 01000000 64 02000000 03000000 01000000 70 02000000 00000000 00000000 00000000"),
      row<Io, Packet<DiskInfors, 0x80030003>>("a disk record with one snapshot record", [](auto& p) {
        DiskRecord d;
        d.value1 = 1;
        SnapshotRecord s;
        // Values rise through the record, so two fields swapped in the codec would change the
        // bytes.
        s.values1[0] = 1; s.values1[1] = 2; s.values1[2] = 3; s.values1[3] = 4; s.values2[0] = 5; s.values2[1] = 6;
        s.time = {2024, 1, 2, 3, 4, 5}; s.values3[0] = 7; s.values3[1] = 8; s.text1 = "s"; s.value = 9;
        // The braces make an inner vector holding the one record, hence the two counts of 1 ahead
        // of the snapshot bytes: one for the outer vector, one for the inner.
        d.snapshots.push_back({s});
        p.disks.push_back(d);
      }, "01000000 01000000 00000000 00000000 00000000 00000000 01000000 01000000 " + snapshot + " 00000000"),
      row<Io, Packet<SetAdminInfor, 0x00030006>>("SetAdminInfor for a mount", [](auto& p) {
        // An address of all ones reads the same in either byte order, so this row proves nothing
        // about order; the next rows with 0xC0A8010A do.
        p.client_ip = 0xFFFFFFFF; p.disk_id = 301; p.value = 1;
      }, "ffffffff 2d010000 01000000"),
      row<Io, Packet<SetAdminInforAck, 0x80030006>>("SetAdminInforAck is the head alone", none, ""),
      row<Io, Packet<CancelAdminInfor, 0x00030007>>("CancelAdminInfor is 304 bytes", [](auto& p) {
        // Copies only the two letters and relies on the packet starting zeroed for the other 258
        // bytes. The size is 24 of head, four u32, 260 of text and one u32: 24 + 16 + 260 + 4 =
        // 304.
        p.disk_id = 301; p.client_ip = 0xC0A8010A; p.flag1 = 1; std::memcpy(p.text, "rp", 2);
      }, "2d010000 0a01a8c0 01000000 00000000 7270" + repeat("00", 258) + "00000000"),
      row<Io, Packet<CancelAdminInfor, 0x00030007>>("a 260-byte text without a terminating zero", [](auto& p) {
        // Fills the array to its last byte, and sets the value behind it so that a decoder taking
        // one byte too many or too few would be caught.
        std::memset(p.text, 'x', 260); p.value = 2;
      }, "00000000 00000000 00000000 00000000" + repeat("78", 260) + "02000000"),
      row<Io, Packet<CancelAdminInforAck, 0x80030007>>("CancelAdminInforAck", [](auto& p) {
        p.value1 = 1; p.value2 = 2; p.value3 = 3;
      }, "01000000 02000000 03000000"),
      row<Io, Packet<NoBody, 0x00030008>>("client admin sync request", none, ""),
      row<Io, Packet<ClientUserPowerAck, 0x80030008>>("ClientUserPowerAck: vector of pairs", [](auto& p) {
        // Pairs are written back to back after one count, without a size for each pair.
        p.pairs.push_back({0xC0A8010A, 1});
      }, "01000000 0a01a8c0 01000000"),
      row<Io, Packet<QueryDsDiskSyncInfors, 0x00030009>>("QueryDsDiskSyncInfors", [](auto& p) {
        // Each item is three u32, so the body is a string, two numbers, a count of 1 and 12 bytes.
        p.text = "s"; p.value1 = 1; p.value2 = 2; p.items.push_back({3, 4, 5});
      }, "01000000 73 01000000 02000000 01000000 03000000 04000000 05000000"),
      row<Io, Packet<NoBody, 0x80030009>>("sync query answer", none, ""),
      row<Io, Packet<ReportDsDiskSyncState, 0x0003000a>>("six u32", [](auto& p) {
        // A fixed array has no count in front: the six numbers are the whole 24-byte body.
        // Different values show their order.
        for (uint32_t i = 0; i < 6; ++i) p.values[i] = i + 1;
      }, "01000000 02000000 03000000 04000000 05000000 06000000"),
      row<Io, Packet<NoBody, 0x8003000a>>("head-only answer 0x8003000a", none, ""),
      row<Io, Packet<DisklessServerVersionInfor, 0x0003000b>>("new disk committed", [](auto& p) { p.value = 9; },
                                                             "09000000"),
      row<Io, Packet<NoBody, 0x8003000b>>("head-only answer 0x8003000b", none, ""),
      row<Io, Packet<DeleteImageInfor, 0x0003000c>>("DeleteImageInfor", [](auto& p) { p.value = 301; }, "2d010000"),
      row<Io, Packet<NoBody, 0x8003000c>>("delete image answer", none, ""),
      row<Io, Packet<ModifyDiskInfor, 0x0003000d>>("ModifyDiskInfor", [](auto& p) { p.value = 301; p.text = "n"; },
                                                  "2d010000 01000000 6e"),
      row<Io, Packet<NoBody, 0x8003000d>>("modify image answer", none, ""),
      row<Io, Packet<DeleteSnapshotInfor, 0x0003000e>>("DeleteSnapshotInfor", [](auto& p) {
        p.first = 301; p.second = 2;
      }, "2d010000 02000000"),
      row<Io, Packet<NoBody, 0x8003000e>>("delete snapshot answer", none, ""),
      row<Io, Packet<ModifySnapshotInfor, 0x0003000f>>("ModifySnapshotInfor", [](auto& p) {
        p.first = 301; p.second = 2; p.text = "d";
      }, "2d010000 02000000 01000000 64"),
      row<Io, Packet<NoBody, 0x8003000f>>("modify snapshot answer", none, ""),
      row<Io, Packet<NoBody, 0x00030010>>("hard disk request", none, ""),
      row<Io, Packet<DisklessHardDiskInfors, 0x80030010>>("hard-disk records, then a u32", [](auto& p) {
        // The 64-bit sizes are sent as two u32 with the high half first, each half little-endian.
        // 5000000000 is 0x12a05f200, so it becomes 01000000 00f2052a; a plain little-endian u64
        // would have the halves the other way round. The figures "100", "200" and "5" are strings
        // with lengths.
        p.disks.push_back({"C", 5000000000ull, 0x200000000ull, 1, 2, "100", "200", "5"}); p.value = 7;
      }, "01000000 01000000 43 01000000 00f2052a 02000000 00000000 01000000 02000000 03000000 313030 "
         "03000000 323030 01000000 35 07000000"),
      row<Io, Packet<UnOnlineInfor, 0x00030011>>("four u32", [](auto& p) {
        p.values[0] = 1; p.values[1] = 2; p.values[2] = 3; p.values[3] = 4;
      }, "01000000 02000000 03000000 04000000"),
      row<Io, Packet<NoBody, 0x80030011>>("off-line answer", none, ""),
      row<Io, Packet<OnlineClientInfor, 0x00030012>>("five-u32 client records", [](auto& p) {
        // A record is 20 bytes; 100000000 is 0x5f5e100 and becomes 00e1f505.
        p.clients.push_back({301, 0xC0A8010A, 100000000, 10, 20});
      }, "01000000 2d010000 0a01a8c0 00e1f505 0a000000 14000000"),
      row<Io, Packet<NoBody, 0x80030012>>("on-line answer", none, ""),
      row<Io, Packet<SetDisklessServerInfor, 0x00030013>>("SetDisklessServerInfor", [](auto& p) {
        p.value1 = 1; p.value2 = 2; p.value3 = 3; p.text1 = "a"; p.text2 = "b"; p.text3 = "c";
      }, "01000000 02000000 03000000 01000000 61 01000000 62 01000000 63"),
      row<Io, Packet<NoBody, 0x80030013>>("server settings answer", none, ""),
      row<Io, Packet<NotifyNetworkCardChangeInfor, 0x00030014>>("the vector comes before the string", [](auto& p) {
        // The pair count has to be read and its pairs consumed before the string's length can be
        // found, so swapping the two fields in the codec would misread both.
        p.pairs.push_back({1, 2}); p.text = "t";
      }, "01000000 01000000 02000000 01000000 74"),
      row<Io, Packet<NoBody, 0x80030014>>("card change answer", none, ""),
      row<Io, Packet<NoBody, 0x00030016>>("0x00030016", none, ""),
      row<Io, Packet<NoBody, 0x80030016>>("0x80030016", none, ""),
      row<Io, Packet<ServerState, 0x00030017>>("ServerState", [](auto& p) { p.first = 1; p.second = 2; },
                                              "01000000 02000000"),
      row<Io, Packet<NoBody, 0x80030017>>("0x80030017", none, ""),
      row<Io, Packet<ModifyServerState, 0x00030018>>("ModifyServerState", [](auto& p) { p.value = 2; }, "02000000"),
      row<Io, Packet<NoBody, 0x80030018>>("0x80030018", none, ""),
      row<Io, Packet<CacheInfor, 0x00030019>>("CacheInfor", [](auto& p) { p.first = 1; p.second = 2; },
                                             "01000000 02000000"),
      row<Io, Packet<NoBody, 0x80030019>>("0x80030019", none, ""),
      row<Io, Packet<CreateConfigInfor, 0x00030020>>("CreateConfigInfor", [](auto& p) {
        p.value = 301; p.text = "cfg";
      }, "2d010000 03000000 636667"),
      row<Io, Packet<DisklessServerVersionInfor, 0x80030020>>("create answer", [](auto& p) { p.value = 5; },
                                                             "05000000"),
      row<Io, Packet<MergeConfigNodeInfor, 0x00030021>>("MergeConfigNodeInfor", [](auto& p) {
        p.first = 301; p.second = 2;
      }, "2d010000 02000000"),
      row<Io, Packet<NoBody, 0x80030021>>("merge answer carrying result 1 in word4", none, "", 1),
      row<Io, Packet<CopyConfigNodeInfor, 0x00030022>>("CopyConfigNodeInfor", [](auto& p) {
        // The two ids come first and the text last, with its u32 length: 301 is 0x12d, so it
        // appears as 2d010000.
        p.first = 301; p.second = 2; p.text = "c";
      }, "2d010000 02000000 01000000 63"),
      row<Io, Packet<DisklessServerVersionInfor, 0x80030022>>("copy answer", [](auto& p) { p.value = 6; },
                                                             "06000000"),
      row<Io, Packet<ModifyConfigNode, 0x00030023>>("ModifyConfigNode", [](auto& p) {
        p.first = 301; p.second = 2; p.text = "n";
      }, "2d010000 02000000 01000000 6e"),
      row<Io, Packet<NoBody, 0x80030023>>("modify node answer", none, ""),
      row<Io, Packet<DeleteConfigNode, 0x00030024>>("DeleteConfigNode", [](auto& p) { p.first = 301; p.second = 2; },
                                                   "2d010000 02000000"),
      row<Io, Packet<NoBody, 0x80030024>>("delete node answer", none, ""),
      row<Io, Packet<MergeSnapshotInfor, 0x00030025>>("MergeSnapshotInfor", [](auto& p) {
        p.first = 301; p.second = 2;
      }, "2d010000 02000000"),
      row<Io, Packet<NoBody, 0x80030025>>("merge snapshot answer", none, ""),
      row<Io, Packet<CancelMountDisk, 0x00030026>>("CancelMountDisk", [](auto& p) {
        p.first = 1; p.second = 2; p.text = "m";
      }, "01000000 02000000 01000000 6d"),
      row<Io, Packet<CancelMountDiskAck, 0x80030026>>("CancelMountDiskAck", [](auto& p) {
        p.value1 = 1; p.value2 = 2; p.value3 = 3;
      }, "01000000 02000000 03000000"),
      row<Io, Packet<NoBody, 0x00030027>>("memory request", none, ""),
      row<Io, Packet<MemoryInfor, 0x80030027>>("MemoryInfor", [](auto& p) {
        p.value1 = 1; p.value2 = 2; p.value3 = 3;
      }, "01000000 02000000 03000000"),
      row<Io, Packet<NoBody, 0x00030028>>("hardware request", none, ""),
      row<Io, Packet<HardwareMonitorInfor, 0x80030028>>("HardwareMonitorInfor: seven u32 and a string",
                                                       [](auto& p) {
        // The fields are filled here in the order they are sent, and the numbers 1 to 7 make that
        // order visible in the bytes.
        p.value1 = 1; p.cpu_load = 2; p.free_memory_mb = 3; p.machine_minutes = 4; p.service_minutes = 5;
        p.total_memory_mb = 6; p.cpu_cores = 7; p.text = "x";
      }, "01000000 02000000 03000000 04000000 05000000 06000000 07000000 01000000 78"),
      row<Io, Packet<NoBody, 0x00030029>>("network card request", none, ""),
      row<Io, Packet<NetCardInfor, 0x80030029>>("NetCardInfor: u32, then network-card records", [](auto& p) {
        // The record mixes strings and numbers, so its size depends on its texts. The last member
        // is text too: "1000000000" goes out as length 0a000000 and ten digit characters. The zero
        // u32 in front of the count is a packet field left unset.
        p.cards.push_back({"1", "2", 3, 4, 0xC0A80102, "5", "6", "1000000000"});
      }, "00000000 01000000 01000000 31 01000000 32 03000000 04000000 0201a8c0 01000000 35 01000000 36 "
         "0a000000 31303030303030303030"),
      row<Io, Packet<NoBody, 0x00030030>>("cache request", none, ""),
      row<Io, Packet<QueryCacheInfor, 0x80030030>>("QueryCacheInfor: triples, then a u32", [](auto& p) {
        // The u32 value follows the vector, so its offset depends on the count: with one 12-byte
        // triple it starts at body byte 16. In the triple, 90 is 5a000000 and 1024 is 00040000.
        p.items.push_back({90, 1024, 1}); p.value = 5;
      }, "01000000 5a000000 00040000 01000000 05000000"),
      row<Io, Packet<ModifyCurrentSnapshotIDInfor, 0x00030031>>("ModifyCurrentSnapshotIDInfor", [](auto& p) {
        p.value1 = 301; p.value2 = 2; p.value3 = 3;
      }, "2d010000 02000000 03000000"),
      row<Io, Packet<NoBody, 0x80030031>>("current snapshot answer", none, ""),
      row<Io, Packet<NoBody, 0x00030032>>("client figures request", none, ""),
      row<Io, Packet<ClientCurrentInfor, 0x80030032>>("ClientCurrentInfor", [](auto& p) {
        // The same five numbers as in the OnlineClientInfor row, but here a u32, left at zero,
        // precedes the count.
        p.items.push_back({301, 0xC0A8010A, 100000000, 10, 20});
      }, "00000000 01000000 2d010000 0a01a8c0 00e1f505 0a000000 14000000"),
      row<Io, Packet<DiskAllInfor, 0x00040000>>("DiskAllInfor with seven u16 times", [](auto& p) {
        // The seventh u16 holds 678, 0x2a6, written a602. The zero u32 between the time and the
        // value 9 is a field this row does not set, and the path is three bytes because the
        // escaped backslash is one character.
        p.time = {2024, 1, 2, 3, 4, 5, 678}; p.value = 9; p.path = "a\\b";
        DiskEntry d;
        // Between value4 and value5 the bytes show one unset zero u32, and after value5 two more
        // before the time. They must stay in the expected hex, or everything from there on would
        // shift by four bytes for each one dropped.
        d.value1 = 1; d.value2 = 2; d.value3 = 3; d.value4 = 4; d.value5 = 5; d.time = {2024, 1, 2, 3, 4, 5, 6};
        d.value6 = 7; d.value7 = 8;
        p.disks.push_back(d);
      }, "e807 0100 0200 0300 0400 0500 a602 00000000 09000000 03000000 615c62 01000000 01000000 02000000 "
         "03000000 04000000 00000000 05000000 00000000 00000000 e807 0100 0200 0300 0400 0500 0600 07000000 "
         "08000000"),
      row<Io, Packet<NoBody, 0x80040000>>("disk list answer", none, ""),
  };
}

// Every id encodes to its bytes, decodes back, refuses truncation and ignores trailing bytes.
TEST(Ctr2dls, every_message_matches_its_golden_bytes) {
  // rows() builds a new list on each call, so the two checks work on separate copies.
  le_test::expect_rows_cover_family(rows());
  le_test::run_rows(rows());
}

// Records have the sizes of the tables: CancelAdminInfor 304 bytes whatever
// its text; a text filling all 260 bytes comes back as 260 characters.
TEST(Ctr2dls, fixed_text_of_260_bytes_keeps_its_size) {
  // Holds the list for the whole test, so the rows read below stay alive.
  auto rs = rows();
  EXPECT_EQ(rs[12].bytes.size(), 304u);
  EXPECT_EQ(rs[13].bytes.size(), 304u);
  std::shared_ptr<PacketHead> head;
  ASSERT_TRUE(Io::read(rs[13].bytes.data(), le_test::size32(rs[13].bytes), head));
  auto p = pkt::codec::packet_cast<Packet<CancelAdminInfor, 0x00030007>>(head);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pkt::codec::fixed_text_length(p->text), 260u);
  // The value sits directly behind the text, so reading 2 here shows that the decoder took exactly
  // 260 bytes for the array although it holds no zero.
  EXPECT_EQ(p->value, 2u);
}

// Counts beyond the data are refused without a crash.
TEST(Ctr2dls, oversize_counts_are_refused) {
  // Each body is well formed up to the named place, so the reader gets as far as that count or
  // array before it has to refuse. The largest string count, 0x7fffffff, is still positive as a
  // signed number, so a check for negative lengths alone would let it through.
  const std::pair<uint32_t, const char*> cases[] = {
      {0x80030003, "ffffffff"},                                       // disk count
      {0x80030003, "01000000 01000000 00000000 00000000 00000000 00000000 ffffffff"},  // outer snapshot count
      {0x80030003, "01000000 01000000 00000000 00000000 00000000 00000000 01000000 02000000"},  // inner count 2, none
      {0x80030008, "02000000 0a01a8c0 01000000"},                     // two pairs, one present
      {0x00040000, "e807 0100 0200 0300 0400 0500"},                  // u16[7] cut after 12 bytes
      {0x00030014, "00000000 ffffff7f"},                              // string count
  };
  for (const auto& [id, body] : cases) {
    std::vector<char> b = hex(body);
    // The size in the head matches the bytes really sent, for example 28 for the four-byte disk
    // count, so only the body can be the reason for the refusal.
    std::vector<char> bytes = hex(le_test::head_hex(id, 24 + le_test::size32(b)));
    bytes.insert(bytes.end(), b.begin(), b.end());
    std::shared_ptr<PacketHead> head;
    // Prints the body on failure, since several cases share the id 0x80030003.
    EXPECT_FALSE(Io::read(bytes.data(), le_test::size32(bytes), head)) << body;
  }
}

// The gaps of the id ranges and their neighbours are refused by read and write.
TEST(Ctr2dls, ids_in_the_gaps_are_refused) {
  // The list takes both ends of each gap, such as 0x1a and 0x1f or 0x2a and 0x2f, for requests and
  // for answers with the top bit set, plus ids just outside the ranges. When a new id is added
  // inside a gap, its entry here has to go and a row has to be added above.
  le_test::expect_ids_refused<Io, Packet<NoBody, 0x00030000>>(
      {0x0002ffff, 0x00030004, 0x00030005, 0x00030015, 0x0003001a, 0x0003001f, 0x0003002a, 0x0003002f,
       0x00030033, 0x0003ffff, 0x00040001, 0x80030004, 0x80030005, 0x80030015, 0x8003001a, 0x8003001f,
       0x8003002a, 0x8003002f, 0x80030033, 0x80040001, 0x8002ffff, 0x00000000, 0x80000000});
}

}  // namespace

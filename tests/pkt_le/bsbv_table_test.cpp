// Console family: every command id with the size of its body when every
// number is 0 and every string and vector empty, taken from the command table
// and the body tables. A head of that id followed by that many zero bytes must
// decode, re-encode to the same bytes, refuse every shorter input and accept
// bytes after the body.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "pkt_le/le_golden.h"

namespace {

using pkt::bsbv::PacketIo;
using le_test::hex;

struct IdCase {
  uint32_t id;
  uint32_t zero_body;  // bytes of the body with zero numbers and empty strings / vectors
};

// Shapes: empty 0; u32 4; u32 u32 8; u32 str 8; u32 u32 str 12; 3 u32 12; str 4;
// u8 1; any vector 4. Larger bodies as counted from their tables.
constexpr IdCase kIds[] = {
    {0x00000001, 8},   // LoginBs: two strings
    {0x00000002, 12},  // LoginIdc: two strings, u32
    {0x0000000f, 0},   // IdcStatusInfo
    {0x8000000f, 8},   // IdcStatusInfoAck: two u32
    {0x00000003, 0},   {0x00000004, 0}, {0x00000005, 0}, {0x00000007, 0}, {0x00000009, 0},
    {0x0000000a, 16},  // UpdatePkgDownLoadOptionInfo: 3 u32, str
    {0x0000000c, 0},
    {0x0000000e, 76},  // UpdateLocalPkgInfo: u32 + PkgInfoItem (11 u32, 7 str)
    {0x00000010, 72},  // BarParamInfoAck: 12 u32, 6 str
    {0x00000011, 0},   {0x00000012, 4}, {0x00000013, 0},
    {0x00000014, 72},  // PkgInfoItem
    {0x00000015, 8},   {0x00000016, 0}, {0x00000017, 4}, {0x00000018, 4},
    {0x00000019, 1},   // QuerySpeedParamIndex: u8
    {0x0000001a, 0},   {0x0000001b, 0}, {0x0000001c, 4}, {0x0000001d, 0}, {0x0000001e, 0}, {0x0000001f, 0},
    {0x00000020, 0},   {0x00000021, 4}, {0x00000022, 4}, {0x00000023, 8},
    {0x00000024, 8},   // LoginBsEx: two strings
    {0x00000025, 14},  // NotifyP2pNatTestEx: u32 u32 u16 str
    {0x00000026, 0},
    {0x00010001, 0},
    {0x00010002, 100},  // NotifyClientInfo: ClientInfor, 19 u32 + 3 str + 1 vector
    {0x00010003, 4},   {0x00010004, 4}, {0x00010005, 4}, {0x00010006, 4}, {0x00010007, 4}, {0x00010008, 8},
    {0x00010009, 20},  // CancelClientAdminInfor: 4 u32, str
    {0x0001000a, 4},   {0x0001000b, 0},
    {0x0001000c, 12},  // ImageBaseInfor: u32 str u32
    {0x0001000d, 4},   {0x0001000e, 8}, {0x0001000f, 8}, {0x00010010, 12}, {0x00010011, 0}, {0x00010012, 4},
    {0x00010016, 56},  // DisklessServerInfoItem: 7 str, 1 vector, 6 u32
    {0x00010017, 4},
    {0x00010018, 20},  // UpdatePkgSyncOptionInfo: 4 u32, str
    {0x00010019, 4},
    {0x0001001a, 76},  // NotifySyncPkgState: u32 + PkgInfoItem
    {0x0001001b, 4},   {0x0001001c, 0}, {0x0001001d, 4}, {0x0001001e, 0}, {0x0001001f, 8}, {0x00010021, 4},
    {0x00010022, 8},   {0x00010023, 12}, {0x00010024, 12}, {0x00010025, 8}, {0x00010026, 8}, {0x00010027, 8},
    {0x00010028, 12},  {0x00010029, 8}, {0x00010030, 4}, {0x00010031, 4}, {0x00010032, 4}, {0x00010033, 12},
    {0x00010034, 4},
    {0x00010035, 12},  // PkgMoveInfo: vector, u32, u32
    {0x00010036, 8},   {0x00010037, 12}, {0x00010038, 12}, {0x0001003b, 0}, {0x0001003c, 4}, {0x0001003d, 0},
    {0x0001003e, 4},   {0x0001003f, 8},
    {0x00010040, 32},  // NotifyPkgUpdateLogInfo: 6 u32, 2 str
    {0x00010041, 0},
    {0x00010042, 8},   // UpdateProcessSafeInfo: vector, u32
    {0x00011000, 4},   {0x00011001, 0}, {0x00011002, 0},
    {0x00011003, 20},  // ReportNetCardCurSpeed: u32 str u32 u32 u32
    {0x00011004, 0},
    {0x00011005, 12},  // NotifyClientHardwareChange: u32, vector, str
    {0x00011006, 4},
    {0x00011007, 16},  // ResetCacheDataInfo: str, 3 u32
    {0x00020000, 30},  // DiskAllInfor: u16[7], str, u32, str, vector
    {0x80000001, 8},
    {0x80000002, 4},
    {0x80000003, 4},
    {0x80000004, 28},  // UserInfoAck: u32 str 3 u32 str str
    {0x80000005, 72},  {0x80000007, 4}, {0x80000009, 4},
    {0x8000000a, 20},  // UpdatePkgDownLoadOptionInfoAck: 4 u32, str
    {0x8000000c, 12},  // QueryPkgDownLoadParamInfoAck: u32 u32 vector
    {0x8000000e, 80},  // UpdateLocalPkgInfoAck: u32 u32 + PkgInfoItem
    {0x80000010, 72},  {0x80000011, 4}, {0x80000012, 0}, {0x80000013, 4}, {0x80000014, 0}, {0x80000015, 4},
    {0x80000016, 4},   {0x80000017, 4}, {0x80000018, 0}, {0x80000019, 4}, {0x8000001a, 4}, {0x8000001b, 4},
    {0x8000001c, 0},
    {0x8000001e, 8},   // MenuInfoAck: vector, u32
    {0x8000001f, 8},   // MenuAssocPkgIdInfoAck: vector, u32
    {0x80000020, 4},   {0x80000021, 4}, {0x80000022, 0},
    {0x80000023, 20},  // QuerySessionInfoAck: str, 4 u32
    {0x80000024, 16},  // LoginBsExAck: u32 str str u32
    {0x80000025, 4},   {0x80000026, 8},
    {0x80010001, 4},   {0x80010003, 4}, {0x80010005, 0}, {0x80010006, 0}, {0x80010007, 0}, {0x80010008, 8},
    {0x80010009, 8},   {0x8001000a, 0},
    {0x8001000b, 8},   // DiskInfors: u32, vector
    {0x8001000c, 20},  // ImageBaseInforAck: u32 str str u32 u32
    {0x8001000d, 8},   {0x8001000e, 8}, {0x8001000f, 8}, {0x80010010, 8}, {0x80010011, 4},
    {0x80010012, 8},   // DiskInfoAck: u32, vector
    {0x80010016, 56},
    {0x80010018, 20},  // UpdatePkgSyncOptionInfoAck: five u32
    {0x80010019, 8},   // SyncPkgInfoAck: u32, vector
    {0x8001001a, 0},   {0x8001001b, 0}, {0x8001001c, 4}, {0x8001001d, 4}, {0x8001001e, 0}, {0x8001001f, 0},
    {0x80010021, 12},  {0x80010022, 8}, {0x80010023, 8}, {0x80010024, 8}, {0x80010025, 8}, {0x80010026, 8},
    {0x80010027, 8},   {0x80010028, 8}, {0x80010029, 4},
    {0x80010030, 32},  // HardwareMonitorInfor: 7 u32, str
    {0x80010031, 8},   // NetCardInfor: u32, vector
    {0x80010032, 8},   // CacheInfor: vector, u32
    {0x80010033, 0},   {0x80010034, 4},
    {0x80010035, 32},  // PkgMoveInfoAck: 6 u32, 2 str
    {0x80010038, 0},   {0x8001003b, 4}, {0x8001003c, 0}, {0x8001003d, 4}, {0x8001003e, 4}, {0x8001003f, 4},
    {0x80010041, 8},   // QueryProcessSafeItemInfoAck: vector, u32
    {0x80010042, 4},   {0x80011000, 0}, {0x80011001, 4},
    {0x80011002, 8},   // ClientCurrentInfor: u32, vector
    {0x80011003, 0},   {0x80011004, 4}, {0x80011005, 0}, {0x80011006, 0},
    {0x80011007, 8},   {0x80020000, 0},
};

// The table above holds every id of the family, each once.
TEST(BsbvTable, lists_all_187_ids) {
  EXPECT_EQ(std::size(kIds), 187u);
  for (const IdCase& c : kIds) EXPECT_TRUE(PacketIo::knows(c.id)) << std::hex << c.id;
}

// Every id round-trips through PacketIo with the body size its shape gives.
TEST(BsbvTable, every_id_round_trips_with_its_body_size) {
  for (const IdCase& c : kIds) {
    SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << c.id);
    std::vector<char> bytes = hex(le_test::head_hex(c.id, 24 + c.zero_body));
    bytes.insert(bytes.end(), c.zero_body, '\0');
    le_test::expect_golden<PacketIo>(bytes);
  }
}

// The neighbours of every id range, and gaps inside the ranges, are refused
// by read and write.
TEST(BsbvTable, ids_outside_the_table_are_refused) {
  le_test::expect_ids_refused<PacketIo, pkt::bsbv::Packet<pkt::bsbv::NoBody, pkt::bsbv::kKeepAlive>>({
      0x00000000, 0x00000006, 0x00000008, 0x0000000b, 0x0000000d, 0x00000027,
      0x00010000, 0x00010013, 0x00010014, 0x00010015, 0x00010020, 0x00010039, 0x0001003a, 0x00010043,
      0x00010fff, 0x00011008, 0x0001ffff, 0x00020001, 0x00030000, 0x00080000,
      0x80000000, 0x80000006, 0x80000008, 0x8000000b, 0x8000000d, 0x8000001d,
      0x80000027, 0x80010000, 0x80010002, 0x80010004, 0x80010013, 0x80010017, 0x80010020, 0x80010036,
      0x80010037, 0x80010039, 0x80010040, 0x80010043, 0x80010fff, 0x80011008, 0x8001ffff, 0x80020001,
      0xffffffff, 0x7fffffff});
}

}  // namespace

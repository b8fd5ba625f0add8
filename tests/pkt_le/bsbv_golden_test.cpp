// Console family: golden bytes written by hand from the body tables, one row
// per body shape. Each row builds the packet, compares its encoding with the
// bytes, decodes the bytes back, refuses every shorter input and accepts bytes
// after the body.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "pkt_le/le_golden.h"

namespace {

using namespace pkt::bsbv;
using le_test::head_hex;
using le_test::hex;

// One row of the table: a label, a way to make the packet, and the complete wire form expected for
// it. Encoding is compared with the bytes and the bytes are then fed to the decoder, so a wrong
// row shows up even when writer and reader share the same mistake.
struct GoldenCase {
  const char* name;
  // Fills the vector with the encoded packet and passes on the result of PacketIo::write. A false
  // result stops the test at that row, because there would be no encoding to compare.
  std::function<bool(std::vector<char>&)> encode;
  // Hex text of head and body together, with spaces only as grouping. Multi-byte numbers are
  // written low byte first, and the third word of the head is the total length, 24 for the head
  // plus the body's bytes, so a new row needs that sum worked out by hand.
  std::string bytes;
};

// Turns a filling function into an encoder for one packet type. The packet type has to be named at
// the call because it appears in no argument, while the filler's type is deduced; that is why the
// rows can use generic lambdas and still get the exact packet.
template <class P, class F>
std::function<bool(std::vector<char>&)> build(F fill) {
  // The filler is copied into the closure, since the lambda passed in is a temporary that is gone
  // long before the table is used.
  return [fill](std::vector<char>& out) {
    // A new packet for each call. Fields that a row does not set keep their defaults, and the zero
    // words in the expected bytes depend on this: changing a default in the packet type changes
    // the encoding of rows that never mention the field.
    P p;
    fill(p);
    return PacketIo::write(p, out);
  };
}

// Builds the table on the first call and keeps it for the rest of the run, so the returned
// reference stays valid. To add a row, give it a total of 24 plus its body: a string costs 4 bytes
// of count plus its characters, a vector 4 bytes of count plus its items, with no padding between
// fields.
const std::vector<GoldenCase>& cases() {
  static const std::vector<GoldenCase> kCases = {
      {"KeepAlive is the head alone", build<Packet<KeepAlive, kKeepAlive>>([](auto&) {}),
       "00000000 03000000 18000000 00000000 00000000 00000000"},
      {"QuerySpeedParamIndex carries one byte", build<Packet<QuerySpeedParamIndex, kQuerySpeedParamIndex>>([](auto& p) {
         p.value = 0x7f;
       }),
       head_hex(0x19, 25) + "7f"},
      {"NotifyP2pNatTestEx has a u16 port before the string",
       build<Packet<NotifyP2pNatTestEx, kNotifyP2pNatTestEx>>([](auto& p) {
         // The port takes two bytes, 8000 being 0x1f40 and so 401f on the wire. The string count
         // follows at once without alignment: 4 + 4 + 2 + 4 + 2 bytes of body give the total of
         // 40.
         p.p2p_enable = 1; p.p2p_nat_type = 2; p.port = 8000; p.text = "ab";
       }),
       head_hex(0x25, 40) + "01000000 02000000 401f 02000000 6162"},
      {"LoginBsEx carries the address text and the password",
       build<Packet<LoginBsEx, kLoginBsEx>>([](auto& p) { p.address = "192.168.1.10"; p.password = "secret"; }),
       head_hex(0x24, 50) + "0c000000 3139322e3136382e312e3130 06000000 736563726574"},
      {"LoginIdc carries the cloud account and its kind",
       build<Packet<LoginIdc, kLoginIdc>>([](auto& p) { p.user_name = "bar1"; p.password = "pw"; p.kind = 2; }),
       head_hex(0x02, 42) + "04000000 62617231 02000000 7077 02000000"},
      {"LoginIdcAck carries the cloud log-in code", build<Packet<LoginIdcAck, kLoginIdc | kAckBit>>([](auto& p) {
         p.code = 7;
       }),
       head_hex(0x80000002, 28) + "07000000"},
      {"IdcStatusInfoAck carries the two cloud link states",
       build<Packet<IdcStatusInfoAck, kIdcStatusInfo | kAckBit>>([](auto& p) {
         p.data_server_state = 1; p.package_source_state = 0;
       }),
       head_hex(0x8000000f, 32) + "01000000 00000000"},
      {"LoginBsExAck with result 103", build<Packet<LoginBsExAck, kLoginBsEx | kAckBit>>([](auto& p) {
         // The zero word between the version text and the result belongs to a part of the body
         // this row leaves unset. Result 103 is 0x67, the last word, so a dropped field in the
         // middle would shift it and fail the row.
         p.is_local = 1; p.product_version = "1.0.0.0"; p.result = 103;
       }),
       head_hex(0x80000024, 47) + "01000000 07000000 312e302e302e30 00000000 67000000"},
      {"UserInfoAck", build<Packet<UserInfoAck, kUserInfo | kAckBit>>([](auto& p) {
         // Three zero words stand between the bar name and the alliance name. They are what the
         // unset fields there encode to, 12 bytes that count toward the body of 34.
         p.bar_id = 7; p.bar_name = "bar"; p.bar_alliance_name = "al"; p.bar_alliance_telenum = "1";
       }),
       head_hex(0x80000004, 58) + "07000000 03000000 626172 00000000 00000000 00000000 02000000 616c 01000000 31"},
      {"QuerySessionInfo puts the address's first number in the top byte",
       build<Packet<QuerySessionInfo, kQuerySessionInfo>>([](auto& p) { p.client_ip = 0xC0A8010A; p.view_only = 1; }),
       head_hex(0x23, 32) + "0a01a8c0 01000000"},
      {"QuerySessionInfoAck", build<Packet<QuerySessionInfoAck, kQuerySessionInfo | kAckBit>>([](auto& p) {
         // The expected bytes hold a zero word between the address and view_only that this row
         // does not set. Giving view_only the value 1 makes the position of that gap visible.
         p.password = "pw"; p.value = 5; p.client_ip = 0xC0A8010A; p.view_only = 1;
       }),
       head_hex(0x80000023, 46) + "02000000 7077 05000000 0a01a8c0 00000000 01000000"},
      {"BarServerDiskInfoAck sends each size high half first",
       build<Packet<BarServerDiskInfoAck, kBarServerDiskInfo | kAckBit>>([](auto& p) {
         // 5000000000 is 0x12A05F200, so the high half 1 goes out first as 01000000 and the low
         // half 0x2A05F200 as 00f2052a. Each half is little-endian by itself, which means that a
         // plain 8-byte little-endian copy would give different bytes.
         p.disks.push_back({"C:", 5000000000ull, 0x0000000200000010ull, 1});
       }),
       head_hex(0x80000013, 54) + "01000000 02000000 433a 01000000 00f2052a 02000000 10000000 01000000"},
      {"QueryLocalServerInfoAck", build<Packet<QueryLocalServerInfoAck, kQueryLocalServerInfo | kAckBit>>([](auto& p) {
         LocalServerInfoItem i;
         // Different numbers in neighbouring fields let the bytes show their order. The zero words
         // after value2, value3 and value4 come from what the row leaves unset; with the count of
         // values they make twelve words, 48 bytes of body.
         i.value1 = 1; i.values = {2}; i.value2 = 3; i.value3 = 4; i.value4 = 5; i.value5 = 6; i.value6 = 7;
         p.servers.push_back(i);
       }),
       head_hex(0x80011001, 72) +
           "01000000 01000000 01000000 02000000 03000000 00000000 04000000 00000000 05000000 00000000 06000000 "
           "07000000"},
      {"PkgInfoItem", build<Packet<PkgInfoItem, kPkgInfoItem>>([](auto& p) {
         // The record has 18 four-byte words plus its characters. Here ab, x and D add 4 bytes, so
         // the body is 72 + 4 = 76 and the total 100. The rows further down that send an empty
         // package record rely on the same 72 bytes.
         p.pkg_id = 100; p.pkg_name = "ab"; p.pkg_type = 1; p.pkg_specialtype = 2; p.pkg_run_exe = "x";
         p.pkg_idc_version = 5; p.pkg_local_version = 0xFFFFFFFF; p.change_time = 0x5f5e1000; p.pkg_size = 1024;
         p.pkg_globaldp = 7; p.pkg_localdp = 8; p.pkg_assoc_id = 9; p.pkg_down_status = 3; p.pkg_down_path = "D";
       }),
       head_hex(0x14, 100) +
           "64000000 02000000 6162 01000000 00000000 02000000 01000000 78 00000000 05000000 ffffffff 00105e5f "
           "00040000 07000000 08000000 09000000 03000000 00000000 01000000 44 00000000"},
      {"NotifyPkgUpdateLogInfo sends the amount high half first",
       build<Packet<NotifyPkgUpdateLogInfo, kNotifyPkgUpdateLogInfo>>([](auto& p) {
         // The 64-bit amount is split as 1 and 0x2A05F200 and follows directly after kind, whose
         // value is also 1. The two words 01000000 01000000 are therefore kind and then the high
         // half.
         p.pkg_id = 5; p.kind = 1; p.bytes_to_download = 5000000000ull;
       }),
       head_hex(0x10040, 56) + "05000000 00000000 00000000 01000000 01000000 00f2052a 00000000 00000000"},
      {"QueryPkgDownLoadParamInfoAck", build<Packet<QueryPkgDownLoadParamInfoAck, kQueryPkgDownLoadParamInfo | kAckBit>>(
                                           [](auto& p) {
                                             p.server_ip = 0xC0A80102; p.relayed = 1;
                                             PkgDownLoadParamItem t;
                                             // The block numbers are plain u32 words, 10 and 3,
                                             // unlike the byte amounts that follow them. Two unset
                                             // words lie on either side of this pair in the
                                             // expected bytes.
                                             t.pkg_id = 5; t.state = 4; t.blocks_total = 10; t.blocks_left = 3;
                                             // 0x100000002 has 1 as its high half and 2 as its low
                                             // half, giving 01000000 02000000. The remaining 0x10
                                             // still takes two words, the first of them zero, so
                                             // small amounts do not shorten the record.
                                             t.bytes_total = 0x100000002ull; t.bytes_left = 0x10; t.speed = 100;
                                             p.tasks.push_back(t);
                                           }),
       head_hex(0x8000000c, 96) +
           "0201a8c0 01000000 01000000 05000000 04000000 00000000 00000000 0a000000 03000000 00000000 00000000 "
           "01000000 02000000 00000000 10000000 64000000 00000000 00000000"},
      {"PkgMoveInfo", build<Packet<PkgMoveInfo, kPkgMoveInfo>>([](auto& p) {
         // The C++ literal holds four characters, E, colon, one backslash and g, so the string
         // count is 4 and the bytes are 453a5c67. The two fields after the vector prove that the
         // reader stops exactly at the end of the last item.
         p.items.push_back({5, 1, "E:\\g"}); p.remote = 1; p.server_ip = 0xC0A80103;
       }),
       head_hex(0x10035, 52) + "01000000 05000000 01000000 04000000 453a5c67 01000000 0301a8c0"},
      {"UpdatePkgDownAttributeInfo has 12-byte entries",
       build<Packet<UpdatePkgDownAttributeInfo, kUpdatePkgDownAttributeInfo>>([](auto& p) {
         // Two entries of three words make 24 bytes after the 4-byte count, for a total of 24 + 4
         // + 24 = 52. Six different values would expose swapped fields as well as a wrong entry
         // size.
         p.items = {{1, 2, 3}, {4, 5, 6}};
       }),
       head_hex(0x1003e, 52) + "02000000 01000000 02000000 03000000 04000000 05000000 06000000"},
      {"MenuInfoAck ends with a u32", build<Packet<MenuInfoAck, kMenuInfo | kAckBit>>([](auto& p) {
         MenuInfoItem m;
         m.menu_id = 1; m.menu_name = "m"; m.menu_order = 2; m.menu_open_type = 3; m.menu_image_type = "png";
         // The zero word between the open type and the image type is unset here, and so is the u32
         // that closes the packet after the vector. The closing word belongs to the packet and not
         // to the menu item, so it appears once however many menus are sent.
         m.image_path = "p"; m.menu_opt_time = 9;
         p.menus.push_back(m);
       }),
       head_hex(0x8000001e, 69) +
           "01000000 01000000 01000000 6d 02000000 03000000 00000000 03000000 706e67 01000000 70 09000000 00000000"},
      {"BarParamInfoAck: ten u32, five strings, u32, string, u32",
       build<Packet<BarParamInfoAck, kBarParamInfo | kAckBit>>([](auto& p) {
         // The ten leading numbers rise from 1 to 10 in wire order, so two fields exchanged in the
         // codec would show as two exchanged words.
         p.down_load_speed = 1; p.up_load_speed = 2; p.sync_speed = 3; p.net_type = 4; p.p2p_enable = 5;
         p.p2p_nat_type = 6; p.bc_show_type = 7; p.bv_remote_login = 8; p.down_task_count = 9;
         // Only the first of the five strings is set. The other four, and the later single string,
         // each cost a 4-byte zero count, which is how the body reaches 40 + 5 + 16 + 4 + 4 + 4 =
         // 73 bytes.
         p.sync_task_count = 10; p.game_path = "G"; p.universal_disk_enable = 1; p.sync_enable = 1;
       }),
       head_hex(0x80000005, 97) +
           "01000000 02000000 03000000 04000000 05000000 06000000 07000000 08000000 09000000 0a000000 "
           "01000000 47 00000000 00000000 00000000 00000000 01000000 00000000 01000000"},
      {"QueryBarclientParamInfoAck", build<Packet<QueryBarclientParamInfoAck, kQueryBarclientParamInfo | kAckBit>>(
                                         [](auto& p) { p.params.push_back({"k", "v"}); }),
       head_hex(0x8000001b, 38) + "01000000 01000000 6b 01000000 76"},
      {"UpdateAutoRunTaskInfo with its group names", build<Packet<UpdateAutoRunTaskInfo, kUpdateAutoRunTaskInfo>>(
                                                         [](auto& p) {
                                                           AutoRunTaskItem t;
                                                           t.auto_run_task_id = 1; t.auto_run_task_name = "t";
                                                           // The group names are a vector inside the task, so a
                                                           // second count follows the type: 2, then 1 and a,
                                                           // then 2 and bc. Names of unequal length make sure
                                                           // that the reader steps by the count it read.
                                                           t.auto_run_task_type = 2; t.target_client_group = {"a", "bc"};
                                                           t.delay_time = 3; t.run_file_path = "r"; t.enable = 1;
                                                           p.tasks.push_back(t);
                                                         }),
       head_hex(0x17, 77) +
           "01000000 01000000 01000000 74 02000000 02000000 01000000 61 02000000 6263 03000000 01000000 72 "
           "00000000 00000000 01000000"},
      {"QueryDeskTopShortCutInfoAck with a group", build<Packet<QueryDeskTopShortCutInfoAck,
                                                                kQueryDeskTopShortCutInfo | kAckBit>>([](auto& p) {
         DeskTopShortCutItem s;
         // The group record sits in the middle of the shortcut, before its type, with its own
         // count of 1. Its words 2, g and 3 have to be consumed fully before 4 and 5 can land in
         // type and sub type.
         s.shortcut_id = 1; s.groups.push_back({2, "g", 3}); s.shortcut_type = 4; s.shortcut_sub_type = 5;
         s.shortcut_app_id = 6; s.shortcut_app_type = 7;
         p.shortcuts.push_back(s);
       }),
       head_hex(0x80000020, 73) +
           "01000000 01000000 01000000 02000000 01000000 67 03000000 04000000 05000000 00000000 00000000 06000000 "
           "07000000"},
      {"UpdateProcessSafeInfo ends with the options", build<Packet<UpdateProcessSafeInfo, kUpdateProcessSafeInfo>>(
                                                          [](auto& p) {
                                                            p.items = {{"a", 1}, {"b", 8}}; p.options = 3;
                                                          }),
       head_hex(0x10042, 50) + "02000000 01000000 61 01000000 01000000 62 08000000 03000000"},
      {"NotifyClientInfo: one client record", build<Packet<NotifyClientInfo, kNotifyClientInfo>>([](auto& p) {
         // A client record with empty strings and no disk ids takes 100 bytes. This one adds 3 +
         // 12 + 1 characters and one 4-byte disk id, so the body is 120 and the total 144. Several
         // later rows use 200 zero digits for the empty record.
         p.client_state = 1; p.client_dns1 = 0x08080808; p.client_gate_way = 0xC0A80101; p.client_name = "pc1";
         p.client_ip = 0xC0A8010A; p.client_mac = "00AABBCCDDEE"; p.client_mask = 0xFFFFFF00;
         p.client_rate_color = 0x3c; p.client_resolution = 0x04000300; p.client_server_id = 2;
         // A vector within the record: a count of 1 and then 0x00010005 as 05000100. The same
         // number is set again as the startup system id, where it appears as a lone word with no
         // count before it.
         p.disk_ids = {0x00010005}; p.client_type = 1; p.client_write_mem = 0x200; p.registry_value2 = 1;
         p.client_startup_system_id = 0x00010005; p.client_group_name = "g"; p.client_cache_mb = 0x400;
         p.ds_server_ip = 0xC0A80102;
       }),
       head_hex(0x10002, 144) +
           "01000000 08080808 00000000 0101a8c0 03000000 706331 0a01a8c0 0c000000 303041414242434344444545 "
           "00ffffff 00000000 3c000000 00030004 02000000 00000000 01000000 05000100 01000000 00020000 00000000 "
           "01000000 05000100 01000000 67 00000000 00040000 00000000 0201a8c0 00000000"},
      {"ModifyClientInfor: address before the change, then the record",
       build<Packet<ModifyClientInfor, kModifyClientInfor>>([](auto& p) {
         // The empty braces add an item with a default client record, which encodes to 100 zero
         // bytes.
         p.items.push_back({});
         // The old address goes ahead of the record as 04030201, low byte first. Four different
         // bytes are used so that an order reversed by mistake cannot pass; the total is 24 + 4 +
         // 4 + 100 = 132.
         p.items[0].old_ip = 0x01020304;
       }),
       head_hex(0x10007, 132) + "01000000 04030201" + std::string(200, '0')},
      {"ClientCommd", build<Packet<ClientCommd, kClientCommd>>([](auto& p) {
         p.items.push_back({0xC0A8010A, "Wakeup"});
       }),
       head_hex(0x10003, 42) + "01000000 0a01a8c0 06000000 57616b657570"},
      {"CancelClientAdminInfor", build<Packet<CancelClientAdminInfor, kCancelClientAdminInfor>>([](auto& p) {
         p.client_ip = 0xC0A8010A; p.console_value = 9; p.second_flag = 1; p.description = "rp";
       }),
       head_hex(0x10009, 46) + "0a01a8c0 09000000 00000000 01000000 02000000 7270"},
      {"UpdateGroupInfo: vector of strings", build<Packet<UpdateGroupInfo, kUpdateGroupInfo>>([](auto& p) {
         // An empty string in a vector is still an item: it is counted and written as a zero count
         // with no characters. Body: 4 for the vector count, 5 for a and 4 for the empty one, 13
         // bytes in all.
         p.texts = {"a", ""};
       }),
       head_hex(0x1000a, 37) + "02000000 01000000 61 00000000"},
      {"UpdatePkgPath: vector of u32 and string", build<Packet<UpdatePkgPath, kUpdatePkgPath>>([](auto& p) {
         p.items.push_back({7, "D:\\"});
       }),
       head_hex(0x1001d, 39) + "01000000 07000000 03000000 443a5c"},
      {"ClientCurrentInfor", build<Packet<ClientCurrentInfor, kClientCurrentInfor | kAckBit>>([](auto& p) {
         p.items.push_back({301, 0xC0A8010A, 100000000, 10, 20});
       }),
       head_hex(0x80011002, 52) + "00000000 01000000 2d010000 0a01a8c0 00e1f505 0a000000 14000000"},
      {"ReportNetCardCurSpeed", build<Packet<ReportNetCardCurSpeed, kReportNetCardCurSpeed>>([](auto& p) {
         // In this packet the client address travels as text with a count of 12, while most
         // address fields in the table are a u32. The two zero words before up_speed are not set
         // by the row.
         p.down_speed = 100; p.client_ip = "192.168.1.10"; p.up_speed = 50;
       }),
       head_hex(0x11003, 56) + "64000000 0c000000 3139322e3136382e312e3130 00000000 00000000 32000000"},
      {"NotifyClientPnpInfo", build<Packet<NotifyClientPnpInfo, kQueryClientPnpInfo | kAckBit>>([](auto& p) {
         p.items.push_back({1, 2, "x", 3, 4, 5, 6});
       }),
       head_hex(0x8001001c, 57) + "01000000 01000000 02000000 01000000 78 03000000 04000000 05000000 06000000"},
      {"QueryClientHardwareInfoAck: new value, type, value", build<Packet<QueryClientHardwareInfoAck,
                                                                          kQueryClientHardwareInfo | kAckBit>>(
                                                                 [](auto& p) {
                                                                   ClientHardwareItem c;
                                                                   // The two texts have equal length, so swapping new
                                                                   // and old would keep the total at 70. The different
                                                                   // characters, 6e6577 and 6f6c64, are what pins the
                                                                   // order.
                                                                   c.value = 1; c.items.push_back({"new", 2, "old"});
                                                                   c.mac = "00AABBCCDDEE";
                                                                   p.clients.push_back(c);
                                                                 }),
       head_hex(0x80011004, 70) +
           "01000000 01000000 01000000 03000000 6e6577 02000000 03000000 6f6c64 0c000000 303041414242434344444545"},
      {"ModifySnapshotInfor: u32 u32 str", build<Packet<ModifySnapshotInfor, kModifySnapshotInfor>>([](auto& p) {
         p.disk_id = 301; p.snapshot_id = 2; p.description = "d";
       }),
       head_hex(0x10010, 37) + "2d010000 02000000 01000000 64"},
      // The restore point takes 36 bytes: three u32, string, u32, string, six u16.
      {"DiskInfors with a restore point of six u16", build<Packet<DiskInfors, kQueryDiskInfors | kAckBit>>([](auto& p) {
         p.value = 7;
         DiskInforItem d;
         // The disk's name and capacity come before its groups, and the groups before their
         // restore points, so the lists nest three deep. Each level writes its count directly in
         // front of its items, and a reader that misses one count misreads what follows.
         d.disk_id = 301; d.name = "w"; d.capacity_mb = 256;
         SnapshotGroupItem g;
         g.value1 = 1; g.value2 = 2;
         SnapshotInforItem s;
         // The two empty strings lie after value3 and after value4 and show as zero words. The six
         // times are two bytes each, 2024 being e807, so the restore point ends with 12 bytes
         // instead of 24.
         s.value1 = 1; s.value2 = 2; s.value3 = 3; s.value4 = 4; s.time = {2024, 5, 6, 7, 8, 9};
         g.snapshots.push_back(s);
         d.groups.push_back(g);
         p.disks.push_back(d);
       }),
       head_hex(0x8001000b, 105) +
           "07000000 01000000 2d010000 01000000 77 00000000 00010000 00000000 01000000 01000000 02000000 "
           "01000000 01000000 02000000 03000000 00000000 04000000 00000000 e807 0500 0600 0700 0800 0900"},
      {"DiskAllInfor with seven u16 times", build<Packet<DiskAllInfor, kDiskAllInfor>>([](auto& p) {
         // This time has a seventh number, 678 or 0x2a6, written as a602, and it opens the body.
         // Its 14 bytes leave the following words off a 4-byte boundary, which is correct here
         // because nothing is padded.
         p.time = {2024, 1, 2, 3, 4, 5, 678}; p.value = 9; p.path = "a\\b";
         DiskAllInforItem d;
         // The record carries its own seven-number time, placed after value5 and two unset words
         // and before value6. With the outer 33 bytes and the record's 54 the body is 87.
         d.value1 = 1; d.value2 = 2; d.value3 = 3; d.value4 = 4; d.value5 = 5; d.time = {2024, 1, 2, 3, 4, 5, 6};
         d.value6 = 7; d.value7 = 8;
         p.disks.push_back(d);
       }),
       head_hex(0x20000, 111) +
           "e807 0100 0200 0300 0400 0500 a602 00000000 09000000 03000000 615c62 01000000 01000000 02000000 "
           "03000000 04000000 00000000 05000000 00000000 00000000 e807 0100 0200 0300 0400 0500 0600 07000000 "
           "08000000"},
      {"DisklessServerInfoItem", build<Packet<DisklessServerInfoItem, kDisklessServerInfoItem>>([](auto& p) {
         p.server_ip = "192.168.1.2"; p.host_name = "srv"; p.addresses = {0xC0A80102, 0xC0A80103}; p.type = 1;
         p.server_state = 2; p.auto_allocate_cache = 1; p.system_cache_size = 512; p.cache_size = 1024;
         p.game_path = "G"; p.temp_data_path = "T"; p.disk_path = "D"; p.product_version = "1.0";
         p.file_version = "1.0.1"; p.enable_server = 7;
       }),
       head_hex(0x10016, 113) +
           "0b000000 3139322e3136382e312e32 03000000 737276 02000000 0201a8c0 0301a8c0 01000000 02000000 "
           "01000000 00020000 00040000 01000000 47 01000000 54 01000000 44 03000000 312e30 05000000 312e302e31 "
           "07000000"},
      {"DiskInfoAck sends sizes high half first", build<Packet<DiskInfoAck, kDiskInfo | kAckBit>>([](auto& p) {
         // The two sizes go out as 64-bit amounts split high half first, while the last three
         // values are strings with counts and ASCII digits. 0x200000000 becomes 02000000 00000000,
         // where reversed halves would read as plain 2.
         p.disks.push_back({"C", 5000000000ull, 0x200000000ull, 1, 2, "100", "200", "5"});
       }),
       head_hex(0x80010012, 80) +
           "00000000 01000000 01000000 43 01000000 00f2052a 02000000 00000000 01000000 02000000 03000000 313030 "
           "03000000 323030 01000000 35"},
      {"HardwareMonitorInfor", build<Packet<HardwareMonitorInfor, kQueryHardwareMonitorInfor | kAckBit>>([](auto& p) {
         p.value1 = 1; p.cpu_load = 2; p.free_memory_mb = 3; p.machine_minutes = 4; p.service_minutes = 5;
         p.total_memory_mb = 6; p.cpu_cores = 7; p.text = "x";
       }),
       head_hex(0x80010030, 57) + "01000000 02000000 03000000 04000000 05000000 06000000 07000000 01000000 78"},
      {"NetCardInfor", build<Packet<NetCardInfor, kQueryNetCardInfor | kAckBit>>([](auto& p) {
         // The speed is a ten-character text, not a number, so it costs 4 + 10 bytes. The address
         // between the numbers and the texts is a u32.
         p.cards.push_back({"1", "2", 3, 4, 0xC0A80102, "5", "6", "1000000000"});
       }),
       head_hex(0x80010031, 78) +
           "00000000 01000000 01000000 31 01000000 32 03000000 04000000 0201a8c0 01000000 35 01000000 36 "
           "0a000000 31303030303030303030"},
      {"CacheInfor ends with a u32", build<Packet<CacheInfor, kQueryCacheInfor | kAckBit>>([](auto& p) {
         p.items.push_back({90, 1024, 1}); p.value = 5;
       }),
       head_hex(0x80010032, 44) + "01000000 5a000000 00040000 01000000 05000000"},
      {"UpdateDiskTypeInfo", build<Packet<UpdateDiskTypeInfo, kUpdateDiskTypeInfo>>([](auto& p) {
         p.items.push_back({1, {2, 3}, "s"});
       }),
       head_hex(0x1003c, 49) + "01000000 01000000 02000000 02000000 03000000 01000000 73"},
      {"ResetCacheDataInfo: str then three u32", build<Packet<ResetCacheDataInfo, kResetCacheDataInfo>>([](auto& p) {
         p.text = "s"; p.value1 = 1; p.value2 = 2; p.value3 = 3;
       }),
       head_hex(0x11007, 41) + "01000000 73 01000000 02000000 03000000"},
      {"NotifyDlsDownProcessAck: u32 u32 str and thirteen u32",
       build<Packet<NotifyDlsDownProcessAck, kNotifyDlsDownProcessAck>>([](auto& p) {
         p.items.push_back({});
         p.items[0].value1 = 1;
         // Setting just the last of the thirteen values proves the length of the array: twelve
         // zero words, the 96 zero digits, must come before 0d000000. The item is 4 + 4 + 4 + 52
         // bytes, and with the count the body is 68.
         p.items[0].values[12] = 0x0d;
       }),
       head_hex(0x10017, 92) + "01000000 01000000 00000000 00000000" + std::string(96, '0') + "0d000000"},
      {"u32 shape: PkgInfoIndexAck", build<Packet<PkgInfoIndexAck, kPkgInfoIndex | kAckBit>>([](auto& p) {
         p.value = 0x12345678;
       }),
       head_hex(0x80000007, 28) + "78563412"},
      {"u32 str shape: AckErrorCode with code 3", build<Packet<AckErrorCode, kMergeSnapshotInfor | kAckBit>>(
                                                      [](auto& p) { p.code = 3; p.text = "ab"; }),
       head_hex(0x80010025, 34) + "03000000 02000000 6162"},
      {"3 u32 shape: ModifyServerApplicationState",
       build<Packet<ModifyServerApplicationState, kModifyServerApplicationState>>([](auto& p) {
         p.server_ip = 0xC0A80102; p.enable_server = 5; p.server_state = 2;
       }),
       head_hex(0x10038, 36) + "0201a8c0 05000000 02000000"},
      {"str shape: CommonPacket", build<Packet<CommonPacket, kCommonPacket>>([](auto& p) { p.text = "xyz"; }),
       head_hex(0x11000, 31) + "03000000 78797a"},
      {"vec u32 shape: DeleteClientInfors", build<Packet<DeleteClientInfors, kDeleteClientInfors>>([](auto& p) {
         p.values = {0xC0A8010A, 0xC0A8010B};
       }),
       head_hex(0x10006, 36) + "02000000 0a01a8c0 0b01a8c0"},
      {"LoginBs: version and password", build<Packet<LoginBs, kLoginBs>>([](auto& p) {
         p.version = "1.1.1"; p.password = "pw";
       }),
       head_hex(0x1, 39) + "05000000 312e312e31 02000000 7077"},
      {"LoginBsAck", build<Packet<LoginBsAck, kLoginBs | kAckBit>>([](auto& p) { p.is_local = 1; p.result = 1; }),
       head_hex(0x80000001, 32) + "01000000 01000000"},
      {"QuerySsnPortInfoAck", build<Packet<QuerySsnPortInfoAck, kQuerySsnPortInfo | kAckBit>>([](auto& p) {
         // Here the port fills four bytes, 401f0000, unlike the two-byte port in
         // NotifyP2pNatTestEx. Using one width for both packets would move the fields behind it.
         p.port = 8000;
       }),
       head_hex(0x80000026, 32) + "401f0000 00000000"},
      {"UpdatePkgDownLoadOptionInfo", build<Packet<UpdatePkgDownLoadOptionInfo, kUpdatePkgDownLoadOptionInfo>>(
                                          [](auto& p) { p.pkg_id = 5; p.operation = 3; p.folder = "E:"; }),
       head_hex(0xa, 42) + "05000000 00000000 03000000 02000000 453a"},
      {"UpdatePkgSyncOptionInfo: the server's address first",
       build<Packet<UpdatePkgSyncOptionInfo, kUpdatePkgSyncOptionInfo>>([](auto& p) {
         p.server_ip = 0xC0A80103; p.pkg_id = 5; p.value = 1; p.operation = 2; p.path = "p";
       }),
       head_hex(0x10018, 45) + "0301a8c0 05000000 01000000 02000000 01000000 70"},
      {"UpdatePkgSyncOptionInfoAck: five u32", build<Packet<UpdatePkgSyncOptionInfoAck,
                                                           kUpdatePkgSyncOptionInfo | kAckBit>>([](auto& p) {
         for (uint32_t i = 0; i < 5; ++i) p.values[i] = i + 1;
       }),
       head_hex(0x80010018, 44) + "01000000 02000000 03000000 04000000 05000000"},
      {"UpdateLocalPkgInfo: operation then the package", build<Packet<UpdateLocalPkgInfo, kUpdateLocalPkgInfo>>(
                                                             [](auto& p) { p.operation = 2; p.pkg.pkg_id = 9; }),
       head_hex(0xe, 100) + "02000000 09000000" + std::string(136, '0')},
      {"SyncPkgInfoAck: address then packages", build<Packet<SyncPkgInfoAck, kSyncPkgInfo | kAckBit>>([](auto& p) {
         // One default package is 72 zero bytes, written as 144 digits, after the address and the
         // count. The total is 24 + 4 + 4 + 72 = 104, and a field added to the package record
         // changes this row too.
         p.server_ip = 0xC0A80103; p.pkgs.resize(1);
       }),
       head_hex(0x80010019, 104) + "0301a8c0 01000000" + std::string(144, '0')},
      {"PkgMoveInfoAck", build<Packet<PkgMoveInfoAck, kPkgMoveInfo | kAckBit>>([](auto& p) {
         p.pkg_id = 5; p.progress = 100; p.remote = 1; p.server_ip = 0xC0A80103; p.error = "e";
       }),
       head_hex(0x80010035, 57) + "05000000 00000000 00000000 64000000 01000000 0301a8c0 01000000 65 00000000"},
      {"ImageBaseInfor", build<Packet<ImageBaseInfor, kImageBaseInfor>>([](auto& p) {
         p.value = 1; p.text = "img"; p.value2 = 2;
       }),
       head_hex(0x1000c, 39) + "01000000 03000000 696d67 02000000"},
      {"ImageBaseInforAck", build<Packet<ImageBaseInforAck, kImageBaseInfor | kAckBit>>([](auto& p) {
         p.value1 = 1; p.text1 = "a"; p.text2 = "b"; p.value2 = 2; p.value3 = 3;
       }),
       head_hex(0x8001000c, 46, 0) + "01000000 01000000 61 01000000 62 02000000 03000000"},
      {"SpeedParamInfoAck", build<Packet<SpeedParamInfoAck, kQuerySpeedParamInfo | kAckBit>>([](auto& p) {
         p.items.push_back({1, 2, 3});
       }),
       head_hex(0x8000001a, 40) + "01000000 01000000 02000000 03000000"},
      {"MenuAssocPkgIdInfoAck ends with a u32",
       build<Packet<MenuAssocPkgIdInfoAck, kMenuAssocPkgIdInfo | kAckBit>>([](auto& p) {
         p.items.push_back({1, 2});
       }),
       head_hex(0x8000001f, 40) + "01000000 01000000 02000000 00000000"},
      {"client list 0x80010001: a vector of client records",
       build<Packet<ClientInforList, kQueryClientInfor | kAckBit>>([](auto& p) { p.clients.resize(2); }),
       head_hex(0x80010001, 228) + "02000000" + std::string(400, '0')},
      {"CancelMountDiskInfor: u32 u32 str", build<Packet<CancelMountDiskInfor, kCancelMountDiskInfor>>([](auto& p) {
         p.first = 1; p.second = 2; p.text = "m";
       }),
       head_hex(0x10028, 37) + "01000000 02000000 01000000 6d"},
      {"AckErrorCode with its result in word4", [](std::vector<char>& out) {
         // The same body type serves several answer ids, so the id is part of the packet's type.
         // The result is put into the head before writing; the body stays at code 0 and an empty
         // text, 8 zero bytes.
         Packet<AckErrorCode, kSetClientAdminInfor | kAckBit> p;
         p.word4 = 1;
         return PacketIo::write(p, out);
       },
       head_hex(0x80010008, 32, 1) + "00000000 00000000"},
  };
  return kCases;
}

// Each body shape encodes to the bytes of its table and decodes back.
TEST(BsbvGolden, bodies_encode_to_the_hand_written_bytes) {
  for (const GoldenCase& c : cases()) {
    // Adds the row's label to failures reported inside this pass, including those from the shared
    // helper, which would otherwise not say which packet is wrong.
    SCOPED_TRACE(c.name);
    std::vector<char> out;
    ASSERT_TRUE(c.encode(out));
    const std::vector<char> golden = hex(c.bytes);
    // EXPECT lets the loop go on after a mismatch, so one run lists the wrong rows together. The
    // decode check below starts from the golden bytes and not from the encoder's output, and
    // therefore tells something even when encoding failed.
    EXPECT_EQ(out, golden);
    le_test::expect_golden<PacketIo>(golden);
  }
}

// Decoded values land in the right fields: address byte order, 64-bit halves,
// the u16 port, the result in word4.
TEST(BsbvGolden, decoded_fields_hold_the_wire_values) {
  std::vector<char> b = hex(head_hex(0x80000013, 54) +
                            "01000000 02000000 433a 01000000 00f2052a 02000000 10000000 01000000");
  // One head pointer is reused for the four reads below. The cast after a read names the expected
  // packet type and id, so the concrete fields can be reached from the common head.
  std::shared_ptr<PacketHead> head;
  ASSERT_TRUE(PacketIo::read(b.data(), le_test::size32(b), head));
  auto disks = pkt::codec::packet_cast<Packet<BarServerDiskInfoAck, kBarServerDiskInfo | kAckBit>>(head);
  ASSERT_NE(disks, nullptr);
  ASSERT_EQ(disks->disks.size(), 1u);
  // The wire halves 1 and 0x2A05F200 must be joined as high * 2^32 + low, giving 5000000000.
  // Halves taken in the other order would give a far larger number.
  EXPECT_EQ(disks->disks[0].total_bytes, 5000000000ull);
  EXPECT_EQ(disks->disks[0].free_bytes, 0x0000000200000010ull);

  b = hex(head_hex(0x25, 40) + "01000000 02000000 401f 02000000 6162");
  ASSERT_TRUE(PacketIo::read(b.data(), le_test::size32(b), head));
  auto nat = pkt::codec::packet_cast<Packet<NotifyP2pNatTestEx, kNotifyP2pNatTestEx>>(head);
  ASSERT_NE(nat, nullptr);
  // 401f is read as two bytes, 0x1f40. If four bytes were taken, the string's count would be
  // swallowed in part and the text below would not come out as ab.
  EXPECT_EQ(nat->port, 8000);
  EXPECT_EQ(nat->text, "ab");

  b = hex(head_hex(0x23, 32) + "0a01a8c0 01000000");
  ASSERT_TRUE(PacketIo::read(b.data(), le_test::size32(b), head));
  // The extra parentheses are needed: the comma between the template arguments would otherwise
  // split the macro's argument in two and the line would not compile.
  EXPECT_EQ((pkt::codec::packet_cast<Packet<QuerySessionInfo, kQuerySessionInfo>>(head)->client_ip), 0xC0A8010Au);

  b = hex(head_hex(0x80010029, 28, 1) + "00000000");
  ASSERT_TRUE(PacketIo::read(b.data(), le_test::size32(b), head));
  // The result is read from the head without a cast, since word4 belongs to the common part and
  // does not depend on the body type.
  EXPECT_EQ(head->word4, 1u);
}

// The loans after a client list are read only when they are whole: a list that ends after its
// records, or whose tail is short or counts more than it holds, reads with no loans named.
TEST(BsbvGolden, loans_after_a_client_list_are_read_only_when_whole) {
  // 100 zero bytes, which decode as one client with empty strings and no disks. Its length must
  // follow the record layout: if a field is added, the tails below would be taken for part of the
  // record.
  const std::string record = std::string(200, '0');
  const struct {
    const char* tail;
    // Tells a list that names no loans from one that names an empty set. A zero count gives true
    // with no addresses, while an absent or broken tail gives false, also with no addresses, so
    // the vector alone cannot distinguish them.
    bool sent;
    std::vector<uint32_t> loans;
  } kTails[] = {{"", false, {}},
                {"0102", false, {}},
                {"02000000 0b01a8c0", false, {}},
                {"00000000", true, {}},
                {"01000000 0b01a8c0 ff", true, {0xC0A8010B}}};
  // Written only when named (a list without them keeps its bytes), after the records.
  Packet<ClientInforList, kQueryClientInfor | kAckBit> named;
  named.clients.resize(1);
  // The tail is a count of 1 and the address as 0b01a8c0, so the total is 24 + 4 + 100 + 4 + 4 =
  // 136.
  named.loans = {true, {0xC0A8010B}};
  std::vector<char> out;
  ASSERT_TRUE(PacketIo::write(named, out));
  EXPECT_EQ(out, hex(head_hex(0x80010001, 136) + "01000000" + record + "01000000 0b01a8c0"));
  Packet<ModifyClientInfor, kModifyClientInfor> told;
  told.items.resize(1);
  // Marked as sent but left empty, which must still write a zero count. The total is again 136: 24
  // + 4 for the count, 4 for the old address, 100 for the record and 4 for the empty tail.
  told.loans.sent = true;
  out.clear();
  ASSERT_TRUE(PacketIo::write(told, out));
  EXPECT_EQ(out, hex(head_hex(0x10007, 136) + "01000000 00000000" + record + "00000000"));
  for (const auto& t : kTails) {
    SCOPED_TRACE(t.tail);
    const std::string body = "01000000" + record + t.tail;
    // The head announces a length of 0 for these inputs, which works because the reader goes by
    // the size passed to it. That lets one head serve tails of different lengths.
    std::vector<char> b = hex(head_hex(0x80010001, 0) + body);
    std::shared_ptr<PacketHead> head;
    ASSERT_TRUE(PacketIo::read(b.data(), le_test::size32(b), head));
    auto list = pkt::codec::packet_cast<Packet<ClientInforList, kQueryClientInfor | kAckBit>>(head);
    ASSERT_NE(list, nullptr);
    // The client must survive a bad tail. With 02000000 and just one address, the count asks for 8
    // bytes and finds 4, so the loans are dropped whole, without keeping the one address present,
    // and the read still succeeds.
    EXPECT_EQ(list->clients.size(), 1u);
    EXPECT_EQ(list->loans.sent, t.sent);
    EXPECT_EQ(list->loans.addresses, t.loans);
    // The lookup agrees with the vector in the five cases because the one non-empty tail holds
    // exactly this address. With sent true and no addresses it must answer false.
    EXPECT_EQ(list->loans.holds(0xC0A8010B), !t.loans.empty());
  }
}

// The total-length word is not compared with the data: a head announcing
// more or fewer bytes than given still decodes when the body fits.
TEST(BsbvGolden, total_length_word_is_not_checked) {
  // The real size is 28, the head and one u32, and none of the listed values equals it. They cover
  // zero, the head alone, one byte short, too many, and the largest u32.
  for (uint32_t total : {0u, 24u, 27u, 1000u, 0xFFFFFFFFu}) {
    std::vector<char> b = hex(head_hex(0x80000003, total) + "00000000");
    std::shared_ptr<PacketHead> head;
    EXPECT_TRUE(PacketIo::read(b.data(), le_test::size32(b), head)) << total;
  }
}

// Counts that claim more than the data holds are refused without a crash or
// a large allocation, whatever their value.
TEST(BsbvGolden, oversize_counts_are_refused) {
  // Pairs of a packet id in hex and a body that breaks off. The count 0xFFFFFFFF needs care with
  // 32-bit sums: position 28 plus that count wraps to 27, which looks as if it were inside the
  // data. The NetCardInfor row fails only at its second card, after a first one that reads well.
  const char* bodies[][2] = {
      {"00010006", "03000000 01000000 02000000"},                   // DeleteClientInfors: 3 ids, 2 present
      {"0001003e", "02000000 01000000 02000000 03000000 04000000 05000000"},  // attribute count 2, 20 bytes
      {"80010031", "00000000 02000000 01000000 31 01000000 32 03000000 04000000 0201a8c0 01000000 35 01000000 36 "
                   "0a000000 31303030303030303030"},               // NetCardInfor: count 2, one card
      {"80000009", "ffffffff 00000000"},                              // PkgInfoAck: count 0xFFFFFFFF
      {"00011000", "ffffffff 6162"},                                  // CommonPacket: text count 0xFFFFFFFF
      {"00000001", "02000000 6162 ffffff7f"},                         // LoginBs: second string too long
      {"80000013", "01000000 02000000 433a 01000000 00f2052a 02000000"},  // disk item cut in a 64-bit amount
  };
  for (auto& row : bodies) {
    // The ids with the answer bit set, such as 0x80010031, are too large for a signed 32-bit int,
    // so the text is parsed as unsigned.
    const uint32_t id = static_cast<uint32_t>(std::stoul(row[0], nullptr, 16));
    std::vector<char> body = hex(row[1]);
    // The announced length matches the bytes given, so a refusal here comes from the counts in the
    // body and not from the head.
    std::vector<char> b = hex(head_hex(id, 24 + le_test::size32(body)));
    b.insert(b.end(), body.begin(), body.end());
    std::shared_ptr<PacketHead> head;
    EXPECT_FALSE(PacketIo::read(b.data(), le_test::size32(b), head)) << row[0];
    // The pointer is new and null for each row. It must still be null after the refusal, so a
    // packet that was partly read is not handed to the caller.
    EXPECT_EQ(head, nullptr);
  }
}

}  // namespace

// Console family bodies: diskless system images, restore points,
// configuration nodes, mounts, image import, and the diskless servers with
// their drives, network cards, cache and hardware figures.
//
// DiskAllInforItem, DiskInfoItem, NetCardInforItem, CacheInforItem,
// HardwareMonitorInfor and ClientCurrentInfor have the wire shapes of the
// disk-server messages they are relayed from; the disk-server family uses these
// same types.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bsbv/bsbv_shapes.h"
#include "codec/field_kinds.h"

namespace pkt::bsbv {

// ---- images, restore points, configuration nodes ----

struct DeleteDiskInfor {
  uint32_t disk_id = 0;
  // The visitor gets a name and a reference for each field, and the order of the calls is the wire
  // order. Self is deduced, so one list serves both a const body and one being filled in.
  // Reordering the calls changes the message even if the members stay put.
  template <class Self, class V> static void fields(Self& s, V& v) { v("disk_id", s.disk_id); }
};
struct ModifyDiskInfor {
  uint32_t disk_id = 0;
  std::string name;
  template <class Self, class V> static void fields(Self& s, V& v) { v("disk_id", s.disk_id); v("name", s.name); }
};
// Shared shape of the three requests below. They inherit fields() unchanged, so adding or moving a
// field here changes the wire form of all three at once.
struct DiskSnapshotIds {
  uint32_t disk_id = 0;
  uint32_t snapshot_id = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("disk_id", s.disk_id); v("snapshot_id", s.snapshot_id); }
};
// An empty derived struct rather than an alias: each request stays a distinct type, which keeps
// overloads and packet definitions apart although the bytes have the same layout.
struct DeleteSnapshotInfor : DiskSnapshotIds {};
struct MergeSnapshotInfor : DiskSnapshotIds {};
// The second id is reached as snapshot_id here, although DeleteConfigNode calls its second id
// config_id. Code that handles both has to use the two different member names.
struct MergeConfigNodeInfor : DiskSnapshotIds {};
// Repeats the two ids instead of deriving from DiskSnapshotIds, because a fields() declared in a
// derived struct hides the inherited one and would have to list them anyway.
struct ModifySnapshotInfor {
  uint32_t disk_id = 0;
  uint32_t snapshot_id = 0;
  std::string description;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("disk_id", s.disk_id); v("snapshot_id", s.snapshot_id); v("description", s.description);
  }
};
// Has no config_id, unlike the copy and modify requests, so the name follows the image id
// directly.
struct CreateConfigInfor {
  uint32_t disk_id = 0;
  std::string name;
  template <class Self, class V> static void fields(Self& s, V& v) { v("disk_id", s.disk_id); v("name", s.name); }
};
// Both requests below name a node by the pair of image id and node id, then give a text. The text
// comes last, so the two ids sit at fixed offsets in the body.
struct ConfigNodeName {
  uint32_t disk_id = 0;
  uint32_t config_id = 0;
  std::string name;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("disk_id", s.disk_id); v("config_id", s.config_id); v("name", s.name);
  }
};
struct CopyConfigNodeInfor : ConfigNodeName {};
struct ModifyConfigNode : ConfigNodeName {};
struct DeleteConfigNode {
  uint32_t disk_id = 0;
  uint32_t config_id = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("disk_id", s.disk_id); v("config_id", s.config_id); }
};

struct MountDiskInfor {
  uint32_t disk_id = 0;
  uint32_t value = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("disk_id", s.disk_id); v("value", s.value); }
};
struct MountDiskInforAck : U32Body {};  // the result travels in head word4
struct CancelMountDiskInfor : U32U32StrBody {};

struct ModifyCurrentSnapshotIDInfor : U32x3Body {};
struct MemoryInfor : U32Body {};
struct MemoryInforAck : U32x3Body {};

struct ImageBaseInfor {
  uint32_t value = 0;  // carried, not used by the server
  std::string text;
  uint32_t value2 = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("value", s.value); v("text", s.text); v("value2", s.value2); }
};
struct ImageBaseInforAck {
  uint32_t value1 = 0;
  std::string text1;
  std::string text2;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value1", s.value1); v("text1", s.text1); v("text2", s.text2); v("value2", s.value2); v("value3", s.value3);
  }
};

// One restore point; the time is six u16 (year, month, day, hour, minute,
// second) with no count.
struct SnapshotInforItem {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  std::string text1;
  uint32_t value4 = 0;
  std::string text2;
  // Twelve bytes whose length both ends must know beforehand, since nothing on the wire announces
  // it. The braces zero the array, so an unset time is six zeros and not a valid date.
  std::array<uint16_t, 6> time{};
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value1", s.value1); v("value2", s.value2); v("value3", s.value3); v("text1", s.text1); v("value4", s.value4);
    v("text2", s.text2); v("time", s.time);
  }
};
// Middle level of a three-level tree: an image holds groups, and a group holds restore points.
// Each level is a vector whose items have their own fields(), so a change in SnapshotInforItem
// moves everything that follows it in the whole DiskInfors body.
struct SnapshotGroupItem {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  std::vector<SnapshotInforItem> snapshots;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value1", s.value1); v("value2", s.value2); v("snapshots", s.snapshots);
  }
};
struct DiskInforItem {
  uint32_t disk_id = 0;
  std::string name;
  uint32_t value3 = 0;
  // Megabytes keep large images within a u32; a byte count would stop just short of 4 GB. Convert
  // in 64 bits: 8192 MB is 8589934592 bytes, which no longer fits in 32.
  uint32_t capacity_mb = 0;
  std::string path;
  std::vector<SnapshotGroupItem> groups;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("disk_id", s.disk_id); v("name", s.name); v("value3", s.value3); v("capacity_mb", s.capacity_mb);
    v("path", s.path); v("groups", s.groups);
  }
};
struct DiskInfors {
  uint32_t value = 0;
  std::vector<DiskInforItem> disks;
  template <class Self, class V> static void fields(Self& s, V& v) { v("value", s.value); v("disks", s.disks); }
};

// One image of an import set; the time is seven u16 with no count.
struct DiskAllInforItem {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t value4 = 0;
  std::string text1;
  uint32_t value5 = 0;
  std::string text2;
  std::string text3;
  // One u16 longer than the time of SnapshotInforItem. Using the six-element form here would leave
  // two bytes over and shift value6 and value7.
  std::array<uint16_t, 7> time{};
  uint32_t value6 = 0;
  uint32_t value7 = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value1", s.value1); v("value2", s.value2); v("value3", s.value3); v("value4", s.value4); v("text1", s.text1);
    v("value5", s.value5); v("text2", s.text2); v("text3", s.text3); v("time", s.time); v("value6", s.value6);
    v("value7", s.value7);
  }
};
// An image set to import: year, month, day, hour, minute, second, millisecond.
struct DiskAllInfor {
  // The array length is part of the format: these 14 bytes come first, and the text is found only
  // by skipping exactly that many.
  std::array<uint16_t, 7> time{};
  std::string text;
  uint32_t value = 0;
  std::string path;
  std::vector<DiskAllInforItem> disks;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("time", s.time); v("text", s.text); v("value", s.value); v("path", s.path); v("disks", s.disks);
  }
};

// ---- diskless servers ----

// One of the cafe's servers in its diskless roles.
struct DisklessServerInfoItem {
  // Text here, whereas the requests about a single server carry server_ip as a u32. One form has
  // to be converted before a record can be matched with a request.
  std::string server_ip;  // dotted text
  std::string host_name;
  std::vector<uint32_t> addresses;
  uint32_t type = 0;           // Type: 1 main server
  // Not a boolean: both states are nonzero, so testing for nonzero would take "load off" for on.
  // The default 0 is neither state and marks a record not filled in.
  uint32_t server_state = 0;   // ServerState: 2 load on, 1 load off
  uint32_t auto_allocate_cache = 0;
  uint32_t system_cache_size = 0;
  uint32_t cache_size = 0;
  std::string game_path;
  std::string temp_data_path;
  std::string disk_path;
  std::string product_version;
  std::string file_version;
  // The values are separate bits and add up: 5 is DHCP plus game disk (1 + 4), 7 is all three
  // roles, 0 is none. Test a role with a mask, not with equality.
  uint32_t enable_server = 0;  // 1 DHCP, 2 system disk, 4 game disk
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("server_ip", s.server_ip); v("host_name", s.host_name); v("addresses", s.addresses); v("type", s.type);
    v("server_state", s.server_state); v("auto_allocate_cache", s.auto_allocate_cache);
    v("system_cache_size", s.system_cache_size); v("cache_size", s.cache_size); v("game_path", s.game_path);
    v("temp_data_path", s.temp_data_path); v("disk_path", s.disk_path); v("product_version", s.product_version);
    v("file_version", s.file_version); v("enable_server", s.enable_server);
  }
};
struct DisklessServerInfo {
  std::vector<DisklessServerInfoItem> servers;
  template <class Self, class V> static void fields(Self& s, V& v) { v("servers", s.servers); }
};

// Requests about one disk server.
struct DiskInfo {
  // Only the request: it picks the server, while the drives themselves come in DiskInfoAck as
  // DiskInfoItem records.
  uint32_t server_ip = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("server_ip", s.server_ip); }
};
struct DisklessServerIp {
  uint32_t server_ip = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("server_ip", s.server_ip); }
};

// One drive of a disk server; sizes travel as two u32, high half first.
struct DiskInfoItem {
  std::string drive;
  uint64_t total_bytes = 0;
  uint64_t free_bytes = 0;
  // The number counts wire positions, with each 64-bit size taking two: drive is 1, total_bytes 2
  // and 3, free_bytes 4 and 5, so this is 6.
  uint32_t value6 = 0;
  uint32_t value7 = 0;
  // Being text, the figure is not bound to 32 bits, but it must be parsed before any arithmetic.
  // It is empty until filled in, so a parser has to cope with no digits.
  std::string read_speed;   // bytes per second, decimal text
  std::string write_speed;  // bytes per second, decimal text
  std::string load;         // percent, decimal text
  template <class Self, class V> static void fields(Self& s, V& v) {
    // The wrapper splits the 64-bit value into its halves: 5368709120 bytes (5 GB) is 0x140000000,
    // sent as 1 and then 0x40000000. The visitor receives the wrapper's result and not the field
    // itself, so a new visitor needs to handle that type too.
    v("drive", s.drive); v("total_bytes", pkt::codec::hi_lo(s.total_bytes));
    v("free_bytes", pkt::codec::hi_lo(s.free_bytes)); v("value6", s.value6); v("value7", s.value7);
    v("read_speed", s.read_speed); v("write_speed", s.write_speed); v("load", s.load);
  }
};
struct DiskInfoAck {
  uint32_t value = 0;
  std::vector<DiskInfoItem> disks;
  template <class Self, class V> static void fields(Self& s, V& v) { v("value", s.value); v("disks", s.disks); }
};

struct HardwareMonitorInfor {
  uint32_t value1 = 0;
  uint32_t cpu_load = 0;        // percent
  uint32_t free_memory_mb = 0;
  uint32_t machine_minutes = 0;
  uint32_t service_minutes = 0;
  uint32_t total_memory_mb = 0;
  uint32_t cpu_cores = 0;
  std::string text;
  // Seven u32 stand in a row before the text. Swapping two of them still decodes without an error
  // and merely shows wrong figures, so both ends must agree on the order. Free and total memory
  // are not neighbours here.
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value1", s.value1); v("cpu_load", s.cpu_load); v("free_memory_mb", s.free_memory_mb);
    v("machine_minutes", s.machine_minutes); v("service_minutes", s.service_minutes);
    v("total_memory_mb", s.total_memory_mb); v("cpu_cores", s.cpu_cores); v("text", s.text);
  }
};

struct NetCardInforItem {
  std::string receive_speed;
  std::string send_speed;
  uint32_t game_links = 0;
  uint32_t image_links = 0;
  uint32_t ip = 0;
  std::string receive_peak;
  std::string send_peak;
  // Bits, while the drive speeds in DiskInfoItem are bytes: 1000000000 here equals 125000000 bytes
  // per second. A 10 Gbit/s link, 10000000000, would not fit in a u32 but does fit as text.
  std::string link_rate;  // bits per second
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("receive_speed", s.receive_speed); v("send_speed", s.send_speed); v("game_links", s.game_links);
    v("image_links", s.image_links); v("ip", s.ip); v("receive_peak", s.receive_peak); v("send_peak", s.send_peak);
    v("link_rate", s.link_rate);
  }
};
struct NetCardInfor {
  uint32_t value = 0;
  std::vector<NetCardInforItem> cards;
  template <class Self, class V> static void fields(Self& s, V& v) { v("value", s.value); v("cards", s.cards); }
};

struct CacheInforItem {
  uint32_t hit_rate = 0;  // percent
  uint32_t size_mb = 0;
  // The default 0 is a real kind, so an entry whose kind was never set passes for the image cache.
  uint32_t kind = 0;      // 0 image cache, 1 game cache
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("hit_rate", s.hit_rate); v("size_mb", s.size_mb); v("kind", s.kind);
  }
};
struct CacheInfor {
  std::vector<CacheInforItem> items;
  // Follows the list, whereas NetCardInfor and DiskInfoAck put their value ahead of it. A reader
  // reaches it only after decoding the items.
  uint32_t value = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); v("value", s.value); }
};

struct ModifyDisklessServerState {
  uint32_t server_ip = 0;
  uint32_t server_state = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("server_ip", s.server_ip); v("server_state", s.server_state); }
};
// Not ModifyDisklessServerState with a field appended: enable_server sits in the middle. Read as
// the shorter body, a role value of 2 would be taken for server_state 2, load on.
struct ModifyServerApplicationState {
  uint32_t server_ip = 0;
  uint32_t enable_server = 0;
  uint32_t server_state = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("server_ip", s.server_ip); v("enable_server", s.enable_server); v("server_state", s.server_state);
  }
};

struct DiskTypeItem {
  uint32_t value = 0;
  // A list inside a list item: items differ in length, and the text begins only after the last of
  // these values.
  std::vector<uint32_t> values;
  std::string text;
  template <class Self, class V> static void fields(Self& s, V& v) { v("value", s.value); v("values", s.values); v("text", s.text); }
};
struct DiskTypeList {
  std::vector<DiskTypeItem> items;
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); }
};
// The list travels in opposite directions in the two exchanges: the query is empty and its answer
// carries the list, while the update carries the list and its answer is empty.
struct QueryDiskTypeInfo : NoBody {};
struct QueryDiskTypeInfoAck : DiskTypeList {};
struct UpdateDiskTypeInfo : DiskTypeList {};
struct UpdateDiskTypeInfoAck : NoBody {};

struct SwitchMainServerInfo : U32StrBody {};
struct SwitchMainServerInfoAck : U32Body {};

// Lists a string and three u32 like the disk-server family's struct of the same name, which calls
// the string address. They are separate types, so a change here does not reach that one and has to
// be made in both to keep them alike.
struct ResetCacheDataInfo {
  std::string text;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("text", s.text); v("value1", s.value1); v("value2", s.value2); v("value3", s.value3);
  }
};
struct ResetCacheDataInfoAck : U32U32Body {};

struct DlsDownProcessItem {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  std::string text;
  // Fixed at thirteen u32, 52 bytes, and zeroed by the braces. Changing the length moves the start
  // of the next item in the list, so both ends must change together.
  std::array<uint32_t, 13> values{};
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value1", s.value1); v("value2", s.value2); v("text", s.text); v("values", s.values);
  }
};
struct NotifyDlsDownProcessAck {
  // Items vary in length with their text, so one can be located only by decoding those before it.
  // An empty list is a valid body.
  std::vector<DlsDownProcessItem> items;
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); }
};

}  // namespace pkt::bsbv

// Bodies of the disk-server control family, fields in wire order. The
// hard-disk, network-card and disk-entry records, the hardware figures, the
// client figures and the cache list are the console family's types: the
// control server passes them on between the two families unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bsbv/bsbv_client_bodies.h"
#include "bsbv/bsbv_diskless_bodies.h"
#include "codec/common_bodies.h"
#include "codec/field_codec_be.h"

namespace pkt::ctr2dls {

using NoBody = pkt::codec::NoBody;
using U32Body = pkt::codec::U32Body;
using U32StrBody = pkt::codec::U32StrBody;
using U32PairBody = pkt::codec::U32PairBody;
using U32U32StrBody = pkt::codec::U32U32StrBody;

// ---- element records ----

struct SnapshotRecord {
  uint32_t values1[4] = {};
  uint32_t values2[2] = {};
  std::array<uint16_t, 6> time{};
  uint32_t values3[2] = {};
  std::string text1;
  uint32_t value = 0;
  std::string text2;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("values1", s.values1); v("values2", s.values2); v("time", s.time); v("values3", s.values3);
    v("text1", s.text1); v("value", s.value); v("text2", s.text2);
  }
};

struct DiskRecord {
  uint32_t value1 = 0;
  std::string text1;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  std::string text2;
  std::vector<std::vector<SnapshotRecord>> snapshots;  // outer count, then each inner vector
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value1", s.value1); v("text1", s.text1); v("value2", s.value2); v("value3", s.value3); v("text2", s.text2);
    v("snapshots", s.snapshots);
  }
};

using HardDiskRecord = pkt::bsbv::DiskInfoItem;         // string; u32 x 6; string; string; string
using NetCardRecord = pkt::bsbv::NetCardInforItem;      // string; string; u32 x 3; string; string; string
using DiskEntry = pkt::bsbv::DiskAllInforItem;          // u32 x 4; string; u32; string; string; u16[7]; u32; u32
using ClientRecord = pkt::bsbv::ClientCurrentItem;      // five u32
using U32Triple = pkt::codec::U32x3;
using U32Pair = pkt::codec::U32PairBody;

// ---- bodies ----

struct DisklessServerDiscoverAck : U32Body {};

struct ImageBaseInfor {
  uint32_t value = 0;  // sent as 0
  std::string text;
  uint32_t value2 = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("value", s.value); v("text", s.text); v("value2", s.value2); }
};

struct ImageBaseInforAck {
  uint32_t value1 = 0;
  std::string text1;
  std::string text2;
  uint32_t value2 = 0;
  std::array<uint16_t, 6> time{};
  uint32_t value3 = 0;
  std::string text3;
  uint32_t value4 = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value1", s.value1); v("text1", s.text1); v("text2", s.text2); v("value2", s.value2); v("time", s.time);
    v("value3", s.value3); v("text3", s.text3); v("value4", s.value4);
  }
};

struct DisklessServerLoginInfor : U32Body {};

// A vector first, then a u32.
struct DiskInfors {
  std::vector<DiskRecord> disks;
  uint32_t value = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("disks", s.disks); v("value", s.value); }
};

struct SetAdminInfor {
  uint32_t client_ip = 0;  // 0xFFFFFFFF for a mount
  uint32_t disk_id = 0;
  uint32_t value = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("client_ip", s.client_ip); v("disk_id", s.disk_id); v("value", s.value);
  }
};
struct SetAdminInforAck : NoBody {};

// 24 + 16 + 260 + 4 = 304 bytes whatever the text.
struct CancelAdminInfor {
  uint32_t disk_id = 0;
  uint32_t client_ip = 0;
  uint32_t flag1 = 0;
  uint32_t flag2 = 0;
  char text[260] = {};
  uint32_t value = 0;  // 0 for an uploader's request
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("disk_id", s.disk_id); v("client_ip", s.client_ip); v("flag1", s.flag1); v("flag2", s.flag2);
    v("text", s.text); v("value", s.value);
  }
};

// Three u32 named value1..value3 (pkt::codec::U32x3Body names them first..third).
struct U32x3Body {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value1", s.value1); v("value2", s.value2); v("value3", s.value3);
  }
};
struct CancelAdminInforAck : U32x3Body {};
struct CancelMountDiskAck : U32x3Body {};
struct MemoryInfor : U32x3Body {};
struct ModifyCurrentSnapshotIDInfor : U32x3Body {};

struct ClientUserPowerAck {
  std::vector<U32Pair> pairs;
  template <class Self, class V> static void fields(Self& s, V& v) { v("pairs", s.pairs); }
};

struct QueryDsDiskSyncInfors {
  std::string text;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  std::vector<U32Triple> items;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("text", s.text); v("value1", s.value1); v("value2", s.value2); v("items", s.items);
  }
};

struct ReportDsDiskSyncState {
  uint32_t values[6] = {};
  template <class Self, class V> static void fields(Self& s, V& v) { v("values", s.values); }
};

struct DisklessServerVersionInfor : U32Body {};
struct DeleteImageInfor : U32Body {};  // the image id
struct ModifyServerState : U32Body {};

struct ModifyDiskInfor : U32StrBody {};
struct CreateConfigInfor : U32StrBody {};  // disk id, name of the new configuration node

struct DeleteSnapshotInfor : U32PairBody {};
struct ServerState : U32PairBody {};
struct CacheInfor : U32PairBody {};
struct MergeConfigNodeInfor : U32PairBody {};  // disk id, snapshot id
struct MergeSnapshotInfor : U32PairBody {};    // disk id, snapshot id
struct DeleteConfigNode : U32PairBody {};      // disk id, configuration node id

struct ModifySnapshotInfor : U32U32StrBody {};
struct CancelMountDisk : U32U32StrBody {};
struct CopyConfigNodeInfor : U32U32StrBody {};  // disk id, configuration node id, name of the copy
struct ModifyConfigNode : U32U32StrBody {};     // disk id, configuration node id, new name

// A vector first, then a u32.
struct DisklessHardDiskInfors {
  std::vector<HardDiskRecord> disks;
  uint32_t value = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("disks", s.disks); v("value", s.value); }
};

struct UnOnlineInfor {
  uint32_t values[4] = {};
  template <class Self, class V> static void fields(Self& s, V& v) { v("values", s.values); }
};

struct OnlineClientInfor {
  std::vector<ClientRecord> clients;
  template <class Self, class V> static void fields(Self& s, V& v) { v("clients", s.clients); }
};

struct SetDisklessServerInfor {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  std::string text1;
  std::string text2;
  std::string text3;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value1", s.value1); v("value2", s.value2); v("value3", s.value3); v("text1", s.text1); v("text2", s.text2);
    v("text3", s.text3);
  }
};

// The vector comes before the string.
struct NotifyNetworkCardChangeInfor {
  std::vector<U32Pair> pairs;
  std::string text;
  template <class Self, class V> static void fields(Self& s, V& v) { v("pairs", s.pairs); v("text", s.text); }
};

struct HardwareMonitorInfor : pkt::bsbv::HardwareMonitorInfor {};  // u32 x 7; string
struct NetCardInfor : pkt::bsbv::NetCardInfor {};                  // u32; vector of network-card records
struct QueryCacheInfor : pkt::bsbv::CacheInfor {};                 // vector of u32 triples; then u32
struct ClientCurrentInfor : pkt::bsbv::ClientCurrentInfor {};      // u32; vector of client records
struct DiskAllInfor : pkt::bsbv::DiskAllInfor {};                  // u16[7]; string; u32; string; disk entries

}  // namespace pkt::ctr2dls

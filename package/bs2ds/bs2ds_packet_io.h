// The disk-server family (diskless disk servers -> the bar server's listener):
// bodies, head, packets and codec. Bodies list their fields in wire order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/common_bodies.h"
#include "codec/field_codec_be.h"
#include "codec/packet.h"
#include "codec/packet_io.h"

namespace pkt::bs2ds {

// The empty body: the packet is its 16-byte head (requests 2 and 3, answers
// 0x80000002, 0x80000004 and 0x80000005).
using NoBody = pkt::codec::NoBody;

// Three strings; the second and third are kept with the disk server's session.
struct Login {
  std::string text1;
  std::string text2;
  std::string text3;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("text1", s.text1); v("text2", s.text2); v("text3", s.text3);
  }
};

struct LoginAck {
  uint32_t result = 0;  // always 0
  template <class Self, class V> static void fields(Self& s, V& v) { v("result", s.result); }
};

struct ReportClientOnlineState {
  pkt::codec::U32x3 record;
  template <class Self, class V> static void fields(Self& s, V& v) { v("record", s.record); }
};

struct ReportDisklessState {
  uint32_t state = 0;
  uint32_t error = 0;  // 0 = no error
  std::string error_text;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("state", s.state); v("error", s.error); v("error_text", s.error_text);
  }
};

struct ResetCacheDataInfo {
  std::string address;  // the disk server, dotted IPv4 text
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("address", s.address); v("value1", s.value1); v("value2", s.value2); v("value3", s.value3);
  }
};

struct ResetCacheDataInfoAck {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("value1", s.value1); v("value2", s.value2); }
};

// The diskless settings of the local bar server.
struct DisklessConfigInfor {
  uint32_t auto_allocate_cache = 0;
  std::vector<uint32_t> server_addresses;  // a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d
  uint32_t cache_size = 0;
  std::string game_path;
  uint32_t system_cache_size = 0;
  std::string disk_path;
  uint32_t main_address = 0;
  uint32_t server_address = 0;
  std::string temp_data_path;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("auto_allocate_cache", s.auto_allocate_cache); v("server_addresses", s.server_addresses);
    v("cache_size", s.cache_size); v("game_path", s.game_path); v("system_cache_size", s.system_cache_size);
    v("disk_path", s.disk_path); v("main_address", s.main_address); v("server_address", s.server_address);
    v("temp_data_path", s.temp_data_path);
  }
};

struct PacketHead : pkt::codec::HeadBe {};
template <class Body, uint32_t Id>
using Packet = pkt::codec::Packet<PacketHead, Body, Id>;

enum : uint32_t {
  kLogin = 0x00000001,
  kKeepAlive = 0x00000002,
  kQueryDisklessConfig = 0x00000003,
  kReportClientOnlineState = 0x00000004,
  kReportDisklessState = 0x00000005,
  kResetCacheDataInfo = 0x00000006,
  kAckBit = 0x80000000,
};

using Messages = pkt::codec::MessageList<
    Packet<Login, kLogin>, Packet<LoginAck, kLogin | kAckBit>,
    Packet<NoBody, kKeepAlive>, Packet<NoBody, kKeepAlive | kAckBit>,
    Packet<NoBody, kQueryDisklessConfig>, Packet<DisklessConfigInfor, kQueryDisklessConfig | kAckBit>,
    Packet<ReportClientOnlineState, kReportClientOnlineState>, Packet<NoBody, kReportClientOnlineState | kAckBit>,
    Packet<ReportDisklessState, kReportDisklessState>, Packet<NoBody, kReportDisklessState | kAckBit>,
    Packet<ResetCacheDataInfo, kResetCacheDataInfo>, Packet<ResetCacheDataInfoAck, kResetCacheDataInfo | kAckBit>>;

using PacketIo = pkt::codec::PacketIoBe<PacketHead, Messages>;

}  // namespace pkt::bs2ds

// The gateway family (main bar server -> the cloud's index gateway, over UDP):
// bodies, the server node record, head, packets and codec.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/common_bodies.h"
#include "codec/packet.h"
#include "codec/packet_io.h"

namespace pkt::bsgif {

// A data server the gateway lists; the data server family carries the same record.
struct SvrNodeInfo {
  uint32_t port = 0;  // its low 16 bits are used
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  std::string text1;
  std::string address;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("port", s.port); v("value2", s.value2); v("value3", s.value3); v("text1", s.text1); v("address", s.address);
  }
};

struct Index : pkt::codec::NoBody {};

struct LsvsList : pkt::codec::StrBody {};  // its one string, `text`, is sent empty

struct IndexAck {
  uint32_t list_stamp = 0;  // changes whenever the gateway's list changes
  template <class Self, class V> static void fields(Self& s, V& v) { v("list_stamp", s.list_stamp); }
};

struct LsvsListInfoAck {
  std::string text;
  std::vector<SvrNodeInfo> servers;
  template <class Self, class V> static void fields(Self& s, V& v) { v("text", s.text); v("servers", s.servers); }
};

struct PacketHead : pkt::codec::HeadBe {};
template <class Body, uint32_t Id>
using Packet = pkt::codec::Packet<PacketHead, Body, Id>;

enum : uint32_t {
  kIndex = 0x00000001,
  kLsvsList = 0x00000002,
  kIndexAck = 0x80000001,
  kLsvsListInfoAck = 0x80000002,
};

using Messages = pkt::codec::MessageList<Packet<Index, kIndex>, Packet<LsvsList, kLsvsList>,
                                         Packet<IndexAck, kIndexAck>, Packet<LsvsListInfoAck, kLsvsListInfoAck>>;

using PacketIo = pkt::codec::PacketIoBe<PacketHead, Messages>;

}  // namespace pkt::bsgif

// The tool family (diskless server tools <-> control server): head, bodies,
// packets and codec. Every head word other than the command id and the total
// length is 0 in the control server's packets.
#pragma once

#include <cstdint>
#include <string>

#include "codec/common_bodies.h"
#include "codec/field_codec_le.h"
#include "codec/packet.h"
#include "codec/packet_io.h"

namespace pkt::tool2bs {

struct PacketHead : pkt::codec::HeadLe {};
template <class Body, uint32_t Id>
using Packet = pkt::codec::Packet<PacketHead, Body, Id>;

using NoBody = pkt::codec::NoBody;

// The tool port. Discovery runs over the diskless client family, which uses
// the same ids; the id stays valid here.
struct DiscoverAck {
  uint32_t port = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("port", s.port); }
};

struct LoginAck {
  uint32_t result = 0;  // 0
  std::string message;  // empty
  template <class Self, class V> static void fields(Self& s, V& v) { v("result", s.result); v("message", s.message); }
};

enum : uint32_t {
  kDiscover = 0x00080000,
  kLogin = 0x00080002,
  kCommand3 = 0x00080003,  // not handled by the control server
  kAckBit = 0x80000000,
};

using Messages = pkt::codec::MessageList<
    Packet<NoBody, kDiscover>, Packet<DiscoverAck, kDiscover | kAckBit>,
    Packet<NoBody, kLogin>, Packet<LoginAck, kLogin | kAckBit>,
    Packet<NoBody, kCommand3>, Packet<NoBody, kCommand3 | kAckBit>>;

using PacketIo = pkt::codec::PacketIoLe<PacketHead, Messages>;

}  // namespace pkt::tool2bs

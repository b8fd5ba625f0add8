// The control-server family (a secondary server's session to the main
// server's control server): head, bodies, packets and codec. Every head word
// other than the command id and the total length is 0 in both directions.
#pragma once

#include <cstdint>

#include "codec/field_codec_le.h"
#include "codec/packet.h"
#include "codec/packet_io.h"

namespace pkt::cs2cs {

struct PacketHead : pkt::codec::HeadLe {};
template <class Body, uint32_t Id>
using Packet = pkt::codec::Packet<PacketHead, Body, Id>;

// Two distinct empty bodies: NoBoby for the keep-alive and its answer, NoBody
// for the log-in answer.
struct NoBoby {
  template <class Self, class V> static void fields(Self&, V&) {}
};
struct NoBody {
  template <class Self, class V> static void fields(Self&, V&) {}
};

// The log-in; sent as 0 and not read by the main server.
struct ServerInfor {
  uint32_t value = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("value", s.value); }
};

enum : uint32_t {
  kKeepAlive = 0x00001000,
  kLogin = 0x00001001,
  kAckBit = 0x80000000,
};

using Messages = pkt::codec::MessageList<
    Packet<NoBoby, kKeepAlive>, Packet<ServerInfor, kLogin>,
    Packet<NoBoby, kKeepAlive | kAckBit>, Packet<NoBody, kLogin | kAckBit>>;

using PacketIo = pkt::codec::PacketIoLe<PacketHead, Messages>;

}  // namespace pkt::cs2cs

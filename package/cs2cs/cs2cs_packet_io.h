// The control-server family (a secondary server's session to the main
// server's control server): head, bodies, packets and codec. Every head word
// other than the command id and the total length is 0 in both directions.
#pragma once

#include <cstdint>

#include "codec/common_bodies.h"
#include "codec/field_codec_le.h"
#include "codec/packet.h"
#include "codec/packet_io.h"

namespace pkt::cs2cs {

struct PacketHead : pkt::codec::HeadLe {};
template <class Body, uint32_t Id>
using Packet = pkt::codec::Packet<PacketHead, Body, Id>;

// Two distinct empty bodies: NoBoby for the keep-alive and its answer, NoBody
// for the log-in answer.
struct NoBoby : pkt::codec::NoBody {};
using NoBody = pkt::codec::NoBody;

// The log-in: one u32, `value`, sent as 0 and not read by the main server.
struct ServerInfor : pkt::codec::U32Body {};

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

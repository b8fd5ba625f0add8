// The monitor family (main bar server <-> monitor programs on the client PCs):
// bodies, head, packets and codec. Bodies list their fields in wire order.
#pragma once

#include <cstdint>
#include <string>

#include "codec/common_bodies.h"
#include "codec/packet.h"
#include "codec/packet_io.h"

namespace pkt::bmbs {

using NoBody = pkt::codec::NoBody;

struct KeepAlive : NoBody {};
struct KeepAliveAck : NoBody {};  // exists in the family; the server never sends it

// Sent by the monitor: one string, `text`; the server does not read it.
struct Login : pkt::codec::StrBody {};

struct LoginAck {
  uint32_t result = 0;  // always 0
  template <class Self, class V> static void fields(Self& s, V& v) { v("result", s.result); }
};

// Server to monitor: the asking console's link id and its request value, both
// returned in QuerySessionInfoAck.
struct QuerySessionInfo {
  uint32_t console_link = 0;
  uint32_t request_value = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("console_link", s.console_link); v("request_value", s.request_value);
  }
};

// Declared {console link; text; a; b; c; request value}; the wire carries
// text, a, b, c, console link, request value.
struct QuerySessionInfoAck {
  uint32_t console_link = 0;
  std::string text;
  uint32_t value_a = 0;  // passed to the console
  uint32_t value_b = 0;  // carried
  uint32_t value_c = 0;  // carried
  uint32_t request_value = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("text", s.text); v("value_a", s.value_a); v("value_b", s.value_b); v("value_c", s.value_c);
    v("console_link", s.console_link); v("request_value", s.request_value);
  }
};

struct PacketHead : pkt::codec::HeadBe {};
template <class Body, uint32_t Id>
using Packet = pkt::codec::Packet<PacketHead, Body, Id>;

enum : uint32_t {
  kLogin = 0x00000001,
  kKeepAlive = 0x00000002,
  kQuerySessionInfo = 0x00000003,
  kLoginAck = 0x80000001,
  kKeepAliveAck = 0x80000002,
  kQuerySessionInfoAck = 0x80000003,
};

using Messages = pkt::codec::MessageList<
    Packet<Login, kLogin>, Packet<KeepAlive, kKeepAlive>, Packet<QuerySessionInfo, kQuerySessionInfo>,
    Packet<LoginAck, kLoginAck>, Packet<KeepAliveAck, kKeepAliveAck>, Packet<QuerySessionInfoAck, kQuerySessionInfoAck>>;

using PacketIo = pkt::codec::PacketIoBe<PacketHead, Messages>;

}  // namespace pkt::bmbs

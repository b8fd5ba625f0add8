// The peer transport family (NAT traversal with the cloud's register and
// session servers, and UDP sessions between peer bar servers): bodies, head,
// packets and codec. Head word1 is always 0; word0 is 0 except in NatTypeTest
// and RequestSessionId, which carry the next value of the sequence counter
// (sequence_counter.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/common_bodies.h"
#include "codec/field_codec_be.h"
#include "codec/packet.h"
#include "codec/packet_io.h"
#include "net_p2p/address_field.h"

namespace pkt::net_p2p {

// NAT test steps and NAT types.
inline constexpr uint8_t NATTESTTYPE_ISNAT = 1;
// The step constants are u8 and the NAT type constants below are u32, the widths of
// NatTypeTest::test_step and NatReport::nat_type.
inline constexpr uint8_t NATTESTTYPE_ISSYMMETRICNAT = 3;
// The type values are not contiguous: 1 has no name here, so a switch or a lookup table must allow
// for the gap.
inline constexpr uint32_t NATTYPE_NONAT = 0;
inline constexpr uint32_t NATTYPE_SYMMETRIC = 2;
inline constexpr uint32_t NATTYPE_RESTRICTEDCONE = 3;
inline constexpr uint32_t NATTYPE_PORTRESTRICTEDCONE = 4;

using U32Body = pkt::codec::U32Body;

// In each body, fields() visits the members in wire order, and because Self is deduced the same
// list serves a const packet being written and a mutable one being read. Reordering the v() calls
// changes the format for every peer, while reordering the members alone does not.
struct NatTypeTest {
  uint32_t node_id = 0;  // the bar server's id with the NAT service
  uint8_t test_step = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("node_id", s.node_id); v("test_step", s.test_step); }
};

struct NatTypeTestAck {
  uint32_t value = 0;  // carried
  // A string here, whereas NotifySessionInfo carries its addresses as the fixed-size AddressField;
  // the two encodings are not interchangeable.
  std::string observed_address;
  uint16_t observed_port = 0;
  uint8_t byte = 0;  // carried
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value", s.value); v("observed_address", s.observed_address); v("observed_port", s.observed_port);
    v("byte", s.byte);
  }
};

struct NatAssistTypeTest {
  uint32_t value = 0;
  std::string text;
  uint16_t port = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("value", s.value); v("text", s.text); v("port", s.port); }
};

// An empty derived struct takes its field list from the base and gives the message a C++ type of
// its own, so handlers can tell messages of equal layout apart.
struct NatAssistTypeTestAck : U32Body {};
struct KeepAlive : U32Body {};  // the node id
struct KeepAliveAck : U32Body {};
struct PackDownFinish : U32Body {};
struct PackDownFinishAck : U32Body {};

// Always carries the text "udp_ver" and the fixed field "verorev" with byte 0.
struct NatReport {
  uint32_t node_id = 0;
  uint32_t nat_type = 0;
  std::string version_text = "udp_ver";
  // "verorev" takes 7 of the 16 text bytes, the other 9 are NUL, and byte keeps its default 0.
  // This is only the default of a new report: reading a packet replaces it with what the sender
  // wrote.
  AddressField fixed = make_fixed();
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("node_id", s.node_id); v("nat_type", s.nat_type); v("version_text", s.version_text); v("fixed", s.fixed);
  }

 private:
  static AddressField make_fixed() {
    AddressField f;
    f.set_text("verorev");
    return f;
  }
};

// The byte sits between the two u32 values on the wire, so grouping the u32 fields in the list
// would misplace value2.
struct NatReportAck {
  uint32_t value1 = 0;
  uint8_t byte = 0;
  uint32_t value2 = 0;  // logged
  template <class Self, class V> static void fields(Self& s, V& v) { v("value1", s.value1); v("byte", s.byte); v("value2", s.value2); }
};

struct RequestSessionId {
  uint32_t node_id = 0;
  uint32_t peer = 0;  // the peer the session is wanted with
  // Returned in RequestSessionIdAck::key. Answers may be handled out of arrival order, so the
  // caller pairs them by key and not by sequence of arrival.
  uint32_t key = 0;   // the caller's key for the answer
  template <class Self, class V> static void fields(Self& s, V& v) { v("node_id", s.node_id); v("peer", s.peer); v("key", s.key); }
};

struct RequestSessionIdAck {
  std::string session_id;
  uint32_t value = 0;  // carried
  uint32_t error = 0;
  uint32_t key = 0;
  // The default 0 already means success, so a refusal has to set this explicitly. Test it before
  // using session_id.
  uint8_t result = 0;  // 0 a session id was given, 1 refused
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("session_id", s.session_id); v("value", s.value); v("error", s.error); v("key", s.key); v("result", s.result);
  }
};

struct RegSession {
  std::string session_id;
  // Here the counter value travels in the body and the head words stay 0, unlike NatTypeTest and
  // RequestSessionId, which carry it in word0.
  uint32_t registration = 0;  // the next value of the sequence counter
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("session_id", s.session_id); v("registration", s.registration);
  }
};

struct NotifySessionInfo {
  std::string session_id;
  // Each address takes 17 raw bytes and its port follows as a separate u16; the trailing byte of
  // AddressField is not part of the port.
  AddressField first_address;
  uint16_t first_port = 0;
  AddressField second_address;  // the peer's
  uint16_t second_port = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("session_id", s.session_id); v("first_address", s.first_address); v("first_port", s.first_port);
    v("second_address", s.second_address); v("second_port", s.second_port);
  }
};

struct SessionIdBody {
  std::string session_id;
  template <class Self, class V> static void fields(Self& s, V& v) { v("session_id", s.session_id); }
};
// A derived body that gains a field needs its own fields(), which hides the inherited one and so
// must visit session_id as well.
struct NotifySessionInfoAck : SessionIdBody {};
struct P2pPunchingTest : SessionIdBody {};
struct P2pClose : SessionIdBody {};

struct SessionIdU32 {
  std::string session_id;
  uint32_t value = 0;  // the node id in NotifySessionIdAck
  template <class Self, class V> static void fields(Self& s, V& v) { v("session_id", s.session_id); v("value", s.value); }
};
struct NotifySessionId : SessionIdU32 {};
struct NotifySessionIdAck : SessionIdU32 {};
// The answer is longer than its request: P2pPunchingTest carries the session id alone, this one
// adds a u32.
struct P2pPunchingTestAck : SessionIdU32 {};

struct P2pKeepAlive {
  std::string session_id;
  uint32_t value = 0;
  std::vector<uint32_t> acks;  // the acknowledgement state of the fragments received
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("session_id", s.session_id); v("value", s.value); v("acks", s.acks);
  }
};

// Neither this body nor the head names the session, although sequence is counted per session, so
// the receiver has to know the session by other means. The default sequence 0 lies outside the
// valid range and must be set before sending.
struct Fragment {
  uint32_t sequence = 0;  // from 1 upwards per session
  // Covers the data bytes only; a changed sequence does not show up in it.
  uint32_t checksum = 0;  // CRC-32 of data
  std::vector<char> data;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("sequence", s.sequence); v("checksum", s.checksum); v("data", s.data);
  }
};

struct QueryFragment {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("value1", s.value1); v("value2", s.value2); }
};

struct FragmentAck {
  pkt::codec::U32x3 record;
  template <class Self, class V> static void fields(Self& s, V& v) { v("record", s.record); }
};

// A type of its own, not an alias of HeadBe, so that packets of this family stay distinct from
// those of another family with the same head layout. UdpFramework also keeps its callback gate per
// Head type.
struct PacketHead : pkt::codec::HeadBe {};
template <class Body, uint32_t Id>
using Packet = pkt::codec::Packet<PacketHead, Body, Id>;

// An answer's id is the request's id with kAckBit set: 0x04000001 becomes 0x84000001. kRegSession,
// kP2pKeepAlive, kQueryFragment and kP2pClose have no answer in Messages. A new id must also be
// listed there, paired with its body, before PacketIo knows it.
enum : uint32_t {
  kNatTypeTest = 0x04000001,
  kNatAssistTypeTest = 0x04000003,
  kNatReport = 0x04000004,
  kRequestSessionId = 0x04000005,
  kRegSession = 0x04000006,
  kNotifySessionInfo = 0x04000007,
  kKeepAlive = 0x04000008,
  kP2pPunchingTest = 0x04000009,
  kP2pKeepAlive = 0x0400000a,
  kFragment = 0x0400000b,
  kNotifySessionId = 0x0400000c,
  kPackDownFinish = 0x0400000d,
  kQueryFragment = 0x0400000e,
  kP2pClose = 0x0400000f,
  // No request id uses bit 31, so clearing the bit recovers the request from an answer. The enum's
  // fixed uint32_t type leaves room for this value.
  kAckBit = 0x80000000,
};

using Messages = pkt::codec::MessageList<
    Packet<NatTypeTest, kNatTypeTest>, Packet<NatTypeTestAck, kNatTypeTest | kAckBit>,
    Packet<NatAssistTypeTest, kNatAssistTypeTest>, Packet<NatAssistTypeTestAck, kNatAssistTypeTest | kAckBit>,
    Packet<NatReport, kNatReport>, Packet<NatReportAck, kNatReport | kAckBit>,
    Packet<RequestSessionId, kRequestSessionId>, Packet<RequestSessionIdAck, kRequestSessionId | kAckBit>,
    Packet<RegSession, kRegSession>,
    Packet<NotifySessionInfo, kNotifySessionInfo>, Packet<NotifySessionInfoAck, kNotifySessionInfo | kAckBit>,
    Packet<KeepAlive, kKeepAlive>, Packet<KeepAliveAck, kKeepAlive | kAckBit>,
    Packet<P2pPunchingTest, kP2pPunchingTest>, Packet<P2pPunchingTestAck, kP2pPunchingTest | kAckBit>,
    Packet<P2pKeepAlive, kP2pKeepAlive>,
    Packet<Fragment, kFragment>, Packet<FragmentAck, kFragment | kAckBit>,
    Packet<NotifySessionId, kNotifySessionId>, Packet<NotifySessionIdAck, kNotifySessionId | kAckBit>,
    Packet<PackDownFinish, kPackDownFinish>, Packet<PackDownFinishAck, kPackDownFinish | kAckBit>,
    Packet<QueryFragment, kQueryFragment>,
    Packet<P2pClose, kP2pClose>>;

using PacketIo = pkt::codec::PacketIoBe<PacketHead, Messages>;

}  // namespace pkt::net_p2p

// The block transfer family: head, packets and codec. The same packets travel
// framed over TCP and, framed the same way, as data of a NAT P2P session.
#pragma once

#include <cstdint>

#include "codec/packet.h"
#include "codec/packet_io.h"
#include "down/block_set.h"
#include "down/down_bodies.h"

namespace pkt::down {

struct PacketHead : pkt::codec::HeadBe {};
template <class Body, uint32_t Id>
using Packet = pkt::codec::Packet<PacketHead, Body, Id>;

enum : uint32_t {
  kBindQueryLink = 0x00000001,
  kQueryBlock = 0x00000002,
  kKeepAlive = 0x00000003,
  kQueryIndexBlock = 0x00000004,
  kBindDowningLink = 0x00000005,
  kQueryDowningBlock = 0x00000006,
  kQueryDowningBlockSetInfo = 0x00000007,
  kReportRecvDowningBlock = 0x00000008,
  kAckBit = 0x80000000,
};

using Messages = pkt::codec::MessageList<
    Packet<BindQueryLink, kBindQueryLink>, Packet<BindQueryLinkAck, kBindQueryLink | kAckBit>,
    Packet<QueryBlock, kQueryBlock>, Packet<QueryBlockAck, kQueryBlock | kAckBit>,
    Packet<KeepAlive, kKeepAlive>, Packet<KeepAliveAck, kKeepAlive | kAckBit>,
    Packet<QueryIndexBlock, kQueryIndexBlock>, Packet<QueryIndexBlockAck, kQueryIndexBlock | kAckBit>,
    Packet<BindDowningLink, kBindDowningLink>, Packet<BindDowningLinkAck, kBindDowningLink | kAckBit>,
    Packet<QueryDowningBlock, kQueryDowningBlock>, Packet<QueryDowningBlockAck, kQueryDowningBlock | kAckBit>,
    Packet<QueryDowningBlockSetInfo, kQueryDowningBlockSetInfo>,
    Packet<QueryDowningBlockSetInfoAck, kQueryDowningBlockSetInfo | kAckBit>,
    Packet<ReportRecvDowningBlock, kReportRecvDowningBlock>,
    Packet<ReportRecvDowningBlockAck, kReportRecvDowningBlock | kAckBit>>;

using PacketIo = pkt::codec::PacketIoBe<PacketHead, Messages>;

// Longest frame body a downing peer sends for a package of block_count blocks: its block set
// (QueryDowningBlockSetInfoAck) or a report naming at most every block (ReportRecvDowningBlockAck).
inline uint64_t downing_peer_frame_body(uint32_t block_count) {
  const uint64_t set = PacketHead::kSize + 4 + 4 + uint64_t{block_set_bytes(block_count)};
  const uint64_t report = PacketHead::kSize + 4 + 4 * uint64_t{block_count};
  return set > report ? set : report;
}

}  // namespace pkt::down

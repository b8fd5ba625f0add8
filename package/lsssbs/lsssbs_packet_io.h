// The package source family: head, packets and codec. The codec handles every
// message in both directions, including requests the bar server never sends.
#pragma once

#include <cstdint>

#include "codec/packet.h"
#include "codec/packet_io.h"
#include "lsssbs/lsssbs_bodies.h"

namespace pkt::lsssbs {

// Ties the message bodies of one server family to their numeric ids and builds the family's codec
// from the result. The derived head gives the family its own packet types, apart from those of
// other families built on the same big-endian head. Packet joins head, body and id at compile
// time, Messages gathers these packets into one list, and PacketIo is the codec over that list. A
// message is therefore known to the codec only once it has both an id in the enum and an entry in
// Messages.
struct PacketHead : pkt::codec::HeadBe {};
// The id is part of the type, so the same body under two ids gives two different packet types.
template <class Body, uint32_t Id>
using Packet = pkt::codec::Packet<PacketHead, Body, Id>;

// The fixed uint32_t base lets an id joined with kAckBit serve as a template argument: kLogin |
// kAckBit is 0x80020001.
enum : uint32_t {
  kQueryPkgList = 0x00000002,
  // One-way: Messages has no answer entry for this id, nor for kReportPkgStatList.
  kNotifyPkgStatus = 0x00000003,
  kQueryPkgDownList = 0x00000004,
  kQueryPkgDownInfo = 0x0000000a,
  kQueryPkgDowningList = 0x00000011,
  kQueryExternalAddr = 0x00000017,
  kReportP2pNodeInfo = 0x00000018,
  kQueryPkgP2pDowningList = 0x00000019,
  kQueryPkgP2pFinish = 0x0000001a,
  kTestP2pNodeInfo = 0x0000001c,
  kLogin = 0x00020001,
  kKeepAlive = 0x01000000,
  kQueryPkgModifyTimeList = 0x02000004,
  kQueryPkgInfo = 0x02000005,
  kQueryPkgInfoList = 0x02000006,
  kReportPkgStatList = 0x02000007,
  kQueryIndexOfPkgIndex = 0x0200000b,
  kQueryIndexBlock = 0x0200000c,
  // A flag and not a message of its own. No id above uses the top bit, so joining it in never
  // yields another request's id.
  kAckBit = 0x80000000,
};

using Messages = pkt::codec::MessageList<
    Packet<QueryPkgList, kQueryPkgList>, Packet<QueryPkgListAck, kQueryPkgList | kAckBit>,
    Packet<NotifyPkgStatus, kNotifyPkgStatus>,
    Packet<QueryPkgDownList, kQueryPkgDownList>, Packet<QueryPkgDownListAck, kQueryPkgDownList | kAckBit>,
    Packet<QueryPkgDownInfo, kQueryPkgDownInfo>, Packet<QueryPkgDownInfoAck, kQueryPkgDownInfo | kAckBit>,
    Packet<QueryPkgDowningList, kQueryPkgDowningList>,
    Packet<QueryPkgDowningListAck, kQueryPkgDowningList | kAckBit>,
    Packet<QueryExternalAddr, kQueryExternalAddr>, Packet<QueryExternalAddrAck, kQueryExternalAddr | kAckBit>,
    Packet<ReportP2pNodeInfo, kReportP2pNodeInfo>, Packet<ReportP2pNodeInfoAck, kReportP2pNodeInfo | kAckBit>,
    Packet<QueryPkgP2pDowningList, kQueryPkgP2pDowningList>,
    Packet<QueryPkgP2pDowningListAck, kQueryPkgP2pDowningList | kAckBit>,
    Packet<QueryPkgP2pFinish, kQueryPkgP2pFinish>, Packet<QueryPkgP2pFinishAck, kQueryPkgP2pFinish | kAckBit>,
    Packet<TestP2pNodeInfo, kTestP2pNodeInfo>, Packet<TestP2pNodeInfoAck, kTestP2pNodeInfo | kAckBit>,
    Packet<Login, kLogin>, Packet<LoginAck, kLogin | kAckBit>,
    Packet<KeepAlive, kKeepAlive>, Packet<KeepAliveAck, kKeepAlive | kAckBit>,
    Packet<QueryPkgModifyTimeList, kQueryPkgModifyTimeList>,
    Packet<QueryPkgModifyTimeListAck, kQueryPkgModifyTimeList | kAckBit>,
    Packet<QueryPkgInfo, kQueryPkgInfo>, Packet<QueryPkgInfoAck, kQueryPkgInfo | kAckBit>,
    Packet<QueryPkgInfoList, kQueryPkgInfoList>, Packet<QueryPkgInfoListAck, kQueryPkgInfoList | kAckBit>,
    Packet<ReportPkgStatList, kReportPkgStatList>,
    Packet<QueryIndexOfPkgIndex, kQueryIndexOfPkgIndex>,
    Packet<QueryIndexOfPkgIndexAck, kQueryIndexOfPkgIndex | kAckBit>,
    Packet<QueryIndexBlock, kQueryIndexBlock>, Packet<QueryIndexBlockAck, kQueryIndexBlock | kAckBit>>;

using PacketIo = pkt::codec::PacketIoBe<PacketHead, Messages>;

}  // namespace pkt::lsssbs

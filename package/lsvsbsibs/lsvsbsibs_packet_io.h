// The data server family: head, packets and codec. Every answer id is the
// request id | 0x80000000, except that MenuAssocPkgIdInfo (7) is answered by
// 0x80000008; ids 2 and 8 are not requests and 0x80000002 and 0x80000007 do
// not exist.
#pragma once

#include <cstdint>

#include "codec/packet.h"
#include "codec/packet_io.h"
#include "lsvsbsibs/lsvsbsibs_bodies.h"

namespace pkt::lsvsbsibs {

// Builds the codec for the data server messages by binding each body struct to its id. Packet
// fixes head, body and id at compile time, Messages lists the requests, reports and answers as
// such packets, and PacketIo is the big-endian codec over that list. The head is a type of its
// own, so packets of this family cannot be mixed up with those of another family that uses equal
// ids. A new message needs a body, an id and a Messages entry, and one more entry if it is
// answered.
struct PacketHead : pkt::codec::HeadBe {};
// Because the id is part of the type, PkgInfo under kPkgInfo and PkgInfo under kPkgInfoEx are two
// different packets sharing one body.
template <class Body, uint32_t Id>
using Packet = pkt::codec::Packet<PacketHead, Body, Id>;

// The fixed uint32_t base keeps ids with the top bit set in range and lets them serve as template
// arguments: kUserInfo | kAckBit is 0x80000003.
enum : uint32_t {
  kLogin = 0x00000001,
  kUserInfo = 0x00000003,
  kMenuInfoIndex = 0x00000004,
  kMenuInfo = 0x00000005,
  kMenuAssocPkgIdInfoIndex = 0x00000006,
  // Do not join this with kAckBit: that gives 0x80000007, which has no entry in Messages. Use
  // kMenuAssocPkgIdInfoAck for the answer.
  kMenuAssocPkgIdInfo = 0x00000007,
  kMenuAssocPkgIdInfoAck = 0x80000008,  // the one answer id that is not request | 0x80000000
  kPkgInfoIndex = 0x00000009,
  kPkgInfoDetailIndex = 0x0000000a,
  // Its request and answer bodies are used again, unchanged, for kPkgInfoEx.
  kPkgInfo = 0x0000000b,
  kLsssNodeInfo = 0x0000000c,
  kUdpPacketTest = 0x0000000d,
  kReportBaseInfo = 0x0000000e,
  kReportDownLoadInfo = 0x0000000f,
  kReportPkgDPInfo = 0x00000010,
  kReportAlarmInfo = 0x00000011,
  kKeepAlive = 0x00000012,
  kReportPkgClick = 0x00000013,
  kMiniMenuIndex = 0x00000014,
  kMiniMenuInfo = 0x00000015,
  kPkgLocalDpIndex = 0x00000016,
  kQueryPkgLocalDpList = 0x00000017,
  kReportBarValidInfo = 0x00000018,
  kQueryPkgListAll = 0x00000019,
  kQuerySpeedSetIndex = 0x0000001a,
  kQuerySpeedSet = 0x0000001b,
  kSafeProcessInfoIndex = 0x0000001c,
  kSafeProcessInfo = 0x0000001d,
  kReportSafePorcessInfo = 0x0000001e,
  // From here the ids go on at 0x100, but the answer rule is the same: this one is answered by
  // 0x80000100.
  kP2pUploadParamInfoIndex = 0x00000100,
  kQueryP2PUploadParamInfo = 0x00000101,
  kP2pUploadDowningInfo = 0x00000102,
  kP2pUploadSpeedInfo = 0x00000103,
  // One-way: Messages lists no answer to this report, so a sender must not wait for one.
  kReportLocalGameOptionTime = 0x00000104,
  // Also without an answer entry. The body is a stamp followed by the items, so one message
  // carries both the new state and its stamp.
  kNotifyGameOptionInfo = 0x00000105,
  // Its answer is 0x80000108 and has its own struct, PkgInfoDetailIndexAckEx, while kPkgInfoEx
  // reuses the plain answer body.
  kPkgInfoDetailIndexEx = 0x00000108,
  kPkgInfoEx = 0x00000109,
  // Not a message by itself. Code that strips this bit to find the request works for the other
  // answers, but 0x80000008 would give 8, which is no request; that answer has to be matched to
  // kMenuAssocPkgIdInfo by name.
  kAckBit = 0x80000000,
};

using Messages = pkt::codec::MessageList<
    Packet<Login, kLogin>, Packet<LoginAck, kLogin | kAckBit>,
    Packet<UserInfo, kUserInfo>, Packet<UserInfoAck, kUserInfo | kAckBit>,
    Packet<MenuInfoIndex, kMenuInfoIndex>, Packet<MenuInfoIndexAck, kMenuInfoIndex | kAckBit>,
    Packet<MenuInfo, kMenuInfo>, Packet<MenuInfoAck, kMenuInfo | kAckBit>,
    Packet<MenuAssocPkgIdInfoIndex, kMenuAssocPkgIdInfoIndex>,
    Packet<MenuAssocPkgIdInfoIndexAck, kMenuAssocPkgIdInfoIndex | kAckBit>,
    Packet<MenuAssocPkgIdInfo, kMenuAssocPkgIdInfo>, Packet<MenuAssocPkgIdInfoAck, kMenuAssocPkgIdInfoAck>,
    Packet<PkgInfoIndex, kPkgInfoIndex>, Packet<PkgInfoIndexAck, kPkgInfoIndex | kAckBit>,
    Packet<PkgInfoDetailIndex, kPkgInfoDetailIndex>, Packet<PkgInfoDetailIndexAck, kPkgInfoDetailIndex | kAckBit>,
    Packet<PkgInfo, kPkgInfo>, Packet<PkgInfoAck, kPkgInfo | kAckBit>,
    Packet<LsssNodeInfo, kLsssNodeInfo>, Packet<LsssNodeInfoAck, kLsssNodeInfo | kAckBit>,
    Packet<UdpPacketTest, kUdpPacketTest>, Packet<UdpPacketTestAck, kUdpPacketTest | kAckBit>,
    Packet<ReportBaseInfo, kReportBaseInfo>, Packet<ReportBaseInfoAck, kReportBaseInfo | kAckBit>,
    Packet<ReportDownLoadInfo, kReportDownLoadInfo>, Packet<ReportDownLoadInfoAck, kReportDownLoadInfo | kAckBit>,
    Packet<ReportPkgDPInfo, kReportPkgDPInfo>, Packet<ReportPkgDPInfoAck, kReportPkgDPInfo | kAckBit>,
    Packet<ReportAlarmInfo, kReportAlarmInfo>, Packet<ReportAlarmInfoAck, kReportAlarmInfo | kAckBit>,
    Packet<KeepAlive, kKeepAlive>, Packet<KeepAliveAck, kKeepAlive | kAckBit>,
    Packet<ReportPkgClick, kReportPkgClick>, Packet<ReportPkgClickAck, kReportPkgClick | kAckBit>,
    Packet<MiniMenuIndex, kMiniMenuIndex>, Packet<MiniMenuIndexAck, kMiniMenuIndex | kAckBit>,
    Packet<MiniMenuInfo, kMiniMenuInfo>, Packet<MiniMenuInfoAck, kMiniMenuInfo | kAckBit>,
    Packet<PkgLocalDpIndex, kPkgLocalDpIndex>, Packet<PkgLocalDpIndexAck, kPkgLocalDpIndex | kAckBit>,
    Packet<QueryPkgLocalDpList, kQueryPkgLocalDpList>,
    Packet<QueryPkgLocalDpListAck, kQueryPkgLocalDpList | kAckBit>,
    Packet<ReportBarValidInfo, kReportBarValidInfo>, Packet<ReportBarValidInfoAck, kReportBarValidInfo | kAckBit>,
    Packet<QueryPkgListAll, kQueryPkgListAll>, Packet<QueryPkgListAllAck, kQueryPkgListAll | kAckBit>,
    Packet<QuerySpeedSetIndex, kQuerySpeedSetIndex>, Packet<QuerySpeedSetIndexAck, kQuerySpeedSetIndex | kAckBit>,
    Packet<QuerySpeedSet, kQuerySpeedSet>, Packet<QuerySpeedSetAck, kQuerySpeedSet | kAckBit>,
    Packet<SafeProcessInfoIndex, kSafeProcessInfoIndex>,
    Packet<SafeProcessInfoIndexAck, kSafeProcessInfoIndex | kAckBit>,
    Packet<SafeProcessInfo, kSafeProcessInfo>, Packet<SafeProcessInfoAck, kSafeProcessInfo | kAckBit>,
    Packet<ReportSafePorcessInfo, kReportSafePorcessInfo>,
    Packet<ReportSafePorcessInfoAck, kReportSafePorcessInfo | kAckBit>,
    Packet<P2pUploadParamInfoIndex, kP2pUploadParamInfoIndex>,
    Packet<P2pUploadParamInfoIndexAck, kP2pUploadParamInfoIndex | kAckBit>,
    Packet<QueryP2PUploadParamInfo, kQueryP2PUploadParamInfo>,
    Packet<QueryP2PUploadParamInfoAck, kQueryP2PUploadParamInfo | kAckBit>,
    Packet<P2pUploadDowningInfo, kP2pUploadDowningInfo>,
    Packet<P2pUploadDowningInfoAck, kP2pUploadDowningInfo | kAckBit>,
    Packet<P2pUploadSpeedInfo, kP2pUploadSpeedInfo>, Packet<P2pUploadSpeedInfoAck, kP2pUploadSpeedInfo | kAckBit>,
    Packet<ReportLocalGameOptionTime, kReportLocalGameOptionTime>,
    Packet<NotifyGameOptionInfo, kNotifyGameOptionInfo>,
    Packet<PkgInfoDetailIndexEx, kPkgInfoDetailIndexEx>,
    Packet<PkgInfoDetailIndexAckEx, kPkgInfoDetailIndexEx | kAckBit>,
    Packet<PkgInfo, kPkgInfoEx>, Packet<PkgInfoAck, kPkgInfoEx | kAckBit>>;

using PacketIo = pkt::codec::PacketIoBe<PacketHead, Messages>;

}  // namespace pkt::lsvsbsibs

// The client agent family: head, packets and codec. Over TCP every message
// below travels except the UDP log-in pair (0x00010001 / 0x80010001), which is
// the discovery exchange on the server's UDP port.
#pragma once

#include <cstdint>

#include "bcbs/bcbs_bodies.h"
#include "codec/packet.h"
#include "codec/packet_io.h"

namespace pkt::bcbs {

// Binds the client agent messages to their wire ids and builds the codec type that handles them.
// The enum gives each request an id, and the Packet alias ties a body type to an id under this
// family's own head type. Messages lists a request and an acknowledgement entry for each of those
// ids, and PacketIo is the big-endian codec instantiated over that head and list. The pairing is
// fixed at compile time, so a new message needs an id in the enum and its entries in Messages.
struct PacketHead : pkt::codec::HeadBe {};
// Fixes the head, so a list entry names only body and id. Id is a template argument and must be a
// constant expression, which an enumerator or an OR of two enumerators satisfies.
template <class Body, uint32_t Id>
using Packet = pkt::codec::Packet<PacketHead, Body, Id>;

// The fixed unsigned 32-bit type keeps kAckBit, which exceeds a signed 32-bit int, and the OR-ed
// ids unsigned. Being unscoped, the enumerators combine with | and convert to the Id parameter
// without a cast.
enum : uint32_t {
  kLogin = 0x00000001,
  kKeepAlive = 0x00000002,
  // From here to kPkgInfo the ids run in pairs, an Index request directly followed by its data
  // request; both have their own acknowledgement.
  kGongGeInfoIndex = 0x00000003,
  kGongGeInfo = 0x00000004,
  kMenuInfoIndex = 0x00000005,
  kMenuInfo = 0x00000006,
  kMenuAssocPkgIdInfoIndex = 0x00000007,
  kMenuAssocPkgIdInfo = 0x00000008,
  kPkgInfoIndex = 0x00000009,
  kPkgInfo = 0x0000000a,
  kReportPkgClickedInfo = 0x0000000b,
  kReportPkgOnlineTimeInfo = 0x0000000c,
  kQueryBarClientType = 0x0000000d,
  kQuerySpecialPkg = 0x0000000e,
  kQueryAutoRunTaskInfo = 0x0000000f,
  kQueryBarclientParamInfo = 0x00000010,
  kClientCommd = 0x00000011,
  kQueryDeskTopShortCutInfo = 0x00000012,
  kReportNetCardSpeed = 0x00000013,
  kQueryServerTime = 0x00000014,
  kPkgSecondPathInfo = 0x00000015,
  kReportNetCardCurSpeed = 0x00000016,
  kReportClientHardwareInfo = 0x00000017,
  // The acknowledgement body for this id is QueryProcessSafeItemInfoAck, which departs from the
  // request name plus Ack pattern of the other entries.
  kQueryProcessSafeInfo = 0x00000018,
  // Differs from kLogin only in bit 16, so ids must be compared in full: the low 16 bits of both
  // are 0x0001.
  kUdpLogin = 0x00010001,
  // Not a message id by itself. OR-ed onto a request id it gives the acknowledgement id, for
  // example 0x00000003 becomes 0x80000003. Request ids must leave this top bit clear, or request
  // and acknowledgement would share one id.
  kAckBit = 0x80000000,
};

using Messages = pkt::codec::MessageList<
    Packet<Login, kLogin>, Packet<LoginAck, kLogin | kAckBit>,
    Packet<KeepAlive, kKeepAlive>, Packet<KeepAliveAck, kKeepAlive | kAckBit>,
    Packet<GongGeInfoIndex, kGongGeInfoIndex>, Packet<GongGeInfoIndexAck, kGongGeInfoIndex | kAckBit>,
    Packet<GongGeInfo, kGongGeInfo>, Packet<GongGeInfoAck, kGongGeInfo | kAckBit>,
    Packet<MenuInfoIndex, kMenuInfoIndex>, Packet<MenuInfoIndexAck, kMenuInfoIndex | kAckBit>,
    Packet<MenuInfo, kMenuInfo>, Packet<MenuInfoAck, kMenuInfo | kAckBit>,
    Packet<MenuAssocPkgIdInfoIndex, kMenuAssocPkgIdInfoIndex>,
    Packet<MenuAssocPkgIdInfoIndexAck, kMenuAssocPkgIdInfoIndex | kAckBit>,
    Packet<MenuAssocPkgIdInfo, kMenuAssocPkgIdInfo>, Packet<MenuAssocPkgIdInfoAck, kMenuAssocPkgIdInfo | kAckBit>,
    Packet<PkgInfoIndex, kPkgInfoIndex>, Packet<PkgInfoIndexAck, kPkgInfoIndex | kAckBit>,
    Packet<PkgInfo, kPkgInfo>, Packet<PkgInfoAck, kPkgInfo | kAckBit>,
    Packet<ReportPkgClickedInfo, kReportPkgClickedInfo>,
    Packet<ReportPkgClickedInfoAck, kReportPkgClickedInfo | kAckBit>,
    Packet<ReportPkgOnlineTimeInfo, kReportPkgOnlineTimeInfo>,
    Packet<ReportPkgOnlineTimeInfoAck, kReportPkgOnlineTimeInfo | kAckBit>,
    Packet<QueryBarClientType, kQueryBarClientType>, Packet<QueryBarClientTypeAck, kQueryBarClientType | kAckBit>,
    Packet<QuerySpecialPkg, kQuerySpecialPkg>, Packet<QuerySpecialPkgAck, kQuerySpecialPkg | kAckBit>,
    Packet<QueryAutoRunTaskInfo, kQueryAutoRunTaskInfo>,
    Packet<QueryAutoRunTaskInfoAck, kQueryAutoRunTaskInfo | kAckBit>,
    Packet<QueryBarclientParamInfo, kQueryBarclientParamInfo>,
    Packet<QueryBarclientParamInfoAck, kQueryBarclientParamInfo | kAckBit>,
    Packet<ClientCommd, kClientCommd>, Packet<ClientCommdAck, kClientCommd | kAckBit>,
    Packet<QueryDeskTopShortCutInfo, kQueryDeskTopShortCutInfo>,
    Packet<QueryDeskTopShortCutInfoAck, kQueryDeskTopShortCutInfo | kAckBit>,
    Packet<ReportNetCardSpeed, kReportNetCardSpeed>, Packet<ReportNetCardSpeedAck, kReportNetCardSpeed | kAckBit>,
    Packet<QueryServerTime, kQueryServerTime>, Packet<QueryServerTimeAck, kQueryServerTime | kAckBit>,
    Packet<PkgSecondPathInfo, kPkgSecondPathInfo>, Packet<PkgSecondPathInfoAck, kPkgSecondPathInfo | kAckBit>,
    Packet<ReportNetCardCurSpeed, kReportNetCardCurSpeed>,
    Packet<ReportNetCardCurSpeedAck, kReportNetCardCurSpeed | kAckBit>,
    Packet<ReportClientHardwareInfo, kReportClientHardwareInfo>,
    Packet<ReportClientHardwareInfoAck, kReportClientHardwareInfo | kAckBit>,
    Packet<QueryProcessSafeInfo, kQueryProcessSafeInfo>,
    Packet<QueryProcessSafeItemInfoAck, kQueryProcessSafeInfo | kAckBit>,
    Packet<UdpLogin, kUdpLogin>, Packet<UdpLoginAck, kUdpLogin | kAckBit>>;

using PacketIo = pkt::codec::PacketIoBe<PacketHead, Messages>;

}  // namespace pkt::bcbs

// The server-to-server family: head, packets, codec and the CommonPacket
// envelope. Ids 0x0f, 0x1f, 0x8000000e, 0x8000000f, 0x80000012, 0x80000013,
// 0x8000001e and 0x8000001f do not exist; the answers marked "not sent" are
// encoded and decoded all the same.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bs2bs/bs2bs_bodies.h"
#include "codec/packet.h"
#include "codec/packet_io.h"

namespace pkt::bs2bs {

struct PacketHead : pkt::codec::HeadBe {};
template <class Body, uint32_t Id>
using Packet = pkt::codec::Packet<PacketHead, Body, Id>;

enum : uint32_t {
  kLogin = 0x00000001,
  kKeepAlive = 0x00000002,
  kMiniMenuInfo = 0x00000003,
  kMenuInfo = 0x00000004,
  kMenuAssocPkgIdInfo = 0x00000005,
  kPkgInfo = 0x00000006,
  kUserInfo = 0x00000007,
  kBarParamInfo = 0x00000008,
  kQueryClientInfo = 0x00000009,
  kQueryGroupList = 0x0000000a,
  kReportLocalServerInfo = 0x0000000b,
  kQueryPkgDownInfo = 0x0000000c,
  kQuerySpeedSet = 0x0000000d,
  kPkgInfoItem = 0x0000000e,
  kQueryPkgSyncParamInfo = 0x00000010,
  kPkgMoveInfo = 0x00000011,
  kPkgMoveOptionEnd = 0x00000012,
  kPkgMoveStop = 0x00000013,
  kUpdatePkgSyncOptionInfo = 0x00000014,
  kCommonPacket = 0x00000015,
  kNotifyLocalServerInfo = 0x00000016,
  kReportPkgSecondPathInfo = 0x00000017,
  kQueryAutoRunTaskInfo = 0x00000018,
  kQueryDeskTopShortCutInfo = 0x00000019,
  kReportDiskTypeInfo = 0x0000001a,
  kUpdateDiskTypeInfo = 0x0000001b,
  kQueryPkgDownAttributeInfo = 0x0000001c,
  kSwitchMainServerInfo = 0x0000001d,
  kNotifyPkgUpdateLogInfo = 0x0000001e,
  kResetCacheDataInfo = 0x00000020,
  kAckBit = 0x80000000,
};

using Messages = pkt::codec::MessageList<
    Packet<Login, kLogin>, Packet<LoginAck, kLogin | kAckBit>,
    Packet<KeepAlive, kKeepAlive>, Packet<KeepAliveAck, kKeepAlive | kAckBit>,
    Packet<MiniMenuInfo, kMiniMenuInfo>, Packet<MiniMenuInfoAck, kMiniMenuInfo | kAckBit>,
    Packet<MenuInfo, kMenuInfo>, Packet<MenuInfoAck, kMenuInfo | kAckBit>,
    Packet<MenuAssocPkgIdInfo, kMenuAssocPkgIdInfo>, Packet<MenuAssocPkgIdInfoAck, kMenuAssocPkgIdInfo | kAckBit>,
    Packet<PkgInfo, kPkgInfo>, Packet<PkgInfoAck, kPkgInfo | kAckBit>,
    Packet<UserInfo, kUserInfo>, Packet<UserInfoAck, kUserInfo | kAckBit>,
    Packet<BarParamInfo, kBarParamInfo>, Packet<BarParamInfoAck, kBarParamInfo | kAckBit>,
    Packet<QueryClientInfo, kQueryClientInfo>, Packet<QueryClientInforAck, kQueryClientInfo | kAckBit>,
    Packet<QueryGroupList, kQueryGroupList>, Packet<QueryGroupListAck, kQueryGroupList | kAckBit>,
    Packet<ReportLocalServerInfo, kReportLocalServerInfo>,
    Packet<ReportLocalServerInfoAck, kReportLocalServerInfo | kAckBit>,
    Packet<QueryPkgDownInfo, kQueryPkgDownInfo>, Packet<QueryPkgDownInfoAck, kQueryPkgDownInfo | kAckBit>,
    Packet<QuerySpeedSet, kQuerySpeedSet>, Packet<QuerySpeedSetAck, kQuerySpeedSet | kAckBit>,
    Packet<PkgInfoItem, kPkgInfoItem>,
    Packet<QueryPkgSyncParamInfo, kQueryPkgSyncParamInfo>,
    Packet<QueryPkgSyncParamInfoAck, kQueryPkgSyncParamInfo | kAckBit>,
    Packet<PkgMoveInfo, kPkgMoveInfo>, Packet<PkgMoveInfoAck, kPkgMoveInfo | kAckBit>,
    Packet<PkgMoveOptionEnd, kPkgMoveOptionEnd>,
    Packet<PkgMoveStop, kPkgMoveStop>,
    Packet<UpdatePkgSyncOptionInfo, kUpdatePkgSyncOptionInfo>,
    Packet<UpdatePkgSyncOptionInfoAck, kUpdatePkgSyncOptionInfo | kAckBit>,
    Packet<CommonPacket, kCommonPacket>, Packet<CommonPacketAck, kCommonPacket | kAckBit>,
    Packet<NotifyLocalServerInfo, kNotifyLocalServerInfo>,
    Packet<NotifyLocalServerInfoAck, kNotifyLocalServerInfo | kAckBit>,
    Packet<ReportPkgSecondPathInfo, kReportPkgSecondPathInfo>,
    Packet<ReportPkgSecondPathInfoAck, kReportPkgSecondPathInfo | kAckBit>,
    Packet<QueryAutoRunTaskInfo, kQueryAutoRunTaskInfo>,
    Packet<QueryAutoRunTaskInfoAck, kQueryAutoRunTaskInfo | kAckBit>,
    Packet<QueryDeskTopShortCutInfo, kQueryDeskTopShortCutInfo>,
    Packet<QueryDeskTopShortCutInfoAck, kQueryDeskTopShortCutInfo | kAckBit>,
    Packet<ReportDiskTypeInfo, kReportDiskTypeInfo>, Packet<ReportDiskTypeInfoAck, kReportDiskTypeInfo | kAckBit>,
    Packet<UpdateDiskTypeInfo, kUpdateDiskTypeInfo>, Packet<UpdateDiskTypeInfoAck, kUpdateDiskTypeInfo | kAckBit>,
    Packet<QueryPkgDownAttributeInfo, kQueryPkgDownAttributeInfo>,
    Packet<QueryPkgDownAttributeInfoAck, kQueryPkgDownAttributeInfo | kAckBit>,
    Packet<SwitchMainServerInfo, kSwitchMainServerInfo>,
    Packet<SwitchMainServerInfoAck, kSwitchMainServerInfo | kAckBit>,
    Packet<NotifyPkgUpdateLogInfo, kNotifyPkgUpdateLogInfo>,
    Packet<ResetCacheDataInfo, kResetCacheDataInfo>, Packet<ResetCacheDataInfoAck, kResetCacheDataInfo | kAckBit>>;

using PacketIo = pkt::codec::PacketIoBe<PacketHead, Messages>;

// Puts a whole encoded inner packet into a CommonPacket envelope. False, with
// the envelope untouched, when the inner packet does not encode (an id the
// family does not list); the caller logs the inner id. `inner` must be a
// Packet of this family (the codec finds its body by the command id). Any thread.
inline bool wrap_common_packet(const PacketHead& inner, Packet<CommonPacket, kCommonPacket>& envelope) {
  std::vector<char> bytes;
  if (!PacketIo::write(inner, bytes)) return false;
  envelope.inner.assign(bytes.begin(), bytes.end());
  return true;
}

// Decodes the packet an envelope carries, by the same rules as any packet of
// the family (exact total length, known id). False leaves `out` as it was. Any thread.
inline bool unwrap_common_packet(const CommonPacket& envelope, std::shared_ptr<PacketHead>& out) {
  if (envelope.inner.size() > UINT32_MAX) return false;
  return PacketIo::read(envelope.inner.data(), static_cast<uint32_t>(envelope.inner.size()), out);
}

}  // namespace pkt::bs2bs

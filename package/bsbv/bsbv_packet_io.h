// The console family (administration console <-> bar server): head, command
// ids, packets and codec. Both programs link the one codec of pkt_bsbv.
//
// Head words: word0, word3 and word5 are written 0 and not read; word4 is 0
// except in the answers that carry a diskless result (see the ids marked
// "word4" below). The decoder never compares the total length with the data:
// a packet decodes when its body fields fit, and bytes after them are ignored.
#pragma once

#include <cstdint>

#include "bsbv/bsbv_client_bodies.h"
#include "bsbv/bsbv_diskless_bodies.h"
#include "bsbv/bsbv_package_bodies.h"
#include "bsbv/bsbv_policy_bodies.h"
#include "bsbv/bsbv_session_bodies.h"
#include "bsbv/bsbv_shapes.h"
#include "codec/field_codec_le.h"
#include "codec/packet.h"
#include "codec/packet_io.h"

namespace pkt::bsbv {

// A type of its own, although it adds nothing to HeadLe. Templates instantiated with it stay
// distinct from those of another family built on the same head.
struct PacketHead : pkt::codec::HeadLe {};
// The id is part of the type, so one body can serve several messages. BarParamInfoAck appears
// under 0x00000010, 0x80000005 and 0x80000010, which makes three different Packet types.
template <class Body, uint32_t Id>
using Packet = pkt::codec::Packet<PacketHead, Body, Id>;

// Request ids; an answer carries its request's id | kAckBit.
enum : uint32_t {
  // These values go on the wire, so both programs must agree on them and existing ones must not be
  // renumbered. They are written out in full, with gaps such as 0x06 and 0x08, so adding or
  // removing a name shifts no other. A new id also needs a Packet entry in Messages that ties it
  // to its body, and a second entry with kAckBit if it is answered.
  kLoginBs = 0x00000001,
  kLoginIdc = 0x00000002,
  kKeepAlive = 0x00000003,
  kUserInfo = 0x00000004,
  // The request is empty; the parameters come back under 0x80000005 in the same body that
  // kSetBarParamInfo sends.
  kBarParamInfo = 0x00000005,
  // Much cheaper than kPkgInfo: an empty request and a single u32 in return, against the complete
  // list of package records.
  kPkgInfoIndex = 0x00000007,
  kPkgInfo = 0x00000009,
  kUpdatePkgDownLoadOptionInfo = 0x0000000a,
  kQueryPkgDownLoadParamInfo = 0x0000000c,
  kUpdateLocalPkgInfo = 0x0000000e,
  // Its answer, 0x8000000f, is listed right beside it in the request part of Messages and not
  // among the answers. Look there before concluding that the entry is absent.
  kIdcStatusInfo = 0x0000000f,
  kSetBarParamInfo = 0x00000010,  // body BarParamInfoAck
  kQueryGroupList = 0x00000011,
  kSetGroupList = 0x00000012,
  kBarServerDiskInfo = 0x00000013,
  // Carries one bare record without a list around it. The answer 0x80000014 is NotifyPkgInfoAck,
  // whose name does not follow the id.
  kPkgInfoItem = 0x00000014,
  kNotifyP2pNatTest = 0x00000015,
  kQueryAutoRunTaskInfo = 0x00000016,
  // Answered with a u32, whereas kDeleteAutoRunTask gets an empty body. For a delete, the arrival
  // of the answer is all the body can tell.
  kUpdateAutoRunTaskInfo = 0x00000017,
  kDeleteAutoRunTask = 0x00000018,
  kQuerySpeedParamIndex = 0x00000019,
  kQuerySpeedParamInfo = 0x0000001a,
  kQueryBarclientParamInfo = 0x0000001b,
  kModifyBarclientParamInfo = 0x0000001c,
  // Messages has no entry for 0x8000001d, so a sender must not block waiting for an answer to this
  // request.
  kRefreshPkgInfo = 0x0000001d,
  kMenuInfo = 0x0000001e,
  // Supplies the links between the menus of kMenuInfo and the packages of kPkgInfo. The three
  // lists arrive separately, so an id in a link may not be found in lists fetched at another
  // moment.
  kMenuAssocPkgIdInfo = 0x0000001f,
  kQueryDeskTopShortCutInfo = 0x00000020,
  // Follows the auto-run task ids: the update is answered with a u32, the delete with an empty
  // body.
  kUpdateDeskTopShortCutInfo = 0x00000021,
  kDeleteDeskTopShortCut = 0x00000022,
  kQuerySessionInfo = 0x00000023,
  // Has its own request and answer bodies, and the answer comes under 0x80000024. Unlike
  // kUpdatePkgPathEx, it does not fall back on the answer id of the message without Ex.
  kLoginBsEx = 0x00000024,
  // Like kLoginBsEx, answered under its own id with kAckBit, here 0x80000025.
  kNotifyP2pNatTestEx = 0x00000025,
  kQuerySsnPortInfo = 0x00000026,
  kQueryClientInfor = 0x00010001,  // head only; answered by the client list
  // No answer is listed for this notice, nor for kWakeClientOnlan below; 0x80010002 and 0x80010004
  // do not occur in Messages.
  kNotifyClientInfo = 0x00010002,
  kClientCommd = 0x00010003,
  kWakeClientOnlan = 0x00010004,
  // Sends ClientInforList, the body that also answers kQueryClientInfor, so a change to that list
  // affects both messages. The answer to an add is empty.
  kAddClientInfor = 0x00010005,
  kDeleteClientInfors = 0x00010006,
  kModifyClientInfor = 0x00010007,
  // The answer has an AckErrorCode body and also a diskless result in word4 of the head, so a
  // caller has to look at both. The same holds for kCancelClientAdminInfor.
  kSetClientAdminInfor = 0x00010008,
  kCancelClientAdminInfor = 0x00010009,
  kUpdateGroupInfo = 0x0001000a,
  kQueryDiskInfors = 0x0001000b,  // head only
  kImageBaseInfor = 0x0001000c,
  kDeleteDiskInfor = 0x0001000d,
  // The answer has the same AckErrorCode body as that of kDeleteDiskInfor, but word4 carries no
  // result here and stays 0. The snapshot pair differs in the same way: the delete answer uses
  // word4, the modify answer does not. Reading 0 in word4 as success would therefore be wrong for
  // the two modify requests.
  kModifyDiskInfor = 0x0001000e,
  kDeleteSnapshotInfor = 0x0001000f,
  kModifySnapshotInfor = 0x00010010,
  kQueryDisklessServerInfo = 0x00010011,  // head only
  kDiskInfo = 0x00010012,
  // The same body type travels in both directions; only kAckBit in the id tells the answer from
  // the request.
  kDisklessServerInfoItem = 0x00010016,
  // Despite its name this is not an answer id: kAckBit is not set, the packet stands among the
  // requests and notices, and no reply to it is listed.
  kNotifyDlsDownProcessAck = 0x00010017,
  kUpdatePkgSyncOptionInfo = 0x00010018,
  kSyncPkgInfo = 0x00010019,
  // Answered with an empty body under 0x8001001a, although the notice itself carries a complete
  // package record.
  kNotifySyncPkgState = 0x0001001a,
  kNotifyNetworkCardChange = 0x0001001b,
  // The answer, under 0x8001001c, is the body called NotifyClientPnpInfo; there is no separate
  // notice id for it.
  kQueryClientPnpInfo = 0x0001001c,  // head only
  kUpdatePkgPath = 0x0001001d,
  kReloadNetCardDriver = 0x0001001e,  // head only
  kModifyDisklessServerState = 0x0001001f,
  kMemoryInfor = 0x00010021,
  // From here to kDeleteConfigNode the six requests are answered with an AckErrorCode body and no
  // result in word4. The mount requests that follow do use word4, so the two groups need different
  // result checks.
  kCreateConfigInfor = 0x00010022,
  kCopyConfigNodeInfor = 0x00010023,
  kModifyConfigNode = 0x00010024,
  kMergeSnapshotInfor = 0x00010025,
  kMergeConfigNodeInfor = 0x00010026,
  kDeleteConfigNode = 0x00010027,
  kCancelMountDiskInfor = 0x00010028,
  // Has an answer body of its own, MountDiskInforAck, while kCancelMountDiskInfor returns a plain
  // AckErrorCode. Both answers also fill word4.
  kMountDiskInfor = 0x00010029,
  // The ids are hexadecimal, so 0x2a to 0x2f lie unused between the previous entry and this one.
  // This query and the next two send identical bodies and differ only in the id, which selects the
  // answer: HardwareMonitorInfor, NetCardInfor or CacheInfor, each with a result in word4.
  kQueryHardwareMonitorInfor = 0x00010030,  // body DisklessServerIp
  kQueryNetCardInfor = 0x00010031,          // body DisklessServerIp
  kQueryCacheInfor = 0x00010032,            // body DisklessServerIp
  // The answer is empty and word4 is not used, so it confirms that the request was handled but
  // carries no error code.
  kModifyCurrentSnapshotIDInfor = 0x00010033,
  kUpdatePkgPathEx = 0x00010034,  // answered by kUpdatePkgPath | kAckBit
  // Starts a run. Progress comes back under 0x80010035, one package at a time, so one request can
  // lead to many answers and the first does not mean the run is over; the end is reported by
  // kPkgMoveOptionEnd.
  kPkgMoveInfo = 0x00010035,
  // No answer to this id or to kPkgMoveOptionEnd is listed. After a cancel, do not wait for
  // 0x80010036.
  kPkgMoveCancel = 0x00010036,
  kPkgMoveOptionEnd = 0x00010037,
  kModifyServerApplicationState = 0x00010038,
  kQueryDiskTypeInfo = 0x0001003b,
  kUpdateDiskTypeInfo = 0x0001003c,
  // The answer holds the same list that kUpdatePkgDownAttributeInfo sends, while the update itself
  // is answered with one u32.
  kQueryPkgDownAttributeInfo = 0x0001003d,
  kUpdatePkgDownAttributeInfo = 0x0001003e,
  kSwitchMainServerInfo = 0x0001003f,
  // One-way: 0x80010040 is not in Messages, so the sender learns nothing about whether the line
  // arrived.
  kNotifyPkgUpdateLogInfo = 0x00010040,
  // The answer body is QueryProcessSafeItemInfoAck, with an extra Item in its name, so a search
  // for the id's name plus Ack does not find it.
  kQueryProcessSafeInfo = 0x00010041,
  kUpdateProcessSafeInfo = 0x00010042,
  kCommonPacket = 0x00011000,
  kQueryLocalServerInfo = 0x00011001,
  // The answer also carries a result in word4.
  kClientCurrentInfor = 0x00011002,  // head only; the answer is the disk servers' client figures
  kReportNetCardCurSpeed = 0x00011003,
  kQueryClientHardwareInfo = 0x00011004,
  // This notice does have an answer, as do kNotifyP2pNatTest, kNotifySyncPkgState and
  // kNotifyNetworkCardChange, whereas kNotifyClientInfo and kNotifyPkgUpdateLogInfo have none. The
  // prefix does not show whether a reply comes; check Messages.
  kNotifyClientHardwareChange = 0x00011005,
  kConfirmClientHardwareChange = 0x00011006,
  kResetCacheDataInfo = 0x00011007,
  // The one id with 2 in its upper half. It is answered with an empty body under 0x80020000.
  kDiskAllInfor = 0x00020000,
  // A flag and not a message. The request ids stay below it, so id & kAckBit tells an answer from
  // a request, and clearing the bit gives the id it was built from: 0x8001001d becomes 0x0001001d,
  // kUpdatePkgPath. That one may also answer kUpdatePkgPathEx, so the result is not always the
  // request that was sent. The enum's fixed uint32_t type keeps the combined values unsigned.
  kAckBit = 0x80000000,
};

// Every id of the family with its body. Answer ids that do not follow the
// id | kAckBit rule by name: BarParamInfoAck answers both 0x05 and 0x10,
// SpeedParamInfoAck answers QuerySpeedParamInfo, UpdatePkgPathAck answers both
// UpdatePkgPath and UpdatePkgPathEx.
using Messages = pkt::codec::MessageList<
    // requests and notices
    Packet<LoginBs, kLoginBs>, Packet<LoginIdc, kLoginIdc>, Packet<NoBody, kIdcStatusInfo>,
    Packet<IdcStatusInfoAck, kIdcStatusInfo | kAckBit>, Packet<KeepAlive, kKeepAlive>, Packet<UserInfo, kUserInfo>,
    Packet<BarParamInfo, kBarParamInfo>, Packet<PkgInfoIndex, kPkgInfoIndex>, Packet<PkgInfo, kPkgInfo>,
    Packet<UpdatePkgDownLoadOptionInfo, kUpdatePkgDownLoadOptionInfo>,
    Packet<QueryPkgDownLoadParamInfo, kQueryPkgDownLoadParamInfo>, Packet<UpdateLocalPkgInfo, kUpdateLocalPkgInfo>,
    Packet<BarParamInfoAck, kSetBarParamInfo>, Packet<QueryGroupList, kQueryGroupList>,
    Packet<SetGroupList, kSetGroupList>, Packet<BarServerDiskInfo, kBarServerDiskInfo>,
    Packet<PkgInfoItem, kPkgInfoItem>, Packet<NotifyP2pNatTest, kNotifyP2pNatTest>,
    Packet<QueryAutoRunTaskInfo, kQueryAutoRunTaskInfo>, Packet<UpdateAutoRunTaskInfo, kUpdateAutoRunTaskInfo>,
    Packet<DeleteAutoRunTask, kDeleteAutoRunTask>, Packet<QuerySpeedParamIndex, kQuerySpeedParamIndex>,
    Packet<QuerySpeedParamInfo, kQuerySpeedParamInfo>, Packet<QueryBarclientParamInfo, kQueryBarclientParamInfo>,
    Packet<ModifyBarclientParamInfo, kModifyBarclientParamInfo>, Packet<RefreshPkgInfo, kRefreshPkgInfo>,
    Packet<MenuInfo, kMenuInfo>, Packet<MenuAssocPkgIdInfo, kMenuAssocPkgIdInfo>,
    Packet<QueryDeskTopShortCutInfo, kQueryDeskTopShortCutInfo>,
    Packet<UpdateDeskTopShortCutInfo, kUpdateDeskTopShortCutInfo>,
    Packet<DeleteDeskTopShortCut, kDeleteDeskTopShortCut>, Packet<QuerySessionInfo, kQuerySessionInfo>,
    Packet<LoginBsEx, kLoginBsEx>, Packet<NotifyP2pNatTestEx, kNotifyP2pNatTestEx>,
    Packet<QuerySsnPortInfo, kQuerySsnPortInfo>, Packet<NoBody, kQueryClientInfor>,
    Packet<NotifyClientInfo, kNotifyClientInfo>, Packet<ClientCommd, kClientCommd>,
    Packet<WakeClientOnlan, kWakeClientOnlan>, Packet<ClientInforList, kAddClientInfor>,
    Packet<DeleteClientInfors, kDeleteClientInfors>, Packet<ModifyClientInfor, kModifyClientInfor>,
    Packet<SetClientAdminInfor, kSetClientAdminInfor>, Packet<CancelClientAdminInfor, kCancelClientAdminInfor>,
    Packet<UpdateGroupInfo, kUpdateGroupInfo>, Packet<NoBody, kQueryDiskInfors>,
    Packet<ImageBaseInfor, kImageBaseInfor>, Packet<DeleteDiskInfor, kDeleteDiskInfor>,
    Packet<ModifyDiskInfor, kModifyDiskInfor>, Packet<DeleteSnapshotInfor, kDeleteSnapshotInfor>,
    Packet<ModifySnapshotInfor, kModifySnapshotInfor>, Packet<NoBody, kQueryDisklessServerInfo>,
    Packet<DiskInfo, kDiskInfo>, Packet<DisklessServerInfoItem, kDisklessServerInfoItem>,
    Packet<NotifyDlsDownProcessAck, kNotifyDlsDownProcessAck>,
    Packet<UpdatePkgSyncOptionInfo, kUpdatePkgSyncOptionInfo>, Packet<SyncPkgInfo, kSyncPkgInfo>,
    Packet<NotifySyncPkgState, kNotifySyncPkgState>, Packet<NotifyNetworkCardChange, kNotifyNetworkCardChange>,
    Packet<NoBody, kQueryClientPnpInfo>, Packet<UpdatePkgPath, kUpdatePkgPath>, Packet<NoBody, kReloadNetCardDriver>,
    Packet<ModifyDisklessServerState, kModifyDisklessServerState>, Packet<MemoryInfor, kMemoryInfor>,
    Packet<CreateConfigInfor, kCreateConfigInfor>, Packet<CopyConfigNodeInfor, kCopyConfigNodeInfor>,
    Packet<ModifyConfigNode, kModifyConfigNode>, Packet<MergeSnapshotInfor, kMergeSnapshotInfor>,
    Packet<MergeConfigNodeInfor, kMergeConfigNodeInfor>, Packet<DeleteConfigNode, kDeleteConfigNode>,
    Packet<CancelMountDiskInfor, kCancelMountDiskInfor>, Packet<MountDiskInfor, kMountDiskInfor>,
    Packet<DisklessServerIp, kQueryHardwareMonitorInfor>, Packet<DisklessServerIp, kQueryNetCardInfor>,
    Packet<DisklessServerIp, kQueryCacheInfor>,
    Packet<ModifyCurrentSnapshotIDInfor, kModifyCurrentSnapshotIDInfor>, Packet<UpdatePkgPathEx, kUpdatePkgPathEx>,
    Packet<PkgMoveInfo, kPkgMoveInfo>, Packet<PkgMoveCancel, kPkgMoveCancel>,
    Packet<PkgMoveOptionEnd, kPkgMoveOptionEnd>,
    Packet<ModifyServerApplicationState, kModifyServerApplicationState>,
    Packet<QueryDiskTypeInfo, kQueryDiskTypeInfo>, Packet<UpdateDiskTypeInfo, kUpdateDiskTypeInfo>,
    Packet<QueryPkgDownAttributeInfo, kQueryPkgDownAttributeInfo>,
    Packet<UpdatePkgDownAttributeInfo, kUpdatePkgDownAttributeInfo>,
    Packet<SwitchMainServerInfo, kSwitchMainServerInfo>, Packet<NotifyPkgUpdateLogInfo, kNotifyPkgUpdateLogInfo>,
    Packet<QueryProcessSafeInfo, kQueryProcessSafeInfo>, Packet<UpdateProcessSafeInfo, kUpdateProcessSafeInfo>,
    Packet<CommonPacket, kCommonPacket>, Packet<QueryLocalServerInfo, kQueryLocalServerInfo>,
    Packet<NoBody, kClientCurrentInfor>, Packet<ReportNetCardCurSpeed, kReportNetCardCurSpeed>,
    Packet<QueryClientHardwareInfo, kQueryClientHardwareInfo>,
    Packet<NotifyClientHardwareChange, kNotifyClientHardwareChange>,
    Packet<ConfirmClientHardwareChange, kConfirmClientHardwareChange>,
    Packet<ResetCacheDataInfo, kResetCacheDataInfo>, Packet<DiskAllInfor, kDiskAllInfor>,
    // answers
    Packet<LoginBsAck, kLoginBs | kAckBit>, Packet<LoginIdcAck, kLoginIdc | kAckBit>, Packet<KeepAliveAck, kKeepAlive | kAckBit>,
    Packet<UserInfoAck, kUserInfo | kAckBit>, Packet<BarParamInfoAck, kBarParamInfo | kAckBit>,
    Packet<PkgInfoIndexAck, kPkgInfoIndex | kAckBit>, Packet<PkgInfoAck, kPkgInfo | kAckBit>,
    Packet<UpdatePkgDownLoadOptionInfoAck, kUpdatePkgDownLoadOptionInfo | kAckBit>,
    Packet<QueryPkgDownLoadParamInfoAck, kQueryPkgDownLoadParamInfo | kAckBit>,
    Packet<UpdateLocalPkgInfoAck, kUpdateLocalPkgInfo | kAckBit>,
    Packet<BarParamInfoAck, kSetBarParamInfo | kAckBit>, Packet<QueryGroupListAck, kQueryGroupList | kAckBit>,
    Packet<SetGroupListAck, kSetGroupList | kAckBit>, Packet<BarServerDiskInfoAck, kBarServerDiskInfo | kAckBit>,
    Packet<NotifyPkgInfoAck, kPkgInfoItem | kAckBit>, Packet<NotifyP2pNatTestAck, kNotifyP2pNatTest | kAckBit>,
    Packet<QueryAutoRunTaskInfoAck, kQueryAutoRunTaskInfo | kAckBit>,
    Packet<UpdateAutoRunTaskInfoAck, kUpdateAutoRunTaskInfo | kAckBit>,
    Packet<NoBody, kDeleteAutoRunTask | kAckBit>, Packet<QuerySpeedParamIndexAck, kQuerySpeedParamIndex | kAckBit>,
    Packet<SpeedParamInfoAck, kQuerySpeedParamInfo | kAckBit>,
    Packet<QueryBarclientParamInfoAck, kQueryBarclientParamInfo | kAckBit>,
    Packet<ModifyBarclientParamInfoAck, kModifyBarclientParamInfo | kAckBit>,
    Packet<MenuInfoAck, kMenuInfo | kAckBit>, Packet<MenuAssocPkgIdInfoAck, kMenuAssocPkgIdInfo | kAckBit>,
    Packet<QueryDeskTopShortCutInfoAck, kQueryDeskTopShortCutInfo | kAckBit>,
    Packet<UpdateDeskTopShortCutInfoAck, kUpdateDeskTopShortCutInfo | kAckBit>,
    Packet<NoBody, kDeleteDeskTopShortCut | kAckBit>, Packet<QuerySessionInfoAck, kQuerySessionInfo | kAckBit>,
    Packet<LoginBsExAck, kLoginBsEx | kAckBit>, Packet<NotifyP2pNatTestExAck, kNotifyP2pNatTestEx | kAckBit>,
    Packet<QuerySsnPortInfoAck, kQuerySsnPortInfo | kAckBit>, Packet<ClientInforList, kQueryClientInfor | kAckBit>,
    Packet<ClientCommdAck, kClientCommd | kAckBit>, Packet<NoBody, kAddClientInfor | kAckBit>,
    Packet<NoBody, kDeleteClientInfors | kAckBit>, Packet<NoBody, kModifyClientInfor | kAckBit>,
    Packet<AckErrorCode, kSetClientAdminInfor | kAckBit>,     // word4
    Packet<AckErrorCode, kCancelClientAdminInfor | kAckBit>,  // word4
    Packet<NoBody, kUpdateGroupInfo | kAckBit>, Packet<DiskInfors, kQueryDiskInfors | kAckBit>,
    Packet<ImageBaseInforAck, kImageBaseInfor | kAckBit>,  // word4
    Packet<AckErrorCode, kDeleteDiskInfor | kAckBit>,      // word4
    Packet<AckErrorCode, kModifyDiskInfor | kAckBit>,
    Packet<AckErrorCode, kDeleteSnapshotInfor | kAckBit>,  // word4
    Packet<AckErrorCode, kModifySnapshotInfor | kAckBit>,
    Packet<DisklessServerInfo, kQueryDisklessServerInfo | kAckBit>,
    Packet<DiskInfoAck, kDiskInfo | kAckBit>,  // word4
    Packet<DisklessServerInfoItem, kDisklessServerInfoItem | kAckBit>,
    Packet<UpdatePkgSyncOptionInfoAck, kUpdatePkgSyncOptionInfo | kAckBit>,
    Packet<SyncPkgInfoAck, kSyncPkgInfo | kAckBit>, Packet<NotifySyncPkgStateAck, kNotifySyncPkgState | kAckBit>,
    Packet<NoBody, kNotifyNetworkCardChange | kAckBit>, Packet<NotifyClientPnpInfo, kQueryClientPnpInfo | kAckBit>,
    Packet<UpdatePkgPathAck, kUpdatePkgPath | kAckBit>, Packet<NoBody, kReloadNetCardDriver | kAckBit>,
    Packet<NoBody, kModifyDisklessServerState | kAckBit>, Packet<MemoryInforAck, kMemoryInfor | kAckBit>,
    Packet<AckErrorCode, kCreateConfigInfor | kAckBit>, Packet<AckErrorCode, kCopyConfigNodeInfor | kAckBit>,
    Packet<AckErrorCode, kModifyConfigNode | kAckBit>, Packet<AckErrorCode, kMergeSnapshotInfor | kAckBit>,
    Packet<AckErrorCode, kMergeConfigNodeInfor | kAckBit>, Packet<AckErrorCode, kDeleteConfigNode | kAckBit>,
    Packet<AckErrorCode, kCancelMountDiskInfor | kAckBit>,         // word4
    Packet<MountDiskInforAck, kMountDiskInfor | kAckBit>,          // word4
    Packet<HardwareMonitorInfor, kQueryHardwareMonitorInfor | kAckBit>,  // word4
    Packet<NetCardInfor, kQueryNetCardInfor | kAckBit>,                  // word4
    Packet<CacheInfor, kQueryCacheInfor | kAckBit>,                      // word4
    Packet<NoBody, kModifyCurrentSnapshotIDInfor | kAckBit>,
    Packet<UpdatePkgPathAckEx, kUpdatePkgPathEx | kAckBit>, Packet<PkgMoveInfoAck, kPkgMoveInfo | kAckBit>,
    Packet<NoBody, kModifyServerApplicationState | kAckBit>,
    Packet<QueryDiskTypeInfoAck, kQueryDiskTypeInfo | kAckBit>,
    Packet<UpdateDiskTypeInfoAck, kUpdateDiskTypeInfo | kAckBit>,
    Packet<QueryPkgDownAttributeInfoAck, kQueryPkgDownAttributeInfo | kAckBit>,
    Packet<UpdatePkgDownAttributeInfoAck, kUpdatePkgDownAttributeInfo | kAckBit>,
    Packet<SwitchMainServerInfoAck, kSwitchMainServerInfo | kAckBit>,
    Packet<QueryProcessSafeItemInfoAck, kQueryProcessSafeInfo | kAckBit>,
    Packet<UpdateProcessSafeInfoAck, kUpdateProcessSafeInfo | kAckBit>,
    Packet<CommonPacketAck, kCommonPacket | kAckBit>,
    Packet<QueryLocalServerInfoAck, kQueryLocalServerInfo | kAckBit>,
    Packet<ClientCurrentInfor, kClientCurrentInfor | kAckBit>,  // word4
    Packet<ReportNetCardCurSpeedAck, kReportNetCardCurSpeed | kAckBit>,
    Packet<QueryClientHardwareInfoAck, kQueryClientHardwareInfo | kAckBit>,
    Packet<NotifyClientHardwareChangeAck, kNotifyClientHardwareChange | kAckBit>,
    Packet<ConfirmClientHardwareChangeAck, kConfirmClientHardwareChange | kAckBit>,
    Packet<ResetCacheDataInfoAck, kResetCacheDataInfo | kAckBit>, Packet<NoBody, kDiskAllInfor | kAckBit>>;

using PacketIo = pkt::codec::PacketIoLe<PacketHead, Messages>;

}  // namespace pkt::bsbv

// The switch is compiled once, in bsbv_packet_io.cpp.
extern template class pkt::codec::PacketIo<pkt::bsbv::PacketHead, pkt::bsbv::Messages, pkt::codec::ByteOrder::little>;

// The disk-server control family: head, command ids, packets and codec.
//
// Head words: word0 and word3 are 0 in the control server's packets; word4 of
// a disk server's answer is its result code (0 success); word5 of a request
// that awaits an answer carries the number of the waiting request, which the
// disk server returns unchanged in word5 of its answer (in 0x00030003 a type
// that comes back in the DiskInfors answer).
//
// Ids run 0x00030000..0x00030019 (without 0x00030004, 0x00030005, 0x00030015),
// 0x00030020..0x00030029, 0x00030030..0x00030032 and 0x00040000, each with its
// answer id | kAckBit.
#pragma once

#include <cstdint>

#include "codec/field_codec_le.h"
#include "codec/packet.h"
#include "codec/packet_io.h"
#include "ctr2dls/ctr2dls_bodies.h"

namespace pkt::ctr2dls {

// Ties together the message set of one packet family: a head type, a numeric id for each command,
// and a compile-time list that pairs every id with the body of its request and of its answer. The
// list and the head are handed to the shared codec template, so one codec type covers both
// directions. The request and its answer differ in the top bit of the id and often in the body,
// which may be absent on either side. A new command needs its constant and also two list entries,
// since the constant alone does not add it to the list.
struct PacketHead : pkt::codec::HeadLe {};
// Fixes this family's head, so a list entry names just body and id. The id is part of the type:
// entries that share NoBody, or DisklessServerVersionInfor under three ids, are still distinct
// types.
template <class Body, uint32_t Id>
using Packet = pkt::codec::Packet<PacketHead, Body, Id>;

// Unscoped on purpose of use: id | kAckBit must be a plain uint32_t constant to serve as a
// template argument, which an enum class would not give without casts. The numbers have meaning
// only within this family; 0x00030001 in pkt::ctr2upd is a log-in with another body.
enum : uint32_t {
  kDisklessServerDiscover = 0x00030000,
  kImageBaseInfor = 0x00030001,
  // The answer has no body, so the outcome can be read only from the head.
  kDisklessServerLogin = 0x00030002,
  // The request has no body either; what it asks for travels in word5 of the head, so that word
  // cannot hold a waiting request's number here.
  kGetImageInfor = 0x00030003,
  kSetAdminInfor = 0x00030006,
  kCancelAdminInfor = 0x00030007,
  kSyncClientAdmin = 0x00030008,
  // The body is in the request and the answer is empty, so a caller gets no sync data from the
  // answer itself.
  kQueryDsDiskSyncInfors = 0x00030009,
  kReportDsDiskSyncState = 0x0003000a,
  kCommitNewDisk = 0x0003000b,  // body DisklessServerVersionInfor
  kDeleteImageInfor = 0x0003000c,
  kModifyDiskInfor = 0x0003000d,
  kDeleteSnapshotInfor = 0x0003000e,
  kModifySnapshotInfor = 0x0003000f,
  kQueryHardDiskInfors = 0x00030010,
  kUnOnlineInfor = 0x00030011,
  kOnlineClientInfor = 0x00030012,
  kSetDisklessServerInfor = 0x00030013,
  kNotifyNetworkCardChangeInfor = 0x00030014,
  kCommand16 = 0x00030016,  // head only, neither sent nor handled
  kServerState = 0x00030017,
  kModifyServerState = 0x00030018,
  // Carries its data in the request and gets an empty answer; kQueryCacheInfor is the reverse, an
  // empty request answered with a body.
  kCacheInfor = 0x00030019,
  // The ids step from 0x00030019 to 0x00030020, although 0x0003000a to 0x0003000f are used
  // earlier; counting on in hexadecimal does not give the next id.
  kCreateConfigInfor = 0x00030020,
  kMergeConfigNodeInfor = 0x00030021,
  // Answered with a DisklessServerVersionInfor, as kCreateConfigInfor is, while the merge, modify
  // and delete commands for config nodes get an empty answer.
  kCopyConfigNodeInfor = 0x00030022,
  kModifyConfigNode = 0x00030023,
  kDeleteConfigNode = 0x00030024,
  kMergeSnapshotInfor = 0x00030025,
  // Unlike the delete and modify commands, this one has an answer body of its own,
  // CancelMountDiskAck.
  kCancelMountDisk = 0x00030026,
  kQueryMemoryInfor = 0x00030027,
  kQueryHardwareMonitorInfor = 0x00030028,
  kQueryNetCardInfor = 0x00030029,
  kQueryCacheInfor = 0x00030030,
  kModifyCurrentSnapshotIDInfor = 0x00030031,
  kQueryClientCurrentInfor = 0x00030032,
  kDiskAllInfor = 0x00040000,
  // Not a command: it is combined with an id to form the answer's id, as in 0x00030010 |
  // 0x80000000 = 0x80030010. Command ids must leave this bit clear, or a request and its answer
  // would share one id.
  kAckBit = 0x80000000,
};

using Messages = pkt::codec::MessageList<
    Packet<NoBody, kDisklessServerDiscover>, Packet<DisklessServerDiscoverAck, kDisklessServerDiscover | kAckBit>,
    Packet<ImageBaseInfor, kImageBaseInfor>, Packet<ImageBaseInforAck, kImageBaseInfor | kAckBit>,
    Packet<DisklessServerLoginInfor, kDisklessServerLogin>, Packet<NoBody, kDisklessServerLogin | kAckBit>,
    Packet<NoBody, kGetImageInfor>, Packet<DiskInfors, kGetImageInfor | kAckBit>,
    Packet<SetAdminInfor, kSetAdminInfor>, Packet<SetAdminInforAck, kSetAdminInfor | kAckBit>,
    Packet<CancelAdminInfor, kCancelAdminInfor>, Packet<CancelAdminInforAck, kCancelAdminInfor | kAckBit>,
    Packet<NoBody, kSyncClientAdmin>, Packet<ClientUserPowerAck, kSyncClientAdmin | kAckBit>,
    Packet<QueryDsDiskSyncInfors, kQueryDsDiskSyncInfors>, Packet<NoBody, kQueryDsDiskSyncInfors | kAckBit>,
    Packet<ReportDsDiskSyncState, kReportDsDiskSyncState>, Packet<NoBody, kReportDsDiskSyncState | kAckBit>,
    Packet<DisklessServerVersionInfor, kCommitNewDisk>, Packet<NoBody, kCommitNewDisk | kAckBit>,
    Packet<DeleteImageInfor, kDeleteImageInfor>, Packet<NoBody, kDeleteImageInfor | kAckBit>,
    Packet<ModifyDiskInfor, kModifyDiskInfor>, Packet<NoBody, kModifyDiskInfor | kAckBit>,
    Packet<DeleteSnapshotInfor, kDeleteSnapshotInfor>, Packet<NoBody, kDeleteSnapshotInfor | kAckBit>,
    Packet<ModifySnapshotInfor, kModifySnapshotInfor>, Packet<NoBody, kModifySnapshotInfor | kAckBit>,
    Packet<NoBody, kQueryHardDiskInfors>, Packet<DisklessHardDiskInfors, kQueryHardDiskInfors | kAckBit>,
    Packet<UnOnlineInfor, kUnOnlineInfor>, Packet<NoBody, kUnOnlineInfor | kAckBit>,
    Packet<OnlineClientInfor, kOnlineClientInfor>, Packet<NoBody, kOnlineClientInfor | kAckBit>,
    Packet<SetDisklessServerInfor, kSetDisklessServerInfor>, Packet<NoBody, kSetDisklessServerInfor | kAckBit>,
    Packet<NotifyNetworkCardChangeInfor, kNotifyNetworkCardChangeInfor>,
    Packet<NoBody, kNotifyNetworkCardChangeInfor | kAckBit>,
    Packet<NoBody, kCommand16>, Packet<NoBody, kCommand16 | kAckBit>,
    Packet<ServerState, kServerState>, Packet<NoBody, kServerState | kAckBit>,
    Packet<ModifyServerState, kModifyServerState>, Packet<NoBody, kModifyServerState | kAckBit>,
    Packet<CacheInfor, kCacheInfor>, Packet<NoBody, kCacheInfor | kAckBit>,
    Packet<CreateConfigInfor, kCreateConfigInfor>, Packet<DisklessServerVersionInfor, kCreateConfigInfor | kAckBit>,
    Packet<MergeConfigNodeInfor, kMergeConfigNodeInfor>, Packet<NoBody, kMergeConfigNodeInfor | kAckBit>,
    Packet<CopyConfigNodeInfor, kCopyConfigNodeInfor>,
    Packet<DisklessServerVersionInfor, kCopyConfigNodeInfor | kAckBit>,
    Packet<ModifyConfigNode, kModifyConfigNode>, Packet<NoBody, kModifyConfigNode | kAckBit>,
    Packet<DeleteConfigNode, kDeleteConfigNode>, Packet<NoBody, kDeleteConfigNode | kAckBit>,
    Packet<MergeSnapshotInfor, kMergeSnapshotInfor>, Packet<NoBody, kMergeSnapshotInfor | kAckBit>,
    Packet<CancelMountDisk, kCancelMountDisk>, Packet<CancelMountDiskAck, kCancelMountDisk | kAckBit>,
    Packet<NoBody, kQueryMemoryInfor>, Packet<MemoryInfor, kQueryMemoryInfor | kAckBit>,
    Packet<NoBody, kQueryHardwareMonitorInfor>, Packet<HardwareMonitorInfor, kQueryHardwareMonitorInfor | kAckBit>,
    Packet<NoBody, kQueryNetCardInfor>, Packet<NetCardInfor, kQueryNetCardInfor | kAckBit>,
    Packet<NoBody, kQueryCacheInfor>, Packet<QueryCacheInfor, kQueryCacheInfor | kAckBit>,
    Packet<ModifyCurrentSnapshotIDInfor, kModifyCurrentSnapshotIDInfor>,
    Packet<NoBody, kModifyCurrentSnapshotIDInfor | kAckBit>,
    Packet<NoBody, kQueryClientCurrentInfor>, Packet<ClientCurrentInfor, kQueryClientCurrentInfor | kAckBit>,
    Packet<DiskAllInfor, kDiskAllInfor>, Packet<NoBody, kDiskAllInfor | kAckBit>>;

using PacketIo = pkt::codec::PacketIoLe<PacketHead, Messages>;

}  // namespace pkt::ctr2dls

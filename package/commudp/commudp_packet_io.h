// The diskless client family: one bare packet per UDP datagram, no frame head.
// Head words: the server's answers copy word0 and word5 from the request (0 in
// the three discovery answers), write word3 0 and word4 0 or a result flag.
#pragma once

#include <cstdint>

#include "codec/field_codec_le.h"
#include "codec/packet.h"
#include "codec/packet_io.h"
#include "commudp/commudp_bodies.h"

namespace pkt::commudp {

// A type of its own, although it adds nothing to HeadLe: PacketIo asserts that every listed
// message has exactly this head, so a packet of another little-endian family cannot enter the
// list. Add no wire words here, because the body is read from the fixed offset 24.
struct PacketHead : pkt::codec::HeadLe {};
template <class Body, uint32_t Id>
using Packet = pkt::codec::Packet<PacketHead, Body, Id>;

// An answer's id is the request's id with kAckBit set: 0x0000000a is answered by 0x8000000a. The
// enum is unscoped with a uint32_t base so that the | expression can serve directly as a template
// argument. A new id also needs its packets in Messages, or read and write return false for it.
enum : uint32_t {
  kClientDiscover1 = 0x00000002,
  kClientRegAddr = 0x00000009,
  kClientAskConfigInfor = 0x0000000a,
  kFindRegClientInfor = 0x0000000b,
  kErrorClientInfor = 0x0000000d,
  kClientNotice = 0x00000010,  // no answer
  kClientDiscover2 = 0x00000011,
  kClientVirtualDiscover = 0x00000018,
  // This request and the disk-server and tool ones have no body: a bare 24-byte head goes out and
  // a 28-byte DiscoverAck packet comes back.
  kUploaderDiscover = 0x00020000,
  kDisklessServerDiscover = 0x00030000,
  kPnpGetDeviceInfor = 0x00050001,
  kPnpGetFileInfor = 0x00050002,
  kPnpReadFileData = 0x00050003,
  kGetMutipleImages = 0x00050004,
  kSetSelectImage = 0x00050005,
  kToolDiscover = 0x00080000,
  // Request ids have to leave this bit clear, or a request and an answer could share an id, which
  // MessageList rejects at compile time.
  kAckBit = 0x80000000,
};

using Messages = pkt::codec::MessageList<
    Packet<ClientDiscover, kClientDiscover1>, Packet<ClientDiscoverAck1, kClientDiscover1 | kAckBit>,
    Packet<ClientRegAddr, kClientRegAddr>, Packet<ClientRegAddrAck, kClientRegAddr | kAckBit>,
    Packet<ClientAskConfigInfor, kClientAskConfigInfor>,
    Packet<ClientAskConfigInforAck, kClientAskConfigInfor | kAckBit>,
    Packet<FindRegClientInfor, kFindRegClientInfor>, Packet<FindRegClientInforAck, kFindRegClientInfor | kAckBit>,
    Packet<ErrorClientInfor, kErrorClientInfor>, Packet<ErrorClientInforAck, kErrorClientInfor | kAckBit>,
    Packet<NoBody, kClientNotice>,
    Packet<ClientDiscover, kClientDiscover2>, Packet<ClientDiscoverAck2, kClientDiscover2 | kAckBit>,
    Packet<ClientDiscover, kClientVirtualDiscover>,
    Packet<ClientVritualDiscoverAck, kClientVirtualDiscover | kAckBit>,
    Packet<NoBody, kUploaderDiscover>, Packet<DiscoverAck, kUploaderDiscover | kAckBit>,
    Packet<NoBody, kDisklessServerDiscover>, Packet<DiscoverAck, kDisklessServerDiscover | kAckBit>,
    Packet<PNPGetDeviceInfor, kPnpGetDeviceInfor>, Packet<PNPGetDeviceInforAck, kPnpGetDeviceInfor | kAckBit>,
    Packet<PNPGetFileInfor, kPnpGetFileInfor>, Packet<PNPGetFileInforAck, kPnpGetFileInfor | kAckBit>,
    Packet<PNPReadFileData, kPnpReadFileData>, Packet<PNPReadFileDataAck, kPnpReadFileData | kAckBit>,
    Packet<NoBody, kGetMutipleImages>, Packet<GetMutipleImagesAck, kGetMutipleImages | kAckBit>,
    Packet<SetSelectImage, kSetSelectImage>, Packet<NoBody, kSetSelectImage | kAckBit>,
    Packet<NoBody, kToolDiscover>, Packet<DiscoverAck, kToolDiscover | kAckBit>>;

using PacketIo = pkt::codec::PacketIoLe<PacketHead, Messages>;

}  // namespace pkt::commudp

// The uploader family: head, bodies, packets and codec. Fixed arrays travel
// as their raw bytes, always whole, with no count; a text fills its array from
// the start and zero bytes follow it, but a text as long as its array has no
// terminating zero: read it with pkt::codec::fixed_text_length.
//
// Head words: word0, word3 and word5 are 0 in the control server's packets;
// word4 of an answer is a result (UploaderLoginAck: 0 or 4096 for a wrong
// password; 0x80030003/4/9: 1 at once or the disk server's result;
// 0x80030005/6: 0 for a logged-in uploader, else 1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/common_bodies.h"
#include "codec/field_codec_le.h"
#include "codec/field_codec_raw.h"
#include "codec/packet.h"
#include "codec/packet_io.h"

namespace pkt::ctr2upd {

struct PacketHead : pkt::codec::HeadLe {};
template <class Body, uint32_t Id>
using Packet = pkt::codec::Packet<PacketHead, Body, Id>;

using NoBody = pkt::codec::NoBody;

// Image record, 272 bytes.
struct ImageRecord {
  uint32_t value1 = 0;
  char text[260] = {};
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value1", s.value1); v("text", s.text); v("value2", s.value2); v("value3", s.value3);
  }
};

struct UploaderDiskEntry {
  uint32_t values1[4] = {};
  uint32_t values2[6] = {};  // u32[6], no count
  uint32_t values3[2] = {};
  std::string text;
  uint32_t value = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("values1", s.values1); v("values2", s.values2); v("values3", s.values3); v("text", s.text); v("value", s.value);
  }
};

struct UploaderLogin {
  char password[32] = {};  // the diskless administrator password
  // The password as text: up to its first zero byte, never more than 32 bytes.
  std::string password_text() const { return std::string(password, pkt::codec::fixed_text_length(password)); }
  template <class Self, class V> static void fields(Self& s, V& v) { v("password", s.password); }
};

struct UploaderLoginAck {
  uint32_t client_type = 0;
  uint32_t flags = 0;  // normally 3
  uint32_t ip = 0;     // the uploader's address, (a << 24) + (b << 16) + (c << 8) + d
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("client_type", s.client_type); v("flags", s.flags); v("ip", s.ip);
  }
};

// One u32, `value`.
struct UploaderSetAdminInfor : pkt::codec::U32Body {};

// 24 + 4 + 4 + 260 = 292 bytes.
struct UploaderCancelAdmin {
  uint32_t flag1 = 0;
  uint32_t flag2 = 0;
  char text[260] = {};
  template <class Self, class V> static void fields(Self& s, V& v) { v("flag1", s.flag1); v("flag2", s.flag2); v("text", s.text); }
};

struct UploaderSelectImg {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("value1", s.value1); v("value2", s.value2); }
};

struct ImageInfor {
  std::vector<ImageRecord> images;
  template <class Self, class V> static void fields(Self& s, V& v) { v("images", s.images); }
};

struct DiscoverAck {
  uint32_t port = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("port", s.port); }
};

struct DiskInfor {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  std::string text1;
  uint32_t value3 = 0;
  uint32_t value4 = 0;
  std::string text2;
  std::vector<UploaderDiskEntry> disks;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value1", s.value1); v("value2", s.value2); v("text1", s.text1); v("value3", s.value3); v("value4", s.value4);
    v("text2", s.text2); v("disks", s.disks);
  }
};

struct UploaderSelectImgAck {
  uint8_t value = 0;
  char text[256] = {};
  template <class Self, class V> static void fields(Self& s, V& v) { v("value", s.value); v("text", s.text); }
};

struct UploaderQueryImgInforsAck {
  uint32_t ip = 0;    // the uploader's address as recorded at its log-in
  uint32_t port = 0;  // disk-server port
  std::vector<ImageRecord> images;
  template <class Self, class V> static void fields(Self& s, V& v) { v("ip", s.ip); v("port", s.port); v("images", s.images); }
};

enum : uint32_t {
  kDiscover = 0x00030000,
  kLogin = 0x00030001,
  kQueryDiskInfor = 0x00030002,
  kSetAdmin = 0x00030003,
  kCancelAdmin = 0x00030004,
  kSelectImg = 0x00030005,
  kQueryImgInfors = 0x00030006,
  kImageInfor = 0x00030009,
  kAckBit = 0x80000000,
};

using Messages = pkt::codec::MessageList<
    Packet<NoBody, kDiscover>, Packet<DiscoverAck, kDiscover | kAckBit>,
    Packet<UploaderLogin, kLogin>, Packet<UploaderLoginAck, kLogin | kAckBit>,
    Packet<NoBody, kQueryDiskInfor>, Packet<DiskInfor, kQueryDiskInfor | kAckBit>,
    Packet<UploaderSetAdminInfor, kSetAdmin>, Packet<NoBody, kSetAdmin | kAckBit>,
    Packet<UploaderCancelAdmin, kCancelAdmin>, Packet<NoBody, kCancelAdmin | kAckBit>,
    Packet<UploaderSelectImg, kSelectImg>, Packet<UploaderSelectImgAck, kSelectImg | kAckBit>,
    Packet<NoBody, kQueryImgInfors>, Packet<UploaderQueryImgInforsAck, kQueryImgInfors | kAckBit>,
    Packet<ImageInfor, kImageInfor>, Packet<NoBody, kImageInfor | kAckBit>>;

using PacketIo = pkt::codec::PacketIoLe<PacketHead, Messages>;

}  // namespace pkt::ctr2upd

// Two small packet families used by the codec tests, the fuzz targets, the
// benchmark and pktdump: one big-endian, one little-endian, together covering
// every field kind the framework offers. They are also the worked example for
// new families (package/codec/HOW_TO_ADD_A_FAMILY.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/field_codec_be.h"
#include "codec/packet.h"
#include "codec/packet_io.h"

namespace pkt::sample_be {

struct PacketHead : pkt::codec::HeadBe {};
template <class Body, uint32_t Id>
using Packet = pkt::codec::Packet<PacketHead, Body, Id>;

struct NoBody {
  template <class Self, class V> static void fields(Self&, V&) {}
};

// One field of every number kind.
struct Numbers {
  uint8_t u8 = 0;
  char ch = 0;
  bool flag = false;
  uint16_t u16 = 0;
  int16_t i16 = 0;
  uint32_t u32 = 0;
  int32_t i32 = 0;
  uint64_t u64 = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("u8", s.u8); v("ch", s.ch); v("flag", s.flag); v("u16", s.u16);
    v("i16", s.i16); v("u32", s.u32); v("i32", s.i32); v("u64", s.u64);
  }
};

struct Texts {
  std::string name;
  std::vector<char> blob;
  std::vector<std::string> names;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("name", s.name); v("blob", s.blob); v("names", s.names);
  }
};

struct Item {
  uint32_t id = 0;
  std::string name;
  std::vector<uint32_t> tags;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("id", s.id); v("name", s.name); v("tags", s.tags);
  }
};

struct Records {
  pkt::codec::U32x3 rec3;
  pkt::codec::U32x5 rec5;
  std::vector<pkt::codec::U32x3> list;
  Item single;
  std::vector<Item> items;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("rec3", s.rec3); v("rec5", s.rec5); v("list", s.list); v("single", s.single); v("items", s.items);
  }
};

// A field that is present only when an earlier one says so.
struct Optional {
  uint32_t count = 0;
  std::string extra;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("count", s.count);
    if (s.count > 0) v("extra", s.extra);
  }
};

using Messages = pkt::codec::MessageList<
    Packet<Numbers, 0x00000001>, Packet<Numbers, 0x80000001>,
    Packet<NoBody, 0x00000002>,
    Packet<Texts, 0x00000003>,
    Packet<Records, 0x00000004>,
    Packet<Optional, 0x00000005>>;
using PacketIo = pkt::codec::PacketIoBe<PacketHead, Messages>;

}  // namespace pkt::sample_be

namespace pkt::sample_le {

struct PacketHead : pkt::codec::HeadLe {};
template <class Body, uint32_t Id>
using Packet = pkt::codec::Packet<PacketHead, Body, Id>;

struct NoBody {
  template <class Self, class V> static void fields(Self&, V&) {}
};

// A vector with a u16 element count: the example of a custom encoding, found by
// argument-dependent lookup through codec_read / codec_write / codec_print.
struct ShortList {
  std::vector<uint32_t> values;
};
template <class R>
bool codec_read(R& r, ShortList& list) {
  uint16_t n = 0;
  r("count", n);
  if (!r.ok || n > r.left() / 4) return false;
  list.values.resize(n);
  for (uint32_t& x : list.values) r("value", x);
  return r.ok;
}
template <class W>
void codec_write(W& w, const ShortList& list) {
  if (list.values.size() > UINT16_MAX) return w.fail();
  w("count", static_cast<uint16_t>(list.values.size()));
  for (uint32_t x : list.values) w("value", x);
}
template <class P>
void codec_print(P& p, const ShortList& list) {
  p.os << "[" << list.values.size() << " values, u16 count]";
}

struct Entry {
  char mac[6] = {};
  uint16_t port = 0;
  uint32_t ip = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("mac", s.mac); v("port", s.port); v("ip", s.ip);
  }
};

struct Mixed {
  uint32_t u32 = 0;
  int32_t i32 = 0;
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint64_t amount = 0;     // two u32, high half first
  uint32_t server_ip = 0;  // network byte order
  char name[8] = {};
  uint16_t stamp[3] = {};
  uint32_t words[2] = {};
  std::string text;
  std::vector<char> blob;
  Entry entry;
  std::vector<Entry> entries;
  ShortList short_list;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("u32", s.u32); v("i32", s.i32); v("u8", s.u8); v("u16", s.u16);
    v("amount", pkt::codec::hi_lo(s.amount)); v("server_ip", pkt::codec::net_order(s.server_ip));
    v("name", s.name); v("stamp", s.stamp); v("words", s.words); v("text", s.text); v("blob", s.blob);
    v("entry", s.entry); v("entries", s.entries); v("short_list", s.short_list);
  }
};

// Raw bytes to the end of the buffer, no count.
struct FileData {
  uint32_t offset = 0;
  std::vector<char> data;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("offset", s.offset); v("data", pkt::codec::tail_bytes(s.data));
  }
};

struct Pair {
  uint32_t code = 0;
  std::string text;
  template <class Self, class V> static void fields(Self& s, V& v) { v("code", s.code); v("text", s.text); }
};

using Messages = pkt::codec::MessageList<
    Packet<Mixed, 0x00000001>,
    Packet<Pair, 0x00000002>, Packet<Pair, 0x80000002>,
    Packet<FileData, 0x00050003>,
    Packet<NoBody, 0x00080000>>;
using PacketIo = pkt::codec::PacketIoLe<PacketHead, Messages>;

}  // namespace pkt::sample_le

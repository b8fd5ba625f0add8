// Bodies of the diskless client family. Fields are listed in wire order.
// Fixed character arrays travel as their raw bytes, always whole, with no count
// and not necessarily ending in a zero byte: read their text with
// pkt::codec::fixed_text_length. 16-bit fields stay 16 bits on the wire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/common_bodies.h"
#include "codec/field_kinds.h"

namespace pkt::commudp {

using NoBody = pkt::codec::NoBody;

// ---- element records ----

// Server address record, 14 bytes.
struct ServerAddrRecord {
  // The wire takes 4 + 2 + 2 + 6 = 14 bytes, but alignment pads the struct to 16 in memory, so the
  // record has to go through fields and cannot be copied whole.
  uint32_t ip = 0;
  uint16_t port = 0;
  uint16_t port2 = 0;
  char mac[6] = {};  // sent as zeros
  // One template serves encoding, decoding and printing: PacketIo and the printer pass a const
  // object to write or print and a mutable one to read, so Self has to stay deduced. The order of
  // the v calls sets the wire layout, not the order of the members; changing it breaks peers that
  // keep the old order.
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("ip", s.ip); v("port", s.port); v("port2", s.port2); v("mac", s.mac);
  }
};

// Client boot record, 106 bytes.
struct ClientBootRecord {
  // 64 + 6 + 7 x 4 + 4 x 2 = 106. ClientDiscoverAck2 nests this record with no length of its own,
  // so a field added or resized here shifts disk_id and all that follows it.
  char client_name[64] = {};
  char client_mac[6] = {};
  uint32_t client_ip = 0;
  uint32_t client_mask = 0;
  uint32_t client_gate_way = 0;
  uint32_t client_dns1 = 0;
  uint32_t client_dns2 = 0;
  uint32_t cache_mb = 0;
  uint32_t client_write_speed = 0;
  int16_t resolution_high = 0;
  int16_t resolution_low = 0;
  int16_t client_rate_color = 0;
  int16_t bits = 0;  // 32 in the server's answers
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("client_name", s.client_name); v("client_mac", s.client_mac); v("client_ip", s.client_ip);
    v("client_mask", s.client_mask); v("client_gate_way", s.client_gate_way); v("client_dns1", s.client_dns1);
    v("client_dns2", s.client_dns2); v("cache_mb", s.cache_mb); v("client_write_speed", s.client_write_speed);
    v("resolution_high", s.resolution_high); v("resolution_low", s.resolution_low);
    v("client_rate_color", s.client_rate_color); v("bits", s.bits);
  }
};

// Virtual disk-server record, 14 bytes; the only address of the family that
// travels in network byte order.
struct VirtualDiskServerRecord {
  uint8_t value1 = 0;
  uint32_t ip = 0;
  uint16_t port = 0;
  uint16_t value2 = 0;
  uint32_t zero = 0;
  uint8_t zero2 = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    // net_order wraps ip alone; the port beside it stays little-endian. An ip of 0x01020304
    // travels as 01 02 03 04, where ServerAddrRecord would send 04 03 02 01.
    v("value1", s.value1); v("ip", pkt::codec::net_order(s.ip)); v("port", s.port); v("value2", s.value2);
    v("zero", s.zero); v("zero2", s.zero2);
  }
};

// Address entry, 68 bytes.
struct AddressEntry {
  uint32_t client_ip = 0;
  // When write_with_list fills these entries it reuses one element, so the callback has to clear
  // the old name first: a shorter name would otherwise travel with the tail of the previous one.
  char name[64] = {};
  template <class Self, class V> static void fields(Self& s, V& v) { v("client_ip", s.client_ip); v("name", s.name); }
};

struct ImageEntry {
  // Disk 3 with snapshot 2 gives 0x00030002. The snapshot id has to fit 16 bits, or it would spill
  // into the disk id.
  uint32_t image_id = 0;  // (disk id << 16) | snapshot id
  std::string name;
  template <class Self, class V> static void fields(Self& s, V& v) { v("image_id", s.image_id); v("name", s.name); }
};

struct DriverEntry {
  std::string text1;
  std::string text2;
  // A list inside a list element: each driver carries its own count of texts. An element object
  // reused between drivers has to be emptied first, or it keeps the earlier texts.
  std::vector<std::string> texts;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("text1", s.text1); v("text2", s.text2); v("texts", s.texts);
  }
};

// ---- bodies ----

// 0x02, 0x11, 0x18; 14 bytes.
struct ClientDiscover {
  char mac[6] = {};
  uint32_t value = 0;
  uint32_t memory_mb = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("mac", s.mac); v("value", s.value); v("memory_mb", s.memory_mb);
  }
};

// The control server is a single nested record without a count; only the disk servers are counted.
// The body is 12 + 14 + 4 + 14n bytes, so two disk servers give 58, or 82 with the 24-byte head.
struct ClientDiscoverAck1 {
  // Type 1, for example, travels as 0x81.
  uint32_t client_type = 0;  // with bit 7 set
  uint32_t disk_id = 0;
  uint32_t snapshot_id = 0;
  ServerAddrRecord control_server;
  std::vector<ServerAddrRecord> disk_servers;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("client_type", s.client_type); v("disk_id", s.disk_id); v("snapshot_id", s.snapshot_id);
    v("control_server", s.control_server); v("disk_servers", s.disk_servers);
  }
};

// Unlike the first answer, this one carries the boot record and no control server, and the ids
// come after that record. The fixed part is 4 + 106 + 12 bytes before the count of disk servers.
struct ClientDiscoverAck2 {
  uint32_t client_type = 0;
  ClientBootRecord boot;
  uint32_t disk_id = 0;
  uint32_t snapshot_id = 0;
  uint32_t client_more_write = 0;
  std::vector<ServerAddrRecord> disk_servers;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("client_type", s.client_type); v("boot", s.boot); v("disk_id", s.disk_id); v("snapshot_id", s.snapshot_id);
    v("client_more_write", s.client_more_write); v("disk_servers", s.disk_servers);
  }
};

struct ClientVritualDiscoverAck {
  char mac[6] = {};
  // These elements are as long as ServerAddrRecord, 14 bytes, but laid out differently. Decoding
  // with the wrong record type would therefore pass the length checks and give wrong values.
  std::vector<VirtualDiskServerRecord> disk_servers;
  template <class Self, class V> static void fields(Self& s, V& v) { v("mac", s.mac); v("disk_servers", s.disk_servers); }
};

struct ClientRegAddr {
  char mac[6] = {};
  uint32_t ip = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("mac", s.mac); v("ip", s.ip); }
};

// ClientRegAddrAck and ErrorClientInforAck: six bytes, then a message.
struct MacMessage {
  char mac[6] = {};
  std::string message;
  template <class Self, class V> static void fields(Self& s, V& v) { v("mac", s.mac); v("message", s.message); }
};
// Both types inherit fields and so share one layout, yet the printer still shows each under its
// own type name.
struct ClientRegAddrAck : MacMessage {};
struct ErrorClientInforAck : MacMessage {};

struct ClientAskConfigInfor {
  // The codec passes any byte value through, so a handler has to deal with kinds above 5 itself.
  uint8_t kind = 0;  // 0..5
  char mac[6] = {};
  uint32_t from_ip = 0;
  uint32_t find_ip = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("kind", s.kind); v("mac", s.mac); v("from_ip", s.from_ip); v("find_ip", s.find_ip);
  }
};

struct ClientAskConfigInforAck {
  char mac[6] = {};
  uint32_t total = 0;
  // Page 3 starts at entry index (3 - 1) x 10 = 20. A full page makes a packet of 24 + 22 + 10 x
  // 68 = 726 bytes.
  uint32_t page = 0;  // from 1, pages of 10 entries
  uint32_t value = 0;
  std::vector<AddressEntry> entries;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("mac", s.mac); v("total", s.total); v("page", s.page); v("value", s.value); v("entries", s.entries);
  }
};

struct FindRegClientInfor {
  char mac[6] = {};
  char name[64] = {};
  template <class Self, class V> static void fields(Self& s, V& v) { v("mac", s.mac); v("name", s.name); }
};

struct FindRegClientInforAck {
  char mac[6] = {};
  uint32_t in_use = 0;
  uint32_t ip = 0;
  char name[64] = {};
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("mac", s.mac); v("in_use", s.in_use); v("ip", s.ip); v("name", s.name);
  }
};

// A boot error code text of at most five characters and a zero byte.
struct ErrorClientInfor {
  char code[6] = {};
  template <class Self, class V> static void fields(Self& s, V& v) { v("code", s.code); }
};

// 26 bytes.
struct PNPGetDeviceInfor {
  uint32_t value = 0;
  // The halves are not in the same order in both pairs: high then low here, low then high for the
  // sub pair below. Keep both as they are, since the wire follows them.
  uint16_t ven_dev_high = 0;
  uint16_t ven_dev_low = 0;
  uint16_t sub_ven_dev_low = 0;
  uint16_t sub_ven_dev_high = 0;
  uint16_t revision = 0;
  uint16_t extra[3] = {};
  int16_t sys = 0;   // nSys
  int16_t sub = 0;   // nSub
  int16_t bits = 0;  // nBits, 32 or 64
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value", s.value); v("ven_dev_high", s.ven_dev_high); v("ven_dev_low", s.ven_dev_low);
    v("sub_ven_dev_low", s.sub_ven_dev_low); v("sub_ven_dev_high", s.sub_ven_dev_high); v("revision", s.revision);
    v("extra", s.extra); v("sys", s.sys); v("sub", s.sub); v("bits", s.bits);
  }
};

struct PNPGetDeviceInforAck {
  std::string card_name;
  std::vector<std::string> registry_files;
  std::vector<DriverEntry> drivers;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("card_name", s.card_name); v("registry_files", s.registry_files); v("drivers", s.drivers);
  }
};

struct PNPGetFileInfor {
  char file_name[64] = {};
  template <class Self, class V> static void fields(Self& s, V& v) { v("file_name", s.file_name); }
};

struct PNPGetFileInforAck {
  char file_name[64] = {};
  uint32_t size = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("file_name", s.file_name); v("size", s.size); }
};

struct PNPReadFileData {
  char file_name[64] = {};
  // Add offset and length in 64 bits: 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32.
  uint32_t offset = 0;
  uint32_t length = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("file_name", s.file_name); v("offset", s.offset); v("length", s.length);
  }
};

// The piece is every byte after the length up to the end of the datagram.
struct PNPReadFileDataAck {
  char file_name[64] = {};
  uint32_t offset = 0;
  uint32_t length = 0;
  // No count precedes these bytes, so the field has to stay last. Decoding takes its end from the
  // length given to PacketIo::read, which must be the size of the received datagram and not of the
  // buffer. The codec does not compare data.size() with the length field. A piece of 1000 bytes
  // makes a packet of 24 + 72 + 1000 = 1096.
  std::vector<char> data;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("file_name", s.file_name); v("offset", s.offset); v("length", s.length);
    v("data", pkt::codec::tail_bytes(s.data));
  }
};

struct GetMutipleImagesAck {
  uint32_t server_ip = 0;
  uint16_t port = 0;
  uint16_t port2 = 0;
  // A 0 is carried as it stands; fields does not replace it with 5.
  uint32_t wait_time = 0;  // MoreOsWaitTime, 5 when 0
  std::vector<ImageEntry> images;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("server_ip", s.server_ip); v("port", s.port); v("port2", s.port2); v("wait_time", s.wait_time);
    v("images", s.images);
  }
};

// The answer to this request has no body, so any result can only be in its head words.
struct SetSelectImage {
  uint32_t image_id = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("image_id", s.image_id); }
};

// The TCP port of the uploader, disk-server or tool service.
struct DiscoverAck {
  // A full u32, unlike the 16-bit ports in the records above. The command id of the answer tells
  // which service the port belongs to.
  uint32_t port = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("port", s.port); }
};

}  // namespace pkt::commudp

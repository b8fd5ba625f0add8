// AttrItem: a tagged value {type: u8; key: u16; value}, the element of the
// attribute vectors of the block transfer binds and of the package download
// node. The type selects the value's wire form: 1 u8, 2 u16, 3 u32, 4 byte
// block. Any other type fails the whole packet, in writing and in reading.
#pragma once

#include <cstdint>
#include <vector>

namespace pkt::down {

enum AttrType : uint8_t {
  kAttrU8 = 1,
  kAttrU16 = 2,
  kAttrU32 = 3,
  kAttrBytes = 4,
};

struct AttrItem {
  uint8_t type = kAttrU8;
  uint16_t key = 0;
  uint32_t number = 0;      // the value of types 1 to 3 (written cut to the type's width)
  std::vector<char> bytes;  // the value of type 4

  friend bool operator==(const AttrItem&, const AttrItem&) = default;
};

template <class R>
bool codec_read(R& r, AttrItem& item) {
  r("type", item.type);
  r("key", item.key);
  if (!r.ok) return false;
  switch (item.type) {
    case kAttrU8: {
      uint8_t x = 0;
      r("value", x);
      item.number = x;
      break;
    }
    case kAttrU16: {
      uint16_t x = 0;
      r("value", x);
      item.number = x;
      break;
    }
    case kAttrU32:
      r("value", item.number);
      break;
    case kAttrBytes:
      r("value", item.bytes);
      break;
    default:
      return false;
  }
  return r.ok;
}

template <class W>
void codec_write(W& w, const AttrItem& item) {
  if (item.type < kAttrU8 || item.type > kAttrBytes) return w.fail();
  w("type", item.type);
  w("key", item.key);
  switch (item.type) {
    case kAttrU8: w("value", static_cast<uint8_t>(item.number)); break;
    case kAttrU16: w("value", static_cast<uint16_t>(item.number)); break;
    case kAttrU32: w("value", item.number); break;
    default: w("value", item.bytes); break;
  }
}

template <class P>
void codec_print(P& p, const AttrItem& item) {
  p.os << "{type=" << unsigned{item.type} << " key=" << item.key;
  if (item.type == kAttrBytes) p.os << " bytes=" << item.bytes.size();
  else p.os << " value=" << item.number;
  p.os << '}';
}

}  // namespace pkt::down

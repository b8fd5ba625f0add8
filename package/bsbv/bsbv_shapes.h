// The plain body shapes of the console family (the generic ones are those of
// codec/common_bodies.h). Many messages share one of them; the message bodies
// derive from a shape so that each message keeps its own name. Integers are
// u32 little-endian, strings a u32 byte count and the bytes, vectors a u32
// element count and the elements.
#pragma once

#include <cstdint>
#include <string>

#include "codec/common_bodies.h"

namespace pkt::bsbv {

using NoBody = pkt::codec::NoBody;  // the head alone
using U8Body = pkt::codec::U8Body;
using U32Body = pkt::codec::U32Body;
using U32U32Body = pkt::codec::U32PairBody;
using U32StrBody = pkt::codec::U32StrBody;
using U32U32StrBody = pkt::codec::U32U32StrBody;
using U32x3Body = pkt::codec::U32x3Body;
using StrBody = pkt::codec::StrBody;
using VecU32Body = pkt::codec::VecU32Body;
using VecStrBody = pkt::codec::VecStrBody;
using U32StrItem = pkt::codec::U32StrBody;  // the element of VecU32StrBody
using VecU32StrBody = pkt::codec::VecU32StrBody;

// Result of a diskless request: a result code and its text. Thirteen answers
// carry it; several put the real result into head word4 and leave it 0 / empty.
struct AckErrorCode {
  uint32_t code = 0;
  std::string text;
  template <class Self, class V> static void fields(Self& s, V& v) { v("code", s.code); v("text", s.text); }
};

}  // namespace pkt::bsbv

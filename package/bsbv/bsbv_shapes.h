// The plain body shapes of the console family. Many messages share one of
// them; the message bodies below derive from a shape so that each message keeps
// its own name. Integers are u32 little-endian, strings a u32 byte count and
// the bytes, vectors a u32 element count and the elements.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pkt::bsbv {

// The head alone.
struct NoBody {
  template <class Self, class V> static void fields(Self&, V&) {}
};

struct U32Body {
  uint32_t value = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("value", s.value); }
};

struct U32U32Body {
  uint32_t first = 0;
  uint32_t second = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("first", s.first); v("second", s.second); }
};

struct U32StrBody {
  uint32_t value = 0;
  std::string text;
  template <class Self, class V> static void fields(Self& s, V& v) { v("value", s.value); v("text", s.text); }
};

struct U32U32StrBody {
  uint32_t first = 0;
  uint32_t second = 0;
  std::string text;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("first", s.first); v("second", s.second); v("text", s.text);
  }
};

struct U32x3Body {
  uint32_t first = 0;
  uint32_t second = 0;
  uint32_t third = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("first", s.first); v("second", s.second); v("third", s.third);
  }
};

struct StrBody {
  std::string text;
  template <class Self, class V> static void fields(Self& s, V& v) { v("text", s.text); }
};

struct U8Body {
  uint8_t value = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("value", s.value); }
};

struct VecU32Body {
  std::vector<uint32_t> values;
  template <class Self, class V> static void fields(Self& s, V& v) { v("values", s.values); }
};

struct VecStrBody {
  std::vector<std::string> texts;
  template <class Self, class V> static void fields(Self& s, V& v) { v("texts", s.texts); }
};

struct U32StrItem {
  uint32_t value = 0;
  std::string text;
  template <class Self, class V> static void fields(Self& s, V& v) { v("value", s.value); v("text", s.text); }
};

struct VecU32StrBody {
  std::vector<U32StrItem> items;
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); }
};

// Result of a diskless request: a result code and its text. Thirteen answers
// carry it; several put the real result into head word4 and leave it 0 / empty.
struct AckErrorCode {
  uint32_t code = 0;
  std::string text;
  template <class Self, class V> static void fields(Self& s, V& v) { v("code", s.code); v("text", s.text); }
};

}  // namespace pkt::bsbv

// Plain body shapes with no meaning of their own ("the head alone", "one u32",
// "two u32", "a string", ...), written once for every family. A family names
// them in its own namespace (`using NoBody = pkt::codec::NoBody;`) or derives a
// named body from one (`struct KeepAliveAck : pkt::codec::U32Body {};`), so the
// message keeps its own name. The byte order is the family's; a record that
// means something (a result code and its text, a package, a node) stays with
// the family whose protocol defines it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pkt::codec {

// The head alone.
struct NoBody {
    template <class Self, class V>
    static void fields(Self&, V&) {}
};

// One u8.
struct U8Body {
    uint8_t value = 0;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("value", s.value);
    }
};

// One u32.
struct U32Body {
    uint32_t value = 0;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("value", s.value);
    }
};

// Two u32.
struct U32PairBody {
    uint32_t first = 0;
    uint32_t second = 0;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("first", s.first);
        v("second", s.second);
    }
};

// Three u32.
struct U32x3Body {
    uint32_t first = 0;
    uint32_t second = 0;
    uint32_t third = 0;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("first", s.first);
        v("second", s.second);
        v("third", s.third);
    }
};

// One string.
struct StrBody {
    std::string text;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("text", s.text);
    }
};

// A u32, then a string.
struct U32StrBody {
    uint32_t value = 0;
    std::string text;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("value", s.value);
        v("text", s.text);
    }
};

// Two u32, then a string.
struct U32U32StrBody {
    uint32_t first = 0;
    uint32_t second = 0;
    std::string text;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("first", s.first);
        v("second", s.second);
        v("text", s.text);
    }
};

// A vector of u32.
struct VecU32Body {
    std::vector<uint32_t> values;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("values", s.values);
    }
};

// A vector of strings.
struct VecStrBody {
    std::vector<std::string> texts;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("texts", s.texts);
    }
};

// A vector of {u32, string}.
struct VecU32StrBody {
    std::vector<U32StrBody> items;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("items", s.items);
    }
};

}  // namespace pkt::codec

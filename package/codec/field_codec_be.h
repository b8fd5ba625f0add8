// Big-endian (network byte order) field primitives, the 16-byte packet head and
// the length patch. Used by the big-endian packet families through the codec
// visitors, and called directly by the package index file.
//
// Every read takes (buffer, length, position, target), checks the bytes that
// remain before consuming anything, advances the position by what it consumed
// and returns false when the data runs out; a count is compared with the bytes
// that remain before any storage is reserved, whatever its value. Every write
// appends one field to the vector. No function throws (beyond std::bad_alloc of
// the output vector) or logs; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/field_codec_raw.h"

namespace pkt::codec {

// ---- numbers ----------------------------------------------------------------

inline bool read_u16_be(const char* data, uint32_t length, uint32_t& pos, uint16_t& value) {
    if (remaining(length, pos) < 2) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(data + pos);
    value = static_cast<uint16_t>((p[0] << 8) | p[1]);
    pos += 2;
    return true;
}

inline void write_u16_be(std::vector<char>& out, uint16_t value) {
    const char b[2] = {static_cast<char>(value >> 8), static_cast<char>(value)};
    out.insert(out.end(), b, b + 2);
}

inline bool read_u32_be(const char* data, uint32_t length, uint32_t& pos, uint32_t& value) {
    if (remaining(length, pos) < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(data + pos);
    value = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    pos += 4;
    return true;
}

inline void put_u32_be(std::vector<char>& out, uint32_t value) {
    // One insert of four bytes: a single capacity check instead of four.
    const char b[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 8), static_cast<char>(value)};
    out.insert(out.end(), b, b + 4);
}

// Same as put_u32_be, named like the other writers.
inline void write_u32_be(std::vector<char>& out, uint32_t value) {
    put_u32_be(out, value);
}

using FieldsBe = OrderedFields<read_u32_be, put_u32_be>;

// The same four bytes as a u32, read into a signed field.
inline bool read_int32_be(const char* data, uint32_t length, uint32_t& pos, int32_t& value) {
    return FieldsBe::read_int32(data, length, pos, value);
}

inline void write_int32_be(std::vector<char>& out, int32_t value) {
    FieldsBe::write_int32(out, value);
}

// A 64-bit number as eight bytes, most significant first (the same bytes as the
// two u32 halves, high half first).
inline bool read_u64_be(const char* data, uint32_t length, uint32_t& pos, uint64_t& value) {
    if (remaining(length, pos) < 8) return false;
    uint32_t hi = 0, lo = 0;
    read_u32_be(data, length, pos, hi);
    read_u32_be(data, length, pos, lo);
    value = (uint64_t{hi} << 32) | lo;
    return true;
}

inline void write_u64_be(std::vector<char>& out, uint64_t value) {
    put_u32_be(out, static_cast<uint32_t>(value >> 32));
    put_u32_be(out, static_cast<uint32_t>(value));
}

// ---- counted strings and byte blocks ----------------------------------------

// u32 byte count n, then n bytes, no terminator. The bytes are copied as they
// stand (any value, NUL included). The target is replaced only on success.
inline bool read_string_be(const char* data, uint32_t length, uint32_t& pos, std::string& value) {
    return FieldsBe::read_counted(data, length, pos, value);
}

inline void write_string_be(std::vector<char>& out, const std::string& value) {
    FieldsBe::write_counted(out, value);
}

// Byte block: u32 count n, then n raw bytes. The target is replaced only on success.
inline bool read_bytes_be(const char* data, uint32_t length, uint32_t& pos, std::vector<char>& value) {
    return FieldsBe::read_counted(data, length, pos, value);
}

inline void write_bytes_be(std::vector<char>& out, const std::vector<char>& value) {
    FieldsBe::write_counted(out, value);
}

// ---- fixed u32 records ------------------------------------------------------

// Three u32 in member order (12 bytes).
struct U32x3 {
    uint32_t v0 = 0;
    uint32_t v1 = 0;
    uint32_t v2 = 0;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("v0", s.v0);
        v("v1", s.v1);
        v("v2", s.v2);
    }
    friend bool operator==(const U32x3&, const U32x3&) = default;
};

// Five u32 in member order (20 bytes).
struct U32x5 {
    uint32_t v0 = 0;
    uint32_t v1 = 0;
    uint32_t v2 = 0;
    uint32_t v3 = 0;
    uint32_t v4 = 0;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("v0", s.v0);
        v("v1", s.v1);
        v("v2", s.v2);
        v("v3", s.v3);
        v("v4", s.v4);
    }
    friend bool operator==(const U32x5&, const U32x5&) = default;
};

inline bool read_u32x3_be(const char* data, uint32_t length, uint32_t& pos, U32x3& value) {
    if (remaining(length, pos) < 12) return false;
    read_u32_be(data, length, pos, value.v0);
    read_u32_be(data, length, pos, value.v1);
    read_u32_be(data, length, pos, value.v2);
    return true;
}

inline void write_u32x3_be(std::vector<char>& out, const U32x3& value) {
    put_u32_be(out, value.v0);
    put_u32_be(out, value.v1);
    put_u32_be(out, value.v2);
}

inline bool read_u32x5_be(const char* data, uint32_t length, uint32_t& pos, U32x5& value) {
    if (remaining(length, pos) < 20) return false;
    read_u32_be(data, length, pos, value.v0);
    read_u32_be(data, length, pos, value.v1);
    read_u32_be(data, length, pos, value.v2);
    read_u32_be(data, length, pos, value.v3);
    read_u32_be(data, length, pos, value.v4);
    return true;
}

inline void write_u32x5_be(std::vector<char>& out, const U32x5& value) {
    put_u32_be(out, value.v0);
    put_u32_be(out, value.v1);
    put_u32_be(out, value.v2);
    put_u32_be(out, value.v3);
    put_u32_be(out, value.v4);
}

// Two consecutive u32 fields.
inline bool read_u32_pair_be(const char* data, uint32_t length, uint32_t& pos, uint32_t& first,
                             uint32_t& second) {
    if (remaining(length, pos) < 8) return false;
    read_u32_be(data, length, pos, first);
    read_u32_be(data, length, pos, second);
    return true;
}

inline void write_u32_pair_be(std::vector<char>& out, uint32_t first, uint32_t second) {
    put_u32_be(out, first);
    put_u32_be(out, second);
}

// u32 element count, then that many three-u32 records. Elements are appended to
// value in wire order; the count must be borne out by the data (12 bytes each)
// before anything is reserved.
inline bool read_u32x3_vector_be(const char* data, uint32_t length, uint32_t& pos,
                                 std::vector<U32x3>& value) {
    uint32_t p = pos, n = 0;
    if (!read_u32_be(data, length, p, n)) return false;
    if (n > remaining(length, p) / 12) return false;
    value.reserve(value.size() + n);
    for (uint32_t i = 0; i < n; ++i) {
        U32x3 r;
        read_u32x3_be(data, length, p, r);
        value.push_back(r);
    }
    pos = p;
    return true;
}

inline void write_u32x3_vector_be(std::vector<char>& out, const std::vector<U32x3>& value) {
    put_u32_be(out, static_cast<uint32_t>(value.size()));
    for (const U32x3& r : value) write_u32x3_be(out, r);
}

// ---- the 16-byte head -------------------------------------------------------

// Head of every big-endian packet; in memory each word in host order.
struct HeadBe {
    uint32_t word0 = 0;         // context word, carried as the sender sets it
    uint32_t word1 = 0;         // context word, carried as the sender sets it
    uint32_t cmd_id = 0;        // command id, selects the body
    uint32_t total_length = 0;  // bytes of the whole packet, this head included
    static constexpr uint32_t kSize = 16;
};

inline bool read_head_be(const char* data, uint32_t length, uint32_t& pos, HeadBe& head) {
    if (remaining(length, pos) < HeadBe::kSize) return false;
    read_u32_be(data, length, pos, head.word0);
    read_u32_be(data, length, pos, head.word1);
    read_u32_be(data, length, pos, head.cmd_id);
    read_u32_be(data, length, pos, head.total_length);
    return true;
}

inline void write_head_be(std::vector<char>& out, const HeadBe& head) {
    put_u32_be(out, head.word0);
    put_u32_be(out, head.word1);
    put_u32_be(out, head.cmd_id);
    put_u32_be(out, head.total_length);
}

// Stores the vector's size into head bytes 12..15 (big-endian). Refuses a vector
// that cannot hold a head.
inline bool patch_length_be(std::vector<char>& out) {
    if (out.size() < HeadBe::kSize || out.size() > UINT32_MAX) return false;
    const auto n = static_cast<uint32_t>(out.size());
    out[12] = static_cast<char>(n >> 24);
    out[13] = static_cast<char>(n >> 16);
    out[14] = static_cast<char>(n >> 8);
    out[15] = static_cast<char>(n);
    return true;
}

}  // namespace pkt::codec

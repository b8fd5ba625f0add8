// Little-endian field primitives, the 24-byte packet head and its length patch.
// Used by the little-endian packet families through the codec visitors.
//
// Same rules as the big-endian set: every read checks the bytes that remain
// before consuming anything, advances the position only on success and returns
// false when the data runs out; a count is compared with the bytes that remain
// before any storage is reserved. No function throws (beyond std::bad_alloc of
// the output vector) or logs; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/field_codec_raw.h"

namespace pkt::codec {

inline bool read_u16_le(const char* data, uint32_t length, uint32_t& pos, uint16_t& value) {
    if (remaining(length, pos) < 2) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(data + pos);
    value = static_cast<uint16_t>(p[0] | (p[1] << 8));
    pos += 2;
    return true;
}

inline void write_u16_le(std::vector<char>& out, uint16_t value) {
    const char b[2] = {static_cast<char>(value), static_cast<char>(value >> 8)};
    out.insert(out.end(), b, b + 2);
}

inline bool read_u32_le(const char* data, uint32_t length, uint32_t& pos, uint32_t& value) {
    if (remaining(length, pos) < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(data + pos);
    value = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    pos += 4;
    return true;
}

inline void write_u32_le(std::vector<char>& out, uint32_t value) {
    // One insert of four bytes: a single capacity check instead of four.
    const char b[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                       static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
    out.insert(out.end(), b, b + 4);
}

using FieldsLe = OrderedFields<read_u32_le, write_u32_le>;

inline bool read_int32_le(const char* data, uint32_t length, uint32_t& pos, int32_t& value) {
    return FieldsLe::read_int32(data, length, pos, value);
}

inline void write_int32_le(std::vector<char>& out, int32_t value) {
    FieldsLe::write_int32(out, value);
}

// Eight bytes, least significant first. (A 64-bit amount that travels as two
// u32 high half first is the hi_lo() field wrapper, not this.)
inline bool read_u64_le(const char* data, uint32_t length, uint32_t& pos, uint64_t& value) {
    if (remaining(length, pos) < 8) return false;
    uint32_t lo = 0, hi = 0;
    read_u32_le(data, length, pos, lo);
    read_u32_le(data, length, pos, hi);
    value = (uint64_t{hi} << 32) | lo;
    return true;
}

inline void write_u64_le(std::vector<char>& out, uint64_t value) {
    write_u32_le(out, static_cast<uint32_t>(value));
    write_u32_le(out, static_cast<uint32_t>(value >> 32));
}

// Little-endian u32 byte count n, then n bytes. The target is replaced only on success.
inline bool read_string_le(const char* data, uint32_t length, uint32_t& pos, std::string& value) {
    return FieldsLe::read_counted(data, length, pos, value);
}

inline void write_string_le(std::vector<char>& out, const std::string& value) {
    FieldsLe::write_counted(out, value);
}

inline bool read_bytes_le(const char* data, uint32_t length, uint32_t& pos, std::vector<char>& value) {
    return FieldsLe::read_counted(data, length, pos, value);
}

inline void write_bytes_le(std::vector<char>& out, const std::vector<char>& value) {
    FieldsLe::write_counted(out, value);
}

// Head of every little-endian packet; in memory each word in host order.
struct HeadLe {
    uint32_t word0 = 0;         // context word, carried as the sender sets it
    uint32_t cmd_id = 0;        // command id, selects the body
    uint32_t total_length = 0;  // bytes of the whole packet, this head included
    uint32_t word3 = 0;         // carried as the sender sets it
    uint32_t word4 = 0;         // carried as the sender sets it (a result flag in some answers)
    uint32_t word5 = 0;         // carried as the sender sets it
    static constexpr uint32_t kSize = 24;
};

inline bool read_head_le(const char* data, uint32_t length, uint32_t& pos, HeadLe& head) {
    if (remaining(length, pos) < HeadLe::kSize) return false;
    read_u32_le(data, length, pos, head.word0);
    read_u32_le(data, length, pos, head.cmd_id);
    read_u32_le(data, length, pos, head.total_length);
    read_u32_le(data, length, pos, head.word3);
    read_u32_le(data, length, pos, head.word4);
    read_u32_le(data, length, pos, head.word5);
    return true;
}

inline void write_head_le(std::vector<char>& out, const HeadLe& head) {
    write_u32_le(out, head.word0);
    write_u32_le(out, head.cmd_id);
    write_u32_le(out, head.total_length);
    write_u32_le(out, head.word3);
    write_u32_le(out, head.word4);
    write_u32_le(out, head.word5);
}

// Stores the vector's size into head bytes 8..11 (little-endian). Refuses a
// vector shorter than 12 bytes.
inline bool patch_length_le(std::vector<char>& out) {
    if (out.size() < 12 || out.size() > UINT32_MAX) return false;
    const auto n = static_cast<uint32_t>(out.size());
    out[8] = static_cast<char>(n);
    out[9] = static_cast<char>(n >> 8);
    out[10] = static_cast<char>(n >> 16);
    out[11] = static_cast<char>(n >> 24);
    return true;
}

}  // namespace pkt::codec

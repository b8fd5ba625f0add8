// Byte-order-free field primitives shared by both byte orders: single bytes and
// raw byte runs (fixed-size character arrays travel as their raw bytes).
//
// Every read takes the buffer, its length and the read position, checks the
// bytes that remain BEFORE it consumes or stores anything, advances the position
// only on success and returns false otherwise. Writes append to a byte vector.
// Nothing here throws (beyond std::bad_alloc of the output vector) or logs; any
// thread may call these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pkt::codec {

// Bytes left after pos; 0 when pos already lies beyond the buffer, so that a
// caller's bad position can never turn into a huge unsigned remainder.
inline uint32_t remaining(uint32_t length, uint32_t pos) {
    return pos < length ? length - pos : 0;
}

inline bool read_u8(const char* data, uint32_t length, uint32_t& pos, uint8_t& value) {
    if (remaining(length, pos) < 1) return false;
    value = static_cast<uint8_t>(data[pos]);
    pos += 1;
    return true;
}

inline bool read_u8(const char* data, uint32_t length, uint32_t& pos, char& value) {
    if (remaining(length, pos) < 1) return false;
    value = data[pos];
    pos += 1;
    return true;
}

inline bool read_u8(const char* data, uint32_t length, uint32_t& pos, int8_t& value) {
    uint8_t b = 0;
    if (!read_u8(data, length, pos, b)) return false;
    value = static_cast<int8_t>(b);
    return true;
}

// A bool travels as one byte; any non-zero byte reads as true.
inline bool read_u8(const char* data, uint32_t length, uint32_t& pos, bool& value) {
    uint8_t b = 0;
    if (!read_u8(data, length, pos, b)) return false;
    value = b != 0;
    return true;
}

inline void write_u8(std::vector<char>& out, uint8_t value) {
    out.push_back(static_cast<char>(value));
}

// Copies n raw bytes into dst (fixed-size arrays, no count on the wire).
inline bool read_raw(const char* data, uint32_t length, uint32_t& pos, void* dst, uint32_t n) {
    if (remaining(length, pos) < n) return false;
    if (n != 0) std::memcpy(dst, data + pos, n);
    pos += n;
    return true;
}

inline void write_raw(std::vector<char>& out, const void* src, uint32_t n) {
    const char* p = static_cast<const char*>(src);
    out.insert(out.end(), p, p + n);
}

// The fields both byte orders build the same way from their u32 reader and writer: a signed
// word (the u32's four bytes), and a counted run, a u32 count n then n bytes (a string or a
// byte block). A read checks the count against the bytes that remain before it copies, and
// replaces the target and advances pos only on success.
template <bool (*ReadU32)(const char*, uint32_t, uint32_t&, uint32_t&),
          void (*WriteU32)(std::vector<char>&, uint32_t)>
struct OrderedFields {
    static bool read_int32(const char* data, uint32_t length, uint32_t& pos, int32_t& value) {
        uint32_t u = 0;
        if (!ReadU32(data, length, pos, u)) return false;
        value = static_cast<int32_t>(u);
        return true;
    }
    static void write_int32(std::vector<char>& out, int32_t value) {
        WriteU32(out, static_cast<uint32_t>(value));
    }

    template <class Run>  // std::string or std::vector<char>
    static bool read_counted(const char* data, uint32_t length, uint32_t& pos, Run& value) {
        uint32_t p = pos, n = 0;
        if (!ReadU32(data, length, p, n)) return false;
        if (n > remaining(length, p)) return false;
        value.assign(data + p, data + p + n);
        pos = p + n;
        return true;
    }
    template <class Run>
    static void write_counted(std::vector<char>& out, const Run& value) {
        WriteU32(out, static_cast<uint32_t>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    }
};

// Stores a text into a fixed-size character array the way the wire wants it:
// the bytes of the text, then zero bytes to the end of the array. A text that
// does not fit is cut so that the array still ends with a zero byte.
template <std::size_t N>
void set_fixed_text(char (&dst)[N], const char* text, std::size_t len) {
    static_assert(N > 0);
    std::memset(dst, 0, N);
    std::memcpy(dst, text, len < N ? len : N - 1);
}

// The text held in a fixed-size character array: the bytes before the first zero.
template <std::size_t N>
std::size_t fixed_text_length(const char (&src)[N]) {
    const void* z = std::memchr(src, 0, N);
    return z ? static_cast<std::size_t>(static_cast<const char*>(z) - src) : N;
}

}  // namespace pkt::codec

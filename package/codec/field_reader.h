// FieldReader: the decoding visitor handed to a body's fields() list.
//
// It reads each visited field in turn from [data, data + length) at pos and
// stops at the first failure: from then on `ok` is false and every further visit
// does nothing, so a body may branch on a field it has already visited. Counts
// (strings, byte blocks, vectors) are compared with the bytes that remain before
// anything is reserved or copied. Never throws (beyond std::bad_alloc), never
// logs. One reader per decode; not shared between threads.
//
// Custom encodings: for a field type T of your own, declare next to T (found by
// argument-dependent lookup)
//     template <class R> bool codec_read(R& r, T& value);
// which may visit sub-fields with r("name", x), use r.data/r.length/r.pos
// directly, and returns false on failure. See HOW_TO_ADD_A_FAMILY.md.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/field_codec_be.h"
#include "codec/field_codec_le.h"
#include "codec/field_kinds.h"

namespace pkt::codec {

template <ByteOrder Order>
class FieldReader {
public:
    static constexpr bool reading = true;
    static constexpr ByteOrder order = Order;

    FieldReader(const char* d, uint32_t len, uint32_t start = 0) : data(d), length(len), pos(start) {}

    const char* data;
    uint32_t length;  // end of the readable bytes
    uint32_t pos;     // next byte to read
    bool ok = true;   // false after the first failure

    uint32_t left() const { return remaining(length, pos); }
    void fail() { ok = false; }

    template <class T>
    void operator()(const char* /*name*/, T&& field) {
        if (ok && !read(field)) ok = false;
    }

    // Reads one field of any supported kind; false on failure.
    template <class T>
    bool read(T& field) {
        using U = std::remove_cv_t<T>;
        if constexpr (requires { codec_read(*this, field); }) {
            return codec_read(*this, field);
        } else if constexpr (std::is_same_v<U, bool> || std::is_same_v<U, char> ||
                             std::is_same_v<U, uint8_t> || std::is_same_v<U, int8_t>) {
            return read_u8(data, length, pos, field);
        } else if constexpr (std::is_enum_v<U>) {
            std::underlying_type_t<U> raw{};
            if (!read(raw)) return false;
            field = static_cast<U>(raw);
            return true;
        } else if constexpr (std::is_integral_v<U> && sizeof(U) == 2) {
            uint16_t raw = 0;
            if (!(Order == ByteOrder::big ? read_u16_be(data, length, pos, raw)
                                          : read_u16_le(data, length, pos, raw)))
                return false;
            field = static_cast<U>(raw);
            return true;
        } else if constexpr (std::is_integral_v<U> && sizeof(U) == 4) {
            uint32_t raw = 0;
            if (!read_u32(raw)) return false;
            field = static_cast<U>(raw);
            return true;
        } else if constexpr (std::is_integral_v<U> && sizeof(U) == 8) {
            uint64_t raw = 0;
            if (!(Order == ByteOrder::big ? read_u64_be(data, length, pos, raw)
                                          : read_u64_le(data, length, pos, raw)))
                return false;
            field = static_cast<U>(raw);
            return true;
        } else if constexpr (std::is_same_v<U, std::string>) {
            return Order == ByteOrder::big ? read_string_be(data, length, pos, field)
                                           : read_string_le(data, length, pos, field);
        } else if constexpr (std::is_same_v<U, std::vector<char>>) {
            return Order == ByteOrder::big ? read_bytes_be(data, length, pos, field)
                                           : read_bytes_le(data, length, pos, field);
        } else if constexpr (is_vector<U>::value) {
            return read_vector(field);
        } else if constexpr (std::is_array_v<U>) {
            return read_array(field, std::extent_v<U>);
        } else if constexpr (is_std_array<U>::value) {
            return read_array(field, std::tuple_size_v<U>);
        } else if constexpr (is_wrapper<U>::value) {
            return read_wrapper(field);
        } else if constexpr (HasFields<U>) {
            U::fields(field, *this);
            return ok;
        } else {
            static_assert(sizeof(U) == 0,
                          "field type not supported by the codec; see HOW_TO_ADD_A_FAMILY.md");
            return false;
        }
    }

private:
    bool read_u32(uint32_t& v) {
        return Order == ByteOrder::big ? read_u32_be(data, length, pos, v)
                                       : read_u32_le(data, length, pos, v);
    }

    // Wire size of element types whose size is fixed, else 0 (unknown).
    template <class E>
    static constexpr uint32_t fixed_size() {
        if constexpr (std::is_arithmetic_v<E> || std::is_enum_v<E>)
            return sizeof(E);
        else if constexpr (std::is_same_v<E, U32x3>)
            return 12;
        else if constexpr (std::is_same_v<E, U32x5>)
            return 20;
        else
            return 0;
    }

    template <class E, class A>
    bool read_vector(std::vector<E, A>& v) {
        uint32_t n = 0;
        if (!read_u32(n)) return false;
        // Every element takes at least one byte, so a count beyond the bytes left
        // is false before a single element is tried.
        constexpr uint32_t size = fixed_size<E>();
        if (n > left() / (size ? size : 1)) return false;
        // Fixed-size elements: the count is borne out, reserve it all. Others may be
        // much larger in memory than on the wire, so reserve a bounded start only, and
        // grow from what the elements read so far took on the wire (see grow_for_rest).
        if constexpr (size != 0)
            v.reserve(v.size() + n);
        else
            v.reserve(v.size() + (n < 256 ? n : 256));
        const uint32_t first = pos;
        for (uint32_t i = 0; i < n; ++i) {
            if constexpr (size == 0) {
                if (v.size() == v.capacity()) grow_for_rest(v, i, n - i, pos - first);
            }
            v.emplace_back();
            if (!read(v.back())) return false;
        }
        return true;
    }

    // A full vector of variable-size elements, `done` of them taken from `used` wire bytes and
    // `rest` still announced: room for as many more as the bytes left hold at the average size
    // so far, at most `rest`, and never less than doubling. A list of like elements is reserved
    // whole after the bounded start, instead of doubling up to the count (each step a copy of
    // the whole list, and up to twice the room it needs left over); the room never exceeds what
    // decoding the bytes left could take, since every element read so far took its bytes.
    template <class E, class A>
    void grow_for_rest(std::vector<E, A>& v, uint32_t done, uint32_t rest, uint32_t used) {
        const uint64_t doubling = v.size() < rest ? (v.size() != 0 ? v.size() : 1) : rest;
        uint64_t more = doubling;
        if (done != 0 && used / done != 0) {
            const uint64_t fits = uint64_t{left()} / (used / done) + 1;
            if (fits > more) more = fits < rest ? fits : rest;
        }
        v.reserve(v.size() + static_cast<size_t>(more));
    }

    template <class Arr>
    bool read_array(Arr& a, std::size_t n) {
        using E = std::remove_cv_t<std::remove_reference_t<decltype(a[0])>>;
        if constexpr (sizeof(E) == 1 &&
                      (std::is_same_v<E, char> || std::is_same_v<E, uint8_t> || std::is_same_v<E, int8_t>)) {
            return read_raw(data, length, pos, &a[0], static_cast<uint32_t>(n));  // raw bytes, no count
        } else {
            for (std::size_t i = 0; i < n; ++i)
                if (!read(a[i])) return false;
            return true;
        }
    }

    template <class T>
    bool read_wrapper(HiLo<T>& w) {
        uint32_t hi = 0, lo = 0;
        if (left() < 8) return false;
        read_u32(hi);
        read_u32(lo);
        w.value = static_cast<T>((uint64_t{hi} << 32) | lo);
        return true;
    }
    template <class T>
    bool read_wrapper(NetU32<T>& w) {
        uint32_t v = 0;
        if (!read_u32_be(data, length, pos, v)) return false;
        w.value = static_cast<T>(v);
        return true;
    }
    template <class T>
    bool read_wrapper(Tail<T>& w) {
        w.value.assign(data + pos, data + pos + left());
        pos += left();
        return true;
    }
};

using FieldReaderBe = FieldReader<ByteOrder::big>;
using FieldReaderLe = FieldReader<ByteOrder::little>;

}  // namespace pkt::codec

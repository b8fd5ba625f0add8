// FieldWriter: the encoding visitor handed to a body's fields() list. Appends
// each visited field to `out` in the family's byte order. Fails (ok = false)
// only for a string, byte block or vector too long for its u32 count. Never
// throws (beyond std::bad_alloc), never logs. One writer per encode.
//
// Custom encodings: for a field type T of your own, declare next to T (found by
// argument-dependent lookup)
//     template <class W> void codec_write(W& w, const T& value);
// which may visit sub-fields with w("name", x) or append to w.out directly.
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
class FieldWriter {
public:
    static constexpr bool reading = false;
    static constexpr ByteOrder order = Order;

    explicit FieldWriter(std::vector<char>& o) : out(o) {}

    std::vector<char>& out;
    bool ok = true;

    void fail() { ok = false; }

    template <class T>
    void operator()(const char* /*name*/, T&& field) {
        write(field);
    }

    template <class T>
    void write(const T& field) {
        using U = std::remove_cv_t<T>;
        if constexpr (requires { codec_write(*this, field); }) {
            codec_write(*this, field);
        } else if constexpr (std::is_same_v<U, bool>) {
            write_u8(out, field ? 1 : 0);
        } else if constexpr (std::is_same_v<U, char> || std::is_same_v<U, uint8_t> ||
                             std::is_same_v<U, int8_t>) {
            write_u8(out, static_cast<uint8_t>(field));
        } else if constexpr (std::is_enum_v<U>) {
            write(static_cast<std::underlying_type_t<U>>(field));
        } else if constexpr (std::is_integral_v<U> && sizeof(U) == 2) {
            if constexpr (Order == ByteOrder::big)
                write_u16_be(out, static_cast<uint16_t>(field));
            else
                write_u16_le(out, static_cast<uint16_t>(field));
        } else if constexpr (std::is_integral_v<U> && sizeof(U) == 4) {
            write_u32(static_cast<uint32_t>(field));
        } else if constexpr (std::is_integral_v<U> && sizeof(U) == 8) {
            if constexpr (Order == ByteOrder::big)
                write_u64_be(out, static_cast<uint64_t>(field));
            else
                write_u64_le(out, static_cast<uint64_t>(field));
        } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::vector<char>>) {
            if (!count_fits(field.size())) return;
            write_u32(static_cast<uint32_t>(field.size()));
            out.insert(out.end(), field.begin(), field.end());
        } else if constexpr (is_vector<U>::value) {
            if (!count_fits(field.size())) return;
            write_u32(static_cast<uint32_t>(field.size()));
            for (const auto& e : field) write(e);
        } else if constexpr (std::is_array_v<U>) {
            write_array(field, std::extent_v<U>);
        } else if constexpr (is_std_array<U>::value) {
            write_array(field, std::tuple_size_v<U>);
        } else if constexpr (is_wrapper<U>::value) {
            write_wrapper(field);
        } else if constexpr (HasFields<U>) {
            U::fields(field, *this);
        } else {
            static_assert(sizeof(U) == 0,
                          "field type not supported by the codec; see HOW_TO_ADD_A_FAMILY.md");
        }
    }

private:
    void write_u32(uint32_t v) {
        if constexpr (Order == ByteOrder::big)
            put_u32_be(out, v);
        else
            write_u32_le(out, v);
    }

    bool count_fits(std::size_t n) {
        if (n > UINT32_MAX) ok = false;
        return ok;
    }

    template <class Arr>
    void write_array(const Arr& a, std::size_t n) {
        using E = std::remove_cv_t<std::remove_reference_t<decltype(a[0])>>;
        if constexpr (std::is_same_v<E, char> || std::is_same_v<E, uint8_t> || std::is_same_v<E, int8_t>) {
            write_raw(out, &a[0], static_cast<uint32_t>(n));  // raw bytes, always whole, no count
        } else {
            for (std::size_t i = 0; i < n; ++i) write(a[i]);
        }
    }

    template <class T>
    void write_wrapper(const HiLo<T>& w) {
        const auto v = static_cast<uint64_t>(w.value);
        write_u32(static_cast<uint32_t>(v >> 32));
        write_u32(static_cast<uint32_t>(v));
    }
    template <class T>
    void write_wrapper(const NetU32<T>& w) {
        put_u32_be(out, static_cast<uint32_t>(w.value));
    }
    template <class T>
    void write_wrapper(const Tail<T>& w) {
        out.insert(out.end(), w.value.begin(), w.value.end());
    }
};

using FieldWriterBe = FieldWriter<ByteOrder::big>;
using FieldWriterLe = FieldWriter<ByteOrder::little>;

}  // namespace pkt::codec

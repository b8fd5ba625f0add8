// Field kinds that the body visitors (FieldReader, FieldWriter, FieldPrinter)
// recognise beyond plain numbers, strings, byte blocks, vectors, fixed arrays and
// nested structs: wrappers for the few fields whose wire form is not the one
// their C++ type suggests. A wrapper holds a reference to the body member and is
// created in the body's fields() list, e.g.  v("size", pkt::codec::hi_lo(s.size));
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace pkt::codec {

enum class ByteOrder { big, little };

// A 64-bit amount carried as two u32 in the family's byte order, the high half
// first (the console family's drive sizes and download amounts).
template <class T>
struct HiLo {
    static_assert(sizeof(T) == 8 && std::is_integral_v<T>);
    T& value;
};
template <class T>
HiLo<T> hi_lo(T& value) {
    return {value};
}

// A u32 in network byte order (most significant byte first) whatever the
// family's byte order (one address of the diskless client family).
template <class T>
struct NetU32 {
    static_assert(sizeof(T) == 4 && std::is_integral_v<T>);
    T& value;
};
template <class T>
NetU32<T> net_order(T& value) {
    return {value};
}

// Raw bytes running to the end of the packet, no count. Reading takes every
// byte left (up to the end of the buffer, or of the total length in the
// big-endian families); writing appends the bytes as they stand. Only sensible
// as a body's last field.
template <class T>
struct Tail {
    static_assert(std::is_same_v<std::remove_const_t<T>, std::vector<char>>);
    T& value;
};
template <class T>
Tail<T> tail_bytes(T& value) {
    return {value};
}

// The container kinds the visitors tell apart from the rest: a counted vector and a fixed
// std::array (no count).
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};

template <class T>
struct is_wrapper : std::false_type {};
template <class T>
struct is_wrapper<HiLo<T>> : std::true_type {};
template <class T>
struct is_wrapper<NetU32<T>> : std::true_type {};
template <class T>
struct is_wrapper<Tail<T>> : std::true_type {};

// A struct that lists its fields with `template <class Self, class V> static
// void fields(Self&, V&)`.
struct ProbeVisitor {
    static constexpr bool reading = false;
    template <class T>
    void operator()(const char*, T&&) {}
};
template <class T>
concept HasFields = requires(T& t, ProbeVisitor& v) {
    T::fields(t, v);
};

}  // namespace pkt::codec

// FieldPrinter: a visitor that prints a body's fields, one per line, indented
// by nesting ("name = value"). For the decode tool and for test diagnostics;
// not used on any hot path. Texts are printed as their bytes with anything
// outside printable ASCII escaped as \xNN, so GBK texts stay readable as bytes.
//
// Custom encodings may add   void codec_print(FieldPrinter& p, const T& value);
// (found by argument-dependent lookup); without it such a field prints as "<custom>".
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "codec/field_codec_raw.h"
#include "codec/field_kinds.h"

namespace pkt::codec {

// "pkt::bcbs::LoginAck" for T = pkt::bcbs::LoginAck, taken from the compiler's
// function signature text (g++ and clang).
template <class T>
constexpr std::string_view type_name() {
    // g++ writes this text as "[with T = X; ...]" and clang as "[T = X]", so the name starts after
    // "T = " and ends at the first ';' or ']'.
    std::string_view s = __PRETTY_FUNCTION__;
    const std::size_t b = s.find("T = ");
    if (b == std::string_view::npos) return "?";
    s.remove_prefix(b + 4);
    const std::size_t e = s.find_first_of(";]");
    return e == std::string_view::npos ? s : s.substr(0, e);
}

// The stream and the current depth are the only state. A fields() list calls operator(), which
// hands the value to print(); print() calls fields() again for a nested struct, so the recursion
// follows the shape of the body.
class FieldPrinter {
public:
    static constexpr bool reading = false;

    explicit FieldPrinter(std::ostream& o, int depth = 1) : os(o), depth_(depth) {}

    std::ostream& os;

    // No space follows the '=', because each branch of print() begins with its own space or line
    // break. The forwarding reference also accepts the temporary wrappers built inside a fields()
    // list.
    template <class T>
    void operator()(const char* name, T&& field) {
        indent();
        os << name << " =";
        print(field);
    }

    // Prints " value" (or a nested block) and ends the line.
    template <class T>
    void print(const T& field) {
        using U = std::remove_cv_t<T>;
        // Tested first, so a type's own codec_print wins over every built-in form, even for an
        // enum or a struct with fields. The line is ended here, not by codec_print.
        if constexpr (requires { codec_print(*this, field); }) {
            os << ' ';
            codec_print(*this, field);
            os << '\n';
        } else if constexpr (std::is_same_v<U, bool>) {
            // bool and char must be tested before the integral branch, which would also accept
            // them.
            os << (field ? " true\n" : " false\n");
        } else if constexpr (std::is_same_v<U, char>) {
            os << ' ' << int(static_cast<unsigned char>(field)) << '\n';
        } else if constexpr (std::is_enum_v<U>) {
            print(static_cast<std::underlying_type_t<U>>(field));
        } else if constexpr (std::is_integral_v<U>) {
            number(field);
            os << '\n';
        } else if constexpr (std::is_same_v<U, std::string>) {
            os << ' ';
            text(field.data(), field.size());
            os << '\n';
        } else if constexpr (std::is_same_v<U, std::vector<char>>) {
            // Must come before the general vector branch, which would give each byte a line of its
            // own.
            bytes(field.data(), field.size());
        } else if constexpr (is_vector<U>::value) {
            os << " [" << field.size() << " elements]\n";
            elements(field, field.size());
        } else if constexpr (std::is_array_v<U> || is_std_array<U>::value) {
            using E = std::remove_cv_t<std::remove_reference_t<decltype(field[0])>>;
            constexpr std::size_t n = extent<U>::value;
            if constexpr (std::is_same_v<E, char>) {
                os << ' ';
                // Text stops at the first zero byte, or runs the full n bytes if there is none: a
                // char[8] holding "ab" prints as "ab" (char[8]).
                const void* zero = std::memchr(&field[0], 0, n);
                text(&field[0],
                     zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - &field[0]) : n);
                os << " (char[" << n << "])\n";
            } else if constexpr (std::is_same_v<E, uint8_t> || std::is_same_v<E, int8_t>) {
                bytes(reinterpret_cast<const char*>(&field[0]), n);
            } else {
                os << " [" << n << " elements]\n";
                elements(field, n);
            }
        } else if constexpr (is_hi_lo<U>::value) {
            number(static_cast<uint64_t>(field.value));
            os << " (two u32, high half first)\n";
        } else if constexpr (is_net_u32<U>::value) {
            // The member is already in host order, so nothing is swapped; the note describes the
            // wire form only.
            number(static_cast<uint32_t>(field.value));
            os << " (network byte order)\n";
        } else if constexpr (is_tail<U>::value) {
            bytes(field.value.data(), field.value.size());
        } else if constexpr (HasFields<U>) {
            os << '\n';
            ++depth_;
            // Passing this same printer on makes the inner fields print one level deeper; the
            // depth is restored afterwards for the fields that follow.
            U::fields(field, *this);
            --depth_;
        } else {
            os << " <custom>\n";
        }
    }

    // Quoted text with bytes outside printable ASCII as \xNN.
    void text(const char* p, std::size_t n) {
        os << '"';
        for (std::size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(p[i]);
            // Quote and backslash are escaped too (\x22 and \x5c), so a printed quote always ends
            // the text and a backslash always starts an escape.
            if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
                os << static_cast<char>(c);
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                os << buf;
            }
        }
        os << '"';
    }

private:
    template <class T>
    struct extent : std::extent<T> {};
    // std::extent yields 0 for a std::array, so its size is taken from the template argument.
    template <class T, std::size_t N>
    struct extent<std::array<T, N>> : std::integral_constant<std::size_t, N> {};
    template <class T>
    struct is_hi_lo : std::false_type {};
    template <class T>
    struct is_hi_lo<HiLo<T>> : std::true_type {};
    template <class T>
    struct is_net_u32 : std::false_type {};
    template <class T>
    struct is_net_u32<NetU32<T>> : std::true_type {};
    template <class T>
    struct is_tail : std::false_type {};
    template <class T>
    struct is_tail<Tail<T>> : std::true_type {};

    void indent() {
        for (int i = 0; i < depth_; ++i) os << "  ";
    }

    template <class T>
    void number(T v) {
        if constexpr (std::is_signed_v<T>) {
            os << ' ' << static_cast<long long>(v);
        } else {
            os << ' ' << static_cast<unsigned long long>(v);
            // Up to 9 the decimal and hex digits agree, so hex is added only above that: 255
            // prints as 255 (0xff). The longest form, with 16 hex digits, takes 22 bytes with its
            // terminator.
            if (v > 9) {
                char buf[24];
                std::snprintf(buf, sizeof buf, " (0x%llx)", static_cast<unsigned long long>(v));
                os << buf;
            }
        }
    }

    void bytes(const char* p, std::size_t n) {
        os << " [" << n << " bytes]";
        for (std::size_t i = 0; i < n; ++i) {
            // Each row holds 16 bytes and starts on a new line, so 18 bytes give rows of 16 and 2,
            // and an empty block only its heading.
            if (i % 16 == 0) {
                os << '\n';
                indent();
                os << "  ";
            }
            char buf[4];
            // Without the unsigned cast a negative char would be sign-extended and print as more
            // than two digits.
            std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(p[i]));
            os << buf << (i % 16 == 15 || i + 1 == n ? "" : " ");
        }
        os << '\n';
    }

    template <class C>
    void elements(const C& c, std::size_t n) {
        // Elements sit one level below their heading; an element that is itself a struct puts its
        // fields one level deeper again.
        ++depth_;
        for (std::size_t i = 0; i < n; ++i) {
            indent();
            os << '[' << i << "] =";
            print(c[i]);
        }
        --depth_;
    }

    // Nesting level in steps of two spaces; each increase is paired with a decrease in the same
    // function.
    int depth_;
};

}  // namespace pkt::codec

/*
 * General string helpers: formatting, trimming, splitting, replacing, case folding, comparison and
 * hex conversion. They share no state; some edit the caller's string in place and others return a
 * new one. Case folding is handed to the GBK scanner, while the rest work on plain bytes.
 */
#include "base/string_util.h"

#include <cstdarg>
#include <cstdio>

#include "platform/gbk_scan.h"

namespace base {

std::string format_to_string(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up the argument list it reads, so it gets the copy and the writing
    // pass gets the original.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (length > 0) {
        out.resize(static_cast<size_t>(length));
        // The extra byte is for the NUL, which lands on the string's own terminator. A zero or
        // negative length skips this and returns an empty string.
        std::vsnprintf(out.data(), out.size() + 1, format, args);
    }
    va_end(args);
    return out;
}

void trim_right(std::string& text, std::string_view set) {
    size_t end = text.find_last_not_of(set);
    // When every character is in the set, nothing is found and the whole text goes.
    text.erase(end == std::string::npos ? 0 : end + 1);
}

void trim_left_chars(std::string& text, std::string_view set) {
    size_t begin = text.find_first_not_of(set);
    text.erase(0, begin == std::string::npos ? text.size() : begin);
}

// Appends to out without clearing it. Empty pieces are kept: "a,,b," split at "," adds "a", "",
// "b" and "".
void split_string(std::string_view text, std::string_view delimiter, std::vector<std::string>& out) {
    if (delimiter.empty()) {
        out.emplace_back(text);
        return;
    }
    size_t start = 0;
    for (;;) {
        size_t at = text.find(delimiter, start);
        if (at == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return;
        }
        out.emplace_back(text.substr(start, at - start));
        start = at + delimiter.size();
    }
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Steps past the inserted text, so replacing "a" with "aa" ends instead of matching its
        // own output for ever.
        at += to.size();
    }
}

std::string to_upper(std::string_view text) {
    return platform::gbk::to_upper_ascii(text);
}
std::string to_lower(std::string_view text) {
    return platform::gbk::to_lower_ascii(text);
}

int stricmp_string(std::string_view a, std::string_view b) {
    size_t n = a.size() > b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        if (i >= a.size()) return -1;
        if (i >= b.size()) return 1;
        auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
        // Bytes compare as signed values, so 0x81 counts as -127 and sorts before every ASCII
        // character. When one text is a prefix of the other, the shorter sorts first.
        signed char ca = static_cast<signed char>(up(a[i]));
        signed char cb = static_cast<signed char>(up(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

std::string bytes_to_hex(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

bool hex_to_bytes(std::string_view hex, std::string* out) {
    out->clear();
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0) return false;
    // Bytes gather in a local string, so a bad digit halfway leaves *out empty rather than partly
    // filled.
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes += static_cast<char>(hi << 4 | lo);
    }
    *out = std::move(bytes);
    return true;
}

std::string hex_to_bytes(std::string_view hex) {
    // The result flag is dropped: invalid hex and empty input both return an empty string.
    std::string out;
    hex_to_bytes(hex, &out);
    return out;
}

}  // namespace base

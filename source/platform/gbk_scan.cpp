/*
 * Searches, folds and compares GBK text one whole character at a time. Every loop advances by
 * char_length, so a trail byte that looks like an ASCII character is never matched or changed.
 */
#include "platform/gbk_scan.h"

namespace platform::gbk {
namespace {

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

template <typename Fold>
std::string fold(std::string_view text, Fold f) {
    std::string out(text);
    for (size_t i = 0; i < out.size();) {
        size_t n = char_length(out, i);
        if (n == 1) out[i] = f(out[i]);
        i += n;
    }
    return out;
}

}  // namespace

size_t find_char(std::string_view text, char c, size_t from) {
    // from must be the start of a character; starting on a trail byte would misread what follows.
    for (size_t i = from; i < text.size();) {
        size_t n = char_length(text, i);
        if (n == 1 && text[i] == c) return i;
        i += n;
    }
    return std::string_view::npos;
}

size_t find_last_of(std::string_view text, std::string_view set) {
    size_t found = std::string_view::npos;
    // Scans forward because a byte seen from the end could be a trail byte: in 0x95 0x5C the 0x5C
    // is no backslash.
    for (size_t i = 0; i < text.size();) {
        size_t n = char_length(text, i);
        if (n == 1 && set.find(text[i]) != std::string_view::npos) found = i;
        i += n;
    }
    return found;
}

std::string to_upper_ascii(std::string_view text) {
    return fold(text, ascii_upper);
}
std::string to_lower_ascii(std::string_view text) {
    return fold(text, ascii_lower);
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size();) {
        size_t n = char_length(a, i);
        // Equal sizes and equal character lengths keep both texts in step, so b[i + 1] below is in
        // range too.
        if (n != char_length(b, i)) return false;
        if (n == 1) {
            if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
        } else if (a[i] != b[i] || a[i + 1] != b[i + 1]) {
            return false;
        }
        i += n;
    }
    return true;
}

}  // namespace platform::gbk

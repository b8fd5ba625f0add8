#pragma once
// Byte scanning of the system's 8-bit GBK text.
//
// A GBK double-byte character is a lead byte 0x81..0xFE and a trail byte 0x40..0xFE, and the
// trail byte may be '\\', '[', ']' or an ASCII letter. Code that looks for those characters or
// folds letter case must therefore step over whole characters, as the Windows ANSI calls do.
// '/', '=', ';', '.', ':' and control bytes are below 0x40 and never trail bytes.
// All functions are pure; any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::gbk {

inline bool is_lead_byte(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

// Length of the character that starts at text[pos]: 2 for a lead byte followed by another
// byte, else 1.
inline size_t char_length(std::string_view text, size_t pos) {
    return (is_lead_byte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size()) ? 2 : 1;
}

// Position of the first single-byte character c at or after from; npos when absent.
size_t find_char(std::string_view text, char c, size_t from = 0);

// Position of the last single-byte character that is one of set; npos when absent.
size_t find_last_of(std::string_view text, std::string_view set);

// ASCII letters upper- or lower-cased; double-byte characters untouched.
std::string to_upper_ascii(std::string_view text);
std::string to_lower_ascii(std::string_view text);

// Equality with ASCII letters compared without case; double-byte characters compared exactly.
bool iequals(std::string_view a, std::string_view b);

}  // namespace platform::gbk

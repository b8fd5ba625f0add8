#pragma once
// String helpers shared by both programs. Strings are 8-bit GBK text; none of these logs.
// Pure functions; any thread.
#include <string>
#include <string_view>
#include <vector>

namespace base {

// printf into a new string of exactly the formatted length (no limit).
std::string format_to_string(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Removes the trailing / leading characters that occur in set.
void trim_right(std::string& text, std::string_view set);
void trim_left_chars(std::string& text, std::string_view set);

// Appends the pieces between delimiters (delimiter not empty) in order: "a,b," gives a, b and
// an empty piece; an empty text gives one empty piece. An empty delimiter appends the whole text.
void split_string(std::string_view text, std::string_view delimiter, std::vector<std::string>& out);

// Replaces every occurrence of from (not empty; an empty from changes nothing), scanning on after
// each inserted text.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// Case-changed copies: ASCII letters only, and never the second byte of a GBK character (which
// may be a letter), so GBK text survives.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// -1, 0 or 1: bytes upper-cased (ASCII) and compared as signed 8-bit values position by
// position; a string that ends first is the smaller.
int stricmp_string(std::string_view a, std::string_view b);

// Each byte as two lower-case hex digits, high digit first.
std::string bytes_to_hex(std::string_view bytes);
// The bytes of each pair of hex digits (either case), high digit first. An odd length or a
// character that is not a hex digit gives an empty string (and false from the second form).
std::string hex_to_bytes(std::string_view hex);
bool hex_to_bytes(std::string_view hex, std::string* out);

}  // namespace base

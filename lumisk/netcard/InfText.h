#pragma once
// Small text rules of the driver reader, on GBK text. Pure; any thread.
#include <string>
#include <string_view>
#include <vector>

namespace netcard {

// The text up to its first ';'.
std::string_view CutComment(std::string_view text);
// Blanks, tabs and double quotes removed from both ends.
std::string_view TrimQuotes(std::string_view text);
// Blanks and tabs removed from both ends.
std::string_view TrimBlanks(std::string_view text);
// White space removed from both ends.
std::string_view Trim(std::string_view text);
// True when an odd number of double quotes precede pos.
bool IsInsideQuotes(std::string_view text, size_t pos);
// Split at every ',' (quotes not considered).
std::vector<std::string_view> SplitCommas(std::string_view text);
// A text that begins and ends with '%' (at least two bytes).
bool IsToken(std::string_view text);
// A name that may be used as a file beside the INF or inside a device folder: not empty, no
// path separator, no ':' or control byte, not made of dots and blanks only.
bool IsPlainFileName(std::string_view name);
// The part after the last '.' equals ext ignoring case.
bool HasExtension(std::string_view name, std::string_view ext);
// Upper-cased ASCII letters, GBK characters kept.
std::string UpperAscii(std::string_view text);

}  // namespace netcard

#pragma once
// GBK text helpers of the search boxes: full-width to half-width, Latin-letter test, pinyin
// initials, and the multi-byte upper-casing of the ANSI code page. Every scan stops at the end
// of its string: a lead byte in the last position is taken alone. Pure functions; any thread.
#include <string>
#include <string_view>

namespace lumisk::controls {

// True when no byte of text is an ASCII letter (trail bytes included); true for "".
bool IsNoLatinLetter(std::string_view text);

// Full-width ASCII forms (row 3) become ASCII, the ideographic space one space; everything
// else is copied.
void FullWidthToHalfWidth(std::string_view src, std::string& dst);

// ASCII kept; each hanzi pair (both bytes >= 0xA1) gives its initial (CPYChar) or '?'; other
// high bytes are skipped one at a time.
std::string ToPinyinInitials(std::string_view text);

// As ToPinyinInitials, the initial taken from the syllable table instead.
std::string ToPinyinFull(std::string_view text);

// Upper case of the ANSI code page: ASCII, full-width Latin, Greek and Cyrillic letters.
std::string MbUpper(std::string_view text);

// Substring search that starts matches only at character boundaries of hay.
bool MbContains(std::string_view hay, std::string_view needle);

}  // namespace lumisk::controls

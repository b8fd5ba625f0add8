/*
 * Small helpers that cut and classify pieces of INF text in GBK. Apart from UpperAscii, those that
 * return text give views into the caller's buffer, which must outlive them.
 */
#include "netcard/InfText.h"

#include "platform/gbk_scan.h"

namespace netcard {
namespace {

std::string_view trim_set(std::string_view text, std::string_view set) {
    const size_t b = text.find_first_not_of(set);
    if (b == std::string_view::npos) return {};
    return text.substr(b, text.find_last_not_of(set) - b + 1);
}

}  // namespace

std::string_view CutComment(std::string_view text) {
    return text.substr(0, platform::gbk::find_char(text, ';'));
}

// Strips every leading and trailing quote and blank, not just one pair: '" "a""' gives a.
std::string_view TrimQuotes(std::string_view text) {
    return trim_set(text, " \t\"");
}

std::string_view TrimBlanks(std::string_view text) {
    return trim_set(text, " \t");
}

std::string_view Trim(std::string_view text) {
    return trim_set(text, " \t\r\n\f\v");
}

// An odd number of quotes before pos means inside: in 'a"b;c"' the ';' at 3 has one before it. A
// quote at pos itself is not counted.
bool IsInsideQuotes(std::string_view text, size_t pos) {
    size_t quotes = 0;
    for (size_t i = 0; i < pos && i < text.size(); ++i)
        if (text[i] == '"') ++quotes;
    return quotes % 2 == 1;
}

// Empty items are kept, so "a,,b" gives three and an empty text gives one. Quotes do not protect a
// comma.
std::vector<std::string_view> SplitCommas(std::string_view text) {
    std::vector<std::string_view> items;
    size_t from = 0;
    for (;;) {
        const size_t comma = platform::gbk::find_char(text, ',', from);
        if (comma == std::string_view::npos) {
            items.push_back(text.substr(from));
            return items;
        }
        items.push_back(text.substr(from, comma - from));
        from = comma + 1;
    }
}

bool IsToken(std::string_view text) {
    return text.size() >= 2 && text.front() == '%' && text.back() == '%';
}

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name.find_first_not_of(". ") == std::string_view::npos) return false;
    for (size_t i = 0; i < name.size(); i += platform::gbk::char_length(name, i)) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // The second byte of a two-byte character may equal a backslash, so such characters skip
        // the test below.
        if (platform::gbk::char_length(name, i) == 2) continue;
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':') return false;
    }
    return true;
}

bool HasExtension(std::string_view name, std::string_view ext) {
    const size_t dot = name.rfind('.');
    return dot != std::string_view::npos && platform::gbk::iequals(name.substr(dot + 1), ext);
}

std::string UpperAscii(std::string_view text) {
    return platform::gbk::to_upper_ascii(text);
}

}  // namespace netcard

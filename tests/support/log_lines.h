#pragma once
// Counting what a server's log says: how often a text stands in it, and how many of its lines name
// an address (the budget's summaries apart), as the tests of the log's peer budget read it.
#include <cctype>
#include <cstddef>
#include <string>

namespace support {

// Occurrences of `needle` in `text`.
inline size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The lines of `text` that name `address` (not as the head of a longer address), summaries apart.
inline size_t lines_naming(const std::string& text, const std::string& address) {
    size_t n = 0;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (line.find("suppressed") != std::string::npos) continue;
        for (size_t at = line.find(address); at != std::string::npos; at = line.find(address, at + 1)) {
            const size_t after = at + address.size();
            if (after == line.size() || !std::isdigit(static_cast<unsigned char>(line[after]))) {
                ++n;
                break;
            }
        }
    }
    return n;
}

}  // namespace support

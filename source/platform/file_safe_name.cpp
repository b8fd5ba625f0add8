/*
 * Filters a name byte by byte into one file name component; the mapping cannot be reversed, as
 * "a/b" and "a:b" both give "a_b".
 */
#include "platform/file_safe_name.h"

namespace platform {

std::string file_safe_name(std::string_view name) {
    std::string out;
    for (char c : name.substr(0, 200)) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || c == '{' || c == '}';
        out += keep ? c : '_';
    }
    if (out.empty()) return "_";
    if (out.front() == '.') out.front() = '_';
    return out;
}

}  // namespace platform

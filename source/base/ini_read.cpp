/*
 * Reads section keys and single values through platform::ini and limits their size as a fixed
 * buffer with terminators would.
 */
#include "base/ini_read.h"

#include "platform/ini_file.h"

namespace base {

void ini_read_section_keys(const std::string& ini_file, const std::string& section,
                           std::vector<std::string>& out) {
    constexpr size_t kBuffer = 65536;
    size_t used = 1;  // the list's final terminator
    for (auto& key : platform::ini::read_section_keys(ini_file, section)) {
        // Each key costs its length plus one: a lone key of 65533 characters fits, one of 65534
        // ends the list.
        if (used + key.size() + 1 > kBuffer - 1) break;
        used += key.size() + 1;
        out.push_back(key);
    }
}

bool ini_read_string(const std::string& ini_file, const std::string& section, const std::string& key,
                     std::string& out) {
    constexpr size_t kBuffer = 4096;
    out = platform::ini::read_string(ini_file, section, key, "");
    if (out.size() > kBuffer - 1) out.resize(kBuffer - 1);
    return !out.empty();
}

}  // namespace base

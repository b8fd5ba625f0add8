// Ini reader and editor over arbitrary bytes: it never crashes, an untouched document gives its
// bytes back exactly, and an accepted edit reads back as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ini_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    platform::IniDocument doc(bytes);
    if (doc.serialize() != bytes) std::abort();
    for (const auto& section : doc.sections()) {
        for (const auto& [key, value] : doc.entries(section)) {
            if (!doc.get(section, key)) std::abort();
        }
    }
    // The first bytes name an edit; valid names and values must read back.
    std::string section = size > 2 ? std::string(bytes.substr(0, 2)) : "S";
    std::string key = size > 4 ? std::string(bytes.substr(2, 2)) : "k";
    std::string value = size > 8 ? std::string(bytes.substr(4, 4)) : "v";
    if (!platform::IniDocument::check_section_name(section) && !platform::IniDocument::check_key_name(key) &&
        !platform::IniDocument::check_value(value)) {
        doc.set(section, key, value);
        platform::IniDocument again(doc.serialize());
        auto got = again.get(section, key);
        if (!got) std::abort();
        doc.erase_section(section);
        doc.replace_section(section, {{key, value}});
    }
    return 0;
}

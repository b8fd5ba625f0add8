/*
 * Reports the version strings built into the program, but only for a path that leads to the
 * running executable; other paths get 0.0.0.0. The ustd and base variants share the same check and
 * clean-up and differ in how they treat an empty result.
 */
#include "base/file_version.h"

#include <filesystem>

#include "base/module_path.h"

#ifndef ORV_FILE_VERSION
#define ORV_FILE_VERSION "0.0.0.0"
#endif
#ifndef ORV_PRODUCT_VERSION
#define ORV_PRODUCT_VERSION "0.0.0.0"
#endif

namespace {

bool is_this_program(const std::string& path) {
    std::error_code ec;
    std::string self = base::get_module_file_name();
    // equivalent compares file identity, not spelling, so a link to the executable matches too;
    // with ec, a missing file gives false instead of throwing.
    return !path.empty() && !self.empty() && std::filesystem::equivalent(path, self, ec) && !ec;
}

std::string cleaned(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == ' ') continue;
        out += c == ',' ? '.' : c;
    }
    return out;
}

}  // namespace

namespace ustd {

std::string normalize_version_text(std::string_view value) {
    std::string out = cleaned(value);
    return out.empty() ? "0.0.0.0" : out;
}

std::string get_file_version(const std::string& path) {
    return normalize_version_text(is_this_program(path) ? ORV_FILE_VERSION : "");
}

std::string get_product_version(const std::string& path) {
    return normalize_version_text(is_this_program(path) ? ORV_PRODUCT_VERSION : "");
}

}  // namespace ustd

namespace base {

std::string get_file_version(const std::string& path) {
    return is_this_program(path) ? cleaned(ORV_FILE_VERSION) : "0.0.0.0";
}

std::string get_product_version(const std::string& path) {
    return is_this_program(path) ? cleaned(ORV_PRODUCT_VERSION) : "0.0.0.0";
}

}  // namespace base

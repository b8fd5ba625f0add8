#pragma once
// File and product version texts, in place of the Windows version resource: the program
// itself reports the versions CMake sets (ORV_FILE_VERSION, ORV_PRODUCT_VERSION); any other
// file has no version resource and reports "0.0.0.0". Any thread.
#include <string>
#include <string_view>

namespace ustd {

// Native path.
std::string get_file_version(const std::string& path);
std::string get_product_version(const std::string& path);

// A resource value as the version text gives it: blanks removed, commas become full stops
// ("1, 0, 0, 12" -> "1.0.0.12"); an empty result gives "0.0.0.0".
std::string normalize_version_text(std::string_view value);

}  // namespace ustd

namespace base {

// As the ustd ones, except that a version value that is present but empty stays empty (our
// constants are never empty, so the results agree).
std::string get_file_version(const std::string& path);
std::string get_product_version(const std::string& path);

}  // namespace base

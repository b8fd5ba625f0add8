#pragma once
// The two private-profile reads of the shared helpers, over platform/ini_file.h, with the
// buffer limits the callers were written against. Any thread.
#include <string>
#include <vector>

namespace base {

// Appends the key names of the section in file order, at most 65534 bytes of names counting
// one terminator each (the 64 KiB buffer); names beyond that are dropped whole.
void ini_read_section_keys(const std::string& ini_file, const std::string& section,
                           std::vector<std::string>& out);

// Clears out and reads the value (default empty, at most 4095 bytes kept); false when nothing
// was read (missing or empty).
bool ini_read_string(const std::string& ini_file, const std::string& section, const std::string& key,
                     std::string& out);

}  // namespace base

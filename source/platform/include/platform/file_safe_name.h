#pragma once
// Turns a Windows object name ("Global\\orvandel.evt", "{1E85A6B2-...}") into one file name
// component: letters, digits and . _ - { } stay, every other byte becomes '_', a leading '.'
// becomes '_' (no hidden files, never "." or ".."), at most 200 bytes, never empty.
// Pure; any thread.
#include <string>
#include <string_view>

namespace platform {

std::string file_safe_name(std::string_view name);

}  // namespace platform

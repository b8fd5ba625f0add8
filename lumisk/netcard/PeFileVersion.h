#pragma once
// Strings of a driver file's version resource (FileVersion, CompanyName), read through the
// resource's first translation as the Windows version calls do. The version block is walked
// with every length checked against its parent, so a damaged file gives "no version". Text is
// returned in GBK. Pure over bytes plus a file wrapper; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace netcard {

// The string key of the VS_VERSIONINFO block (RT_VERSION resource bytes) in the string table
// of the first translation; nullopt when any part is missing.
std::optional<std::string> VersionStringOf(std::span<const uint8_t> version_block, std::string_view key);

// The same for a PE file on disk (at most the icon reader's size limit).
std::optional<std::string> FileVersionString(const std::string& path, std::string_view key);

// FileVersion with every leading and trailing character of " built by: WinDDK" trimmed; "-"
// when the file has no version resource or the value is empty.
std::string GetFileVersionText(const std::string& path);

}  // namespace netcard

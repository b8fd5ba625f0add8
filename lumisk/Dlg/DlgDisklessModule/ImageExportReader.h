#pragma once
// Readers of an exported system image: the export file (".dat", one "Disk" element with the
// product version, size, name and the versions file's name) and the versions file (one
// "Version" element per restore point). Both are TinyXML documents in GBK. A text over 259
// bytes, a missing required element, a versions file without the root version 1, and names
// that are not plain file names (or, for the versions file, a path leaving the export's
// folder) are refused with a reason. Pure; any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisk::diskless {

constexpr size_t kExportTextMax = 259;
constexpr size_t kExportFileMax = 16u << 20;  // far above any real export

struct ExportInfo {
    std::string disk_version;  // empty: an export of the older kind, to be converted
    uint32_t disk_size = 0;
    std::string disk_name;
    std::string version_path;  // relative to the export file's folder, checked
    bool operator==(const ExportInfo&) const = default;
};

struct VersionRecord {
    uint32_t id = 0, child_id = 0, parent_id = 0, brother_id = 0;
    uint32_t is_hide = 0, state = 0, type = 0, current_snapshot_id = 0;
    std::string name;
    std::string version_path;  // plain file names
    std::string index_path;
    // year, month, day of week (not set), day, hour, minute, second, millisecond
    std::array<uint16_t, 8> time{};
    bool operator==(const VersionRecord&) const = default;
};

std::optional<ExportInfo> read_export(std::string_view xml, std::string* reason);
std::optional<std::vector<VersionRecord>> read_versions(std::string_view xml, std::string* reason);

// The number of an element's text as the C library's atoi reads it, kept to 32 bits.
uint32_t export_number(std::string_view text);

}  // namespace lumisk::diskless

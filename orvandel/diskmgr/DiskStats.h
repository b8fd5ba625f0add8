#pragma once
// Readers of /proc/diskstats and /proc/self/mountinfo for the disk sampler. Pure functions over
// the file text: a malformed line is skipped, never trusted. Any thread.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace cybs::bs {

struct DeviceId {
    uint32_t major = 0;
    uint32_t minor = 0;
    friend auto operator<=>(const DeviceId&, const DeviceId&) = default;
};

// The milliseconds a block device (or partition) has spent doing I/O, by device number.
std::map<DeviceId, uint64_t> parse_diskstats_io_ms(std::string_view text);

struct MountEntry {
    DeviceId device;
    std::string mount_point;  // with the kernel's octal escapes (\040) decoded
    std::string fs_type;
};

// The mounts in file order.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The mount that holds an absolute, normalised path: the longest mount point that is the path or
// one of its parents; among equal ones the last (a later mount hides an earlier one). Null when
// none.
const MountEntry* find_mount(const std::vector<MountEntry>& mounts, const std::string& path);

}  // namespace cybs::bs

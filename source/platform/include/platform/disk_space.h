#pragma once
// Free and total space of the file system that holds a native path (statvfs), in place of
// GetDiskFreeSpaceEx. Any thread.
#include <cstdint>
#include <string>

namespace platform {

struct DiskSpace {
    uint64_t free_bytes = 0;  // available to this (unprivileged) process
    uint64_t total_bytes = 0;
};

bool disk_space(const std::string& native_path, DiskSpace* out, std::string* reason = nullptr);

}  // namespace platform

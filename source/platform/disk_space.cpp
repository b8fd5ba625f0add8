/*
 * Asks statvfs about a path's file system and converts its block counts to bytes.
 */
#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool disk_space(const std::string& native_path, DiskSpace* out, std::string* reason) {
    struct statvfs st {};
    if (native_path.find('\0') != std::string::npos || ::statvfs(native_path.c_str(), &st) != 0) {
        if (reason) *reason = std::string("statvfs failed: ") + std::strerror(errno);
        return false;
    }
    // f_bavail leaves out blocks reserved for root. Counts are in f_frsize units: 1000 blocks of
    // 4096 give 4096000 bytes.
    out->free_bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    out->total_bytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    return true;
}

}  // namespace platform

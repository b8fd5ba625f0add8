/*
 * Lets one process at a time own a name, by holding an flock on a lock file. The lock lives as
 * long as the descriptor in fd_, and the kernel also drops it when the process dies, so a leftover
 * file blocks nobody.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_safe_name.h"
#include "platform/native_name.h"

namespace platform {

InstanceLock::~InstanceLock() {
    release();
}

std::string InstanceLock::default_folder(const std::string& fallback_folder) {
    if (::access("/run/lock", W_OK | X_OK) == 0) return "/run/lock";
    return fallback_folder;
}

bool InstanceLock::acquire(const std::string& folder, std::string_view mutex_name, std::string* reason) {
    release();
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += file_safe_name(mutex_name) + ".lock";
    // O_CLOEXEC keeps a program started by this process from inheriting the descriptor and holding
    // the lock on.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        if (reason) *reason = "cannot open " + log_name(path) + ": " + std::strerror(errno);
        return false;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved first, since close may overwrite errno.
        int err = errno;
        ::close(fd);
        if (reason) {
            *reason = err == EWOULDBLOCK ? "already held by another process: " + log_name(path)
                                         : "cannot lock " + log_name(path) + ": " + std::strerror(err);
        }
        return false;
    }
    std::string pid = std::to_string(::getpid()) + "\n";
    // Written only once the lock is held, so a losing process cannot overwrite the holder's pid.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    fd_ = fd;
    path_ = path;
    return true;
}

void InstanceLock::release() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing drops the flock
        fd_ = -1;
    }
}

}  // namespace platform

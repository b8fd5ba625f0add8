#pragma once
// Single-instance guard in place of a named mutex: a lock file held with flock.
//
// The file is <folder>/<file_safe_name(mutex name)>.lock. The lock lasts as long as this object
// (or the process) lives and is never inherited by started programs (close-on-exec), so a
// restart script can start the next server at once. The file itself stays; it holds the pid of
// the holder for the operator. default_folder() is /run/lock when this process may create files
// there (so one server per machine, as the Windows session mutex gives), else the fallback
// folder (the working folder). Not copyable; one thread at a time per object.
#include <string>
#include <string_view>

namespace platform {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // "/run/lock" when writable, else fallback_folder.
    static std::string default_folder(const std::string& fallback_folder);

    // true when this object now holds the lock; false with the reason when another holder has
    // it ("already held by another process") or the file cannot be opened.
    bool acquire(const std::string& folder, std::string_view mutex_name, std::string* reason = nullptr);
    void release();
    bool held() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace platform

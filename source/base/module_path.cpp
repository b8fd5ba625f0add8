/*
 * Finds the running program's path through /proc/self/exe and caches it under a mutex.
 */
#include "base/module_path.h"

#include <unistd.h>

#include <climits>
#include <mutex>

#include "base/path_util.h"

namespace base {

std::string get_module_file_name() {
    static std::mutex mutex;
    static std::string cached;
    std::lock_guard<std::mutex> guard(mutex);
    if (cached.empty()) {
        char path[PATH_MAX + 1];
        ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
        // readlink adds no terminator, so n sets the length; after a failure cached stays empty
        // and the next call retries.
        if (n > 0) cached.assign(path, static_cast<size_t>(n));
    }
    return cached;
}

std::string get_module_dir() {
    return get_parent_dir(get_module_file_name());
}

}  // namespace base

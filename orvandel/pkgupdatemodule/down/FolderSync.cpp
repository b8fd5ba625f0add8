/*
 * Flushes the file systems that hold the given folders, in two passes: the first keeps one open
 * descriptor per device, the second syncs and closes them. The first failure sets error and makes
 * the result false.
 */
#include "down/FolderSync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace down {

bool sync_folders(const std::vector<std::string>& folders, std::string& error) {
    // One descriptor a file system: a package's folders are usually all on one.
    std::set<dev_t> devices;
    std::vector<int> chosen;
    bool ok = true;
    for (const std::string& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            // The text is built before close, which could change errno.
            error = "open " + folder + ": " + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            ok = false;
            break;
        }
        if (devices.insert(st.st_dev).second) {
            chosen.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    for (int fd : chosen) {
        // After a failure the loop goes on only to close the remaining descriptors.
        if (ok && ::syncfs(fd) != 0) {
            error = std::string("syncfs: ") + std::strerror(errno);
            ok = false;
        }
        ::close(fd);
    }
    return ok;
}

}  // namespace down

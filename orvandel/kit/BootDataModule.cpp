/*
 * Answers size and range requests by resolving the name inside the boot folder and examining the
 * file afresh at each call. Nothing is cached, so a size and a later range may see different
 * states of a file that is being replaced.
 */
#include "kit/BootDataModule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/path_guard.h"
#include "ustd/log.h"

namespace cs {

// Only a refused name is logged; a missing one is an ordinary outcome and stays silent.
std::string BootDataModule::path_of(const std::string& name) const {
    if (folder_.empty() || name.empty()) return {};
    std::string path, reason;
    bool missing = false;
    if (!platform::resolve_nocase_native(folder_, name, &path, &reason, &missing)) {
        if (!missing) USTD_LOG(ustd::log::kWarning, "boot file name %s refused: %s", name.c_str(), reason.c_str());
        return {};
    }
    return path;
}

uint32_t BootDataModule::file_size(const std::string& name) const {
    const std::string path = path_of(name);
    struct stat st {};
    // lstat does not follow a final symbolic link, so a link counts as not held, matching
    // O_NOFOLLOW in read_range.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) return 0;
    return static_cast<uint32_t>(st.st_size);
}

uint32_t BootDataModule::read_range(const std::string& name, uint32_t offset, uint32_t length,
                                    std::vector<uint8_t>& out) const {
    out.clear();
    const std::string path = path_of(name);
    if (path.empty()) return 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    // Checks the open descriptor, so the size belongs to the very file being read even if the path
    // is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxFileBytes ||
        static_cast<uint64_t>(offset) >= static_cast<uint64_t>(st.st_size)) {
        ::close(fd);
        return 0;
    }
    // Offset is below the size here, so the subtraction cannot wrap: size 1000, offset 900 and
    // length 512 give 100 bytes.
    out.resize(std::min<uint64_t>(length, static_cast<uint64_t>(st.st_size) - offset));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return static_cast<uint32_t>(done);
}

}  // namespace cs

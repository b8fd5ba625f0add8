/*
 * Replaces whole files through a temporary file and a rename, and reads whole files up to a size
 * limit. A replacement resolves the target, creates the temporary beside it, copies owner and
 * mode, writes and flushes the data, and renames last. Until that rename the target is untouched,
 * so each earlier failure only has to remove the temporary. The order of these steps is what keeps
 * the old content intact.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace platform {
namespace {

void set_reason(std::string* reason, const std::string& text) {
    if (reason) *reason = text;
}

std::string errno_text(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

}  // namespace

std::string temp_pattern_beside(const std::string& target) {
    constexpr size_t kNameMax = 255;
    constexpr std::string_view kSuffix = ".tmp.XXXXXX";
    size_t slash = target.rfind('/');
    size_t name_length = slash == std::string::npos ? target.size() : target.size() - slash - 1;
    // The suffix has 11 bytes, so a 244-byte name still fits at 255, while a 245-byte name takes
    // the short pattern. Only the last path component counts towards the limit.
    if (name_length + kSuffix.size() <= kNameMax) return target + std::string(kSuffix);
    return (slash == std::string::npos ? std::string(".") : target.substr(0, slash)) + "/.tmp.XXXXXX";
}

bool replace_file(const std::string& path, std::string_view data, const ReplaceOptions& options,
                  std::string* reason) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        set_reason(reason, "bad path");
        return false;
    }
    std::string target = path;
    struct stat st {};
    // A rename onto a link would replace the link itself, so the path is resolved first and the
    // work is done on the resolved path.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        auto resolved = std::filesystem::weakly_canonical(path, ec);
        if (ec) {
            set_reason(reason, "cannot resolve link: " + ec.message());
            return false;
        }
        target = resolved.string();
    }
    mode_t mode = options.new_file_mode;
    bool replacing = false;  // st then holds the file's owner and group, which the new one keeps
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            set_reason(reason, "not a regular file");
            return false;
        }
        replacing = true;
        // Keeps the permission, set-id and sticky bits and drops the file type bits.
        mode = st.st_mode & 07777;
        if (options.clear_read_only) mode |= S_IWUSR;
    }

    std::string folder = std::filesystem::path(target).parent_path().string();
    if (folder.empty()) folder.push_back('.');  // not = ".": g++ 12 -O2 warns falsely (-Wrestrict)
    std::string temp = temp_pattern_beside(target);
    // mkostemp writes the chosen name into temp, which the later unlink and rename rely on. The
    // file sits in the target's folder because rename cannot cross file systems.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        set_reason(reason, errno_text("cannot create temporary file", errno));
        return false;
    }
    auto fail = [&](const std::string& text) {
        ::close(fd);
        ::unlink(temp.c_str());
        set_reason(reason, text);
        return false;
    };
    // The owner and group go first: a change of owner clears the set-id bits that fchmod then sets.
    // A file another user owns is not handed over to this process by its replacement.
    if (replacing) {
        struct stat made {};
        if (::fstat(fd, &made) != 0) return fail(errno_text("cannot read the temporary file", errno));
        // The call is skipped when both ids already match, so an unprivileged process can still
        // replace its own files.
        if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) && ::fchown(fd, st.st_uid, st.st_gid) != 0)
            return fail(errno_text("cannot keep owner and group", errno));
    }
    // mkostemp creates the file with mode 0600, and fchmod is not reduced by the umask, so the
    // mode ends up exactly as chosen.
    if (::fchmod(fd, mode) != 0) return fail(errno_text("cannot set mode", errno));
    size_t done = 0;
    // A step may write less than asked: with 10 bytes to go and 4 taken, the next round offers the
    // last 6. A step that returns 0 is reported as EIO, since retrying it could loop for ever.
    while (done < data.size()) {
        ssize_t n = options.write_step ? options.write_step(fd, data.data() + done, data.size() - done)
                                       : ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(errno_text("write failed", n < 0 ? errno : EIO));
        done += static_cast<size_t>(n);
    }
    // Must come before the rename, or a crash could leave the new name pointing at data that never
    // reached the disk.
    if (options.sync && ::fsync(fd) != 0) return fail(errno_text("flush failed", errno));
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        set_reason(reason, errno_text("close failed", errno));
        return false;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        // Saved first because unlink may overwrite errno.
        int err = errno;
        ::unlink(temp.c_str());
        set_reason(reason, errno_text("rename failed", err));
        return false;
    }
    if (options.sync) {
        // Flushing the folder makes the rename itself survive a crash. Errors here are ignored
        // because the target has already been replaced.
        int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    return true;
}

std::optional<std::string> read_file(const std::string& path, size_t max_bytes, bool* missing) {
    if (missing) *missing = false;
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR counts as missing too: a parent in the path is a file, so nothing can exist
        // below it.
        if (missing) *missing = (errno == ENOENT || errno == ENOTDIR);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buffer[32768];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        // The size was checked after opening, but the file can grow during the read, so the limit
        // is checked again per block. Exactly max_bytes is still accepted.
        if (out.size() + static_cast<size_t>(n) > max_bytes) {
            ::close(fd);
            return std::nullopt;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace platform

/*
 * Loads, saves, copies and deletes files and folder trees through POSIX calls. Loading, copying,
 * deleting and the queries first turn down paths that bad_path rejects. A file copy goes to a
 * temporary that is renamed over the target, so a failed copy leaves the old target in place,
 * while saving is handed to platform::replace_file. Tree deletion walks open descriptors, whereas
 * tree copying walks joined path names and carries the identity of the top target down the
 * recursion.
 */
#include "base/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/atomic_file.h"

namespace ustd {
namespace {

// An embedded NUL would end the c_str() early, and the system call would then act on a shorter,
// different path.
bool bad_path(const std::string& path) {
    return path.empty() || path.find('\0') != std::string::npos;
}

std::string join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Names in a folder besides "." and ".."; false when it cannot be listed.
bool list_names(int dir_fd, std::vector<std::string>* names) {
    // closedir also closes the descriptor it was given, so a duplicate is handed over and the
    // caller's dir_fd stays usable. The two share one read offset, which is why the stream is
    // rewound before reading.
    int fd = ::dup(dir_fd);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    ::rewinddir(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names->emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return true;
}

// Deletes the entries of an open folder, never leaving it through a link: every step is
// relative to a descriptor opened with O_NOFOLLOW.
bool delete_contents(int dir_fd) {
    // The names are gathered before anything is removed, so deletions cannot disturb a running
    // readdir.
    std::vector<std::string> names;
    list_names(dir_fd, &names);
    for (const std::string& name : names) {
        struct stat st {};
        // Without following links, a link to a folder does not count as a folder here, so the link
        // itself is unlinked and what it points to is left alone.
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISDIR(st.st_mode)) {
            int child = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) return false;
            bool ok = delete_contents(child);
            ::close(child);
            // unlinkat with AT_REMOVEDIR needs an empty folder, so the child's contents must go
            // first.
            if (!ok || ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return false;
        } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
            return false;
        }
    }
    return true;
}

bool copy_stream(int in, int out) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // A write may take fewer bytes than asked: with n = 1000 and a first write of 600, the
        // next one sends the remaining 400 from offset 600.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

// Both ends must be regular files, though a missing target is fine. Each early return closes in,
// and after mkostemp succeeds a failure also removes the temporary.
bool copy_once(const std::string& source, const std::string& target) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    struct stat tst {};
    if (::stat(target.c_str(), &tst) == 0 && !S_ISREG(tst.st_mode)) {
        ::close(in);
        return false;
    }
    std::string temp = platform::temp_pattern_beside(target);
    // mkostemp writes the chosen name into temp itself, and the later rename and unlink rely on
    // that.
    int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return false;
    }
    // mkostemp creates the file readable and writable by its owner alone, so the source's
    // permission bits are set explicitly; fchmod is not subject to the umask.
    bool ok = copy_stream(in, out) && ::fchmod(out, st.st_mode & 07777) == 0;
    ::close(in);
    // close comes first in the expression so that it runs even when the copy failed. Its own error
    // counts too, since delayed write errors can surface there.
    ok = (::close(out) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// Copies source into target; skips the folder (top_dev, top_ino), the top target, so a copy into
// its own subfolder cannot recurse without end.
bool copy_tree(const std::string& target, const std::string& source, dev_t top_dev, ino_t top_ino) {
    if (!ustd::is_directory(target)) ustd::create_directories(target);
    int fd = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<std::string> names;
    bool listed = list_names(fd, &names);
    for (const std::string& name : names) {
        struct stat st {};
        // Links are not followed, so they match neither branch below and are left out of the copy.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // When /a is copied into /a/b, the entry b has the target's device and inode and is
            // passed over.
            if (st.st_dev == top_dev && st.st_ino == top_ino) continue;
            copy_tree(join(target, name), join(source, name), top_dev, top_ino);
        } else if (S_ISREG(st.st_mode)) {
            ustd::copy_file(join(source, name), join(target, name));
        }
    }
    ::close(fd);
    // Tells whether this source folder could be listed; the outcome of single entries is not part
    // of the result.
    return listed;
}

}  // namespace

namespace detail {

size_t save_whole_file_with(const std::string& path, const void* data, size_t length,
                            const std::function<ssize_t(int, const void*, size_t)>& write_step) {
    platform::ReplaceOptions options;
    options.new_file_mode = 0644;
    options.clear_read_only = true;
    options.write_step = write_step;
    // Null data is saved as empty content whatever length says. Since the byte count is returned,
    // 0 can mean either a failure or a successful empty save.
    std::string_view bytes(static_cast<const char*>(data), data ? length : 0);
    if (!platform::replace_file(path, bytes, options)) return 0;
    return bytes.size();
}

}  // namespace detail

size_t save_whole_file(const std::string& path, const void* data, size_t length) {
    return detail::save_whole_file_with(path, data, length, nullptr);
}

// Appends to out rather than replacing it. When out starts empty, an empty file gives false, just
// like one that cannot be opened.
bool load_whole_file(const std::string& path, std::string& out) {
    if (bad_path(path)) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t before = out.size();
    char buffer[32768];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Drops the chunks already appended, so a failed read leaves out as the caller passed
            // it.
            out.resize(before);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return !out.empty();
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return !bad_path(path) && ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return !bad_path(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder that cannot be opened, including a missing one, counts as empty.
bool is_directory_empty(const std::string& folder) {
    if (bad_path(folder)) return true;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    std::vector<std::string> names;
    list_names(fd, &names);
    ::close(fd);
    return names.empty();
}

bool delete_file(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so a link to a folder can be deleted here while a real
    // folder is refused.
    if (bad_path(path) || ::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}

bool delete_directory_tree(const std::string& folder) {
    if (bad_path(folder)) return false;
    struct stat st {};
    // A path that is missing or is not a real folder counts as already done: the result is true
    // and nothing is touched.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = delete_contents(fd);
    ::close(fd);
    return ok && ::rmdir(folder.c_str()) == 0;
}

bool create_directories(const std::string& folder) {
    if (bad_path(folder)) return false;
    if (is_directory(folder)) return true;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The folder is checked again because std::filesystem::create_directories returns false when
    // it made nothing new, which is no failure here.
    return !ec && is_directory(folder);
}

bool copy_directory_tree(const std::string& target, const std::string& source) {
    if (bad_path(target) || bad_path(source)) return false;
    if (!is_directory(target)) create_directories(target);
    struct stat target_st {};
    // The target is created before this so that its identity can be read; copy_tree needs it to
    // recognise the target inside source.
    if (::stat(target.c_str(), &target_st) != 0) target_st = {};
    return copy_tree(target, source, target_st.st_dev, target_st.st_ino);
}

bool copy_file(const std::string& source, const std::string& target) {
    if (bad_path(source) || bad_path(target)) return false;
    return copy_once(source, target);
}

}  // namespace ustd

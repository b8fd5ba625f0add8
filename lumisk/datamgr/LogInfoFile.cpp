/*
 * Keeps one log file behind a single descriptor, which open stores, the other calls share and the
 * destructor closes. Writes land at the file's end while reads carry their own offsets, so neither
 * moves the other. A write that stops part way is rolled back to the length noted before it.
 * append does not look for a broken tail itself, so drop_unfinished_line has to run before the
 * first append after a crash.
 */
#include "datamgr/LogInfoFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/path_util.h"

namespace cy::bv {

LogInfoFile::~LogInfoFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool LogInfoFile::open(const std::string& path, bool create, int& error, bool& dir_failed) {
    dir_failed = false;
    if (create) {
        const std::string folder = base::get_parent_dir(path);
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            std::filesystem::create_directories(folder, ec);
            if (ec) {
                error = ec.value();
                dir_failed = true;
                return false;
            }
        }
    }
    // With O_APPEND the system puts each write at the current end, so after a truncate or a cut
    // the next line starts at the new end instead of leaving a gap of zeros.
    const int flags = O_RDWR | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        error = errno;
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

uint64_t LogInfoFile::size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

bool LogInfoFile::truncate() {
    return fd_ >= 0 && ::ftruncate(fd_, 0) == 0;
}

bool LogInfoFile::append(const std::string& bytes, const Writer& writer, int& error) {
    if (fd_ < 0) {
        error = EBADF;
        return false;
    }
    const uint64_t before = size();
    size_t written = 0;
    while (written < bytes.size()) {
        // A write may take fewer bytes than asked: if 60 of 100 go out, the next round sends the
        // 40 from offset 60.
        const ssize_t n = writer ? writer(fd_, bytes.data() + written, bytes.size() - written)
                                 : ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A count of 0 sets no errno, so it is reported as a full disk. errno is saved before
            // ftruncate can overwrite it.
            error = n < 0 ? errno : ENOSPC;
            // Never leave a piece of a line behind: the next line would run into it.
            if (::ftruncate(fd_, static_cast<off_t>(before)) != 0) {
                // Nothing more to do; the unfinished line is cut at the next open.
            }
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

bool LogInfoFile::read_all(std::string& out, int& error) const {
    out.clear();
    if (fd_ < 0) {
        error = EBADF;
        return false;
    }
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            return false;
        }
        if (n == 0) return true;
        out.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
}

void LogInfoFile::drop_unfinished_line() {
    const uint64_t length = size();
    if (length == 0) return;
    char last = 0;
    if (::pread(fd_, &last, 1, static_cast<off_t>(length - 1)) != 1 || last == '\n') return;
    // Look back for the end of the last whole line.
    std::vector<char> chunk(65536);
    uint64_t end = length;
    while (end > 0) {
        // Walks back in chunks: for 100000 bytes the first round reads from 34464 to the end, the
        // second from 0 to 34464.
        const uint64_t start = end > chunk.size() ? end - chunk.size() : 0;
        const ssize_t n = ::pread(fd_, chunk.data(), static_cast<size_t>(end - start), static_cast<off_t>(start));
        if (n <= 0) return;
        for (ssize_t i = n - 1; i >= 0; --i) {
            if (chunk[static_cast<size_t>(i)] == '\n') {
                // The + 1 keeps the line break itself: a break at byte 49 leaves 50 bytes.
                if (::ftruncate(fd_, static_cast<off_t>(start + static_cast<uint64_t>(i) + 1)) != 0) return;
                return;
            }
        }
        end = start;
    }
    // No break anywhere means the whole file is one unfinished line.
    if (::ftruncate(fd_, 0) != 0) return;
}

}  // namespace cy::bv

/*
 * Wraps POSIX descriptor calls in an object that owns one descriptor and keeps its own position.
 * Reads and writes pass an explicit offset to pread and pwrite, so the kernel's file offset plays
 * no part. open fills the shared state; later calls need it and throw through fail when closed,
 * except the writeback hint, which does nothing. Growing a file reserves its disk space early. The
 * free functions work on paths without a descriptor and convert between POSIX times and ticks
 * counted from 1601.
 */
#include "down/DiskFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "pkgidx/pkg_idx_builder.h"

namespace down {

namespace {
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr uint64_t kTicksPerSecond = 10000000;
}  // namespace

bool FileError::disk_full() const { return err_ == ENOSPC || err_ == EDQUOT; }

DiskFile::~DiskFile() { close(); }

// State is filled in only after the open and the type check pass, so a failed call leaves the
// object closed, last_error_ set and path_ still naming the earlier file.
bool DiskFile::open(const std::string& path, Mode mode) {
    close();
    // O_CLOEXEC keeps the descriptor out of programs started by this process; with O_NOFOLLOW a
    // link as the last path component makes the open fail.
    int flags = O_CLOEXEC | O_NOFOLLOW;
    switch (mode) {
        case Mode::kRead:
        case Mode::kSharedRead: flags |= O_RDONLY; break;
        case Mode::kReadWrite: flags |= O_RDWR; break;
        case Mode::kCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case Mode::kCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    }
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        last_error_ = errno;
        return false;
    }
    // O_EXCL made a new regular file; anything else may have found a folder or a device.
    struct stat st {};
    // A read-only open of a folder succeeds, so the type has to be tested here. kCreateNew skips
    // fstat and leaves st zeroed, which is where its length_at_open_ of 0 comes from.
    if (mode != Mode::kCreateNew && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        last_error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return false;
    }
    length_at_open_ = static_cast<uint64_t>(st.st_size);
    fd_ = fd;
    writable_ = mode != Mode::kRead && mode != Mode::kSharedRead;
    path_ = path;
    position_ = 0;
    last_error_ = 0;
    return true;
}

// Resetting fd_ makes a second close harmless. path_, last_error_ and length_at_open_ keep their
// values.
void DiskFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    position_ = 0;
}

void DiskFile::fail(const char* what, int err) const {
    throw FileError(std::string(what) + " " + path_ + ": " + std::strerror(err), err);
}

size_t DiskFile::read(void* data, size_t length) {
    const size_t done = read_at(position_, data, length);
    position_ += done;
    return done;
}

// Touches neither position_ nor the kernel offset, which is what lets threads share it. pread may
// return less than asked, so the loop goes on until 0 marks the end: 100 bytes at offset 4000 of a
// 4050-byte file give 50, then 0, and the result is 50.
size_t DiskFile::read_at(uint64_t offset, void* data, size_t length) const {
    if (fd_ < 0) fail("read of closed file", EBADF);
    size_t done = 0;
    char* out = static_cast<char*>(data);
    while (done < length) {
        ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("read", errno);
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// position_ moves only once every byte is written. After a throw it still points at the start,
// though some bytes may already be in the file.
void DiskFile::write(const void* data, size_t length) {
    if (fd_ < 0) fail("write of closed file", EBADF);
    size_t done = 0;
    const char* in = static_cast<const char*>(data);
    while (done < length) {
        const off_t at = static_cast<off_t>(position_ + done);
        ssize_t n = write_step_ ? write_step_(fd_, in + done, length - done, at)
                                : ::pwrite(fd_, in + done, length - done, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write", errno);
        }
        // A step that writes nothing without an error would keep this loop running forever, so it
        // counts as an I/O error.
        if (n == 0) fail("write", EIO);
        done += static_cast<size_t>(n);
    }
    position_ += done;
}

uint64_t DiskFile::length() const {
    struct stat st {};
    if (fd_ < 0) fail("length of closed file", EBADF);
    if (::fstat(fd_, &st) != 0) fail("stat", errno);
    return static_cast<uint64_t>(st.st_size);
}

void DiskFile::set_length(uint64_t length) {
    if (fd_ < 0) fail("set length of closed file", EBADF);
    const uint64_t old_length = this->length();
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) fail("set length", errno);
    // Growing makes a sparse file; reserve the space now so a full disk shows here and not as
    // a lost write later. File systems without fallocate keep the sparse file.
    if (length > old_length) {
        // Growing from 100 to 300 reserves 200 bytes from offset 100. The call returns its error
        // code instead of setting errno; on a full disk the old length is restored before the
        // throw.
        int rc = ::posix_fallocate(fd_, static_cast<off_t>(old_length), static_cast<off_t>(length - old_length));
        if (rc == ENOSPC || rc == EDQUOT) {
            (void)::ftruncate(fd_, static_cast<off_t>(old_length));
            fail("reserve", rc);
        }
    }
}

// Reserving from offset 0 also extends the file, which saves the separate ftruncate. The file must
// be empty: a full disk cuts it back to 0, and reserving never shortens a longer file.
void DiskFile::set_new_length(uint64_t length) {
    if (fd_ < 0) fail("set length of closed file", EBADF);
    // posix_fallocate rejects a zero length, and an empty file already has the right size.
    if (length == 0) return;
    const int rc = ::posix_fallocate(fd_, 0, static_cast<off_t>(length));
    if (rc == ENOSPC || rc == EDQUOT) {
        (void)::ftruncate(fd_, 0);
        fail("reserve", rc);
    }
    // Without fallocate the file stays sparse, as set_length leaves it.
    if (rc != 0 && ::ftruncate(fd_, static_cast<off_t>(length)) != 0) fail("set length", errno);
}

uint64_t DiskFile::write_time() const {
    struct stat st {};
    if (fd_ < 0) fail("write time of closed file", EBADF);
    if (::fstat(fd_, &st) != 0) fail("stat", errno);
    return filetime_from_timespec(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
}

void DiskFile::set_write_time(uint64_t filetime) {
    if (fd_ < 0) fail("set write time of closed file", EBADF);
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    timespec_from_filetime(filetime, &seconds, &nanoseconds);
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is, so only the write time changes.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(nanoseconds);
    if (::futimens(fd_, times) != 0) fail("set write time", errno);
}

void DiskFile::sync() {
    if (fd_ < 0) fail("sync of closed file", EBADF);
    if (::fdatasync(fd_) != 0) fail("sync", errno);
}

void DiskFile::sync_all() {
    if (fd_ < 0) fail("sync of closed file", EBADF);
    if (::fsync(fd_) != 0) fail("sync", errno);
}

void DiskFile::start_writeback(uint64_t offset, uint64_t length) {
    // sync_file_range takes length 0 as "up to the end of the file", so an empty range must stop
    // here.
    if (fd_ < 0 || length == 0) return;
    (void)::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

void rename_file(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        // Saved first, because building the message may change errno.
        const int err = errno;
        throw FileError("rename " + from + " -> " + to + ": " + std::strerror(err), err);
    }
}

bool delete_file_no_follow(const std::string& path) {
    // unlink removes a link itself, never its target, and refuses a folder (EISDIR on Linux).
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last is_folder decides, not the error code, so a folder that another process made meanwhile
// still counts as success.
bool create_folders(const std::string& path) {
    if (is_folder(path)) return true;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) errno = ec.value();
    return is_folder(path);
}

uint64_t filetime_from_timespec(int64_t seconds, uint32_t nanoseconds) {
    return pkt::pkgidx::unix_time_to_filetime(seconds, nanoseconds);
}

// 116444736000000005 ticks give second 0 and 500 ns. One tick before 1970 gives second -1 and
// 999999900 ns, so the nanoseconds are never negative.
void timespec_from_filetime(uint64_t filetime, int64_t* seconds, uint32_t* nanoseconds) {
    *seconds = static_cast<int64_t>(filetime / kTicksPerSecond) - kSecondsFrom1601To1970;
    *nanoseconds = static_cast<uint32_t>(filetime % kTicksPerSecond) * 100u;
}

}  // namespace down

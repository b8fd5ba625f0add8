#pragma once
// The file layer of the download engine: one open file with the four open modes the download
// files use, 64-bit positions and lengths, set-length, write times in Windows FILETIME units
// and failures that tell a full disk apart from any other error.
//
// Reads, writes, seeks and size changes throw FileError (the download files turn it into their
// codes 3 and 4); a failed open returns false with errno kept in last_error(). Files are opened
// with O_NOFOLLOW, so a link put in place of a download file is never written through.
// One object is used by one thread at a time (the download task's thread), except read_at.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace down {

// A file operation that failed; err is the errno of the failing call.
class FileError : public std::runtime_error {
public:
    FileError(const std::string& what, int err) : std::runtime_error(what), err_(err) {}
    int err() const { return err_; }
    // ENOSPC and EDQUOT: the disk (or the user's quota) is full.
    bool disk_full() const;

private:
    int err_;
};

// One pwrite(2)-like step; tests hand in one that fails after some bytes.
using DiskWriteStep = std::function<ssize_t(int fd, const void* data, size_t length, off_t offset)>;

class DiskFile {
public:
    enum class Mode {
        kRead,        // read only
        kSharedRead,  // read only; others may read and write (no difference on Linux)
        kReadWrite,   // read and write of an existing file
        kCreate,      // create or truncate, read and write
        kCreateNew,   // create a file that is not there yet (EEXIST when it is), read and write
    };

    DiskFile() = default;
    ~DiskFile();
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    // Any earlier file is closed first. false (errno in last_error) when the open fails.
    bool open(const std::string& path, Mode mode);
    void close();
    bool is_open() const { return fd_ >= 0; }
    // Open in a mode that writes.
    bool writable() const { return fd_ >= 0 && writable_; }
    // The descriptor (-1 when closed), for a sync that covers several files at once.
    int handle() const { return fd_; }
    const std::string& path() const { return path_; }
    int last_error() const { return last_error_; }

    void seek(uint64_t position) { position_ = position; }
    uint64_t position() const { return position_; }
    // Reads up to length bytes at the position and moves past them; fewer only at the end.
    size_t read(void* data, size_t length);
    // Reads up to length bytes at offset, leaving the position alone; fewer only at the end.
    // Several threads may read one object at once this way.
    size_t read_at(uint64_t offset, void* data, size_t length) const;
    // Writes every byte at the position and moves past them.
    void write(const void* data, size_t length);
    uint64_t length() const;
    // The length the file had when open found it (0 for kCreateNew): no call of its own, for a
    // caller that reads a file nobody writes.
    uint64_t length_at_open() const { return length_at_open_; }
    void set_length(uint64_t length);
    // set_length for a file made empty by kCreateNew just now: one call where the file system
    // reserves space.
    void set_new_length(uint64_t length);
    // Last-write time in 100 ns units since 1601, the same value in both directions.
    uint64_t write_time() const;
    void set_write_time(uint64_t filetime);
    // Makes the written data durable (fdatasync).
    void sync();
    // Makes the data and every attribute (length, write time) durable (fsync).
    void sync_all();
    // Starts writing the range to disk without waiting (a later sync then waits less); a hint
    // only, never a failure.
    void start_writeback(uint64_t offset, uint64_t length);

    // Replaces pwrite(2) for this object's writes (tests).
    void set_write_step(DiskWriteStep step) { write_step_ = std::move(step); }

private:
    [[noreturn]] void fail(const char* what, int err) const;

    int fd_ = -1;
    bool writable_ = false;
    std::string path_;
    uint64_t position_ = 0;
    uint64_t length_at_open_ = 0;
    int last_error_ = 0;
    DiskWriteStep write_step_;
};

// Renames a file over any file at the target; throws FileError.
void rename_file(const std::string& from, const std::string& to);
// Deletes one file or link (never its target); true when it is gone. errno is kept on failure.
bool delete_file_no_follow(const std::string& path);
// An existing entry (links not followed).
bool path_exists(const std::string& path);
// A folder (links not followed).
bool is_folder(const std::string& path);
// Creates a folder and its missing parents; true when it exists afterwards.
bool create_folders(const std::string& path);

// The FILETIME of a POSIX time and back, exact for every time from 1601 on.
uint64_t filetime_from_timespec(int64_t seconds, uint32_t nanoseconds);
void timespec_from_filetime(uint64_t filetime, int64_t* seconds, uint32_t* nanoseconds);

}  // namespace down

#pragma once
// One update or sync log file of the console: opened once, kept open, appended one whole line
// per write. A write that fails part way is cut back, so the file only ever holds whole lines;
// an unfinished last line left by a crash is cut off before the next append (drop_unfinished_line). Never logs (the
// caller logs with the error it returns). Not thread-safe: the owner's lock guards it.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace cy::bv {

class LogInfoFile {
public:
    // Writes like ::write(2); tests replace it to fail.
    using Writer = std::function<ssize_t(int fd, const char* data, size_t size)>;

    LogInfoFile() = default;
    ~LogInfoFile();
    LogInfoFile(const LogInfoFile&) = delete;
    LogInfoFile& operator=(const LogInfoFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // Opens the file for reading and appending, creating it (and, with create, its missing
    // folders). false with the error number; dir_failed tells which step failed.
    bool open(const std::string& path, bool create, int& error, bool& dir_failed);
    // The file's length; 0 when closed or unreadable.
    uint64_t size() const;
    // Empties the file; it stays open.
    bool truncate();
    // Appends the bytes with one writer loop; on failure the file is cut back to its old length.
    bool append(const std::string& bytes, const Writer& writer, int& error);
    // The whole content.
    bool read_all(std::string& out, int& error) const;
    // Cuts off a last line without its line break (left by a crash), so that the next line
    // does not run into it.
    void drop_unfinished_line();

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace cy::bv

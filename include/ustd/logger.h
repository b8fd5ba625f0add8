#pragma once
// The process-wide Logger behind ustd::log::print: filters by level, prefixes each line with
// the time, thread, level name and source place, and writes it to the console and to a log file
// that changes every day; at each change of day the files older than the keep period are
// deleted. On Linux each line is converted from GBK to UTF-8 as it is written, so an operator
// can read it.
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "ustd/clock.h"
#include "ustd/log.h"

namespace ustd::log {

class Logger {
public:
    // A line holds at most this many bytes before its line break.
    static constexpr size_t kMaxLine = 2047;
    static constexpr size_t kLineBuffer = 2048;

    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // The process-wide Logger, created with its defaults on first call and never destroyed.
    static Logger& instance();

    // Writes one message. Any thread.
    void write(uint32_t level, const char* file, int line, const char* function, const char* format,
               va_list args);
    void write_fmt(uint32_t level, const char* file, int line, const char* function, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    // Writes a hex dump at the level "Error". Any thread.
    void write_hex(const char* file, int line, const char* function, const void* data, int length);

    // Settings (start-up thread). The directory is used as a plain prefix; set_directory
    // appends '/' when the text does not end in one and creates that folder (one level).
    void set_directory(const char* directory);
    void set_name(const char* name);
    void set_outputs(uint32_t v) { outputs_.store(v, std::memory_order_relaxed); }
    void set_format(uint32_t v) { format_.store(v, std::memory_order_relaxed); }
    void set_mask(uint32_t v) { mask_.store(v, std::memory_order_relaxed); }
    void set_keep_days(uint32_t v) { keep_days_.store(v, std::memory_order_relaxed); }
    void set_path_depth(uint32_t v) { path_depth_.store(v, std::memory_order_relaxed); }
    // Where console output goes (standard output unless a test redirects it).
    void set_console(FILE* stream);

    uint32_t outputs() const { return outputs_.load(std::memory_order_relaxed); }
    uint32_t format() const { return format_.load(std::memory_order_relaxed); }
    uint32_t mask() const { return mask_.load(std::memory_order_relaxed); }
    uint32_t keep_days() const { return keep_days_.load(std::memory_order_relaxed); }
    std::string directory() const;
    std::string name() const;

    // The level's name in a line ("Unknown" for anything but a single known bit).
    static const char* level_name(uint32_t level);
    // The tail of a source path after the (depth + 1)-th separator from the end ('\\' or '/');
    // a path with fewer separators is returned whole.
    static const char* short_file_name(const char* path, uint32_t depth);
    // The path of the log file for a date: directory + name + "%04u%02u%02u.log".
    std::string file_path(const LocalTime& day) const;

    // Builds the prefix into buf (capacity kLineBuffer); returns its length.
    size_t format_prefix(char* buf, const LocalTime& time, uint32_t level, const char* file, int line,
                         const char* function) const;

private:
    void emit(const char* line, size_t length, const LocalTime& time, int64_t wall_ms);
    void append_line(const char* text, size_t length, const LocalTime& time, int64_t wall_ms);
    void delete_old_files_locked(int64_t wall_ms);
    void forget_open_file_locked();  // lock_ held
    std::string file_path_locked(const LocalTime& day) const;

    mutable std::mutex lock_;
    std::atomic<uint32_t> outputs_{15};
    std::atomic<uint32_t> format_{15};
    std::atomic<uint32_t> mask_{127};
    std::atomic<uint32_t> keep_days_{30};
    std::atomic<uint32_t> path_depth_{1};
    std::string directory_ = "./log";  // guarded by lock_
    std::string name_ = "N_A";         // guarded by lock_
    char current_day_[16] = {};        // guarded by lock_
    char next_day_[16] = {};           // guarded by lock_
    FILE* file_ = nullptr;             // guarded by lock_
    std::atomic<FILE*> console_{nullptr};
};

// Converts GBK bytes to UTF-8 into out (capacity out_size, always terminated); a byte that is
// not valid GBK becomes '?'. Returns the length written. Any thread.
size_t gbk_to_utf8(const char* in, size_t length, char* out, size_t out_size);
// Whether this build's narrow literals are GBK (g++ with -fexec-charset=GBK), in which case
// log lines are converted to UTF-8 on output.
bool literals_are_gbk();

}  // namespace ustd::log

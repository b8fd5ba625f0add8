#include "ustd/logger.h"

#include <iconv.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace ustd::log {
namespace {

constexpr int64_t kDayMs = 86400LL * 1000;

// Appends printf output to buf (capacity Logger::kLineBuffer, terminated), never past the end.
size_t append(char* buf, size_t len, const char* format, ...) __attribute__((format(printf, 3, 4)));
size_t append(char* buf, size_t len, const char* format, ...) {
    if (len + 1 >= Logger::kLineBuffer) {
        return len;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf + len, Logger::kLineBuffer - len, format, args);
    va_end(args);
    if (n < 0) {
        buf[len] = '\0';
        return len;
    }
    const size_t end = len + static_cast<size_t>(n);
    return end < Logger::kLineBuffer - 1 ? end : Logger::kLineBuffer - 1;
}

// One converter per thread: iconv descriptors keep state and are not shared between threads.
struct GbkConverter {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    ~GbkConverter() {
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(cd);
        }
    }
};

// Plain ASCII reads the same in GBK and UTF-8 and needs no conversion.
bool is_ascii(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool literals_are_gbk() {
    // U+6210 is two bytes in GBK and three in UTF-8.
    return sizeof("\u6210") == 3;
}

size_t gbk_to_utf8(const char* in, size_t length, char* out, size_t out_size) {
    if (out_size == 0) {
        return 0;
    }
    thread_local GbkConverter converter;
    size_t written = 0;
    if (converter.cd == reinterpret_cast<iconv_t>(-1)) {
        // No converter on this system: pass the bytes on unchanged.
        written = length < out_size - 1 ? length : out_size - 1;
        std::memcpy(out, in, written);
        out[written] = '\0';
        return written;
    }
    char* src = const_cast<char*>(in);
    size_t src_left = length;
    char* dst = out;
    size_t dst_left = out_size - 1;
    while (src_left > 0 && dst_left > 0) {
        const size_t r = iconv(converter.cd, &src, &src_left, &dst, &dst_left);
        if (r != static_cast<size_t>(-1)) {
            break;
        }
        if (errno == E2BIG) {
            break;
        }
        // An invalid or cut sequence: show one '?' for its first byte and go on.
        iconv(converter.cd, nullptr, nullptr, nullptr, nullptr);
        *dst++ = '?';
        --dst_left;
        ++src;
        --src_left;
    }
    written = static_cast<size_t>(dst - out);
    out[written] = '\0';
    return written;
}

Logger::Logger() = default;

Logger::~Logger() {
    std::lock_guard<std::mutex> guard(lock_);
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

Logger& Logger::instance() {
    static Logger* logger = new Logger;
    return *logger;
}

void Logger::set_directory(const char* directory) {
    std::string dir = directory != nullptr ? directory : "";
    // An empty directory stays empty (the working folder) rather than becoming the root.
    if (!dir.empty() && dir.back() != '/') {
        dir.push_back('/');
    }
    if (!dir.empty()) {
        ::mkdir(dir.c_str(), 0755);  // one level; an existing folder or a failure is ignored
    }
    std::lock_guard<std::mutex> guard(lock_);
    directory_ = dir;
    forget_open_file_locked();
}

void Logger::set_name(const char* name) {
    std::lock_guard<std::mutex> guard(lock_);
    name_ = name != nullptr ? name : "";
    forget_open_file_locked();
}

void Logger::forget_open_file_locked() {
    // Start-up logs before the configuration names the log folder: the next line must open
    // the file under the new directory and name, not keep the default one until midnight.
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    current_day_[0] = '\0';
}

void Logger::set_console(FILE* stream) {
    console_.store(stream, std::memory_order_relaxed);
}

std::string Logger::directory() const {
    std::lock_guard<std::mutex> guard(lock_);
    return directory_;
}

std::string Logger::name() const {
    std::lock_guard<std::mutex> guard(lock_);
    return name_;
}

const char* Logger::level_name(uint32_t level) {
    switch (level) {
        case kStartup:
            return "Startup";
        case kShutdown:
            return "Shutdown";
        case kInfo:
            return "Info";
        case kWarning:
            return "Warning";
        case kTrace:
            return "Trace";
        case kError:
            return "Error";
        case kDebug:
            return "Debug";
        default:
            return "Unknown";
    }
}

const char* Logger::short_file_name(const char* path, uint32_t depth) {
    if (path == nullptr) {
        return "";
    }
    const size_t len = std::strlen(path);
    uint64_t seen = 0;
    for (size_t i = len; i > 0; --i) {
        const char c = path[i - 1];
        if (c == '\\' || c == '/') {
            if (++seen == static_cast<uint64_t>(depth) + 1) {
                return path + i;
            }
        }
    }
    return path;
}

std::string Logger::file_path(const LocalTime& day) const {
    std::lock_guard<std::mutex> guard(lock_);
    return file_path_locked(day);
}

std::string Logger::file_path_locked(const LocalTime& day) const {
    char part[32];
    std::snprintf(part, sizeof(part), "%04u%02u%02u.log", day.year, day.month, day.day);
    return directory_ + name_ + part;
}

size_t Logger::format_prefix(char* buf, const LocalTime& time, uint32_t level, const char* file, int line,
                             const char* function) const {
    const uint32_t fmt = format();
    size_t len = 0;
    buf[0] = '\0';
    if (fmt & kFormatTime) {
        len = append(buf, len, "[%02u:%02u:%02u.%03u]|", time.hour, time.minute, time.second,
                     time.milliseconds);
    }
    if (fmt & kFormatThreadId) {
        len = append(buf, len, "[%04x]|", current_thread_id());
    }
    len = append(buf, len, "[%s]|", level_name(level));
    if (fmt & kFormatSource) {
        len = append(buf, len, "[%s:%d]|", short_file_name(file, path_depth_.load(std::memory_order_relaxed)),
                     line);
        len = append(buf, len, "[%s]|", function != nullptr ? function : "");
    }
    return len;
}

void Logger::write(uint32_t level, const char* file, int line, const char* function, const char* format,
                   va_list args) {
    if ((level & mask()) == 0) {
        return;  // filtered before the clock is read or anything is formatted
    }
    const int64_t wall = Clock::wall_ms();
    const LocalTime time = Clock::to_local(wall);
    char buf[kLineBuffer + 1];
    size_t len = format_prefix(buf, time, level, file, line, function);
    if (len < kMaxLine && format != nullptr) {
        const int n = std::vsnprintf(buf + len, kLineBuffer - len, format, args);
        if (n > 0) {
            len += static_cast<size_t>(n);
        }
        if (len > kMaxLine) {
            len = kMaxLine;  // the line keeps its first 2047 bytes
        }
    }
    buf[len++] = '\n';
    buf[len] = '\0';
    emit(buf, len, time, wall);
}

void Logger::write_fmt(uint32_t level, const char* file, int line, const char* function, const char* format,
                       ...) {
    va_list args;
    va_start(args, format);
    write(level, file, line, function, format, args);
    va_end(args);
}

void Logger::write_hex(const char* file, int line, const char* function, const void* data, int length) {
    if (length <= 0 || data == nullptr || (mask() & kError) == 0) {
        return;
    }
    const int64_t wall = Clock::wall_ms();
    const LocalTime time = Clock::to_local(wall);
    char buf[kLineBuffer + 1];
    size_t len = format_prefix(buf, time, kError, file, line, function);
    len = append(buf, len, "\n");
    static const char kHex[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (int i = 0; i < length && kLineBuffer - len >= 3; ++i) {
        buf[len++] = kHex[bytes[i] >> 4];
        buf[len++] = kHex[bytes[i] & 0x0f];
        const int k = i + 1;
        if (k % 32 == 0) {
            if (len < kMaxLine) buf[len++] = '\n';
        } else if (k % 4 == 0) {
            if (len < kMaxLine) buf[len++] = ' ';
            if (k % 16 == 0 && len < kMaxLine) buf[len++] = ' ';
        }
    }
    if (len == 0 || buf[len - 1] != '\n') {
        buf[len++] = '\n';
    }
    buf[len] = '\0';
    emit(buf, len, time, wall);
}

void Logger::emit(const char* line, size_t length, const LocalTime& time, int64_t wall_ms) {
    const uint32_t outputs = this->outputs();
    if ((outputs & (kOutputConsole | kOutputFile)) == 0) {
        return;
    }
    char converted[kLineBuffer * 3];
    if (literals_are_gbk() && !is_ascii(line, length)) {
        length = gbk_to_utf8(line, length, converted, sizeof(converted));
        line = converted;
    }
    if (outputs & kOutputConsole) {
        // Flushed per line: under systemd standard output is a pipe, and a buffered line
        // would reach the journal late or be lost with the process.
        FILE* console = console_.load(std::memory_order_relaxed);
        if (console == nullptr) {
            console = stdout;
        }
        std::fwrite(line, 1, length, console);
        std::fflush(console);
    }
    if (outputs & kOutputFile) {
        append_line(line, length, time, wall_ms);
    }
}

void Logger::append_line(const char* text, size_t length, const LocalTime& time, int64_t wall_ms) {
    std::lock_guard<std::mutex> guard(lock_);
    std::snprintf(next_day_, sizeof(next_day_), "%04u%02u%02u.log", time.year, time.month, time.day);
    if (std::strcmp(next_day_, current_day_) != 0) {
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
        delete_old_files_locked(wall_ms);
        const std::string path = directory_ + name_ + next_day_;
        file_ = std::fopen(path.c_str(), "ae");  // stays off until the next day when this fails
        std::memcpy(current_day_, next_day_, sizeof(current_day_));
    }
    if (file_ != nullptr) {
        std::fwrite(text, 1, length, file_);
        std::fflush(file_);
    }
}

void Logger::delete_old_files_locked(int64_t wall_ms) {
    // Walk back day by day from the first day past the keep period; the first file that cannot
    // be removed (usually a missing day) ends the walk.
    int64_t moment = wall_ms - (static_cast<int64_t>(keep_days()) + 1) * kDayMs;
    for (;;) {
        const std::string path = file_path_locked(Clock::to_local(moment));
        if (std::remove(path.c_str()) != 0) {
            return;
        }
        moment -= kDayMs;
    }
}

}  // namespace ustd::log

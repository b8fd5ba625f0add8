#include "ustd/logger.h"
#include "ustd/fair_shares.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <iconv.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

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

namespace {
std::atomic<Logger*> g_instance{nullptr};

// Set while this thread writes a line a peer caused: such a line counts against the day's cap
// whatever its level (only the server's own Errors pass the cap).
thread_local int t_peer_depth = 0;
// The group of a peer's lines this thread is in (see begin_peer_lines): its peer, and whether the
// budget was asked yet and what it said. A refused group's lines are dropped.
thread_local std::string t_group_peer;
thread_local PeerGroup::State t_group_state = PeerGroup::State::kNone;
thread_local Counting t_group_counting = Counting::kPcs;

// Levels whose line is written at once, with everything buffered before it.
constexpr uint32_t kFlushLevels = kWarning | kError | kShutdown;

void write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk or a closed file: the bytes are given up
        data += n;
        length -= static_cast<size_t>(n);
    }
}

// Creates a folder (one level) with mode 0700 whatever the umask; an existing one is tightened.
void make_private_folder(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
        ::chmod(dir.c_str(), 0700);  // a failure (a folder of another owner) is ignored
    }
}
}  // namespace

Logger::Logger() = default;

Logger::~Logger() {
    {
        std::lock_guard<std::mutex> guard(flusher_lock_);
        flusher_stop_ = true;
    }
    flusher_wake_.notify_all();
    if (flusher_.joinable()) {
        flusher_.join();
    }
    tick(false);
    std::lock_guard<std::mutex> guard(lock_);
    flush_locked();
    const int fd = file_fd_.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
}

Logger& Logger::instance() {
    static Logger* logger = [] {
        auto* made = new Logger;
        g_instance.store(made);
        std::atexit([] { Logger::instance().flush(); });
        return made;
    }();
    return *logger;
}

void Logger::set_directory(const char* directory) {
    std::string dir = directory != nullptr ? directory : "";
    // An empty directory stays empty (the working folder) rather than becoming the root.
    if (!dir.empty() && dir.back() != '/') {
        dir.push_back('/');
    }
    if (!dir.empty()) {
        make_private_folder(dir);  // one level; a failure is ignored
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
    flush_locked();
    const int fd = file_fd_.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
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
        // Asked once per thread: the system call cost more than the rest of the line.
        thread_local const uint32_t thread_id = current_thread_id();
        len = append(buf, len, "[%04x]|", thread_id);
    }
    len = append(buf, len, "[%s]|", level_name(level));
    if (fmt & kFormatSource) {
        len = append(buf, len, "[%s:%d]|", short_file_name(file, path_depth_.load(std::memory_order_relaxed)),
                     line);
        len = append(buf, len, "[%s]|", function != nullptr ? function : "");
    }
    return len;
}

size_t Logger::escape_controls(const char* text, size_t length, char* out, size_t out_size) {
    if (out_size == 0) {
        return 0;
    }
    // The line end is the Logger's own: a message's trailing line break is not shown.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) {
        --length;
    }
    static const char kHex[] = "0123456789abcdef";
    size_t o = 0;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        char esc[4];
        size_t n = 0;
        if (c >= 0x20 && c != 0x7f) {
            esc[n++] = static_cast<char>(c);  // GBK bytes (0x40..0xFE) are never controls
        } else if (c == '\t') {
            esc[n++] = '\t';
        } else if (c == '\r' || c == '\n') {
            esc[n++] = '\\';
            esc[n++] = c == '\r' ? 'r' : 'n';
        } else {
            esc[n++] = '\\';
            esc[n++] = 'x';
            esc[n++] = kHex[c >> 4];
            esc[n++] = kHex[c & 0x0f];
        }
        if (o + n >= out_size) {
            break;
        }
        for (size_t k = 0; k < n; ++k) {
            out[o++] = esc[k];
        }
    }
    out[o] = '\0';
    return o;
}

void Logger::write(uint32_t level, const char* file, int line, const char* function, const char* format,
                   va_list args) {
    if ((level & mask()) == 0 || group_refuses_line(level)) {
        return;  // filtered before the clock is read or anything is formatted
    }
    const int64_t wall = Clock::wall_ms();
    const LocalTime time = Clock::to_local(wall);
    char buf[kLineBuffer + 1];
    size_t len = format_prefix(buf, time, level, file, line, function);
    if (len < kMaxLine && format != nullptr) {
        char message[kLineBuffer];
        const int n = std::vsnprintf(message, sizeof(message), format, args);
        if (n > 0) {
            const size_t m = static_cast<size_t>(n) < sizeof(message) ? static_cast<size_t>(n) : sizeof(message) - 1;
            // The line keeps its first 2047 bytes.
            len += escape_controls(message, m, buf + len, kMaxLine + 1 - len);
        }
    }
    buf[len++] = '\n';
    buf[len] = '\0';
    emit(level, buf, len, time, wall);
}

void Logger::write_fmt(uint32_t level, const char* file, int line, const char* function, const char* format,
                       ...) {
    va_list args;
    va_start(args, format);
    write(level, file, line, function, format, args);
    va_end(args);
}

void Logger::write_peer(const char* peer, uint32_t level, const char* file, int line, const char* function,
                        const char* format, va_list args, Counting counting) {
    if ((level & mask()) == 0) {
        return;
    }
    ++t_peer_depth;
    if (t_group_state != PeerGroup::State::kNone) {
        write(level, file, line, function, format, args);  // the group it is part of decides, once
    } else {
        roll_peer_window();
        if (admit_peer_line(peer, level, counting)) write(level, file, line, function, format, args);
    }
    --t_peer_depth;
}

PeerGroup Logger::begin_peer_lines(const char* peer, Counting counting) {
    PeerGroup outer{t_group_peer, t_group_state, t_group_counting};
    ++t_peer_depth;
    // A group inside a refused one stays refused; otherwise the budget is asked at its first line.
    if (t_group_state != PeerGroup::State::kRefused) {
        t_group_peer = peer != nullptr ? peer : "";
        t_group_state = PeerGroup::State::kUndecided;
        t_group_counting = counting;
    }
    return outer;
}

void Logger::end_peer_lines(PeerGroup outer) {
    --t_peer_depth;
    t_group_peer = std::move(outer.peer);
    t_group_state = outer.state;
    t_group_counting = outer.counting;
}

bool Logger::group_refuses_line(uint32_t level) {
    if (t_group_state == PeerGroup::State::kUndecided) {
        t_group_state = PeerGroup::State::kAdmitted;  // the summaries of the last second are written
        roll_peer_window();
        t_group_state = admit_peer_line(t_group_peer.c_str(), level, t_group_counting)
                            ? PeerGroup::State::kAdmitted
                            : PeerGroup::State::kRefused;
    }
    return t_group_state == PeerGroup::State::kRefused;
}

uint32_t Logger::more_severe(uint32_t a, uint32_t b) {
    // From the least severe: debug, info, warning, error, shutdown.
    auto rank = [](uint32_t level) {
        switch (level) {
            case kDebug: return 1;
            case kInfo: return 2;
            case kWarning: return 3;
            case kError: return 4;
            case kShutdown: return 5;
            default: return 0;
        }
    };
    return rank(a) >= rank(b) ? a : b;
}

bool Logger::admit_peer_line(const char* peer, uint32_t level, Counting counting) {
    const std::pair<std::string, Counting> key{peer != nullptr ? peer : "", counting};
    std::lock_guard<std::mutex> guard(peer_lock_);
    if (!peer_window_open_) {
        peer_window_open_ = true;
        peer_window_tick_ = Clock::tick_count();
        arm_flusher();  // the second's summary is written even when no further line comes
        // The registered set, the interfaces and the privileged peers' question are read as each
        // second opens, never per line; the question is asked once per address (it takes no
        // lock a line takes).
        peer_claimants_.refresh(Clock::steady_ms());
        peer_server_claimants_.refresh(Clock::steady_ms());
    }
    auto it = peers_.find(key);
    if (it == peers_.end()) {
        if (peers_.size() >= kMaxTrackedPeers) {
            ++untracked_suppressed_;
            untracked_level_ = more_severe(untracked_level_, level);
            return false;
        }
        it = peers_.emplace(key, PeerCount{}).first;
        classify_peer_locked(key.first, counting, it->second);
    }
    PeerCount& count = it->second;
    const auto take = [this, &count] {
        ++count.written;
        if (!count.registered) ++peer_unregistered_written_;
        if (count.shared) ++peer_shared_written_;
        peer_most_written_ = std::max(peer_most_written_, count.shared ? peer_shared_written_ : count.written);
        return true;
    };
    if (count.written >= kPeerLinesPerSecond) {
        // its own limit: summarised below
    } else if (peer_global_written_ < kPeerLinesGlobalPerSecond) {
        ++peer_global_written_;
        return take();
    } else if (count.registered && peer_unregistered_written_ > 0) {
        // Past the global budget, a line unregistered addresses wrote gives way to a registered
        // PC's: it is written in place of one of theirs.
        --peer_unregistered_written_;
        return take();
    } else if (count.written == 0 && holds_two_more(peer_most_written_, count.shared ? peer_shared_written_ : 0) &&
               peer_reserve_written_ < kPeerLinesReservePerSecond) {
        // The claimant holding the most gives way: an address that has written nothing yet, whose
        // claimant holds two lines fewer, still writes one from a reserve (one line each, so it
        // serves as many addresses as it can). A flood spread so that each address holds one line
        // leaves a newcomer no less than any of them.
        ++peer_reserve_written_;
        return take();
    }
    ++count.suppressed;
    count.suppressed_level = more_severe(count.suppressed_level, level);
    return false;
}

void Logger::classify_peer_locked(const std::string& key, Counting counting, PeerCount& count) const {
    in_addr address{};
    if (::inet_pton(AF_INET, key.c_str(), &address) != 1) return;
    // Both countings' own-subnet claimant is the one shared claimant of the budget.
    const Claimant claimant =
        (counting == Counting::kServers ? peer_server_claimants_ : peer_claimants_).of(ntohl(address.s_addr));
    count.registered = claimant.registered;
    count.shared = claimant.shared();
}

void Logger::set_own_subnets(std::vector<std::pair<uint32_t, uint32_t>> subnets) {
    std::lock_guard<std::mutex> guard(peer_lock_);
    peer_server_claimants_.pin_subnets(subnets);
    peer_claimants_.pin_subnets(std::move(subnets));
}

void Logger::reset_peer_window() {
    std::lock_guard<std::mutex> guard(peer_lock_);
    clear_peer_window_locked();
    peer_claimants_.forget(Clock::steady_ms());
    peer_server_claimants_.forget(Clock::steady_ms());
}

void Logger::clear_peer_window_locked() {
    peers_.clear();
    untracked_suppressed_ = 0;
    untracked_level_ = 0;
    peer_global_written_ = 0;
    peer_reserve_written_ = 0;
    peer_most_written_ = 0;
    peer_unregistered_written_ = 0;
    peer_shared_written_ = 0;
    peer_window_open_ = false;
}

void Logger::roll_peer_window() {
    struct Summary {
        std::string key;
        uint64_t count = 0;
        uint32_t level = 0;
    };
    std::vector<Summary> summaries;
    uint64_t others = 0;
    uint32_t others_level = 0;
    size_t other_peers = 0;
    {
        std::lock_guard<std::mutex> guard(peer_lock_);
        if (!peer_window_open_ || Clock::tick_count() - peer_window_tick_ < 1000) {
            return;
        }
        for (const auto& [key, count] : peers_) {
            if (count.suppressed == 0) continue;
            if (summaries.size() < kMaxPeerSummaries) {
                summaries.push_back(Summary{key.first, count.suppressed, count.suppressed_level});
            } else {
                others += count.suppressed;
                others_level = more_severe(others_level, count.suppressed_level);
                ++other_peers;
            }
        }
        others += untracked_suppressed_;
        others_level = more_severe(others_level, untracked_level_);
        clear_peer_window_locked();
    }
    // The summaries are lines the peers caused: they count in the peers' part of the day's cap.
    // Each has the level of the most severe line it stands for (Info lines stay Info).
    ++t_peer_depth;
    for (const Summary& s : summaries) {
        write_fmt(s.level, __FILE__, __LINE__, __func__, "… %llu similar lines from %s suppressed",
                  static_cast<unsigned long long>(s.count), s.key.c_str());
    }
    if (others > 0) {
        write_fmt(others_level, __FILE__, __LINE__, __func__, "… %llu similar lines from %zu other peers suppressed",
                  static_cast<unsigned long long>(others), other_peers);
    }
    --t_peer_depth;
}

void Logger::write_hex(const char* file, int line, const char* function, const void* data, int length) {
    if (length <= 0 || data == nullptr || (mask() & kError) == 0 || group_refuses_line(kError)) {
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
    emit(kError, buf, len, time, wall);
}

void Logger::emit(uint32_t level, const char* line, size_t length, const LocalTime& time, int64_t wall_ms) {
    const uint32_t outputs = this->outputs();
    if ((outputs & (kOutputConsole | kOutputFile)) == 0) {
        return;
    }
    char converted[kLineBuffer * 3];
    if (literals_are_gbk() && !is_ascii(line, length)) {
        length = gbk_to_utf8(line, length, converted, sizeof(converted));
        line = converted;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (outputs & kOutputConsole) {
        // Buffered by stdio; flushed with the file (under systemd standard output is a pipe,
        // and the journal gets the line within the flush period).
        FILE* console = console_.load(std::memory_order_relaxed);
        if (console == nullptr) {
            console = stdout;
        }
        std::fwrite(line, 1, length, console);
        console_dirty_ = true;
    }
    if (outputs & kOutputFile) {
        append_line_locked(level, line, length, time, wall_ms);
    }
    if ((level & kFlushLevels) != 0) {
        flush_locked();
    } else {
        start_flusher_locked();
        arm_flusher();
    }
}

void Logger::open_day_locked(const LocalTime& time, int64_t wall_ms) {
    std::snprintf(next_day_, sizeof(next_day_), "%04u%02u%02u.log", time.year, time.month, time.day);
    if (std::strcmp(next_day_, current_day_) == 0) {
        return;
    }
    flush_locked();
    const int old_fd = file_fd_.exchange(-1);
    if (old_fd >= 0) {
        ::close(old_fd);
    }
    delete_old_files_locked(wall_ms);
    const std::string path = directory_ + name_ + next_day_;
    // Log lines may hold client addresses and names: only the server's user reads them.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    day_bytes_ = 0;
    day_capped_ = false;
    day_peers_capped_ = false;
    if (fd >= 0) {
        struct stat st{};
        if (::fstat(fd, &st) == 0) {
            day_bytes_ = static_cast<uint64_t>(st.st_size);  // a restart goes on counting the day
            if ((st.st_mode & 0777) != 0600) {
                ::fchmod(fd, 0600);
            }
        }
    }
    file_fd_.store(fd);  // stays off until the next day when opening failed
    std::memcpy(current_day_, next_day_, sizeof(current_day_));
}

void Logger::append_line_locked(uint32_t level, const char* text, size_t length, const LocalTime& time,
                                int64_t wall_ms) {
    open_day_locked(time, wall_ms);
    if (file_fd_.load() < 0) {
        return;
    }
    const uint64_t cap = max_day_bytes();
    char note[kLineBuffer];
    // Lines peers cause stop at three quarters of the cap: the server's own keep the rest. The
    // first line past a cap is replaced by the one note that says so.
    bool* reached = nullptr;
    if (cap != 0 && t_peer_depth > 0 && day_bytes_ + length > cap - cap / 4) {
        if (day_peers_capped_ || day_capped_) {
            return;
        }
        reached = &day_peers_capped_;
    } else if (cap != 0 && (level != kError || t_peer_depth > 0) && day_bytes_ + length > cap) {
        if (day_capped_) {
            return;
        }
        reached = &day_capped_;
    }
    if (reached != nullptr) {
        *reached = true;
        size_t n = format_prefix(note, time, kWarning, __FILE__, __LINE__, __func__);
        n = append(note, n,
                   reached == &day_peers_capped_
                       ? "lines peers cause reached three quarters of the log file's cap of %llu bytes today; "
                         "they are dropped until tomorrow\n"
                       : "the log file reached its cap of %llu bytes today; lines below Error and lines "
                         "peers cause are dropped until tomorrow\n",
                   static_cast<unsigned long long>(cap));
        text = note;
        length = n;
    }
    if (pending_length_.load() + length > sizeof(pending_)) {
        flush_locked();
    }
    const size_t at = pending_length_.load();
    std::memcpy(pending_ + at, text, length);
    pending_length_.store(at + length);
    day_bytes_ += length;
}

void Logger::flush_locked() {
    const size_t length = pending_length_.load();
    const int fd = file_fd_.load();
    if (length > 0 && fd >= 0) {
        write_all(fd, pending_, length);
    }
    pending_length_.store(0);
    if (console_dirty_) {
        FILE* console = console_.load(std::memory_order_relaxed);
        std::fflush(console != nullptr ? console : stdout);
        console_dirty_ = false;
    }
}

void Logger::flush() {
    std::lock_guard<std::mutex> guard(lock_);
    flush_locked();
}

void Logger::tick(bool flush_now) {
    roll_peer_window();
    if (flush_now) {
        flush();
    }
}

void Logger::flush_after_crash() {
    Logger* logger = g_instance.load();
    if (logger == nullptr) {
        return;
    }
    const int fd = logger->file_fd_.load();
    const size_t length = logger->pending_length_.load();
    if (fd >= 0 && length > 0 && length <= sizeof(logger->pending_)) {
        write_all(fd, logger->pending_, length);
        logger->pending_length_.store(0);
    }
}

void Logger::start_flusher_locked() {
    if (flusher_.joinable()) {
        return;
    }
    flusher_ = std::thread([this] {
        ustd::name_current_thread("log-flush");
        flusher_main();
    });
}

void Logger::arm_flusher() {
    if (flusher_due_.load(std::memory_order_relaxed) || flusher_due_.exchange(true)) {
        return;
    }
    // Notified under the lock: the flush thread is either before its check of the flag or waiting.
    std::lock_guard<std::mutex> guard(flusher_lock_);
    flusher_wake_.notify_all();
}

void Logger::flusher_main() {
    std::unique_lock<std::mutex> guard(flusher_lock_);
    for (;;) {
        flusher_wake_.wait(guard, [this] { return flusher_stop_ || flusher_due_.load(); });
        // What came in the next moments goes out with it.
        flusher_wake_.wait_for(guard, std::chrono::milliseconds(kFlushIntervalMs), [this] { return flusher_stop_; });
        if (flusher_stop_) {
            break;
        }
        flusher_due_.store(false);
        guard.unlock();
        tick(true);
        bool peer_second_open = false;
        {
            std::lock_guard<std::mutex> peers(peer_lock_);
            peer_second_open = peer_window_open_;
        }
        guard.lock();
        if (peer_second_open) {
            flusher_due_.store(true);  // look again until its summary is written
        }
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

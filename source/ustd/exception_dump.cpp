/*
 * Writes a text file with the signal, the fault address and a backtrace when the process gets a
 * fatal signal, then hands the signal to whatever action was in place before. Installation
 * prepares what the handler needs: folder and program name in fixed buffers, the UTC offset and
 * the previous signal actions. On a crash, exception_handler lets the first caller through handle
 * and sends every caller through pass_on. The path and the report header are put together by small
 * helpers that append to a fixed buffer without allocating.
 */
#include "ustd/exception_dump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ustd/logger.h"

namespace {

constexpr int kMaxFrames = 128;
// Never cleared, so a process attempts one dump at most. A different fatal signal raised while the
// dump is being written also finds it set and goes straight to pass_on.
std::atomic<bool> g_dumping{false};

// Async-signal-safe helpers: no allocation, no locale, no stdio.
size_t put_text(char* buf, size_t cap, size_t len, const char* text) {
    // One byte is kept for the terminator, and text that does not fit is cut without notice. The
    // caller must pass len below cap. With cap 8 and len 5, "abcd" adds only "ab" and returns 7.
    while (*text != '\0' && len + 1 < cap) {
        buf[len++] = *text++;
    }
    buf[len] = '\0';
    return len;
}

size_t put_number(char* buf, size_t cap, size_t len, long long value) {
    char digits[24];
    size_t n = 0;
    bool negative = value < 0;
    // Negated as unsigned, because the lowest long long has no positive counterpart and negating
    // it as signed would overflow.
    unsigned long long v =
        negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    // Digits come out lowest first and are copied back in reverse. The body runs at least once, so
    // 0 gives "0".
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative && len + 1 < cap) {
        buf[len++] = '-';
    }
    while (n > 0 && len + 1 < cap) {
        buf[len++] = digits[--n];
    }
    buf[len] = '\0';
    return len;
}

size_t put_hex(char* buf, size_t cap, size_t len, uintptr_t value) {
    len = put_text(buf, cap, len, "0x");
    char digits[20];
    size_t n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value != 0);
    while (n > 0 && len + 1 < cap) {
        buf[len++] = digits[--n];
    }
    buf[len] = '\0';
    return len;
}

// Continues after a short write. An error or a zero return drops the rest, and the caller is not
// told.
void write_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n <= 0) {
            return;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

// Civil date of a day count since 1970-01-01 (Howard Hinnant's algorithm), signal-safe.
void civil_from_days(long long z, int& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of a counted year. Day
    // 0 of 1970 becomes 719468: era 4, day 135080 of the era, year 369 of the era, day 306 of the
    // year, which is 1 January 1970.
    z += 719468;
    // An era is 400 years or 146097 days; the adjustment for negative values makes the division
    // round down.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    y = static_cast<int>(yy + (m <= 2 ? 1 : 0));
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

// The index is shared with previous_, where installation saved the old action of the same signal;
// -1 means the signal is not one of ours.
int signal_slot(int sig) {
    for (size_t i = 0; i < ExceptionDump::kSignalCount; ++i) {
        if (ExceptionDump::kSignals[i] == sig) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string read_exe_name() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) {
        return "unknown";
    }
    // readlink does not terminate its result; the size passed above leaves room for this byte.
    buf[n] = '\0';
    const char* slash = std::strrchr(buf, '/');
    return slash != nullptr ? slash + 1 : buf;
}

std::string read_exe_folder() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) {
        return "./";
    }
    buf[n] = '\0';
    char* slash = std::strrchr(buf, '/');
    if (slash == nullptr) {
        return "./";
    }
    // Cuts after the last slash and keeps it, so a file name can be appended directly:
    // "/opt/app/server" gives "/opt/app/".
    slash[1] = '\0';
    return buf;
}

// An alternate stack for the installing thread, so a stack overflow there can still be dumped.
alignas(16) char g_alt_stack[64 * 1024];

}  // namespace

ExceptionDump::ExceptionDump() : folder_(read_exe_folder()), exe_name_(read_exe_name()) {}

ExceptionDump::~ExceptionDump() {
    if (!installed_ || debugger_present()) {
        return;
    }
    for (size_t i = 0; i < kSignalCount; ++i) {
        ::sigaction(kSignals[i], &previous_[i], nullptr);
    }
    installed_ = false;
}

ExceptionDump& ExceptionDump::instance() {
    static ExceptionDump dump;
    return dump;
}

// A null or empty folder keeps the current one, at first the program's own. A later call replaces
// folder and callback but does not install the handlers again, which would save our own handler as
// the previous one. The callback runs inside the signal handler, so it must keep to
// async-signal-safe calls.
void ExceptionDump::install_exception_filter(const char* folder, Callback callback) {
    if (folder != nullptr && folder[0] != '\0') {
        folder_ = folder;
        if (folder_.back() != '/') {
            folder_.push_back('/');
        }
        // Made (one level) or tightened to 0700 whatever the umask; a failure is ignored.
        if (::mkdir(folder_.c_str(), 0700) == 0 || errno == EEXIST) {
            ::chmod(folder_.c_str(), 0700);
        }
    }
    callback_ = callback;
    // The handler reads these fixed copies instead of the strings; anything beyond the buffer is
    // cut.
    std::snprintf(folder_buf_, sizeof(folder_buf_), "%s", folder_.c_str());
    std::snprintf(exe_buf_, sizeof(exe_buf_), "%s", exe_name_.c_str());
    // Under a debugger the signals keep their current actions; folder and callback are already set
    // by then.
    if (debugger_present() || installed_) {
        return;
    }
    // The offset is taken here because localtime_r is not async-signal-safe. The handler adds this
    // fixed value to UTC.
    time_t now = ::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    utc_offset_s_ = local.tm_gmtoff;

    // backtrace() loads its unwinder on first use; do that now rather than in the handler.
    void* frames[4];
    (void)::backtrace(frames, 4);

    stack_t current{};
    // An alternate stack that the thread already has is left in place. The setting belongs to the
    // calling thread alone.
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        stack_t alt{};
        alt.ss_sp = g_alt_stack;
        alt.ss_size = sizeof(g_alt_stack);
        ::sigaltstack(&alt, nullptr);
    }

    struct sigaction action {};
    action.sa_sigaction = &ExceptionDump::exception_handler;
    // SA_ONSTACK runs the handler on the alternate stack where the thread has one; without it, a
    // stack overflow would leave no room for the handler's frame.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i) {
        ::sigaction(kSignals[i], &action, &previous_[i]);
    }
    installed_ = true;
}

// Numbers are not padded: "server" on 5 March 2024 at 07:08:09 gives "server202435_789.dmp".
// build_dump_path_in_handler spells the same format by hand, so change both together.
std::string ExceptionDump::format_dump_name(const char* exe_name, const struct tm& local) {
    char name[512];
    std::snprintf(name, sizeof(name), "%s%d%d%d_%d%d%d.dmp", exe_name, local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}

// For ordinary code only: it allocates and calls localtime_r, which the handler must not do.
std::string ExceptionDump::make_dump_path() const {
    time_t now = ::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return folder_ + format_dump_name(exe_name_.c_str(), local);
}

bool ExceptionDump::build_dump_path_in_handler() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const long long local = static_cast<long long>(ts.tv_sec) + utc_offset_s_;
    long long days = local / 86400;
    long long secs = local % 86400;
    // Local time before 1970 needs rounding down: -3600 s gives day 0 and -3600 s, which becomes
    // day -1 and 82800 s, or 23:00 on 31 December 1969.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_from_days(days, year, month, day);
    const size_t cap = sizeof(path_buf_);
    size_t len = 0;
    len = put_text(path_buf_, cap, len, folder_buf_);
    len = put_text(path_buf_, cap, len, exe_buf_);
    len = put_number(path_buf_, cap, len, year);
    len = put_number(path_buf_, cap, len, month);
    len = put_number(path_buf_, cap, len, day);
    len = put_text(path_buf_, cap, len, "_");
    // For example, 25689 s into the day gives 7, 8 and 9, for 07:08:09.
    len = put_number(path_buf_, cap, len, secs / 3600);
    len = put_number(path_buf_, cap, len, (secs / 60) % 60);
    len = put_number(path_buf_, cap, len, secs % 60);
    len = put_text(path_buf_, cap, len, ".dmp");
    // The helpers cut silently, so a full buffer is taken as a cut path and refused, even if the
    // text fitted exactly.
    return len + 1 < cap;
}

void ExceptionDump::exception_handler(int sig, siginfo_t* info, void* context) {
    ExceptionDump& self = instance();
    // Only the first crashing thread writes a dump; any other passes its signal straight on.
    if (!g_dumping.exchange(true)) {
        self.handle(sig, info);
    }
    self.pass_on(sig, info, context);
}

void ExceptionDump::handle(int sig, siginfo_t* info) {
    // The buffered log lines come first: they usually say what led to the crash.
    ustd::log::Logger::flush_after_crash();
    if (!build_dump_path_in_handler()) {
        return;
    }
    // Created exclusively: an existing file (a second crash in the same second) means no dump.
    // A backtrace shows addresses of the process: only the server's user reads it.
    const int fd = ::open(path_buf_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    ::fchmod(fd, 0600);  // whatever the umask
    char text[512];
    size_t len = 0;
    len = put_text(text, sizeof(text), len, "Crash of ");
    len = put_text(text, sizeof(text), len, exe_buf_);
    len = put_text(text, sizeof(text), len, " (pid ");
    len = put_number(text, sizeof(text), len, ::getpid());
    len = put_text(text, sizeof(text), len, ", thread ");
    len = put_number(text, sizeof(text), len, ::gettid());
    len = put_text(text, sizeof(text), len, ")\nSignal ");
    len = put_number(text, sizeof(text), len, sig);
    len = put_text(text, sizeof(text), len, " (");
    len = put_text(text, sizeof(text), len, signal_name(sig));
    len = put_text(text, sizeof(text), len, "), code ");
    len = put_number(text, sizeof(text), len, info != nullptr ? info->si_code : 0);
    len = put_text(text, sizeof(text), len, ", address ");
    // The address has meaning for faults; for a signal sent by a call, si_addr holds no fault
    // address.
    len = put_hex(text, sizeof(text), len, info != nullptr ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
    len = put_text(text, sizeof(text), len, "\nBacktrace:\n");
    // Written before the backtrace is taken, so the header is already in the file if walking a
    // damaged stack faults again.
    write_all(fd, text, len);
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    bool ok = count > 0;
    if (ok) {
        ::backtrace_symbols_fd(frames, count, fd);
    }
    if (::fsync(fd) != 0) {
        // A dump that did not reach the disk is still better than none; keep it.
    }
    ::close(fd);
    // Without frames the file is removed, and the callback is not called.
    if (!ok) {
        ::unlink(path_buf_);
        return;
    }
    if (callback_ != nullptr) {
        callback_(path_buf_);
    }
}

// Restores the earlier action and makes the signal arrive again under it, instead of calling the
// old handler directly.
void ExceptionDump::pass_on(int sig, siginfo_t* info, void* context) {
    (void)context;
    const int slot = signal_slot(sig);
    struct sigaction previous {};
    // For a signal without a slot, previous stays zeroed, which reads as SIG_DFL and leads to the
    // default action.
    if (slot >= 0) {
        previous = previous_[slot];
    }
    // SA_SIGINFO tells which of the two handler members was set, so only that one is examined.
    const bool has_previous_handler =
        (previous.sa_flags & SA_SIGINFO) != 0
            ? previous.sa_sigaction != nullptr
            : (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN);
    if (has_previous_handler) {
        static const char kLine[] = "[ExceptionDump]-->Call PreTopExceptionFilter\n";
        write_all(STDOUT_FILENO, kLine, sizeof(kLine) - 1);
        ::sigaction(sig, &previous, nullptr);
    } else {
        // Ignoring a fatal signal would let the process run on in a broken state.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(sig, &fallback, nullptr);
    }
    // A fault raised by the processor repeats when the handler returns and then reaches the
    // restored handler; a signal sent by a call (abort, raise, kill) is sent again.
    const bool hardware_fault = info != nullptr && info->si_code > 0 && sig != SIGABRT;
    // The signal is blocked while its own handler runs, so raise alone would leave it pending
    // until the return. Unblocked first, it is delivered before raise returns.
    if (!hardware_fault) {
        sigset_t unblock;
        sigemptyset(&unblock);
        sigaddset(&unblock, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
        ::raise(sig);
    }
}

// Reads a file through streams and allocates, so it is not for use in the handler. An unreadable
// status file counts as no debugger.
bool ExceptionDump::debugger_present() {
    std::ifstream in("/proc/self/status");
    if (!in) {
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return tracer_pid(text.str().c_str()) != 0;
}

long ExceptionDump::tracer_pid(const char* status_text) {
    if (status_text == nullptr) {
        return 0;
    }
    const char* p = std::strstr(status_text, "TracerPid:");
    // The label must start a line, so the same text inside another field is not taken. The first
    // test also keeps p[-1] from reading before the buffer.
    if (p == nullptr || (p != status_text && p[-1] != '\n')) {
        return 0;
    }
    p += std::strlen("TracerPid:");
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    long value = 0;
    // Stops at the first non-digit: "TracerPid:\t42\n" gives 42, and a label without digits gives
    // 0, the same as no tracer.
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        ++p;
    }
    return value;
}

/*
 * Gives the rest of the program plain functions for logging and forwards them to the one
 * process-wide Logger, which filters, formats, budgets and buffers the lines. The asio hooks take
 * a further step first: they map the level and test it against a mask of their own, the only state
 * kept here. A line from a hook must therefore pass both that mask and the Logger's.
 */
#include "ustd/log.h"

#include <atomic>

#include "ustd/logger.h"

namespace ustd::log {
namespace {

std::atomic<uint32_t> g_asio_hook_mask{127};

}  // namespace

void print(uint32_t level, const char* file, int line, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Logger::instance().write(level, file, line, function, format, args);
    va_end(args);
}

void vprint(uint32_t level, const char* file, int line, const char* function, const char* format,
            va_list args) {
    Logger::instance().write(level, file, line, function, format, args);
}

void print_peer(const char* peer, uint32_t level, const char* file, int line, const char* function,
                const char* format, ...) {
    va_list args;
    va_start(args, format);
    Logger::instance().write_peer(peer, level, file, line, function, format, args);
    va_end(args);
}

void print_peer_counted(Counting counting, const char* peer, uint32_t level, const char* file, int line,
                        const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Logger::instance().write_peer(peer, level, file, line, function, format, args, counting);
    va_end(args);
}

// Keeps the enclosing group's state in outer_ for the destructor to put back. That state is
// thread-local, so groups must end on the thread that began them, innermost first.
PeerLines::PeerLines(const char* peer) : outer_(Logger::instance().begin_peer_lines(peer)) {}

PeerLines::PeerLines(const char* peer, Counting counting)
    : outer_(Logger::instance().begin_peer_lines(peer, counting)) {}

PeerLines::~PeerLines() { Logger::instance().end_peer_lines(std::move(outer_)); }

// The dump is an Error line: a mask without kError drops it, as does null data or a length of zero
// or less.
void print_hex(const char* file, int line, const char* function, const void* data, int length) {
    Logger::instance().write_hex(file, line, function, data, length);
}

// Counts of suppressed lines are discarded here without their summaries being written.
void reset_peer_window() { Logger::instance().reset_peer_window(); }

void set_name(const char* name) {
    Logger::instance().set_name(name);
}
// Buffered lines still go to the old file, which is then closed; the next line opens one under the
// new directory.
void set_directory(const char* directory) {
    Logger::instance().set_directory(directory);
}
void set_outputs(uint32_t outputs) {
    Logger::instance().set_outputs(outputs);
}
void set_format(uint32_t format) {
    Logger::instance().set_format(format);
}
void set_mask(uint32_t mask) {
    Logger::instance().set_mask(mask);
}
// Applied when a day's file is opened: with 7, removal starts at the file 8 days back and walks
// further back until one cannot be removed.
void set_keep_days(uint32_t keep_days) {
    Logger::instance().set_keep_days(keep_days);
}

// Zero means no cap. With 1000, lines peers cause stop at 750 bytes, and only the server's own
// Errors pass 1000.
void set_max_day_bytes(uint64_t max_day_bytes) {
    Logger::instance().set_max_day_bytes(max_day_bytes);
}
void flush() {
    Logger::instance().flush();
}

LocalTime now() {
    return Clock::local_time();
}

// Anything but exactly one listed level, zero included, becomes kTrace.
uint32_t map_asio_log_level(uint32_t level) {
    switch (level) {
        case kStartup:
        case kShutdown:
        case kInfo:
        case kWarning:
        case kError:
        case kDebug:
            return level;
        default:
            return kTrace;
    }
}

void asio_log_hook(uint32_t level, const char* file, int line, const char* function, const char* format,
                   va_list args) {
    const uint32_t mapped = map_asio_log_level(level) & asio_hook_mask() & 127u;
    if (mapped == 0) {
        return;
    }
    Logger::instance().write(mapped, file, line, function, format, args);
}

void asio_peer_log_hook(const char* peer, uint32_t level, const char* file, int line, const char* function,
                        const char* format, va_list args) {
    // Tested before write_peer, so a masked line uses none of the peer's budget.
    const uint32_t mapped = map_asio_log_level(level) & asio_hook_mask() & 127u;
    if (mapped == 0) {
        return;
    }
    Logger::instance().write_peer(peer, mapped, file, line, function, format, args);
}

void set_asio_hook_mask(uint32_t mask) {
    // Relaxed is enough: the mask guards no other data.
    g_asio_hook_mask.store(mask, std::memory_order_relaxed);
}
uint32_t asio_hook_mask() {
    return g_asio_hook_mask.load(std::memory_order_relaxed);
}

}  // namespace ustd::log

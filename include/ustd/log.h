#pragma once
// Program log: one process-wide Logger reached through ustd::log::print.
// Any thread may log.
#include <cstdint>

namespace ustd::log {

// Levels are single bits; a message is written only when its level shares a bit with the mask.
enum Level : uint32_t {
    kStartup = 1,
    kShutdown = 2,
    kInfo = 4,
    kWarning = 8,
    kTrace = 16,
    kError = 32,
    kDebug = 64,
};

void print(uint32_t level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

}  // namespace ustd::log

// The usual log site: names the calling source file, line and function.
#define USTD_LOG(level, ...) ::ustd::log::print((level), __FILE__, __LINE__, __func__, __VA_ARGS__)

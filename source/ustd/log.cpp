#include "ustd/log.h"

#include <cstdarg>
#include <cstdio>

namespace ustd::log {

void print(uint32_t level, const char* file, int line, const char* function, const char* format, ...) {
    (void)level;
    (void)file;
    (void)line;
    std::printf("[%s] ", function);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
}

}  // namespace ustd::log

// Cost of one log line to the file, beside the anchor of formatting and writing the same line
// with stdio and flushing it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ustd/logger.h"

namespace {

std::string temp_dir() {
    char pattern[] = "/tmp/ustd_bench_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return made != nullptr ? made : "/tmp";
}

// Anchor: snprintf of a comparable line, fwrite and fflush.
void BM_anchor_stdio_line(benchmark::State& state) {
    const std::string path = temp_dir() + "/anchor.log";
    FILE* f = std::fopen(path.c_str(), "a");
    char line[2048];
    for (auto _ : state) {
        const int n = std::snprintf(line, sizeof(line),
                                    "[%02u:%02u:%02u.%03u]|[%04x]|[%s]|client %u logged in from %s\n", 14u,
                                    3u, 7u, 251u, 0x0a3cu, "Info", 42u, "192.168.1.20");
        std::fwrite(line, 1, static_cast<size_t>(n), f);
        std::fflush(f);
    }
    std::fclose(f);
    std::remove(path.c_str());
}
BENCHMARK(BM_anchor_stdio_line);

// One line through the Logger to its daily file (prefix, format, GBK to UTF-8, write, flush).
void BM_logger_line_to_file(benchmark::State& state) {
    const std::string dir = temp_dir();
    ustd::log::Logger logger;
    logger.set_directory(dir.c_str());
    logger.set_name("bench");
    logger.set_outputs(ustd::log::kOutputFile);
    logger.set_format(ustd::log::kFormatTime | ustd::log::kFormatThreadId);
    for (auto _ : state) {
        logger.write_fmt(ustd::log::kInfo, __FILE__, __LINE__, __func__, "client %u logged in from %s", 42u,
                         "192.168.1.20");
    }
}
BENCHMARK(BM_logger_line_to_file);

// A message filtered out by the mask: should cost next to nothing.
void BM_logger_filtered_line(benchmark::State& state) {
    ustd::log::Logger logger;
    logger.set_mask(ustd::log::kError);
    for (auto _ : state) {
        logger.write_fmt(ustd::log::kTrace, __FILE__, __LINE__, __func__, "client %u", 42u);
    }
}
BENCHMARK(BM_logger_filtered_line);

}  // namespace

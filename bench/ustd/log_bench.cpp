// Cost of one log line to the file, beside the anchors of formatting and writing the same line
// with stdio: buffered (what the Logger is compared with) and flushed per line (what the Logger
// did before it buffered).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ustd/logger.h"

namespace {

std::string temp_dir() {
    char pattern[] = "/tmp/ustd_bench_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return made != nullptr ? made : "/tmp";
}

// The Logger writes its daily file into a fresh folder.
void to_file(ustd::log::Logger& logger) {
    const std::string dir = temp_dir();
    logger.set_directory(dir.c_str());
    logger.set_name("bench");
    logger.set_outputs(ustd::log::kOutputFile);
}

// A line that `peer` causes, through the peers' budget.
__attribute__((format(printf, 4, 5))) void peer_line(ustd::log::Logger& logger, const char* peer, uint32_t level,
                                                      const char* format, ...) {
    va_list args;
    va_start(args, format);
    logger.write_peer(peer, level, __FILE__, __LINE__, "f", format, args);
    va_end(args);
}

// Anchor: snprintf of a comparable line and fwrite into stdio's buffer; flushed after every
// line when `flush` is set.
void stdio_lines(benchmark::State& state, bool flush) {
    const std::string path = temp_dir() + "/anchor.log";
    FILE* f = std::fopen(path.c_str(), "a");
    char line[2048];
    for (auto _ : state) {
        const int n = std::snprintf(line, sizeof(line),
                                    "[%02u:%02u:%02u.%03u]|[%04x]|[%s]|client %u logged in from %s\n", 14u,
                                    3u, 7u, 251u, 0x0a3cu, "Info", 42u, "192.168.1.20");
        std::fwrite(line, 1, static_cast<size_t>(n), f);
        if (flush) std::fflush(f);
    }
    std::fclose(f);
    std::remove(path.c_str());
}
void BM_anchor_stdio_line(benchmark::State& state) { stdio_lines(state, false); }
BENCHMARK(BM_anchor_stdio_line);
void BM_anchor_stdio_line_flushed(benchmark::State& state) { stdio_lines(state, true); }
BENCHMARK(BM_anchor_stdio_line_flushed);

// One line through the Logger to its daily file (prefix, format, escape, buffer; written in batches).
void BM_logger_line_to_file(benchmark::State& state) {
    ustd::log::Logger logger;
    to_file(logger);
    logger.set_format(ustd::log::kFormatTime | ustd::log::kFormatThreadId);
    for (auto _ : state) {
        logger.write_fmt(ustd::log::kInfo, __FILE__, __LINE__, __func__, "client %u logged in from %s", 42u,
                         "192.168.1.20");
    }
}
BENCHMARK(BM_logger_line_to_file);

// A peer's line past its budget: counted, not formatted.
void BM_logger_suppressed_peer_line(benchmark::State& state) {
    ustd::log::Logger logger;
    to_file(logger);
    for (auto _ : state) {
        peer_line(logger, "127.0.0.2", ustd::log::kError, "request before log-in (pkt=0x%08x)", 5u);
    }
}
BENCHMARK(BM_logger_suppressed_peer_line);

// Lines of a flood from 1024 addresses of loopback's subnet, each a peer of its own: the budget's
// per-peer path, where an address new in the second is mapped to its claimant.
void BM_logger_flood_peer_lines(benchmark::State& state) {
    ustd::log::Logger logger;
    to_file(logger);
    constexpr int kAddresses = 1024;
    std::vector<std::string> peers;
    for (int i = 0; i < kAddresses; ++i) {
        peers.push_back("127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250));
    }
    size_t i = 0;
    for (auto _ : state) {
        peer_line(logger, peers[i].c_str(), ustd::log::kWarning, "bad datagram (size=%d)", 76);
        i = (i + 1) % peers.size();
    }
}
BENCHMARK(BM_logger_flood_peer_lines);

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

// CRC-32 through zlib beside the byte-wise table loop it replaces (the anchor), a block's check
// values (CRC-32 and sums), and one ini key write (read, edit, temporary file, rename) beside a
// bare whole-file replacement of the same bytes (the anchor).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <string>

#include "base/crc32.h"
#include "platform/atomic_file.h"
#include "platform/ini_file.h"

namespace {

uint32_t crc32_table_loop(const uint8_t* p, size_t n) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

void BM_crc32_zlib(benchmark::State& state) {
    std::string block(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(ustd::crc32(block.data(), static_cast<int>(block.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_crc32_zlib)->Arg(64 << 10)->Arg(1 << 20);

// A served block's check values: CRC-32 and the two sums, split in the middle (the block server's
// and the downloader's path), through the widest fold the processor has.
void BM_crc32_with_sums_block(benchmark::State& state) {
    std::string block(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        benchmark::DoNotOptimize(ustd::crc32_with_sums(block.data(), block.size(), block.size() / 2));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_crc32_with_sums_block)->Arg(32 << 10);

void BM_crc32_table_loop_anchor(benchmark::State& state) {
    std::string block(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            crc32_table_loop(reinterpret_cast<const uint8_t*>(block.data()), block.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_crc32_table_loop_anchor)->Arg(64 << 10)->Arg(1 << 20);

struct IniFixture {
    std::string folder;
    std::string path;
    std::string bytes;
    IniFixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orv-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        path = folder + "/orvandel.ini";
        bytes = "[Main]\n";
        for (int i = 0; i < 200; ++i)
            bytes += "Key" + std::to_string(i) + "=value " + std::to_string(i) + "\n";
        platform::replace_file(path, bytes, {});
    }
    ~IniFixture() { std::filesystem::remove_all(folder); }
};

void BM_ini_write_key(benchmark::State& state) {
    IniFixture f;
    int n = 0;
    for (auto _ : state) platform::ini::write_int(f.path, "Main", "Key100", n++);
}
BENCHMARK(BM_ini_write_key);

void BM_replace_file_anchor(benchmark::State& state) {
    IniFixture f;
    for (auto _ : state) platform::replace_file(f.path, f.bytes, {});
}
BENCHMARK(BM_replace_file_anchor);

}  // namespace

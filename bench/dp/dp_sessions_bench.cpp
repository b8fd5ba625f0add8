// The game-play sessions: one report that opens a session and one that ends it, in a table of
// 512 addresses' sessions, beside the anchor of the same insert and erase in a bare map under a
// mutex; and a report that finds the table full (512 addresses x 32 sessions), from an address
// holding none.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>

#include "dp/CDPMgr.h"
#include "ustd/logger.h"

namespace {

constexpr uint32_t kHolders = 512;

void fill(CDPMgr& mgr, uint32_t per_address) {
    for (uint32_t a = 0; a < kHolders; ++a) {
        for (uint32_t i = 0; i < per_address; ++i) {
            mgr.report_online_time(0x0B000000 + a, "pc", "AABBCCDDEEFF", {10000 + i, 0, 1, 1, 1});
        }
    }
}

void BM_dp_open_and_end(benchmark::State& state) {
    ustd::log::Logger::instance().set_outputs(0);
    CDPMgr mgr([](const std::shared_ptr<CDPInfo>&) { return true; });
    fill(mgr, 16);
    for (auto _ : state) {
        mgr.report_online_time(0x0C000001, "pc", "AABBCCDDEEFF", {20000, 0, 1, 1, 1});
        mgr.report_online_time(0x0C000001, "pc", "AABBCCDDEEFF", {20000, 0, 1, 1, 2});
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_dp_open_and_end);

// The anchor: the same session made, inserted and erased in a bare map under a mutex.
void BM_anchor_map_insert_and_erase(benchmark::State& state) {
    std::mutex mutex;
    std::map<uint64_t, std::shared_ptr<CDPInfo>> table;
    for (uint32_t a = 0; a < kHolders; ++a) {
        for (uint32_t i = 0; i < 16; ++i) table.emplace((uint64_t{0x0B000000 + a} << 32) | (10000 + i), nullptr);
    }
    const uint64_t key = (uint64_t{0x0C000001} << 32) | 20000;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            table.emplace(key, std::make_shared<CDPInfo>());
        }
        std::lock_guard<std::mutex> guard(mutex);
        table.erase(key);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_anchor_map_insert_and_erase);

// A report of a new package from an address holding none, into the full table.
void BM_dp_report_into_full_table(benchmark::State& state) {
    ustd::log::Logger::instance().set_outputs(0);
    CDPMgr mgr([](const std::shared_ptr<CDPInfo>&) { return true; });
    fill(mgr, static_cast<uint32_t>(CDPMgr::kMaxSessionsPerClient));
    uint32_t address = 0x0D000000;
    for (auto _ : state) {
        mgr.report_online_time(address++, "pc", "AABBCCDDEEFF", {20000, 0, 1, 1, 1});
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_dp_report_into_full_table);

}  // namespace

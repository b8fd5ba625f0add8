#pragma once
// The anchor of the benches of a table of links or sessions: one new entry into a map of `held`
// and out again under a mutex (what such a table costs at least).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace bench_anchor {

template <typename Entry>
void map_insert_and_erase(benchmark::State& state, uint32_t held) {
    std::mutex mutex;
    std::map<uint32_t, std::shared_ptr<Entry>> table;
    for (uint32_t s = 1; s <= held; ++s) table[s] = std::make_shared<Entry>();
    const uint32_t fresh = held + 1000;
    for (auto _ : state) {
        auto entry = std::make_shared<Entry>();
        {
            std::lock_guard<std::mutex> guard(mutex);
            table[fresh] = std::move(entry);
        }
        std::lock_guard<std::mutex> guard(mutex);
        table.erase(fresh);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace bench_anchor

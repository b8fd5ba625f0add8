// What judging the registered set by the cards of the neighbour table costs, in a network namespace
// of this program's own whose neighbour table holds N complete entries (as a café's LAN of N PCs
// fills the server's): one read of the table (the netlink dump, and /proc/net/arp beside it), and a
// table's question at each decision, RegisteredPcs::judged() with N PCs registered with their cards
// (asking the reader for a re-read every NeighbourCards::kReadMs), beside its anchor, the published
// set as the tables asked before (RegisteredPcs::snapshot()). Last, what a table's log-ins wait for:
// how long a table's lock is held by FollowedClaimants::refresh over two seconds of refreshes (the
// mean, the longest, and how many held it working a millisecond or more of its thread's CPU: a
// re-read of the table falling due). Needs root and iproute2.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "ustd/clock.h"
#include "ustd/followed_claimants.h"
#include "ustd/neighbour_cards.h"
#include "ustd/registered_pcs.h"

namespace {

uint32_t pc(int k) { return 10u << 24 | 99u << 16 | static_cast<uint32_t>((k + 2) / 250) << 8 | ((k + 2) % 250 + 1); }

// The namespace and its table of `count` entries, made once per size; false when it cannot be.
bool table_of(int count) {
    static int made = -1;
    if (made == count) return true;
    if (made < 0 && ::unshare(CLONE_NEWNET) != 0) return false;
    const char* file = "/tmp/neighbour-cards-bench.batch";
    {
        std::ofstream batch(file);
        if (made < 0)
            batch << "link add orvnb0 type veth peer name orvnb1\nlink set orvnb0 up\nlink set orvnb1 up\n"
                     "address add 10.99.0.1/16 dev orvnb0\n";
        if (made >= 0) batch << "neigh flush dev orvnb0 nud permanent\n";
        for (int k = 0; k < count; ++k) {
            char line[128];
            const uint32_t a = pc(k);
            std::snprintf(line, sizeof line,
                          "neigh replace %u.%u.%u.%u lladdr 02:00:0a:63:%02x:%02x dev orvnb0 nud permanent\n", a >> 24,
                          a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF, k >> 8 & 0xFF, k & 0xFF);
            batch << line;
        }
    }
    const bool ok = std::system((std::string("ip -force -batch ") + file + " > /dev/null 2>&1").c_str()) == 0;
    std::remove(file);
    made = ok ? count : made;
    return ok;
}

void publish(int count) {
    ustd::RegisteredPcs::Cards cards;
    for (int k = 0; k < count; ++k) cards.emplace(pc(k), 0x02000a630000u | static_cast<uint64_t>(k));
    ustd::RegisteredPcs::publish_cards(std::move(cards));
}

void BM_read_dump(benchmark::State& state) {
    if (!table_of(static_cast<int>(state.range(0)))) return state.SkipWithError("no namespace (root, iproute2)");
    for (auto _ : state) benchmark::DoNotOptimize(ustd::NeighbourCards::read());
}
BENCHMARK(BM_read_dump)->Arg(1000)->Arg(6000);

void BM_read_proc_text(benchmark::State& state) {
    if (!table_of(static_cast<int>(state.range(0)))) return state.SkipWithError("no namespace (root, iproute2)");
    for (auto _ : state) {
        std::ifstream in("/proc/thread-self/net/arp");
        benchmark::DoNotOptimize(ustd::NeighbourCards::parse(std::string(std::istreambuf_iterator<char>(in), {})));
    }
}
BENCHMARK(BM_read_proc_text)->Arg(1000)->Arg(6000);

void BM_judged_question(benchmark::State& state) {
    if (!table_of(static_cast<int>(state.range(0)))) return state.SkipWithError("no namespace (root, iproute2)");
    publish(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ustd::RegisteredPcs::judged());
}
BENCHMARK(BM_judged_question)->Arg(1000)->Arg(6000)->MinTime(2.0);

void BM_anchor_published_set(benchmark::State& state) {
    publish(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ustd::RegisteredPcs::snapshot());
}
BENCHMARK(BM_anchor_published_set)->Arg(1000)->Arg(6000);

// The CPU time of the calling thread, in microseconds: a hold's own work, whatever the machine's
// load preempted it for.
double thread_cpu_us() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

void BM_table_lock_held_by_refresh(benchmark::State& state) {
    if (!table_of(static_cast<int>(state.range(0)))) return state.SkipWithError("no namespace (root, iproute2)");
    publish(static_cast<int>(state.range(0)));
    ustd::FollowedClaimants followed(ustd::FollowedClaimants::kPerRequestReadMs);
    std::mutex table_lock;
    double longest_us = 0, longest_cpu_us = 0;
    size_t working_1ms = 0;
    for (auto _ : state) {
        const auto begun = std::chrono::steady_clock::now();
        const double cpu_begun = thread_cpu_us();
        {
            std::lock_guard<std::mutex> guard(table_lock);
            benchmark::DoNotOptimize(followed.refresh(ustd::Clock::steady_ms()));
        }
        const double cpu_us = thread_cpu_us() - cpu_begun;
        const double held_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begun).count();
        longest_us = std::max(longest_us, held_us);
        longest_cpu_us = std::max(longest_cpu_us, cpu_us);
        working_1ms += cpu_us >= 1000 ? 1 : 0;
    }
    state.counters["longest_hold_us"] = longest_us;
    state.counters["longest_hold_cpu_us"] = longest_cpu_us;
    state.counters["holds_working_1ms"] = static_cast<double>(working_1ms);
}
BENCHMARK(BM_table_lock_held_by_refresh)->Arg(1000)->Arg(6000)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

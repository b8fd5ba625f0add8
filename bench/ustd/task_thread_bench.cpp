// Round trip of one task through a task thread (post, wake, handle, answer), beside the anchor
// of the same hand-off done with a bare mutex and condition variable.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ustd/logger.h"
#include "ustd/task_thread_impl.h"

namespace {

// Handler -> poster answer channel used by both measurements.
struct Answer {
    std::mutex lock;
    std::condition_variable changed;
    long value = 0;
    void put(long v) {
        {
            std::lock_guard<std::mutex> g(lock);
            value = v;
        }
        changed.notify_one();
    }
    void wait_for(long v) {
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [&] { return value == v; });
    }
};

// Anchor: a plain worker with a mutex, a condition variable and a single slot.
void BM_anchor_condvar_round_trip(benchmark::State& state) {
    std::mutex lock;
    std::condition_variable changed;
    long request = 0;
    bool stop = false;
    Answer answer;
    std::thread worker([&] {
        long seen = 0;
        for (;;) {
            std::unique_lock<std::mutex> g(lock);
            changed.wait(g, [&] { return stop || request != seen; });
            if (stop) return;
            seen = request;
            g.unlock();
            answer.put(seen);
        }
    });
    long n = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> g(lock);
            request = ++n;
        }
        changed.notify_one();
        answer.wait_for(n);
    }
    {
        std::lock_guard<std::mutex> g(lock);
        stop = true;
    }
    changed.notify_one();
    worker.join();
}
BENCHMARK(BM_anchor_condvar_round_trip)->UseRealTime();

void BM_task_thread_round_trip(benchmark::State& state) {
    ustd::log::Logger::instance().set_outputs(0);
    Answer answer;
    ustd::detail::TaskThreadImpl<long> worker;
    worker.begin([&](const long& v) { answer.put(v); });
    long n = 0;
    for (auto _ : state) {
        worker.post(++n);
        answer.wait_for(n);
    }
    worker.stop();
}
BENCHMARK(BM_task_thread_round_trip)->UseRealTime();

// Throughput: a batch of posts drained by the worker.
void BM_task_thread_post_batch(benchmark::State& state) {
    ustd::log::Logger::instance().set_outputs(0);
    Answer answer;
    ustd::detail::TaskThreadImpl<long> worker;
    worker.begin([&](const long& v) {
        if (v % 1000 == 0) answer.put(v);
    });
    long n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) worker.post(++n);
        answer.wait_for(n);
    }
    state.SetItemsProcessed(n);
    worker.stop();
}
BENCHMARK(BM_task_thread_post_batch)->UseRealTime();

}  // namespace

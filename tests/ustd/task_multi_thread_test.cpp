// The multi-worker task pool: worker counts, parallel tasks, shared timers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "support/process_state_test.h"
#include "test_support.h"
#include "ustd/clock.h"
#include "ustd/logger.h"
#include "ustd/task_multi_thread_impl.h"

namespace {

using ustd::Clock;
using ustd::detail::TaskMultiThreadImpl;
using ustd_test::Gate;
using ustd_test::Recorder;

// A count of 0 means 2 workers below 3 processors and one per processor otherwise.
TEST(TaskMultiThreadCount, zero_means_processor_count_with_two_at_least) {
    struct {
        uint32_t requested;
        uint32_t processors;
        uint32_t workers;
    } cases[] = {{0, 1, 2}, {0, 2, 2}, {0, 3, 3}, {0, 8, 8}, {0, 0, 2}, {4, 1, 4}, {4, 16, 4}, {1, 8, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(TaskMultiThreadImpl<int>::resolve_worker_count(c.requested, c.processors), c.workers)
            << c.requested << " on " << c.processors;
    }
}

class TaskMultiThreadTest : public support::ProcessStateTest {
protected:
    void SetUp() override { ustd::log::Logger::instance().set_outputs(0); }
    void TearDown() override {
        pool_.stop();
    }
    TaskMultiThreadImpl<int> pool_;
};

// The pool starts the requested number of workers, or the processor-based count for 0.
TEST_F(TaskMultiThreadTest, begin_starts_the_resolved_worker_count) {
    ASSERT_TRUE(pool_.begin([](const int&) {}, 0));
    const uint32_t expected =
        TaskMultiThreadImpl<int>::resolve_worker_count(0, std::thread::hardware_concurrency());
    EXPECT_EQ(pool_.worker_count(), expected);
    const auto ids = pool_.worker_ids();
    EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), expected);
    pool_.stop();
    EXPECT_EQ(pool_.worker_count(), 0u);

    TaskMultiThreadImpl<int> four;
    ASSERT_TRUE(four.begin([](const int&) {}, 4));
    EXPECT_EQ(four.worker_count(), 4u);
}

// Four tasks that wait for each other can only finish when all four workers run them at once.
TEST_F(TaskMultiThreadTest, tasks_run_in_parallel_on_different_workers) {
    Gate gate;
    Recorder<uint32_t> started;
    ASSERT_TRUE(pool_.begin(
        [&](const int&) {
            started.add(ustd::current_thread_id());
            gate.pass();
        },
        4));
    for (int i = 0; i < 4; ++i) pool_.post(i);
    ASSERT_TRUE(started.wait_for_count(4));
    gate.open();
    pool_.stop();
    const auto ids = started.values();
    EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), 4u);
}

// Every posted task runs exactly once, with one worker and with the full pool.
TEST_F(TaskMultiThreadTest, every_task_runs_once) {
    for (uint32_t workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        TaskMultiThreadImpl<int> pool;
        std::atomic<long> sum{0};
        Recorder<int> done;
        ASSERT_TRUE(pool.begin(
            [&](const int& v) {
                sum += v;
                done.add(v);
            },
            workers));
        std::vector<std::thread> producers;
        for (int p = 0; p < 3; ++p) {
            producers.emplace_back([&] {
                for (int i = 1; i <= 300; ++i) pool.post(i);
            });
        }
        for (auto& t : producers) t.join();
        ASSERT_TRUE(done.wait_for_count(900));
        pool.stop();
        EXPECT_EQ(sum.load(), 3L * 300 * 301 / 2);
        EXPECT_EQ(done.size(), 900u);
    }
}

// A bounded backlog per key, with keys wider than 32 bits: a key's task past the limit is refused
// while its tasks wait (its first held by the worker), another key's is taken, and the key takes
// tasks again once its backlog has run.
TEST(TaskMultiThreadBacklog, post_within_bounds_each_key) {
    constexpr uint64_t kFlood = (uint64_t{1} << 32) | 9, kOther = 9;  // equal in their low 32 bits
    Gate gate;
    Recorder<uint64_t> ran;
    TaskMultiThreadImpl<uint64_t, uint64_t> pool;
    ASSERT_TRUE(pool.begin(
        [&](const uint64_t& key) {
            if (key == kFlood) gate.pass();
            ran.add(key);
        },
        2));
    ASSERT_TRUE(pool.post_within(kFlood, kFlood, 3));
    // The worker holds the first: nothing of the key waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pool.waiting(kFlood) != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(pool.waiting(kFlood), 0u);
    size_t taken = 0;
    for (int i = 0; i < 10; ++i) taken += pool.post_within(kFlood, kFlood, 3) ? 1 : 0;
    EXPECT_EQ(taken, 3u);
    EXPECT_EQ(pool.waiting(kFlood), 3u);
    EXPECT_TRUE(pool.post_within(kOther, kOther, 3));
    ASSERT_TRUE(ran.wait_for_count(1));
    EXPECT_EQ(ran.values(), std::vector<uint64_t>{kOther});
    gate.open();
    ASSERT_TRUE(ran.wait_for_count(5));
    EXPECT_EQ(pool.waiting(), 0u);
    EXPECT_TRUE(pool.post_within(kFlood, kFlood, 3));
    pool.stop();
}

// The tasks waiting when the workers stop do not run: take_unrun hands each out once (nothing
// while the workers run), the waiting tasks of a key whose task is running too.
TEST_F(TaskMultiThreadTest, tasks_stopped_workers_never_ran_are_taken_out_once) {
    Recorder<int> ran;
    Gate started;
    ASSERT_TRUE(pool_.begin(
        [&](const int& task) {
            ran.add(task);
            if (task != 0) return;
            started.open();
            while (!pool_.stopping()) std::this_thread::yield();  // held until the stop
        },
        1));
    pool_.post(7, 0);
    started.pass();
    for (int task = 1; task <= 4; ++task) pool_.post(static_cast<uint32_t>(task % 2 + 7), task);
    EXPECT_TRUE(pool_.take_unrun().empty());
    pool_.stop();
    std::vector<int> unrun = pool_.take_unrun();
    std::sort(unrun.begin(), unrun.end());
    EXPECT_EQ(unrun, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(ran.values(), std::vector<int>{0});
    EXPECT_TRUE(pool_.take_unrun().empty());
}

// Timers of the pool run on the driven clock, in id order when due together.
TEST_F(TaskMultiThreadTest, timers_run_on_the_driven_clock) {
    Clock::drive(1000, 0);
    Recorder<uint32_t> runs;
    ASSERT_TRUE(pool_.begin([](const int&) {}, 1));
    pool_.add_timer(8, 500, [&](unsigned int id) { runs.add(id); });
    pool_.add_timer(3, 500, [&](unsigned int id) { runs.add(id); });
    Clock::advance(500);
    ASSERT_TRUE(runs.wait_for_count(2));
    EXPECT_EQ(runs.values(), (std::vector<uint32_t>{3, 8}));
    pool_.stop();
}

}  // namespace

// The single-worker task thread on the driven clock: task order, timer ticks, catch-up,
// ordering by id, replacement and removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/process_state_test.h"
#include "test_support.h"
#include "ustd/clock.h"
#include "ustd/logger.h"
#include "ustd/task_thread_impl.h"

namespace {

using ustd::Clock;
using ustd::detail::TaskThreadImpl;
using ustd_test::Gate;
using ustd_test::Recorder;

struct Tick {
    uint32_t id;
    uint32_t tick;
    bool operator==(const Tick& o) const { return id == o.id && tick == o.tick; }
};
std::ostream& operator<<(std::ostream& os, const Tick& t) {
    return os << "{" << t.id << "@" << t.tick << "}";
}

class TaskThreadTest : public support::ProcessStateTest {
protected:
    void SetUp() override {
        Clock::drive(1000, 0);
        ustd::log::Logger::instance().set_outputs(0);
    }
    void TearDown() override {
        worker_.stop();
    }
    std::function<void(unsigned int)> record_tick() {
        return [this](unsigned int id) { ticks_.add(Tick{id, Clock::tick_count()}); };
    }

    TaskThreadImpl<int> worker_;
    Recorder<Tick> ticks_;
};

// Tasks run one at a time on the worker, in the order they were posted, from any thread.
TEST_F(TaskThreadTest, posted_tasks_run_in_order_on_the_worker) {
    Recorder<std::pair<int, uint32_t>> seen;
    ASSERT_TRUE(worker_.begin([&](const int& v) { seen.add({v, ustd::current_thread_id()}); }));
    EXPECT_NE(worker_.thread_id(), 0u);
    for (int i = 0; i < 200; ++i) worker_.post(i);
    ASSERT_TRUE(seen.wait_for_count(200));
    const auto values = seen.values();
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(values[i].first, i);
        EXPECT_EQ(values[i].second, worker_.thread_id());
    }
    EXPECT_NE(worker_.thread_id(), ustd::current_thread_id());
    worker_.stop();
}

// Several producers at once: every task is handled exactly once.
TEST_F(TaskThreadTest, tasks_from_many_threads_are_all_handled) {
    std::atomic<int> sum{0};
    Recorder<int> done;
    ASSERT_TRUE(worker_.begin([&](const int& v) {
        sum += v;
        done.add(v);
    }));
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&] {
            for (int i = 1; i <= 500; ++i) worker_.post(i);
        });
    }
    for (auto& t : producers) t.join();
    ASSERT_TRUE(done.wait_for_count(2000));
    worker_.stop();
    EXPECT_EQ(sum.load(), 4 * 500 * 501 / 2);
}

// A task posted by a handler is run too (in the same drain or the next pass).
TEST_F(TaskThreadTest, task_posted_from_handler_is_not_lost) {
    Recorder<int> seen;
    ASSERT_TRUE(worker_.begin([&](const int& v) {
        seen.add(v);
        if (v < 5) worker_.post(v + 1);
    }));
    worker_.post(1);
    ASSERT_TRUE(seen.wait_for_count(5));
    worker_.stop();
    EXPECT_EQ(seen.values(), (std::vector<int>{1, 2, 3, 4, 5}));
}

// A 5000 ms timer added at tick 1000 runs at 6000, 11000, 16000.
TEST_F(TaskThreadTest, timer_runs_every_period_from_its_start) {
    ASSERT_TRUE(worker_.begin([](const int&) {}));
    worker_.add_timer(1, 5000, record_tick());
    Clock::advance(4999);
    Clock::advance(1);
    ASSERT_TRUE(ticks_.wait_for_count(1));
    Clock::advance(5000);
    ASSERT_TRUE(ticks_.wait_for_count(2));
    Clock::advance(5000);
    ASSERT_TRUE(ticks_.wait_for_count(3));
    EXPECT_EQ(ticks_.values(), (std::vector<Tick>{{1, 6000}, {1, 11000}, {1, 16000}}));
}

// Busy from 5000 to 17000, a 5000 ms timer first due at 6000 runs three times at 17000, then
// at 21000.
TEST_F(TaskThreadTest, busy_worker_catches_up_missed_runs) {
    Gate gate;
    Recorder<int> started;
    ASSERT_TRUE(worker_.begin([&](const int& v) {
        started.add(v);
        gate.pass();
    }));
    worker_.add_timer(1, 5000, record_tick());
    Clock::advance(4000);  // 5000
    worker_.post(0);
    ASSERT_TRUE(started.wait_for_count(1));
    Clock::advance(12000);  // 17000, while the worker is busy
    gate.open();
    ASSERT_TRUE(ticks_.wait_for_count(3));
    Clock::advance(4000);  // 21000
    ASSERT_TRUE(ticks_.wait_for_count(4));
    worker_.stop();
    EXPECT_EQ(ticks_.values(), (std::vector<Tick>{{1, 17000}, {1, 17000}, {1, 17000}, {1, 21000}}));
}

// Timers due at the same tick run in the order of their ids, not of their adding.
TEST_F(TaskThreadTest, timers_due_together_run_by_id) {
    ASSERT_TRUE(worker_.begin([](const int&) {}));
    worker_.add_timer(9, 1000, record_tick());
    worker_.add_timer(4, 1000, record_tick());
    worker_.add_timer(6, 1000, record_tick());
    Clock::advance(1000);
    ASSERT_TRUE(ticks_.wait_for_count(3));
    EXPECT_EQ(ticks_.values(), (std::vector<Tick>{{4, 2000}, {6, 2000}, {9, 2000}}));
}

// A timer added again with its id replaces the old one; a killed timer no longer runs. Timer 50,
// due with them but with a larger id, marks the end of the pass in which they would have run.
TEST_F(TaskThreadTest, replaced_and_killed_timers_do_not_run) {
    Recorder<std::string> runs;
    ASSERT_TRUE(worker_.begin([](const int&) {}));
    worker_.add_timer(1, 1000, [&](unsigned int) { runs.add("old 1"); });
    worker_.add_timer(1, 3000, [&](unsigned int) { runs.add("new 1"); });
    worker_.add_timer(2, 1000, [&](unsigned int) { runs.add("killed 2"); });
    worker_.kill_timer(2);
    worker_.kill_timer(77);  // unknown: nothing happens
    worker_.add_timer(50, 1000, [&](unsigned int) { runs.add("marker"); });
    Clock::advance(1000);
    ASSERT_TRUE(runs.wait_for_count(1));
    worker_.kill_timer(50);
    Clock::advance(2000);
    ASSERT_TRUE(runs.wait_for_count(2));
    worker_.stop();
    EXPECT_EQ(runs.values(), (std::vector<std::string>{"marker", "new 1"}));
}

// Handlers and timer callbacks may post, add and kill timers on their own thread.
TEST_F(TaskThreadTest, callbacks_may_use_the_thread_without_deadlock) {
    ASSERT_TRUE(
        worker_.begin([&](const int& v) { worker_.add_timer(static_cast<uint32_t>(v), 10, record_tick()); }));
    worker_.post(3);
    worker_.add_timer(1, 10, [&](unsigned int id) {
        worker_.kill_timer(id);
        ticks_.add(Tick{id, Clock::tick_count()});
    });
    // The timer of task 3 may not exist yet when the clock moves; keep moving until both ran.
    while (ticks_.size() < 2) {
        Clock::advance(10);
        std::this_thread::yield();
    }
    const auto values = ticks_.values();
    EXPECT_EQ(values[0].id, 1u);
}

// stop ends the worker; a second stop and the destructor do nothing more.
// The tasks waiting when the worker stops do not run: take_unrun hands each out once (nothing
// while the worker runs), also one posted after the stop.
TEST_F(TaskThreadTest, tasks_a_stopped_worker_never_ran_are_taken_out_once) {
    Recorder<int> ran;
    Gate started;
    ASSERT_TRUE(worker_.begin([&](const int& task) {
        ran.add(task);
        if (task != 0) return;
        started.open();
        while (!worker_.stopping()) std::this_thread::yield();  // held until the stop
    }));
    worker_.post(0);
    started.pass();
    for (int task = 1; task <= 4; ++task) worker_.post(static_cast<uint32_t>(task % 2 + 7), task);
    EXPECT_TRUE(worker_.take_unrun().empty());
    worker_.stop();
    std::vector<int> unrun = worker_.take_unrun();
    std::sort(unrun.begin(), unrun.end());
    EXPECT_EQ(unrun, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(ran.values(), std::vector<int>{0});
    EXPECT_TRUE(worker_.take_unrun().empty());
    worker_.post(5);
    EXPECT_EQ(worker_.take_unrun(), std::vector<int>{5});
}

TEST_F(TaskThreadTest, stop_ends_worker) {
    ASSERT_TRUE(worker_.begin([](const int&) {}));
    EXPECT_TRUE(worker_.running());
    worker_.stop();
    EXPECT_FALSE(worker_.running());
    worker_.stop();
}

}  // namespace

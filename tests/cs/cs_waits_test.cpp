// Acknowledgement waits on a driven clock: ids, single take, the age sweep (on the steady clock,
// whatever the calendar does) and the cap.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kit/TaskThreadPool.h"
#include "kit/WaitAckTaskManager.h"
#include "support/eventually.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"

namespace {

using businiess::WaitAckTask;
using businiess::WaitAckTaskManager;

constexpr int64_t kWallMs = 1700000000000;

class CsWaits : public support::ProcessStateTest {
protected:
    void SetUp() override {
        ustd::Clock::drive(1000, kWallMs);
        now_ = WaitAckTaskManager::now_s();
    }
    int64_t now_ = 0;  // the waits' clock where the fixture starts it
    static WaitAckTask stamped(int64_t time, uint32_t link = 0) {
        WaitAckTask t;
        t.time = time;
        t.requester_link = link;
        return t;
    }
};

TEST_F(CsWaits, ids_start_at_one_and_are_taken_once) {
    WaitAckTaskManager waits(nullptr);
    EXPECT_EQ(waits.add_task(stamped(now_, 7)), 1u);
    EXPECT_EQ(waits.add_task(stamped(now_, 8)), 2u);
    WaitAckTask out;
    EXPECT_FALSE(waits.take_task(0, out));
    ASSERT_TRUE(waits.take_task(1, out));
    EXPECT_EQ(out.requester_link, 7u);
    out.requester_link = 99;
    EXPECT_FALSE(waits.take_task(1, out));
    EXPECT_EQ(out.requester_link, 99u);  // untouched
}

// Exactly 600000 s old survives, one second more is swept, and so is a stamp in the future.
TEST_F(CsWaits, sweep_by_age) {
    WaitAckTaskManager waits(nullptr);
    const uint32_t kept = waits.add_task(stamped(now_ - 600000));
    const uint32_t old = waits.add_task(stamped(now_ - 600001));
    const uint32_t future = waits.add_task(stamped(now_ + 5));
    waits.on_check_timer();
    WaitAckTask out;
    EXPECT_TRUE(waits.take_task(kept, out));
    EXPECT_FALSE(waits.take_task(old, out));
    EXPECT_FALSE(waits.take_task(future, out));
}

// A full table drops its oldest wait for the new one.
TEST_F(CsWaits, cap_drops_oldest) {
    WaitAckTaskManager waits(nullptr, 3);
    const uint32_t a = waits.add_task(stamped(now_ - 10));
    const uint32_t b = waits.add_task(stamped(now_ - 30));
    const uint32_t c = waits.add_task(stamped(now_ - 20));
    const uint32_t d = waits.add_task(stamped(now_));
    EXPECT_EQ(waits.size(), 3u);
    WaitAckTask out;
    EXPECT_FALSE(waits.take_task(b, out));
    EXPECT_TRUE(waits.take_task(a, out));
    EXPECT_TRUE(waits.take_task(c, out));
    EXPECT_TRUE(waits.take_task(d, out));
}

// The sweep runs as a timer of the task pool every 300000 ms of the driven clock.
TEST_F(CsWaits, sweep_runs_on_the_pool) {
    businiess::TaskThreadPool pool;
    ASSERT_TRUE(pool.start(2));
    WaitAckTaskManager waits(&pool);
    waits.add_task(stamped(now_ - 600000));
    ustd::Clock::advance(10000);
    ustd::Clock::advance(289000);
    // Not yet due: nothing swept.
    EXPECT_EQ(waits.size(), 1u);
    ustd::Clock::advance(1000);
    support::eventually([&] { return waits.size() == 0; }, std::chrono::seconds(5));
    EXPECT_EQ(waits.size(), 0u);
    pool.stop();
}

// A step of the calendar, back or forward, sweeps no wait: the age is measured on the steady clock.
TEST_F(CsWaits, a_calendar_step_sweeps_no_wait) {
    constexpr int64_t kHourMs = 3600000;
    for (const int64_t step_ms : {-2 * kHourMs, 2 * kHourMs, 8 * 24 * kHourMs, -8 * 24 * kHourMs}) {
        SCOPED_TRACE(step_ms);
        WaitAckTaskManager waits(nullptr);
        WaitAckTask task;
        task.time = WaitAckTaskManager::now_s();  // as the disk-server requests stamp it
        const uint32_t fresh = waits.add_task(task);
        ustd::Clock::set_wall_ms(ustd::Clock::wall_ms() + step_ms);
        ustd::Clock::advance(1000);
        waits.on_check_timer();
        WaitAckTask out;
        EXPECT_TRUE(waits.take_task(fresh, out));
    }
}

}  // namespace

// The drivable clock and the waits measured on it.
#include "ustd/clock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/process_state_test.h"
#include "test_support.h"
#include "ustd/wait_set.h"

namespace {

using ustd::Clock;
using ustd::detail::WaitSet;

class ClockTest : public support::ProcessStateTest {};

// The driven clock stands still until advanced; tick wraps at 2^32 while the wall time goes on.
TEST_F(ClockTest, driven_clock_moves_only_when_advanced) {
    Clock::drive(0xFFFFFF00u, ustd_test::utc_ms(2026, 12, 31, 23, 59, 59, 900));
    EXPECT_EQ(Clock::tick_count(), 0xFFFFFF00u);
    Clock::advance(0x200);
    EXPECT_EQ(Clock::tick_count(), 0x100u);
    const ustd::LocalTime t = Clock::local_time();
    EXPECT_EQ(t.year, 2027u);
    EXPECT_EQ(t.month, 1u);
    EXPECT_EQ(t.day, 1u);
    EXPECT_EQ(t.hour, 0u);
    EXPECT_EQ(t.second, 0u);
    EXPECT_EQ(t.milliseconds, 412u);
}

// The steady clock moves with the tick and never with the calendar: a step of the wall time
// alone leaves every duration measured on it unchanged; it starts well above 0 and does not wrap.
TEST_F(ClockTest, steady_clock_follows_the_tick_and_ignores_calendar_steps) {
    Clock::drive(0xFFFFFF00u, ustd_test::utc_ms(2026, 12, 16, 8, 0, 0, 0));
    const int64_t start = Clock::steady_ms();
    EXPECT_EQ(start, Clock::kSteadyOrigin + 0xFFFFFF00);
    Clock::set_wall_ms(ustd_test::utc_ms(2026, 12, 16, 10, 0, 0, 0));
    EXPECT_EQ(Clock::steady_ms(), start);
    Clock::set_wall_ms(ustd_test::utc_ms(2026, 12, 16, 6, 0, 0, 0));
    EXPECT_EQ(Clock::steady_ms(), start);
    Clock::advance(0x200);
    EXPECT_EQ(Clock::tick_count(), 0x100u);
    EXPECT_EQ(Clock::steady_ms(), start + 0x200);
    EXPECT_EQ(Clock::steady_seconds(), (start + 0x200) / 1000);

    Clock::use_system();
    const int64_t a = Clock::steady_ms();
    const int64_t b = Clock::steady_ms();
    EXPECT_GE(a, Clock::kSteadyOrigin);
    EXPECT_GE(b, a);
}

// A timed wait ends when the driven clock reaches its end, without real sleeping.
TEST_F(ClockTest, timed_wait_ends_when_driven_clock_passes_timeout) {
    Clock::drive(1000, 0);
    WaitSet events{WaitSet::Reset::kAuto};
    std::promise<int> result;
    std::thread waiter([&] { result.set_value(events.wait(500)); });
    auto future = result.get_future();
    while (events.waiting() == 0) {
        std::this_thread::yield();
    }
    Clock::advance(499);
    Clock::advance(1);
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(future.get(), WaitSet::kTimeout);
    waiter.join();
}

// A wait without limit ends when an event is set; the lowest set event wins; auto-reset events
// clear when taken, manual ones stay set.
TEST_F(ClockTest, wait_returns_lowest_set_event_and_resets_auto_events) {
    WaitSet events{WaitSet::Reset::kManual, WaitSet::Reset::kAuto};
    events.set(1);
    EXPECT_EQ(events.wait(WaitSet::kInfinite), 1);
    EXPECT_FALSE(events.is_set(1));
    events.set(0);
    events.set(1);
    EXPECT_EQ(events.wait(0), 0);
    EXPECT_TRUE(events.is_set(0));
    events.reset(0);
    EXPECT_EQ(events.wait(0), 1);
    EXPECT_EQ(events.wait(0), WaitSet::kTimeout);

    std::thread setter([&] { events.set(1); });
    EXPECT_EQ(events.wait(WaitSet::kInfinite), 1);
    setter.join();
}

// set_one wakes a thread that waits already (one is enough for a task queue's post), and the
// event stays set for a thread that comes to wait later.
TEST_F(ClockTest, set_one_wakes_a_waiter_and_leaves_the_event_set) {
    WaitSet events{WaitSet::Reset::kManual, WaitSet::Reset::kManual};
    std::thread waiter([&] { EXPECT_EQ(events.wait(WaitSet::kInfinite), 1); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (events.waiting() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    events.set_one(1);
    waiter.join();
    EXPECT_TRUE(events.is_set(1));
    EXPECT_EQ(events.wait(0), 1);
}

// Switching between system and driven clock ends a wait early so the waiter re-reads the clock.
TEST_F(ClockTest, clock_switch_ends_waits) {
    WaitSet events{WaitSet::Reset::kAuto};
    std::promise<int> result;
    std::thread waiter([&] { result.set_value(events.wait(0x7FFFFFFF)); });
    auto future = result.get_future();
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        Clock::drive(1, 0);  // repeated: the waiter may start after the first switch
    }
    EXPECT_EQ(future.get(), WaitSet::kTimeout);
    waiter.join();
}

}  // namespace

// The shared 2000 ms timer thread and its id counter.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "support/process_state_scope.h"
#include "test_support.h"
#include "ustd/clock.h"
#include "ustd/logger.h"
#include "ustd/timer.h"

namespace {

using ustd::Clock;

// Ids skip 0 and 0xFFFFFFFF; the first id is 1.
TEST(BsTimerId, ids_skip_zero_and_all_ones) {
    struct {
        uint32_t counter;
        uint32_t id;
    } cases[] = {{0, 1}, {5, 6}, {0xFFFFFFFDu, 0xFFFFFFFEu}, {0xFFFFFFFEu, 1}, {0xFFFFFFFFu, 1}};
    for (const auto& c : cases) {
        std::atomic<uint32_t> counter{c.counter};
        EXPECT_EQ(bs::timer::next_timer_id(counter), c.id) << c.counter;
    }
}

// A timer of the shared thread runs every 2000 ms of the clock and stops after kill_timer.
TEST(BsTimer, callbacks_repeat_every_2000_ms) {
    const support::ClockScope clock_scope;
    ustd::log::Logger::instance().set_outputs(0);
    Clock::drive(10000, 0);
    // Shared with the callback: the timer thread outlives this test.
    auto runs_holder = std::make_shared<ustd_test::Recorder<uint32_t>>();
    auto& runs = *runs_holder;
    const uint32_t id =
        bs::timer::add_timer([runs_holder](unsigned int timer_id) { runs_holder->add(timer_id); });
    const uint32_t other = bs::timer::add_timer([](unsigned int) {});
    EXPECT_NE(id, other);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(bs::timer::Timer::instance(), bs::timer::Timer::instance());
    Clock::advance(2000);
    ASSERT_TRUE(runs.wait_for_count(1));
    Clock::advance(2000);
    ASSERT_TRUE(runs.wait_for_count(2));
    bs::timer::kill_timer(id);
    bs::timer::kill_timer(other);
    EXPECT_EQ(runs.values(), (std::vector<uint32_t>{id, id}));
    EXPECT_FALSE(bs::timer::Timer::instance()->thread().timers().contains(id));
}

}  // namespace

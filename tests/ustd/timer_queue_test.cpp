// Order, re-arm and catch-up rules of the timer table, at explicit ticks.
#include "ustd/timer_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ustd::detail::TimerQueue;
using ustd::detail::TimerRecord;

TimerRecord record(uint32_t id, uint32_t period, uint32_t start, std::vector<std::string>* log = nullptr,
                   const char* tag = "") {
    TimerRecord r;
    r.id = id;
    r.period = period;
    r.start = start;
    r.callback = [log, tag](unsigned int) {
        if (log != nullptr) log->push_back(tag);
    };
    return r;
}

// Pops every due timer at `now`; returns their ids in order and the final wait.
std::vector<uint32_t> pop_all(TimerQueue& q, uint32_t now, uint32_t& wait) {
    std::vector<uint32_t> ids;
    TimerRecord r;
    while (q.pop_due(now, r, wait)) {
        ids.push_back(r.id);
        if (ids.size() > 100) break;
    }
    return ids;
}

// Period 5000 from tick 1000: runs at 6000, 11000, 16000 and waits the exact time in between.
TEST(TimerQueue, runs_at_start_plus_period_and_rearms_from_old_start) {
    TimerQueue q;
    q.add(record(1, 5000, 1000));
    uint32_t wait = 0;
    struct {
        uint32_t now;
        size_t runs;
        uint32_t wait;
    } steps[] = {{1000, 0, 5000}, {5999, 0, 1},     {6000, 1, 5000}, {6000, 0, 5000},
                 {10999, 0, 1},   {11000, 1, 5000}, {16500, 1, 4500}};
    for (const auto& s : steps) {
        EXPECT_EQ(pop_all(q, s.now, wait).size(), s.runs) << "at " << s.now;
        EXPECT_EQ(wait, s.wait) << "at " << s.now;
    }
}

// A thread busy from 5000 to 17000 runs a 5000 ms timer due at 6000 three times in a row at
// 17000 (for 6000, 11000 and 16000), then waits until 21000.
TEST(TimerQueue, late_run_catches_up_once_per_missed_period) {
    TimerQueue q;
    q.add(record(1, 5000, 1000));
    uint32_t wait = 0;
    EXPECT_EQ(pop_all(q, 17000, wait), (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(wait, 4000u);
    EXPECT_EQ(pop_all(q, 21000, wait), (std::vector<uint32_t>{1}));
}

// Timers due at the same tick run in the order of their ids, whatever their periods.
TEST(TimerQueue, equal_due_times_run_smaller_id_first) {
    TimerQueue q;
    q.add(record(9, 4000, 1000));  // due 5000
    q.add(record(4, 2000, 3000));  // due 5000
    q.add(record(7, 1000, 4500));  // due 5500
    q.add(record(2, 4500, 1000));  // due 5500
    q.add(record(5, 100, 4800));   // due 4900
    EXPECT_EQ(q.ids_in_order(), (std::vector<uint32_t>{5, 4, 9, 2, 7}));
    uint32_t wait = 0;
    EXPECT_EQ(pop_all(q, 5000, wait), (std::vector<uint32_t>{5, 4, 5, 9}));
}

// A timer added with an existing id replaces the old one: new period, new start, new callback.
TEST(TimerQueue, same_id_replaces_the_timer) {
    std::vector<std::string> log;
    TimerQueue q;
    q.add(record(3, 1000, 0, &log, "old"));
    q.add(record(3, 3000, 500, &log, "new"));
    EXPECT_EQ(q.size(), 1u);
    uint32_t wait = 0;
    TimerRecord r;
    EXPECT_FALSE(q.pop_due(1000, r, wait));
    EXPECT_EQ(wait, 2500u);
    ASSERT_TRUE(q.pop_due(3500, r, wait));
    EXPECT_EQ(r.period, 3000u);
    r.callback(r.id);
    EXPECT_EQ(log, (std::vector<std::string>{"new"}));
}

// Removing an unknown id does nothing; removing a known one empties its place.
TEST(TimerQueue, remove_of_unknown_id_does_nothing) {
    TimerQueue q;
    q.add(record(1, 1000, 0));
    EXPECT_FALSE(q.remove(2));
    EXPECT_EQ(q.size(), 1u);
    EXPECT_TRUE(q.remove(1));
    uint32_t wait = 0;
    TimerRecord r;
    EXPECT_FALSE(q.pop_due(5000, r, wait));
    EXPECT_EQ(wait, TimerQueue::kInfinite);
}

// Due times across the wrap of the tick count keep their order and their waits.
TEST(TimerQueue, order_survives_tick_wrap) {
    TimerQueue q;
    q.add(record(1, 0x2000, 0xFFFFF000u));  // due 0x00001000 after the wrap
    q.add(record(2, 0x0800, 0xFFFFF000u));  // due 0xFFFFF800 before it
    EXPECT_EQ(q.ids_in_order(), (std::vector<uint32_t>{2, 1}));
    uint32_t wait = 0;
    EXPECT_TRUE(pop_all(q, 0xFFFFF000u, wait).empty());
    EXPECT_EQ(wait, 0x800u);
    // Timer 2 is due at 0xFFFFF800 and, re-armed, at 0x00000000: both runs are behind at 0x10.
    EXPECT_EQ(pop_all(q, 0x00000010u, wait), (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(wait, 0x800u - 0x10u);
    EXPECT_EQ(q.ids_in_order(), (std::vector<uint32_t>{2, 1}));
}

// The handed-out copy keeps the start it was due from; the stored record moves on by one period.
TEST(TimerQueue, popped_copy_keeps_its_start) {
    TimerQueue q;
    q.add(record(1, 100, 0));
    uint32_t wait = 0;
    TimerRecord r;
    ASSERT_TRUE(q.pop_due(250, r, wait));
    EXPECT_EQ(r.start, 0u);
    ASSERT_TRUE(q.pop_due(250, r, wait));
    EXPECT_EQ(r.start, 100u);
    EXPECT_EQ(wait, 0u);
}

}  // namespace

/*
 * Checks day counting against a fixed time, so results do not depend on the clock. For example, 24
 * h 59 min leaves no whole hour and gives 1, while 25 h gives 2.
 */
#include "base/day_count.h"

#include <gtest/gtest.h>

namespace {

// Whole days, plus one for any whole hour left over; "now" is set by the test.
TEST(DayCount, counts_whole_days_plus_leftover_hours) {
    const int64_t now = 1700000000;
    struct Case {
        int64_t seconds_ago;
        int64_t days;
    } cases[] = {
        {30 * 60, 0},   {59 * 60, 0},   {90 * 60, 1}, {24 * 3600, 1}, {24 * 3600 + 59 * 60, 1},
        {25 * 3600, 2}, {48 * 3600, 2}, {0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::days_since(now - c.seconds_ago, now), c.days) << c.seconds_ago;
        EXPECT_EQ(base::days_since(now + c.seconds_ago, now), c.days) << "future " << c.seconds_ago;
        EXPECT_EQ(base::days_between(now, now - c.seconds_ago), c.days) << c.seconds_ago;
    }
    // Unlike days_since, days_between gives 0 when its first time is the earlier one.
    EXPECT_EQ(base::days_between(now - 25 * 3600, now), 0);
    // This difference is UINT64_MAX seconds, too large for int64_t; the leftover 7 hours add the
    // final day.
    EXPECT_EQ(base::days_since(INT64_MIN, INT64_MAX), static_cast<int64_t>(UINT64_MAX / 3600 / 24 + 1));
}

}  // namespace

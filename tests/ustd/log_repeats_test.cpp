// Say once, count the rest: each case is a script of occurrences (or of the owner taking the count)
// with the line each calls for.
#include "ustd/log_repeats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using ustd::log::Repeats;

struct Step {
    bool take;       // the owner takes the count (else an occurrence at t)
    int64_t t;
    uint64_t lines;  // what the occurrence's line stands for (0: none due); take: the count taken
    uint64_t owed;   // counted after the step, not said yet
};
constexpr bool kTake = true, kOccur = false;

struct Case {
    const char* name;
    Repeats::Rule rule;
    std::vector<Step> steps;
};

TEST(LogRepeats, the_first_is_said_and_the_rest_counted_by_the_rule) {
    const Case cases[] = {
        {"first only: the rest wait for the owner's summary",
         Repeats::kFirstOnly,
         {{kOccur, 0, 1, 0},
          {kOccur, 50000, 0, 1},
          {kOccur, 90000, 0, 2},
          {kTake, 90000, 2, 0},
          {kOccur, 90001, 0, 1},
          {kTake, 90002, 1, 0},
          {kTake, 90003, 0, 0}}},
        {"a period: the first occurrence a period after the last line says the rest, itself included",
         {.period_ms = 10000},
         {{kOccur, 5, 1, 0},
          {kOccur, 6, 0, 1},
          {kOccur, 10004, 0, 2},
          {kOccur, 10005, 3, 0},
          {kOccur, 40000, 1, 0},
          {kOccur, 40001, 0, 1}}},
        {"a period from a negative steady time",
         {.period_ms = 10},
         {{kOccur, -100, 1, 0}, {kOccur, -91, 0, 1}, {kOccur, -90, 2, 0}}},
        {"a count: the first, then one line every so many",
         {.every = 3},
         {{kOccur, 0, 1, 0},
          {kOccur, 0, 0, 1},
          {kOccur, 0, 0, 2},
          {kOccur, 0, 3, 0},
          {kOccur, 0, 0, 1},
          {kTake, 0, 1, 0},
          {kOccur, 0, 0, 1}}},
        {"a period and a count: whichever comes first",
         {.period_ms = 1000, .every = 2},
         {{kOccur, 0, 1, 0}, {kOccur, 1, 0, 1}, {kOccur, 2, 2, 0}, {kOccur, 1002, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Repeats repeats(c.rule);
        EXPECT_FALSE(repeats.said());
        uint64_t occurred = 0;
        int line = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(++line);
            if (step.take) {
                EXPECT_EQ(repeats.take_owed(), step.lines);
            } else {
                ++occurred;
                EXPECT_EQ(repeats.note(step.t), step.lines);
                if (step.lines != 0) {
                    EXPECT_EQ(repeats.said_ms(), step.t);
                }
            }
            EXPECT_EQ(repeats.owed(), step.owed);
            EXPECT_EQ(repeats.total(), occurred);
            EXPECT_TRUE(repeats.said());
        }
    }
}

// A count kept in an atomic asks the same of the n-th occurrence of all as the count rule does.
TEST(LogRepeats, a_count_kept_elsewhere_is_due_as_the_count_rule_says) {
    for (const uint64_t every : {uint64_t{1}, uint64_t{3}, uint64_t{1000}}) {
        SCOPED_TRACE(every);
        Repeats repeats({.every = every});
        for (uint64_t n = 1; n <= 3 * every + 2; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(Repeats::due_every(n, every), repeats.note(0) != 0);
        }
    }
    EXPECT_FALSE(Repeats::due_every(0, 1000));
    EXPECT_TRUE(Repeats::due_every(1, 0));  // without a count, the first alone
    EXPECT_FALSE(Repeats::due_every(2, 0));
}

}  // namespace

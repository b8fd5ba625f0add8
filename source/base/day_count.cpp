/*
 * Counts the days between two Unix times: part hours are dropped, then a part day rounds up.
 */
#include "base/day_count.h"

#include <ctime>

namespace base {
namespace {

// Unsigned, so the difference of any two times cannot overflow.
int64_t count_days(uint64_t seconds) {
    uint64_t hours = seconds / 3600;
    // 90000 seconds make 25 hours and so 2 days, while 3599 seconds make 0 hours and 0 days.
    return static_cast<int64_t>(hours / 24 + (hours % 24 != 0 ? 1 : 0));
}

uint64_t distance(int64_t from, int64_t to) {
    return static_cast<uint64_t>(to) - static_cast<uint64_t>(from);
}

}  // namespace

int64_t unix_now() {
    return static_cast<int64_t>(std::time(nullptr));
}

int64_t days_since(int64_t then, int64_t now) {
    return count_days(now >= then ? distance(then, now) : distance(now, then));
}

int64_t days_between(int64_t a, int64_t b) {
    return a >= b ? count_days(distance(b, a)) : 0;
}

}  // namespace base

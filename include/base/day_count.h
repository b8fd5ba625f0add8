#pragma once
// Whole-day counts between two times in seconds since 1970. Pure; any thread.
//
// "now" is a parameter so that a test (or a component with a drivable clock) sets it; the
// default reads the system clock.
#include <cstdint>

namespace base {

// Seconds since 1970 by the system clock.
int64_t unix_now();

// The whole days between now and then (either order), plus one when at least one whole hour
// remains beyond the whole days: 25 h -> 2, 24 h 59 min -> 1, 59 min -> 0.
int64_t days_since(int64_t then, int64_t now = unix_now());

// The same count from b to a (a not earlier than b); 0 when a is earlier than b.
int64_t days_between(int64_t a, int64_t b);

}  // namespace base

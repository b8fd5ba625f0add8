#pragma once
// The monotonic clock the network benchmarks read their figures from, in seconds.
#include <time.h>

namespace net_bench {

inline double now_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace net_bench

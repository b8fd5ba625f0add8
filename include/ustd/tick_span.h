#pragma once
// Spans on the millisecond tick count (ustd::Clock::tick_count, wrapping at 2^32) between a stamp
// that another thread may write and a reading of the clock. Any thread.
#include <cstdint>

namespace ustd {

// Milliseconds from the tick `stamp` to the tick `now`, across the wrap; 0 when the stamp is the
// later one (another thread stamped after this one read the clock), not nearly 2^32.
inline uint32_t ms_since(uint32_t stamp, uint32_t now) {
    const uint32_t d = now - stamp;
    return d > 0x7FFFFFFFu ? 0 : d;
}

}  // namespace ustd

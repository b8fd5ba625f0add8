#pragma once
// Seconds on the steady clock, for the silence, bind, idle and retry times of the download and
// block-server tables: a step of the calendar must neither end nor stall a link or an entry.
// The calendar is read only for times that are stored, sent or shown. Any thread.
#include <cstdint>

#include "ustd/clock.h"

namespace down {

// Never 0 (the steady clock starts far from it), so a stamp of 0 reads as "never".
inline uint32_t steady_seconds() { return static_cast<uint32_t>(ustd::Clock::steady_seconds()); }

// Seconds from `stamp` to `now`; 0 when the stamp is the later one (another thread stamped after
// this one read the clock), never a wrap to nearly 2^32.
inline uint32_t seconds_since(uint32_t stamp, uint32_t now) { return now > stamp ? now - stamp : 0; }

}  // namespace down

#pragma once
// A byte-rate meter: bytes counted in a window that is folded every 100 ms into a speed,
// smoothed over window_ms (the last fold's speed weighs what is left of the window). Time comes
// from the service clock (ustd::Clock::tick_count, milliseconds), so tests drive it.
//
// Threads: any; one recursive lock (add_bytes reads the speed while it holds it).
#include <cstdint>
#include <mutex>

class CSpeedMeter {
public:
    static constexpr uint32_t kFoldIntervalMs = 100;

    explicit CSpeedMeter(uint32_t window_ms);
    // Counts n bytes (0 only gives the meter a chance to fold).
    void add_bytes(uint32_t n);
    // Bytes per second; now_ms 0 reads the clock.
    uint32_t get_speed(uint32_t now_ms = 0) const;

private:
    const uint32_t window_ms_;
    mutable std::recursive_mutex mutex_;
    uint32_t bytes_ = 0;            // guarded by mutex_
    double last_speed_ = 0;         // guarded by mutex_
    uint32_t window_start_ms_ = 0;  // guarded by mutex_
};

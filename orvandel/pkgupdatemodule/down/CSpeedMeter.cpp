/*
 * Turns counted bytes into a rate by mixing the rate of the open window with the one stored at the
 * last fold.
 */
#include "down/CSpeedMeter.h"

#include "ustd/clock.h"

CSpeedMeter::CSpeedMeter(uint32_t window_ms)
    : window_ms_(window_ms), window_start_ms_(ustd::Clock::tick_count()) {}

void CSpeedMeter::add_bytes(uint32_t n) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    uint32_t now = ustd::Clock::tick_count();
    if (now == 0) now = 1;  // 0 asks get_speed to read the clock
    uint32_t elapsed = now - window_start_ms_;
    if (elapsed == 0) elapsed = 10;
    bytes_ += n;
    if (elapsed >= kFoldIntervalMs) {
        // get_speed reads bytes_, window_start_ms_ and last_speed_, so it must run before the
        // three are replaced.
        const double speed = get_speed(now);
        bytes_ = 0;
        window_start_ms_ = now;
        last_speed_ = speed;
    }
}

uint32_t CSpeedMeter::get_speed(uint32_t now_ms) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (now_ms == 0) now_ms = ustd::Clock::tick_count();
    uint32_t elapsed = now_ms - window_start_ms_;
    if (elapsed == 0) elapsed = 10;
    const double current = static_cast<double>(bytes_) / elapsed * 1000.0;
    double speed = current;
    if (elapsed < window_ms_) {
        // With a 1000 ms window, 100 ms elapsed, last_speed_ 2000 and 300 bytes, current is 3000
        // and the result is (900 * 2000 + 100 * 3000) / 1000 = 2100.
        speed = (static_cast<double>(window_ms_ - elapsed) * last_speed_ + elapsed * current) / window_ms_;
    }
    return static_cast<uint32_t>(speed);
}

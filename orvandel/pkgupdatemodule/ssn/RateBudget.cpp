#include "ssn/RateBudget.h"

#include <algorithm>

#include "ustd/clock.h"

namespace cybs::bs {

namespace {
// The longest stretch one refill counts: far past a full budget at any limit, and no overflow.
constexpr int64_t kLongestRefillMs = 3'600'000;
}  // namespace

void RateBudget::refill_locked(uint32_t limit) {
    const uint32_t now = ustd::Clock::tick_count();
    const int64_t full = int64_t{limit} * kBurstMs;
    if (!started_) {
        // A flow's first item finds a full budget, as after any idle spell.
        started_ = true;
        refilled_ = now;
        left_ = full;
        return;
    }
    const int64_t elapsed = std::min<int64_t>(static_cast<uint32_t>(now - refilled_), kLongestRefillMs);
    refilled_ = now;
    left_ = std::min(full, left_ + int64_t{limit} * elapsed);
}

bool RateBudget::open(uint32_t limit) {
    if (limit == 0) return true;
    std::lock_guard<std::mutex> guard(mutex_);
    refill_locked(limit);
    return left_ > 0;
}

void RateBudget::spend(uint32_t limit, int64_t bytes) {
    if (limit == 0) return;
    std::lock_guard<std::mutex> guard(mutex_);
    refill_locked(limit);
    left_ -= bytes * 1000;
}

bool RateBudget::take(uint32_t limit, uint32_t bytes) {
    if (limit == 0) return true;
    std::lock_guard<std::mutex> guard(mutex_);
    refill_locked(limit);
    if (left_ <= 0) return false;
    left_ -= int64_t{bytes} * 1000;
    return true;
}

}  // namespace cybs::bs

#pragma once
// Holds a flow to its limit (bytes a second) in every stretch of time, not only on average: a
// budget refilled at the limit that keeps at most kBurstMs of it. An item passes while the budget
// is above nothing and takes its bytes from it; the budget may go below nothing by that item, and
// the next ones wait until the refill has made it good. So in any span T the flow sends at most
// the limit's T, kBurstMs of it and the last item, and after an idle spell it starts again at the
// limit's pace instead of a second's worth at once. A limit of 0 holds nothing back. Time comes
// from the service clock (ustd::Clock::tick_count), so tests drive it.
//
// Threads: any; one lock.
#include <cstdint>
#include <mutex>

namespace cybs::bs {

class RateBudget {
public:
    static constexpr uint32_t kBurstMs = 50;

    // True when an item may pass now under `limit` (bytes a second).
    bool open(uint32_t limit);
    // Takes `bytes` (negative: gives them back, an item charged for more than it sent); nothing
    // without a limit.
    void spend(uint32_t limit, int64_t bytes);
    // open and spend in one step: true when the item passes, and its bytes are taken.
    bool take(uint32_t limit, uint32_t bytes);

private:
    // Adds what the time since the last refill earned, up to kBurstMs of the limit. Under mutex_.
    void refill_locked(uint32_t limit);

    std::mutex mutex_;
    // What the flow may still send, in thousandths of a byte (bytes a second times milliseconds):
    // no rounding is lost however often it is refilled. Below 0, what the last items overdrew.
    int64_t left_ = 0;       // guarded by mutex_
    uint32_t refilled_ = 0;  // the tick of the last refill; guarded by mutex_
    bool started_ = false;   // guarded by mutex_
};

}  // namespace cybs::bs

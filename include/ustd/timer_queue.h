#pragma once
// Timer table shared by the task threads: repeating timers ordered by their due time.
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace ustd::detail {

// One repeating timer. Due at start + period (modulo 2^32); re-armed from its previous start,
// so a timer that fell behind catches up run by run and keeps its average period.
struct TimerRecord {
    uint32_t id = 0;
    uint32_t period = 0;  // milliseconds
    uint32_t start = 0;   // tick count from which the next run is counted
    std::function<void(unsigned int)> callback;

    uint32_t due() const { return start + period; }
    // Signed time to the due tick; wrap-around is harmless while due times lie within 2^31 ms.
    int32_t remaining(uint32_t now) const { return static_cast<int32_t>(due() - now); }
};

class TimerQueue {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
    // Periods are kept below 2^31 ms so that every due time stays comparable with the others.
    static constexpr uint32_t kMaxPeriod = 0x7FFFFFFFu;

    // Adds a timer whose first run is `period` ms from now, replacing a timer with the same id.
    // Any thread.
    void add(uint32_t id, uint32_t period, std::function<void(unsigned int)> callback);
    // Adds a record as given (start included), replacing a timer with the same id. Any thread.
    void add(TimerRecord record);
    // Removes the timer with this id; returns whether there was one. Any thread.
    bool remove(uint32_t id);

    // Takes the first timer when it is due at the clock's tick now: hands out a copy, re-arms
    // the stored record at start + period and returns true with wait_ms 0. Otherwise returns
    // false with the time to the next due timer in wait_ms (kInfinite when there is none).
    // The caller runs the callback outside the lock. Any thread.
    bool pop_due(TimerRecord& out, uint32_t& wait_ms);
    // The same, also giving the tick the wait is counted from.
    bool pop_due(TimerRecord& out, uint32_t& wait_ms, uint32_t& now);
    // The same at an explicit tick.
    bool pop_due(uint32_t now, TimerRecord& out, uint32_t& wait_ms);

    size_t size() const;
    bool contains(uint32_t id) const;
    // Ids in run order (tests and diagnostics).
    std::vector<uint32_t> ids_in_order() const;

private:
    struct Order {
        bool operator()(const TimerRecord& a, const TimerRecord& b) const {
            const int32_t d = static_cast<int32_t>(a.due() - b.due());
            if (d != 0) {
                return d < 0;
            }
            return a.id < b.id;
        }
    };
    void insert_locked(TimerRecord record);

    mutable std::mutex lock_;
    std::set<TimerRecord, Order> records_;  // guarded by lock_; at most one record per id
};

}  // namespace ustd::detail

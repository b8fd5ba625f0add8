/*
 * Keeps repeating timers, one per id, in a container read from its front, where pop_due expects
 * the timer due first. Adding stamps a timer with the current tick and replaces a record with the
 * same id. Popping hands out a due record and puts it back with its start moved on by one period,
 * so a timer stays queued until it is removed or replaced. Lookups and changes run under lock_.
 */
#include "ustd/timer_queue.h"

#include <utility>

#include "ustd/clock.h"

namespace ustd::detail {

void TimerQueue::add(uint32_t id, uint32_t period, std::function<void(unsigned int)> callback) {
    TimerRecord record;
    record.id = id;
    record.period = period;
    record.start = Clock::tick_count();
    record.callback = std::move(callback);
    add(std::move(record));
}

void TimerQueue::add(TimerRecord record) {
    if (record.period > kMaxPeriod) {
        record.period = kMaxPeriod;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Dropping the old record and inserting the new one under a single lock means no other thread
    // sees the id missing in between.
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (it->id == record.id) {
            records_.erase(it);
            break;
        }
    }
    insert_locked(std::move(record));
}

// The caller must already hold lock_; std::mutex must not be locked twice by the same thread.
void TimerQueue::insert_locked(TimerRecord record) {
    records_.insert(std::move(record));
}

bool TimerQueue::remove(uint32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (it->id == id) {
            records_.erase(it);
            return true;
        }
    }
    return false;
}

bool TimerQueue::pop_due(TimerRecord& out, uint32_t& wait_ms) {
    uint32_t now = 0;
    return pop_due(out, wait_ms, now);
}

bool TimerQueue::pop_due(TimerRecord& out, uint32_t& wait_ms, uint32_t& now) {
    now = Clock::tick_count();  // read before taking the lock
    return pop_due(now, out, wait_ms);
}

bool TimerQueue::pop_due(uint32_t now, TimerRecord& out, uint32_t& wait_ms) {
    std::lock_guard<std::mutex> guard(lock_);
    if (records_.empty()) {
        wait_ms = kInfinite;
        return false;
    }
    auto first = records_.begin();
    const int32_t remaining = first->remaining(now);
    // Zero or a negative remainder counts as due, so only positive values reach the unsigned cast.
    if (remaining >= 1) {
        wait_ms = static_cast<uint32_t>(remaining);
        return false;
    }
    wait_ms = 0;
    out = *first;
    records_.erase(first);
    // With start 1000 and period 100, a pop at tick 1350 reinserts the timer with start 1100.
    TimerRecord next = out;
    next.start = out.start + out.period;  // the old start, not now: missed runs catch up
    insert_locked(std::move(next));
    return true;
}

size_t TimerQueue::size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return records_.size();
}

bool TimerQueue::contains(uint32_t id) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const TimerRecord& r : records_) {
        if (r.id == id) {
            return true;
        }
    }
    return false;
}

std::vector<uint32_t> TimerQueue::ids_in_order() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<uint32_t> ids;
    ids.reserve(records_.size());
    for (const TimerRecord& r : records_) {
        ids.push_back(r.id);
    }
    return ids;
}

}  // namespace ustd::detail

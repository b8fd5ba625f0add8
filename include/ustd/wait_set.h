#pragma once
// A small set of events (auto- or manual-reset) that one or more threads wait on together,
// with a time-out measured on ustd::Clock. This is our stand-in for the system's event objects
// and for waiting on several of them at once. Every method may be called from any thread.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>

#include "ustd/clock.h"

namespace ustd::detail {

class WaitSet {
public:
    enum class Reset { kAuto, kManual };
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
    static constexpr int kTimeout = -1;
    static constexpr size_t kMaxEvents = 4;

    explicit WaitSet(std::initializer_list<Reset> kinds);
    ~WaitSet();
    WaitSet(const WaitSet&) = delete;
    WaitSet& operator=(const WaitSet&) = delete;

    void set(size_t index);
    // Sets the event but wakes at most one waiter (a thread entering wait later sees it set): for
    // a piece of work one waiter is enough for, where waking every waiter would send all but one
    // back to sleep.
    void set_one(size_t index);
    void reset(size_t index);
    bool is_set(size_t index) const;

    // Waits until one of the events is set or `timeout_ms` have passed on ustd::Clock
    // (kInfinite: no limit). Returns the lowest index that is set (an auto-reset event is
    // cleared by this), or kTimeout. A switch between system and driven clock ends the wait
    // early with kTimeout.
    int wait(uint32_t timeout_ms);
    // The same, with the time-out counted from `start_tick` rather than from now: a caller that
    // computed its time-out from an earlier reading of the clock loses nothing in between.
    int wait(uint32_t timeout_ms, uint32_t start_tick);

    // How many threads are inside wait() now (lets tests see that a worker has gone idle).
    size_t waiting() const;

private:
    friend class ustd::Clock;
    void clock_moved();
    // Sets the event (no waiter woken yet); false when there is no such event.
    bool mark(size_t index);

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::array<bool, kMaxEvents> signalled_{};  // guarded by lock_
    std::array<Reset, kMaxEvents> kinds_{};
    size_t count_ = 0;
    size_t waiting_ = 0;  // guarded by lock_
};

// Hands a new thread's system id to the thread that started it.
class ThreadStartSignal {
public:
    void set(uint32_t thread_id) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            thread_id_ = thread_id;
            done_ = true;
        }
        changed_.notify_all();
    }
    uint32_t get() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return done_; });
        return thread_id_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    uint32_t thread_id_ = 0;  // guarded by lock_
    bool done_ = false;       // guarded by lock_
};

}  // namespace ustd::detail

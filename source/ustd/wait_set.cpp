#include "ustd/wait_set.h"

#include <condition_variable>  // std::chrono durations (the <chrono> header does not build with a GBK execution charset)

namespace ustd::detail {

WaitSet::WaitSet(std::initializer_list<Reset> kinds) {
    for (Reset k : kinds) {
        if (count_ == kMaxEvents) {
            break;
        }
        kinds_[count_++] = k;
    }
    Clock::add_waiter(this);
}

WaitSet::~WaitSet() {
    Clock::remove_waiter(this);
}

void WaitSet::set(size_t index) {
    if (mark(index)) {
        changed_.notify_all();
    }
}

void WaitSet::set_one(size_t index) {
    if (mark(index)) {
        changed_.notify_one();
    }
}

bool WaitSet::mark(size_t index) {
    if (index >= count_) {
        return false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    signalled_[index] = true;
    return true;
}

void WaitSet::reset(size_t index) {
    if (index >= count_) {
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    signalled_[index] = false;
}

bool WaitSet::is_set(size_t index) const {
    std::lock_guard<std::mutex> guard(lock_);
    return index < count_ && signalled_[index];
}

void WaitSet::clock_moved() {
    // Taking the lock orders this notification after a waiter's read of the clock: a waiter
    // reads the clock under lock_ and releases it only inside the wait.
    std::lock_guard<std::mutex> guard(lock_);
    changed_.notify_all();
}

size_t WaitSet::waiting() const {
    std::lock_guard<std::mutex> guard(lock_);
    return waiting_;
}

int WaitSet::wait(uint32_t timeout_ms) {
    return wait(timeout_ms, Clock::tick_count());
}

int WaitSet::wait(uint32_t timeout_ms, uint32_t start) {
    std::unique_lock<std::mutex> guard(lock_);
    ++waiting_;
    struct Leave {
        size_t& count;
        ~Leave() { --count; }
    } leave{waiting_};
    const uint32_t generation = Clock::generation();
    for (;;) {
        for (size_t i = 0; i < count_; ++i) {
            if (signalled_[i]) {
                if (kinds_[i] == Reset::kAuto) {
                    signalled_[i] = false;
                }
                return static_cast<int>(i);
            }
        }
        if (Clock::generation() != generation) {
            return kTimeout;
        }
        if (timeout_ms == kInfinite) {
            changed_.wait(guard);
            continue;
        }
        const uint32_t elapsed = Clock::tick_count() - start;
        if (elapsed >= timeout_ms) {
            return kTimeout;
        }
        if (Clock::driven()) {
            // The driven clock wakes us through clock_moved().
            changed_.wait(guard);
        } else {
            changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms - elapsed));
        }
    }
}

}  // namespace ustd::detail

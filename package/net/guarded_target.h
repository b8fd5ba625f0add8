#pragma once
// The one live framework object of a transport instantiation, behind a readers-writer
// gate: every pool callback is a reader for its whole run, and set() (the writer) waits
// until no callback is running before it swaps the target. New readers wait while a
// writer waits (so a busy transport cannot starve it), but a thread that is already a
// reader enters again at once: a callback that re-enters (a send that closes its link
// runs on_closed inside) cannot deadlock against the waiting writer. set() must not be called from inside a callback of
// the same instantiation: it would wait for itself.
#include <condition_variable>
#include <mutex>

namespace cy::net {

template <class Target>
class GuardedTarget {
public:
    // Any thread: the current target (may be null); pair every acquire with release.
    Target* acquire() {
        std::unique_lock<std::mutex> guard(lock_);
        if (depth_ == 0) changed_.wait(guard, [this] { return !writer_active_; });
        ++depth_;
        ++readers_;
        return target_;
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock_);
        --depth_;
        if (--readers_ == 0) changed_.notify_all();
    }
    // Any thread outside the callbacks: waits for the running callbacks, then swaps.
    void set(Target* target) {
        std::unique_lock<std::mutex> guard(lock_);
        writer_active_ = true;
        changed_.wait(guard, [this] { return readers_ == 0; });
        target_ = target;
        writer_active_ = false;
        changed_.notify_all();
    }
    // True when target is the live object (any thread).
    bool is(const Target* target) {
        std::lock_guard<std::mutex> guard(lock_);
        return target_ == target;
    }

private:
    std::mutex lock_;  // guards the fields below
    std::condition_variable changed_;
    Target* target_ = nullptr;
    bool writer_active_ = false;
    unsigned readers_ = 0;
    static thread_local unsigned depth_;  // this thread's nesting as a reader of this gate
};

template <class Target>
thread_local unsigned GuardedTarget<Target>::depth_ = 0;

// Scoped reader.
template <class Target>
class TargetReader {
public:
    explicit TargetReader(GuardedTarget<Target>& gate) : gate_(gate), target_(gate.acquire()) {}
    ~TargetReader() { gate_.release(); }
    TargetReader(const TargetReader&) = delete;
    TargetReader& operator=(const TargetReader&) = delete;
    Target* get() const { return target_; }

private:
    GuardedTarget<Target>& gate_;
    Target* target_;
};

}  // namespace cy::net

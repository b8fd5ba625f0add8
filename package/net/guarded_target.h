#pragma once
// The one live framework object of a transport instantiation, behind a readers-writer
// gate: every pool callback is a reader for its whole run, and set() (the writer) waits
// until no callback is running before it swaps the target. New readers wait while a
// writer waits (so a busy transport cannot starve it), but a thread that is already a
// reader enters again at once: a callback that re-enters (a send that closes its link
// runs on_closed inside) cannot deadlock against the waiting writer. set() must not be called from inside a callback of
// the same instantiation: it would wait for itself.
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace cy::net {

// Readers only touch two atomics (no lock) unless a writer is waiting: every packet passes
// through here.
template <class Target>
class GuardedTarget {
public:
    // Any thread: the current target (may be null); pair every acquire with release.
    Target* acquire() {
        if (depth_ == 0) {
            for (;;) {
                readers_.fetch_add(1);
                if (!writer_.load()) break;
                // A writer waits: step back (waking it when this was the last reader) until it is done.
                step_back();
                std::unique_lock<std::mutex> guard(lock_);
                changed_.wait(guard, [this] { return !writer_.load(); });
            }
        } else {
            readers_.fetch_add(1);
        }
        ++depth_;
        return target_.load(std::memory_order_acquire);
    }
    void release() {
        --depth_;
        step_back();
    }
    // Any thread outside the callbacks: waits for the running callbacks, then swaps.
    void set(Target* target) {
        std::lock_guard<std::mutex> one_writer(writer_lock_);
        std::unique_lock<std::mutex> guard(lock_);
        writer_.store(true);
        changed_.wait(guard, [this] { return readers_.load() == 0; });
        target_.store(target, std::memory_order_release);
        writer_.store(false);
        changed_.notify_all();
    }
    // True when target is the live object (any thread).
    bool is(const Target* target) { return target_.load(std::memory_order_acquire) == target; }

private:
    void step_back() {
        if (readers_.fetch_sub(1) == 1 && writer_.load()) {
            std::lock_guard<std::mutex> guard(lock_);
            changed_.notify_all();
        }
    }

    std::mutex writer_lock_;  // one set() at a time
    std::mutex lock_;         // pairs with changed_ for waiting readers and the writer
    std::condition_variable changed_;
    std::atomic<Target*> target_{nullptr};
    std::atomic<bool> writer_{false};    // a writer waits for the readers or swaps
    std::atomic<unsigned> readers_{0};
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

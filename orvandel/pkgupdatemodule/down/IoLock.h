#pragma once
// Claim of one drive while a download compares the local files of a package with a new index:
// such a comparison reads a whole package, so a second comparison on the same drive waits and
// the block server serves no block of a package on that drive until the claim ends.
//
// The drive key is the first character of the package path exactly as stored ('D' and 'd' are
// different keys). Counters are made on first claim and kept for the life of the process.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace bs::io {

class IoLock {
public:
    struct Counter {
        explicit Counter(char key) : drive(key) {}
        char drive;
        std::mutex mutex;                // guards the claim's changes and the waits for it
        std::condition_variable freed;   // a claim ended, or a waiter's cancel was set
        std::atomic<bool> busy{false};   // true while claimed; written under mutex
    };

    // The process-wide lock table. Any thread.
    static IoLock& instance();

    // Claims the drive; waits while another claim lasts. Download task threads.
    void lock(char drive);
    // The same wait, given up once *cancel is set and wake(drive) called: false then, with no
    // claim made. Download task threads.
    bool lock(char drive, const std::atomic<bool>& cancel);
    // Ends the claim. Download task threads.
    void unlock(char drive);
    // Lets the waiters of the drive look at their cancel flags again. Any thread.
    void wake(char drive);
    // Whether the drive is claimed now; never waits for a claim and creates no counter. Any thread.
    bool is_locked(char drive);

private:
    std::shared_ptr<Counter> counter(char drive);

    std::mutex table_mutex_;
    std::map<char, std::shared_ptr<Counter>> table_;  // guarded by table_mutex_
};

}  // namespace bs::io

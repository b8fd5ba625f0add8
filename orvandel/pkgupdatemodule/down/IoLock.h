#pragma once
// Claim of one drive while a download compares the local files of a package with a new index:
// such a comparison reads a whole package, so a second comparison on the same drive waits and
// the block server serves no block of a package on that drive until the claim ends.
//
// The drive key is the first character of the package path exactly as stored ('D' and 'd' are
// different keys). Counters are made on first claim and kept for the life of the process.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace bs::io {

class IoLock {
public:
    struct Counter {
        explicit Counter(char key) : drive(key) {}
        char drive;
        std::mutex claim;                // held by the claiming thread for the whole claim
        std::atomic<bool> busy{false};   // true while claimed
    };

    // The process-wide lock table. Any thread.
    static IoLock& instance();

    // Claims the drive; waits while another thread holds it. Download task threads.
    void lock(char drive);
    // Ends the claim; only the thread that called lock. Download task threads.
    void unlock(char drive);
    // Whether the drive is claimed now; never waits for a claim and creates no counter. Any thread.
    bool is_locked(char drive);

private:
    std::shared_ptr<Counter> counter(char drive);

    std::mutex table_mutex_;
    std::map<char, std::shared_ptr<Counter>> table_;  // guarded by table_mutex_
};

}  // namespace bs::io

#pragma once
// The requests sent to disk servers that wait for an acknowledgement: who waits (a console or an
// uploader link) and what the answer needs again. The request carries the wait's id in head
// word 5 and the disk server echoes it. Waits older than 600000 seconds of the steady clock
// (merges of large images take days; a step of the calendar ages none) are swept every 300000 ms
// on the control server's task pool; the table is capped, the oldest wait giving way (logged).
// Any thread; one mutex makes each call atomic.
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace businiess {

class TaskThreadPool;

struct WaitAckTask {
    uint32_t server_ip = 0;
    uint32_t client_ip = 0;
    uint32_t requester_link = 0;
    uint32_t requester = 0;  // 0 uploader, 1 console, 2 a console's mount request
    int64_t time = 0;        // WaitAckTaskManager::now_s() when the request was sent
    uint32_t value = 0;
    uint32_t server_link = 0;  // the one disk server's link the request went to; 0: several or none
    uint32_t cmd_id = 0;       // the request sent on it
};

class WaitAckTaskManager {
public:
    static constexpr int64_t kMaxAgeS = 600000;
    static constexpr uint32_t kSweepPeriodMs = 300000;
    static constexpr size_t kDefaultCapacity = 65536;

    // The server's table, sweeping on TaskThreadPool::instance().
    static WaitAckTaskManager& instance();
    // Seconds on the steady clock, the clock of WaitAckTask::time: a step of the calendar ages no
    // wait.
    static int64_t now_s();

    // A table of its own (tests); sweeps on the pool when one is given.
    explicit WaitAckTaskManager(TaskThreadPool* pool, size_t capacity = kDefaultCapacity);
    ~WaitAckTaskManager();
    WaitAckTaskManager(const WaitAckTaskManager&) = delete;
    WaitAckTaskManager& operator=(const WaitAckTaskManager&) = delete;

    // Stores a copy under a new id (never 0) and returns the id.
    uint32_t add_task(const WaitAckTask& task);
    // Copies the wait out and removes it; false (out untouched) when there is none.
    bool take_task(uint32_t id, WaitAckTask& out);
    // Records the link and the request of a wait sent to one disk server (before it is sent).
    void set_target(uint32_t id, uint32_t server_link, uint32_t cmd_id);
    // Takes out every wait whose request went to that link (it closed: none will be answered).
    std::vector<WaitAckTask> take_tasks_of_link(uint32_t server_link);
    // Removes every wait more than kMaxAgeS old, or stamped later than now.
    void on_check_timer();
    size_t size();

private:
    const size_t capacity_;
    TaskThreadPool* const pool_;
    uint32_t timer_id_ = 0;
    std::mutex mutex_;
    std::map<uint32_t, WaitAckTask> tasks_;  // guarded by mutex_
    uint32_t counter_ = 0;                   // guarded by mutex_; the last id given out
};

}  // namespace businiess

#pragma once
// The control server's worker pool. In this program it runs only repeating timers: the
// control-server link's, the diskless-server manager's and the sweep of the acknowledgement
// waits. Timers run on the pool's workers, those of different owners possibly at once; the
// pool follows ustd::Clock, so tests drive its timers. start: the start-up thread, once;
// add_timer, kill_timer, post: any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "ustd/task_multi_thread_impl.h"

namespace businiess {

struct Task {
    uint32_t type = 0;
};

class TaskThreadPool {
public:
    using TimerCallback = std::function<void(unsigned int)>;

    static TaskThreadPool& instance();

    TaskThreadPool() = default;
    ~TaskThreadPool() { stop(); }

    // Starts the workers (0: the default count). False when they cannot be started.
    bool start(uint32_t workers = 0);
    void stop();

    // A repeating timer whose first run is one period from now; returns its id (first id 1).
    uint32_t add_timer(uint32_t period_ms, TimerCallback callback);
    void kill_timer(uint32_t id);

    void post(const Task& task);
    // A handler for one task type; none is registered by the server itself.
    void set_handler(uint32_t type, std::function<void(const Task&)> handler);

private:
    void on_task(const Task& task);

    ustd::detail::TaskMultiThreadImpl<Task> workers_;
    std::atomic<uint32_t> next_timer_id_{0};
    std::mutex handlers_mutex_;
    std::map<uint32_t, std::function<void(const Task&)>> handlers_;  // guarded by handlers_mutex_
};

}  // namespace businiess

#pragma once
// The control server's worker pool. In this program it runs only repeating timers: the
// control-server link's, the diskless-server manager's and the sweep of the acknowledgement
// waits. The timers run one at a time on one thread of their own, which sleeps until the next
// one is due (the workers all waiting on the timer table would each wake at every due timer);
// each callback is short (a send queued, a table looked over). Posted tasks run on the workers,
// in parallel. The pool follows ustd::Clock, so tests drive its timers. start: the start-up
// thread, once; add_timer, kill_timer, post: any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "ustd/task_multi_thread_impl.h"
#include "ustd/task_thread_impl.h"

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

    // Starts the workers (0: the default count) and the timer thread. False when they cannot be
    // started.
    bool start(uint32_t workers = 0);
    // Stops the timer thread (a due timer runs once more) and the workers.
    void stop();

    // A repeating timer whose first run is one period from now; returns its id (first id 1).
    uint32_t add_timer(uint32_t period_ms, TimerCallback callback);
    void kill_timer(uint32_t id);

    void post(const Task& task);
    // A handler for one task type; none is registered by the server itself.
    void set_handler(uint32_t type, std::function<void(const Task&)> handler);

    // The thread that runs the timers (tests wait on it to know a tick has been handled).
    ustd::detail::TaskThreadImpl<Task>& timer_thread() { return timers_; }

private:
    void on_task(const Task& task);

    ustd::detail::TaskMultiThreadImpl<Task> workers_;
    ustd::detail::TaskThreadImpl<Task> timers_;  // runs the timers only; no task is posted to it
    std::atomic<uint32_t> next_timer_id_{0};
    std::mutex handlers_mutex_;
    std::map<uint32_t, std::function<void(const Task&)>> handlers_;  // guarded by handlers_mutex_
};

}  // namespace businiess

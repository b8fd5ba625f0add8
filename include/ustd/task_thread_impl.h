#pragma once
// One worker thread with a queue of the owner's task records and a table of repeating timers.
// Most service objects own one, so that their handlers and timers run one at a time. Tasks
// posted with a key (the link they came from) take turns with the other keys' tasks, one each
// (FairTaskQueue); tasks posted without one share key 0 and run in posting order.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ustd/clock.h"
#include "ustd/fair_task_queue.h"
#include "ustd/log.h"
#include "ustd/timer_queue.h"
#include "ustd/wait_set.h"

namespace ustd::detail {

template <class Task>
class TaskThreadImpl {
public:
    using TaskHandler = std::function<void(const Task&)>;
    using TimerCallback = std::function<void(unsigned int)>;

    TaskThreadImpl() = default;
    TaskThreadImpl(const TaskThreadImpl&) = delete;
    TaskThreadImpl& operator=(const TaskThreadImpl&) = delete;
    // Stops a worker that is still running, so it never outlives the object it works on.
    ~TaskThreadImpl() { stop(); }

    // Stores the handler and starts the worker, named `name` when given (as tools list threads).
    // Returns false when the thread cannot be created. Owner's thread, once.
    bool begin(TaskHandler handler, const char* name = nullptr) {
        if (thread_.joinable()) {
            return false;
        }
        handler_ = std::move(handler);
        stop_.store(false, std::memory_order_release);
        // The owner does not wait for the worker to be scheduled (start-up starts many of them
        // one after the other): the worker records and logs its own id, and thread_id() waits
        // for it only when asked.
        auto started = std::make_shared<ThreadStartSignal>();
        started_ = started;
        try {
            thread_ = std::thread([this, started, name] {
                if (name != nullptr) {
                    name_current_thread(name);
                }
                const uint32_t id = current_thread_id();
                thread_id_.store(id, std::memory_order_release);
                started->set(id);
                USTD_LOG(ustd::log::kInfo, "创建线程%d", static_cast<int>(id));
                run();
            });
        } catch (const std::system_error&) {
            started_.reset();
            return false;
        }
        return true;
    }

    // Queues a task for the worker. Any thread.
    void post(Task task) { post(FairTaskQueue<Task>::kOwnKey, std::move(task)); }
    // Queues a task of one key (a link): it runs after the key's earlier tasks, taking turns with
    // the other keys. Any thread.
    void post(uint32_t key, Task task) {
        {
            std::lock_guard<std::mutex> guard(task_lock_);
            tasks_.push(key, std::move(task));
        }
        wake_.set(0);
    }
    // Queues a task of the key unless `limit` of its tasks wait already (a bounded backlog per
    // key); false, and nothing queued, then. Any thread.
    [[nodiscard]] bool post_within(uint32_t key, Task task, size_t limit) {
        {
            std::lock_guard<std::mutex> guard(task_lock_);
            if (tasks_.waiting(key) >= limit) {
                return false;
            }
            tasks_.push(key, std::move(task));
        }
        wake_.set(0);
        return true;
    }
    // Drops the key's waiting tasks (a task of it already taken still runs); returns how many.
    // Any thread.
    size_t drop(uint32_t key) {
        std::lock_guard<std::mutex> guard(task_lock_);
        return tasks_.drop(key);
    }
    // The tasks a stopped worker will not run, taken out of the queue so that their owner gives
    // back what they hold (nothing while the worker runs). A post that races the stop may queue
    // one more afterwards: a poster that finds stopping() true after its post takes them again.
    // Any thread.
    std::vector<Task> take_unrun() {
        if (!stopping()) {
            return {};
        }
        std::lock_guard<std::mutex> guard(task_lock_);
        return tasks_.take_all();
    }
    // Tasks of the key waiting now (tests and diagnostics). Any thread.
    size_t waiting(uint32_t key) {
        std::lock_guard<std::mutex> guard(task_lock_);
        return tasks_.waiting(key);
    }

    // Adds (or replaces, by id) a timer whose first run is `period` ms from now. Any thread.
    void add_timer(uint32_t id, uint32_t period, TimerCallback callback) {
        timers_.add(id, period, std::move(callback));
        wake_.set(0);
    }

    // Removes the timer with this id, if any. A run already taken out still happens. Any
    // thread; does not wake the worker.
    void kill_timer(uint32_t id) { timers_.remove(id); }
    bool has_timer(uint32_t id) const { return timers_.contains(id); }

    // Ends the worker: due timers run once more, queued tasks do not. Waits for the worker
    // unless called on the worker itself. Owner's thread.
    void stop() {
        stop_.store(true, std::memory_order_release);
        wake_.set(0);
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id()) {
                thread_.detach();
            } else {
                thread_.join();
            }
        }
    }

    TimerQueue& timers() { return timers_; }
    // The worker's system id once begin() succeeded (waits until the worker has recorded it);
    // 0 before.
    uint32_t thread_id() const {
        const uint32_t id = thread_id_.load(std::memory_order_acquire);
        if (id != 0 || !started_) {
            return id;
        }
        return started_->get();
    }
    bool running() const { return thread_.joinable(); }
    // Whether the worker was told to stop: it takes no further task. Any thread.
    bool stopping() const { return stop_.load(std::memory_order_acquire); }

private:
    void run() {
        uint32_t wait = 0;
        uint32_t since = Clock::tick_count();
        while (!stop_.load(std::memory_order_acquire)) {
            // The wait counts from the tick at which the timers were last looked at.
            const int woke = wake_.wait(wait, since);
            if (woke == 0 && !stop_.load(std::memory_order_acquire)) {
                drain_tasks();
            }
            wait = run_timers(since);
        }
    }

    // Runs the queued tasks, the keys in turns; a stop ends the drain after the task at hand (a
    // full queue must not hold a shut-down back).
    void drain_tasks() {
        while (!stop_.load(std::memory_order_acquire)) {
            Task task;
            {
                std::lock_guard<std::mutex> guard(task_lock_);
                if (!tasks_.pop(task)) {
                    return;
                }
            }
            if (handler_) {
                handler_(task);
            }
        }
    }

    // Runs every due timer; returns the wait to the next one, counted from `since`.
    uint32_t run_timers(uint32_t& since) {
        TimerRecord record;
        uint32_t wait = TimerQueue::kInfinite;
        while (timers_.pop_due(record, wait, since)) {
            if (record.callback) {
                record.callback(record.id);
            }
        }
        return wait;
    }

    TaskHandler handler_;
    std::thread thread_;
    std::atomic<uint32_t> thread_id_{0};
    std::shared_ptr<ThreadStartSignal> started_;  // set by begin(), owner's thread
    std::mutex task_lock_;
    FairTaskQueue<Task> tasks_;  // guarded by task_lock_
    TimerQueue timers_;
    WaitSet wake_{WaitSet::Reset::kAuto};
    std::atomic<bool> stop_{false};
};

}  // namespace ustd::detail

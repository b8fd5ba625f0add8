#pragma once
// Several workers that share one task queue and one timer table. Tasks run in parallel on
// different workers; the owner's handler must be safe for that. Tasks posted with a key (the
// link they came from) take turns with the other keys' tasks, and one key's tasks run one at a
// time, in order (FairTaskQueue); tasks posted without one run side by side. Key: the key's type
// (a wider one lets an owner key links and peer addresses apart).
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

template <class Task, class Key = uint32_t>
class TaskMultiThreadImpl {
public:
    using TaskHandler = std::function<void(const Task&)>;
    using TimerCallback = std::function<void(unsigned int)>;

    TaskMultiThreadImpl() = default;
    TaskMultiThreadImpl(const TaskMultiThreadImpl&) = delete;
    TaskMultiThreadImpl& operator=(const TaskMultiThreadImpl&) = delete;
    // Stops the workers, so none outlives the object it works on.
    ~TaskMultiThreadImpl() { stop(); }

    // Worker count for a requested count: 0 means 2 on machines with fewer than 3 processors
    // and one per processor otherwise.
    static uint32_t resolve_worker_count(uint32_t requested, uint32_t processors) {
        if (requested != 0) {
            return requested;
        }
        return processors < 3 ? 2u : processors;
    }

    // Stores the handler and starts the workers, each named `name` when given. Returns false
    // when a thread cannot be created (the workers already started are stopped again). Owner's
    // thread, once.
    bool begin(TaskHandler handler, uint32_t worker_count, const char* name = nullptr) {
        std::lock_guard<std::mutex> workers_guard(workers_lock_);
        if (!workers_.empty()) {
            return false;
        }
        handler_ = std::move(handler);
        stopping_.store(false, std::memory_order_release);
        events_.reset(kStopEvent);
        const uint32_t count = resolve_worker_count(worker_count, std::thread::hardware_concurrency());
        // Every worker is created first and their ids collected afterwards, so the workers are
        // scheduled side by side rather than one wait after the other.
        std::vector<std::shared_ptr<ThreadStartSignal>> started;
        started.reserve(count);
        workers_.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            auto signal = std::make_shared<ThreadStartSignal>();
            try {
                std::thread t([this, signal, name] {
                    if (name != nullptr) {
                        name_current_thread(name);
                    }
                    signal->set(current_thread_id());
                    run();
                });
                workers_.push_back(Worker{std::move(t), 0});
                started.push_back(std::move(signal));
            } catch (const std::system_error&) {
                stop_locked();
                return false;
            }
        }
        for (size_t i = 0; i < workers_.size(); ++i) {
            workers_[i].id = started[i]->get();
        }
        return true;
    }

    // Queues a task; an idle worker takes it. Any thread.
    void post(Task task) { post(FairTaskQueue<Task, Key>::kOwnKey, std::move(task)); }
    // Queues a task of one key (a link): it runs after the key's earlier tasks have run, taking
    // turns with the other keys. Any thread.
    void post(Key key, Task task) {
        {
            std::lock_guard<std::mutex> guard(task_lock_);
            tasks_.push(key, std::move(task));
        }
        wake_one();
    }
    // Queues a task of the key unless `limit` of its tasks wait already (a bounded backlog per
    // key); false, and nothing queued, then. Any thread.
    bool post_within(Key key, Task task, size_t limit) {
        {
            std::lock_guard<std::mutex> guard(task_lock_);
            if (tasks_.waiting(key) >= limit) {
                return false;
            }
            tasks_.push(key, std::move(task));
        }
        wake_one();
        return true;
    }
    // Drops the key's waiting tasks (one already taken still runs); returns how many. Any thread.
    size_t drop(Key key) {
        std::lock_guard<std::mutex> guard(task_lock_);
        return tasks_.drop(key);
    }
    // Whether the workers were told to stop: they take no further task. Any thread.
    bool stopping() const { return stopping_.load(std::memory_order_acquire); }
    // The tasks stopped workers will not run, taken out of the queue so that their owner gives
    // back what they hold (nothing while the workers run). A post that races the stop may queue
    // one more afterwards: a poster that finds stopping() true after its post takes them again.
    // Any thread.
    std::vector<Task> take_unrun() {
        if (!stopping()) {
            return {};
        }
        std::lock_guard<std::mutex> guard(task_lock_);
        return tasks_.take_all();
    }
    // Tasks of the key waiting now, and of every key (tests and diagnostics). Any thread.
    size_t waiting(Key key) {
        std::lock_guard<std::mutex> guard(task_lock_);
        return tasks_.waiting(key);
    }
    size_t waiting() {
        std::lock_guard<std::mutex> guard(task_lock_);
        return tasks_.size();
    }

    // Adds (or replaces, by id) a timer whose first run is `period` ms from now. Any thread.
    void add_timer(uint32_t id, uint32_t period, TimerCallback callback) {
        timers_.add(id, period, std::move(callback));
        std::lock_guard<std::mutex> guard(event_lock_);
        timers_added_ = true;
        events_.set(kTaskEvent);
    }

    // Removes the timer with this id, if any. Any thread.
    void kill_timer(uint32_t id) { timers_.remove(id); }

    // Signals the stop event and waits for every worker. Owner's thread (not a worker).
    void stop() {
        std::lock_guard<std::mutex> workers_guard(workers_lock_);
        stop_locked();
    }

    size_t worker_count() const {
        std::lock_guard<std::mutex> guard(workers_lock_);
        return workers_.size();
    }
    std::vector<uint32_t> worker_ids() const {
        std::lock_guard<std::mutex> guard(workers_lock_);
        std::vector<uint32_t> ids;
        for (const Worker& w : workers_) {
            ids.push_back(w.id);
        }
        return ids;
    }
    TimerQueue& timers() { return timers_; }

private:
    static constexpr size_t kStopEvent = 0;  // listed first: it wins when both are set
    static constexpr size_t kTaskEvent = 1;

    struct Worker {
        std::thread thread;
        uint32_t id;
    };

    // A task is ready: the task event is set (a worker that is busy sees it at its next wait)
    // and one sleeping worker is woken, not all of them: a task needs one, and the others would
    // only go back to sleep.
    void wake_one() {
        std::lock_guard<std::mutex> guard(event_lock_);
        events_.set_one(kTaskEvent);
    }

    void stop_locked() {
        stopping_.store(true, std::memory_order_release);
        events_.set(kStopEvent);
        for (Worker& w : workers_) {
            if (w.thread.joinable()) {
                w.thread.join();
            }
        }
        workers_.clear();
    }

    void run() {
        uint32_t wait = 0;
        uint32_t since = Clock::tick_count();
        for (;;) {
            // The wait counts from the tick at which the timers were last looked at.
            const int woke = events_.wait(wait, since);
            if (woke == static_cast<int>(kStopEvent)) {
                return;
            }
            bool ran_task = false;
            if (woke == static_cast<int>(kTaskEvent)) {
                Task task;
                Key key = 0;
                bool have = false;
                bool others = false;
                {
                    std::lock_guard<std::mutex> guard(task_lock_);
                    have = tasks_.pop(task, &key, true);
                    others = have && tasks_.ready();
                }
                // Each post wakes one worker: one more is woken for a task this one leaves.
                if (others) {
                    wake_one();
                }
                if (have) {
                    if (handler_) {
                        handler_(task);
                    }
                    ran_task = true;
                    bool more = false;
                    {
                        std::lock_guard<std::mutex> guard(task_lock_);
                        tasks_.done(key);
                        more = tasks_.ready();
                    }
                    if (more) {
                        // The key's next task may have waited while this one ran.
                        wake_one();
                    }
                }
            }
            TimerRecord record;
            uint32_t timer_wait = TimerQueue::kInfinite;
            if (timers_.pop_due(record, timer_wait, since) && record.callback) {
                record.callback(record.id);
            }
            if (ran_task) {
                wait = 0;
                continue;
            }
            {
                std::lock_guard<std::mutex> guard(task_lock_);
                if (tasks_.ready()) {
                    wait = 0;
                    continue;
                }
            }
            {
                std::lock_guard<std::mutex> event_guard(event_lock_);
                // A timer added after pop_due looked at the table set the event too: resetting
                // it and sleeping for the old wait would miss that timer, maybe for ever.
                if (timers_added_) {
                    timers_added_ = false;
                    wait = 0;
                    continue;
                }
                std::lock_guard<std::mutex> task_guard(task_lock_);
                if (!tasks_.ready()) {
                    events_.reset(kTaskEvent);
                }
            }
            wait = timer_wait;
        }
    }

    TaskHandler handler_;
    std::mutex event_lock_;  // orders setting and resetting the task event
    bool timers_added_ = false;  // guarded by event_lock_; a worker must look at the timers again
    mutable std::mutex workers_lock_;
    std::vector<Worker> workers_;  // guarded by workers_lock_
    std::mutex task_lock_;
    FairTaskQueue<Task, Key> tasks_;  // guarded by task_lock_
    TimerQueue timers_;
    WaitSet events_{WaitSet::Reset::kManual, WaitSet::Reset::kManual};
    std::atomic<bool> stopping_{false};  // set by stop, cleared by begin
};

}  // namespace ustd::detail

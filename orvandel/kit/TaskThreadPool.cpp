/*
 * Joins two executors: workers that look up a handler by the task's type, and one timer thread
 * that runs the repeating callbacks. Both are brought up and down together, and posted tasks never
 * touch the timer side.
 */
#include "kit/TaskThreadPool.h"

namespace businiess {

TaskThreadPool& TaskThreadPool::instance() {
    static TaskThreadPool* pool = new TaskThreadPool();
    return *pool;
}

bool TaskThreadPool::start(uint32_t workers) {
    if (!workers_.begin([this](const Task& task) { on_task(task); }, workers, "cs-pool")) return false;
    if (timers_.begin([](const Task&) {}, "cs-timer")) return true;
    // Takes the running workers down again, so a false return leaves no half-started pool.
    workers_.stop();
    return false;
}

void TaskThreadPool::stop() {
    timers_.stop();
    workers_.stop();
}

uint32_t TaskThreadPool::add_timer(uint32_t period_ms, TimerCallback callback) {
    uint32_t id = ++next_timer_id_;
    if (id == 0) id = ++next_timer_id_;  // 0 names no timer
    timers_.add_timer(id, period_ms, std::move(callback));
    return id;
}

void TaskThreadPool::kill_timer(uint32_t id) { timers_.kill_timer(id); }

void TaskThreadPool::post(const Task& task) { workers_.post(task); }

void TaskThreadPool::set_handler(uint32_t type, std::function<void(const Task&)> handler) {
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    handlers_[type] = std::move(handler);
}

void TaskThreadPool::on_task(const Task& task) {
    std::function<void(const Task&)> handler;
    {
        std::lock_guard<std::mutex> lock(handlers_mutex_);
        auto it = handlers_.find(task.type);
        if (it == handlers_.end()) return;
        // Copied so the handler runs outside the lock: it may call set_handler itself, and workers
        // do not queue behind it.
        handler = it->second;
    }
    handler(task);
}

}  // namespace businiess

#pragma once
// The shared timer thread: one process-wide thread for callbacks that repeat every 2000 ms.
// Created by its first use and never stopped; its thread ends with the process.
#include <atomic>
#include <cstdint>
#include <functional>

#include "ustd/task_thread_impl.h"

namespace bs::timer {

struct EmptyTask {};

inline constexpr uint32_t kPeriodMs = 2000;

class Timer {
public:
    // The process-wide timer thread, started on first call. Any thread.
    static Timer* instance();

    // Adds a timer with the next id from the process-wide counter and a 2000 ms period;
    // returns its id. Any thread.
    uint32_t add_timer(std::function<void(unsigned int)> callback);
    // Removes a timer by id (a run already taken out still happens). Any thread.
    void kill_timer(uint32_t id);

    ustd::detail::TaskThreadImpl<EmptyTask>& thread() { return thread_; }

private:
    Timer();
    ~Timer() = delete;  // lives until the process ends

    ustd::detail::TaskThreadImpl<EmptyTask> thread_;
};

// Takes the next id from a counter, skipping 0 and 0xFFFFFFFF (the first id is 1).
uint32_t next_timer_id(std::atomic<uint32_t>& counter);

// Adds a 2000 ms timer to the shared thread and returns its id. Any thread.
uint32_t add_timer(std::function<void(unsigned int)> callback);
// Removes a timer of the shared thread. Any thread.
void kill_timer(uint32_t id);

}  // namespace bs::timer

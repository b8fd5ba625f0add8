#pragma once
// Lets a test know that a task thread has caught up, so that it can check that something did NOT
// happen without waiting a fixed time: the tasks posted without a key so far have run, and so has
// every timer due at the clock's tick now (on the driven clock: whatever the last advance made due).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "support/eventually.h"
#include "ustd/fair_task_queue.h"
#include "ustd/task_thread_impl.h"

namespace ustd_test {

// True once the worker has taken every task queued under the own key and then run a probe timer
// due now; the probe has the highest id, so it runs after every other timer due at the same tick,
// and a worker runs its tasks, then its due timers, one at a time. Waits up to ten seconds of
// real time for each of the two (a safety net against a hang, not a measured period). Not on the
// worker itself.
template <class Task>
bool task_thread_settled(ustd::detail::TaskThreadImpl<Task>& thread) {
    constexpr uint32_t kProbe = 0xFFFFFFFFu;
    if (!support::eventually([&] { return thread.waiting(ustd::detail::FairTaskQueue<Task>::kOwnKey) == 0; },
                             std::chrono::seconds(10)))
        return false;
    auto ran = std::make_shared<std::atomic<bool>>(false);
    thread.add_timer(kProbe, 0, [&thread, ran](unsigned int) {
        thread.kill_timer(kProbe);
        ran->store(true);
    });
    if (support::eventually([&] { return ran->load(); }, std::chrono::seconds(10))) return true;
    thread.kill_timer(kProbe);
    return false;
}

}  // namespace ustd_test

/*
 * Thin layer over the process-wide StopSignal that lets code holding a mutex wait for a stop
 * request or a deadline.
 */
#include "base/stop_flag.h"

#include <system_error>

#include "platform/stop_signal.h"

namespace base {

bool wait_stop_flag(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline) {
    if (!lock.owns_lock()) throw std::system_error(std::make_error_code(std::errc::operation_not_permitted));
    // Others can take the mutex during the wait, so callers must re-check guarded state
    // afterwards.
    lock.unlock();
    bool stop = platform::StopSignal::instance().wait_until(deadline);
    lock.lock();
    return stop;
}

void request_stop() {
    platform::StopSignal::instance().request_stop();
}

bool stop_requested() {
    return platform::StopSignal::instance().stop_requested();
}

}  // namespace base

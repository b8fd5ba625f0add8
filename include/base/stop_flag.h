#pragma once
// The main thread's timed wait for a stop.
//
// The stop flag is platform::StopSignal's: SIGINT, SIGTERM and SIGHUP (once it is installed)
// and request_stop() set it from any thread and wake the waiter.
#include <mutex>  // brings std::chrono; <chrono> itself does not compile with -fexec-charset=GBK (g++ 12)

namespace base {

// Releases the held lock while it waits until the stop flag is set or the deadline passes (a
// wake-up without the flag before the deadline waits on), takes the lock again and returns the
// flag. A lock that is not held is a programming error: std::system_error
// (operation_not_permitted). Main thread.
bool wait_stop_flag(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline);

// Sets the stop flag and wakes the waiter. Any thread.
void request_stop();
bool stop_requested();

}  // namespace base

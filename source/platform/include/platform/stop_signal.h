#pragma once
// The console-control stop path on Linux: SIGINT, SIGTERM and SIGHUP set a process-wide stop
// flag and wake the waiter.
//
// The signal handler only stores the flag and writes one byte to a self-pipe (both
// async-signal-safe); wait() polls the pipe with a time-out, so the main loop can beat once a
// second and still wake at once on a stop. request_stop() does the same from any thread.
// Before install() a signal gets the system's default handling, as a console event before the
// handler was installed does.
#include <mutex>  // brings std::chrono; <chrono> itself does not compile with -fexec-charset=GBK (g++ 12)

namespace platform {

class StopSignal {
public:
    // The process-wide object; the pipe is created on first use. Any thread.
    static StopSignal& instance();

    // Installs the handlers for SIGINT, SIGTERM and SIGHUP. Main thread, once.
    bool install();

    // Any thread (also from a signal handler).
    void request_stop();
    bool stop_requested() const;

    // Waits until a stop was requested or the time-out passed; returns the flag. Any thread
    // (meant for the main thread: a wake-up consumes the pipe's bytes).
    bool wait(std::chrono::milliseconds timeout);
    // The same with a steady-clock deadline; a wake-up without the flag waits on.
    bool wait_until(std::chrono::steady_clock::time_point deadline);

    // Clears the flag (tests, and a program that runs its loop again). Any thread.
    void reset();

private:
    StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
};

}  // namespace platform

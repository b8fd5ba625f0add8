#pragma once
// The console-control stop path on Linux: SIGINT, SIGTERM and SIGHUP set a process-wide stop
// flag and wake the waiter.
//
// The signal handler only stores the flag (and, for the first signal, which one and what the
// kernel tells of its sender) and writes one byte to a self-pipe (all async-signal-safe);
// wait() polls the pipe with a time-out, so the main loop can beat once a second and still wake
// at once on a stop. request_stop() does the same from any thread.
// Before install() a signal gets the system's default handling, as a console event before the
// handler was installed does.
#include <sys/types.h>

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

    // The first stop signal since the last reset: signal 0 when none came (no stop, or one
    // request_stop made). The sender is known when a process sent it (kill, sigqueue); a signal
    // the kernel raised (a terminal's Ctrl-C or hang-up) has none.
    struct Cause {
        int signal = 0;
        bool sender_known = false;
        pid_t sender_pid = 0;
        uid_t sender_uid = 0;
    };
    Cause cause() const;
    // "SIGINT", "SIGTERM" or "SIGHUP"; "a signal" for any other.
    static const char* signal_name(int sig);

    // Clears the flag and the cause (tests, and a program that runs its loop again). Any thread.
    void reset();

private:
    StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
};

}  // namespace platform

#pragma once
// Crash-dump handler: when a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) reaches
// the process, a text backtrace is written into the dump folder under the name
// "<executable><y><m><d>_<H><M><S>.dmp" (no zero padding), created exclusively, and the signal
// is then passed on to the handler that was in force before (or the default action), so the
// process still ends with that signal. Nothing is installed while a debugger is attached.
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

class ExceptionDump {
public:
    // Called after a dump was written, with its path. Runs inside the signal handler: it must
    // only use async-signal-safe calls.
    using Callback = void (*)(const char* dump_path);

    static constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
    static constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

    // The process-wide object (constructed on first call, destroyed at exit, which puts the
    // previous handlers back). Start-up thread.
    static ExceptionDump& instance();

    // Stores the folder (when one is given) and the callback and, unless a debugger is
    // attached, installs the handler for the fatal signals, keeping the ones it replaces.
    // Start-up thread, before other threads run.
    void install_exception_filter(const char* folder, Callback callback);

    // The full path of a new dump file for the local time now. Any thread (not in the handler).
    std::string make_dump_path() const;
    // The file name for an executable name and a local time: "%s%d%d%d_%d%d%d.dmp".
    static std::string format_dump_name(const char* exe_name, const struct tm& local);

    // The handler itself: writes the dump, then passes the signal on.
    static void exception_handler(int sig, siginfo_t* info, void* context);

    // Whether a debugger (any tracer) is attached: TracerPid in /proc/self/status.
    static bool debugger_present();
    // The TracerPid value of a /proc/<pid>/status text; 0 when absent.
    static long tracer_pid(const char* status_text);

    const std::string& folder() const { return folder_; }
    const std::string& exe_name() const { return exe_name_; }
    bool installed() const { return installed_; }

    ExceptionDump(const ExceptionDump&) = delete;
    ExceptionDump& operator=(const ExceptionDump&) = delete;

private:
    ExceptionDump();
    ~ExceptionDump();

    void handle(int sig, siginfo_t* info);
    // Builds the dump path into path_buf_ without allocating; false when it does not fit.
    bool build_dump_path_in_handler();
    void pass_on(int sig, siginfo_t* info, void* context);

    Callback callback_ = nullptr;
    std::string folder_;    // with a trailing '/'
    std::string exe_name_;  // file name of the executable
    bool installed_ = false;
    struct sigaction previous_[kSignalCount] = {};
    long utc_offset_s_ = 0;  // taken at install: the handler may not call localtime

    // Copies the handler reads without allocating.
    char folder_buf_[4096] = {};
    char exe_buf_[256] = {};
    char path_buf_[4096 + 320] = {};
};

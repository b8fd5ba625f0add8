#include "platform/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {

namespace {

// 0: the started programs keep this process's soft limit.
std::atomic<rlim_t> started_programs_descriptor_limit{0};

// What the child tells the parent through the pipe when it cannot start the program.
struct ChildFailure {
    int stage;  // 0: working folder, 1: exec
    int error;
};

// The child between fork and exec: only system calls, no allocation (another thread of the parent
// may have held the heap's lock at the fork). Every signal is blocked on entry.
[[noreturn]] void run_child(const char* file, char* const* argv, const char* folder, const rlimit* descriptors,
                            int report) {
    const auto fail = [report](int stage) {
        const ChildFailure failure{stage, errno};
        ssize_t written;
        do {
            written = ::write(report, &failure, sizeof failure);
        } while (written < 0 && errno == EINTR);
        ::_exit(127);
    };
    ::setsid();
    if (folder != nullptr && ::chdir(folder) != 0) fail(0);
    if (descriptors != nullptr) ::setrlimit(RLIMIT_NOFILE, descriptors);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    // SIGKILL, SIGSTOP and the C library's own signals refuse; exec resets the handled ones anyway.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(file, argv, environ);
    fail(1);
    ::_exit(127);  // not reached
}

}  // namespace

void set_started_programs_descriptor_limit(rlim_t soft) { started_programs_descriptor_limit.store(soft); }

bool spawn_detached(const std::string& file, const std::vector<std::string>& args, pid_t* pid,
                    std::string* reason, const std::string& working_folder) {
    if (file.empty() || file.find('\0') != std::string::npos) {
        if (reason) *reason = "bad file name";
        return false;
    }
    if (::access(file.c_str(), X_OK) != 0) {
        if (reason) *reason = "cannot run " + file + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(file);
    for (auto& arg : args) storage.push_back(arg);
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    // The soft descriptor limit this process was started with, never above today's hard limit.
    rlimit descriptors{};
    const rlimit* lower = nullptr;
    const rlim_t soft = started_programs_descriptor_limit.load();
    if (soft != 0 && ::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != soft) {
        descriptors.rlim_cur = descriptors.rlim_max == RLIM_INFINITY ? soft : std::min(soft, descriptors.rlim_max);
        lower = &descriptors;
    }

    // posix_spawn cannot set a limit for the child alone: fork, set it, exec. A close-on-exec
    // pipe tells a failed chdir or exec from a start (it closes unread at exec).
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        if (reason) *reason = std::string("cannot start ") + file + ": " + std::strerror(errno);
        return false;
    }
    // No handler of this process may run in the child before its signals are back to default.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        run_child(file.c_str(), argv.data(), working_folder.empty() ? nullptr : working_folder.c_str(), lower,
                  report[1]);
    }
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        if (reason) *reason = "cannot start " + file + ": " + std::strerror(fork_error);
        return false;
    }
    ChildFailure failure{};
    ssize_t n;
    do {
        n = ::read(report[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (reason) {
            *reason = failure.stage == 0 ? "cannot start " + file + " in " + working_folder + ": "
                                         : "cannot start " + file + ": ";
            *reason += std::strerror(failure.error);
        }
        return false;
    }
    if (pid) *pid = child;
    return true;
}

}  // namespace platform

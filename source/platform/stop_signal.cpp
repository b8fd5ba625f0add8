#include "platform/stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace platform {
namespace {

// Lock-free so the signal handler may touch them.
std::atomic<bool> g_stop{false};
std::atomic<int> g_write_fd{-1};
int g_read_fd = -1;
// The first stop signal since the last reset and what the kernel said of its sender: the
// handler that takes g_cause_taken stores the sender, then the signal (read in that order
// reversed, so a signal read has its sender stored).
std::atomic<bool> g_cause_taken{false};
std::atomic<int> g_cause_signal{0};
std::atomic<pid_t> g_cause_pid{0};
std::atomic<uid_t> g_cause_uid{0};
std::atomic<bool> g_cause_sender_known{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<pid_t>::is_always_lock_free && std::atomic<uid_t>::is_always_lock_free);

void wake() {
    int fd = g_write_fd.load();
    if (fd >= 0) {
        int saved = errno;
        char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);  // a full pipe already wakes the waiter
        errno = saved;
    }
}

void on_stop_signal(int sig, siginfo_t* info, void*) {
    if (!g_cause_taken.exchange(true)) {
        // kill, tgkill and sigqueue carry the sender; a signal the kernel raised (a terminal's
        // Ctrl-C or hang-up) carries none.
        const bool sent = info != nullptr && (info->si_code == SI_USER || info->si_code == SI_TKILL ||
                                              info->si_code == SI_QUEUE);
        g_cause_sender_known.store(sent);
        g_cause_pid.store(sent ? info->si_pid : 0);
        g_cause_uid.store(sent ? info->si_uid : 0);
        g_cause_signal.store(sig);
    }
    g_stop.store(true);
    wake();
}

void drain() {
    char buffer[64];
    while (::read(g_read_fd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

StopSignal::StopSignal() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_read_fd = fds[0];
        g_write_fd.store(fds[1]);
    }
}

StopSignal& StopSignal::instance() {
    static StopSignal* self = new StopSignal();  // never destroyed: a handler may still run at exit
    return *self;
}

bool StopSignal::install() {
    if (g_read_fd < 0) return false;
    struct sigaction action {};
    action.sa_sigaction = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        if (::sigaction(sig, &action, nullptr) != 0) return false;
    }
    return true;
}

void StopSignal::request_stop() {
    g_stop.store(true);
    wake();
}

bool StopSignal::stop_requested() const {
    return g_stop.load();
}

StopSignal::Cause StopSignal::cause() const {
    Cause out;
    out.signal = g_cause_signal.load();
    if (out.signal == 0) return out;
    out.sender_known = g_cause_sender_known.load();
    out.sender_pid = g_cause_pid.load();
    out.sender_uid = g_cause_uid.load();
    return out;
}

const char* StopSignal::signal_name(int sig) {
    switch (sig) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

void StopSignal::reset() {
    g_stop.store(false);
    g_cause_signal.store(0);
    g_cause_taken.store(false);
    if (g_read_fd >= 0) drain();
}

bool StopSignal::wait(std::chrono::milliseconds timeout) {
    return wait_until(std::chrono::steady_clock::now() + timeout);
}

bool StopSignal::wait_until(std::chrono::steady_clock::time_point deadline) {
    while (!g_stop.load()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (g_read_fd < 0) {
            // No pipe (descriptor exhaustion at first use): poll the flag in short steps.
            ::usleep(10000);
            continue;
        }
        struct pollfd p {
            g_read_fd, POLLIN, 0
        };
        int ms = left.count() > 60000 ? 60000 : static_cast<int>(left.count());
        int rc = ::poll(&p, 1, ms);
        if (rc > 0) drain();
    }
    return g_stop.load();
}

}  // namespace platform

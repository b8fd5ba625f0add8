#pragma once
// The real server program for console end-to-end tests, in the test's own network: the test
// process moves into a network namespace of its own before any thread starts (where permitted)
// and every program it starts stays in it, so consoles reach the server, and a restarted
// server, at the same loopback address; without the permission everything runs on the host's
// loopback on free ports. A console is started only once the server has reported READY=1 on
// its notify socket: a port that takes connections earlier may not be the server's yet.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "orvandel/server_process.h"

namespace lumisk_test {

inline bool loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq req{};
    std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", "lo");
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    if (ok && (req.ifr_flags & IFF_UP) == 0) {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    }
    ::close(fd);
    return ok;
}

// Call before main (a namespace-scope constant): later threads would not follow.
inline bool enter_own_network() {
    return ::unshare(CLONE_NEWNET) == 0 && loopback_up();
}

// The server program (dir/orvandel) in the test's folder and network; SIGKILLed when dropped.
class Server {
public:
    ~Server() { kill(); }
    bool start(const std::string& dir) {
        // A socket of its own per start: a restarted server's READY=1 is not the first one's.
        const std::string notify_path = dir + "/notify" + std::to_string(++starts_) + ".sock";
        ::unlink(notify_path.c_str());
        notify_ = std::make_unique<orvtest::NotifySocket>(notify_path);
        if (!notify_->ok()) return false;
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            const int fd = ::open((dir + "/server.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::setenv("ORVANDEL_LOCK_DIR", dir.c_str(), 1);
            ::setenv("NOTIFY_SOCKET", notify_path.c_str(), 1);
            const std::string program = dir + "/orvandel";
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return true;
    }
    // Waits for the started server's READY=1 (its start-up done, every listener open).
    bool wait_ready(int timeout_ms = orvtest::kServerStartTimeoutMs) {
        return notify_ && notify_->wait_ready(timeout_ms);
    }
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    bool terminate() {
        if (pid_ <= 0) return true;
        ::kill(pid_, SIGTERM);
        int status = 0;
        const bool ok = ::waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        return ok;
    }

private:
    pid_t pid_ = -1;
    int starts_ = 0;
    std::unique_ptr<orvtest::NotifySocket> notify_;
};

}  // namespace lumisk_test

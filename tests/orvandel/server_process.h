#pragma once
// Runs the real server program in a test's temporary folder: the program is copied there (it
// finds its files beside itself), started with that folder as its lock folder and with a
// NOTIFY_SOCKET of the test's own, and its console output goes to a file in the folder.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/eventually.h"

namespace orvtest {

// Generous: a sanitizer build starts slowly. Nothing here measures time.
constexpr int kServerStartTimeoutMs = 60000;
constexpr int kServerStopTimeoutMs = 20000;

class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~NotifySocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // The next message, or "" when none came within the time-out.
    std::string receive(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return {};
        char buf[512];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }

    // Waits for READY=1 from the server; false when it did not come within the time-out.
    bool wait_ready(int timeout_ms = kServerStartTimeoutMs) {
        for (int waited = 0; waited < timeout_ms; waited += 1000) {
            if (receive(1000).find("READY=1") != std::string::npos) return true;
        }
        return false;
    }

private:
    std::string path_;
    int fd_ = -1;
};

class ServerProcess {
public:
    // Puts the built program into `dir`: a hard link where the folder is on the build's file
    // system (a sanitizer build is some 200 MB, and dozens of servers run at once), else a copy.
    // The program finds its folder by the path it was started from, so either serves.
    static bool install(const std::string& dir) {
        const std::string built = std::string(ORV_BINARY_DIR) + "/orvandel/orvandel";
        const std::string program = dir + "/orvandel";
        std::error_code ec;
        std::filesystem::remove(program, ec);  // never written through: it may be the built file
        if (::link(built.c_str(), program.c_str()) == 0) return true;
        std::filesystem::copy_file(built, program, ec);
        return !ec;
    }

    // Runs in the child just before the program starts (after its own network namespace is
    // made), e.g. to mount something for it alone; a false return ends the child with status 125.
    void set_before_exec(std::function<bool()> fn) { before_exec_ = std::move(fn); }
    // False: the program stays in the test's network namespace (one the test made for itself).
    void set_own_network(bool own) { own_network_ = own; }
    // True: the output is added to the end of the log file instead of replacing it.
    void set_append_output(bool append) { append_output_ = append; }
    // The program's arguments (none by default, as the server runs).
    void set_arguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    // A file of dir for the program's stderr alone; empty (the default): stderr goes with stdout.
    void set_error_output(const std::string& name) { error_output_ = name; }
    // True: the program is the first process of a process namespace of its own, so that this
    // process (outside it) is a sender the program cannot see. Only from a test with no threads
    // of its own: the child is made by a bare clone, without fork's care for other threads' locks.
    void set_own_pid_namespace(bool own) { own_pid_namespace_ = own; }
    int pid() const { return pid_; }

    // Starts dir/orvandel with dir as working and lock folder; output to dir/<log_name>.
    bool start(const std::string& dir, const std::string& notify_socket, const std::string& log_name) {
        const std::string program = dir + "/orvandel";
        const std::string out = dir + "/" + log_name;
        const std::string err = error_output_.empty() ? std::string() : dir + "/" + error_output_;
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments_) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_ = own_pid_namespace_ ? static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD | CLONE_NEWPID, nullptr,
                                                                 nullptr, nullptr, nullptr))
                                  : ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | (append_output_ ? O_APPEND : O_TRUNC), 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            if (!err.empty()) {
                const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (err_fd >= 0) ::dup2(err_fd, 2);
            }
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            // A network namespace of its own where permitted: the server's listeners take their
            // configured fixed ports, which parallel tests (and the machine) must not share.
            if (own_network_ && ::unshare(CLONE_NEWNET) != 0) std::fprintf(stderr, "unshare(CLONE_NEWNET) failed: %s\n", std::strerror(errno));
            if (before_exec_ && !before_exec_()) ::_exit(125);
            ::setenv("ORVANDEL_LOCK_DIR", dir.c_str(), 1);
            if (notify_socket.empty()) {
                ::unsetenv("NOTIFY_SOCKET");
            } else {
                ::setenv("NOTIFY_SOCKET", notify_socket.c_str(), 1);
            }
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        return true;
    }

    // Waits for the process to end; true with its exit status, false when it is still running.
    bool wait_exit(int timeout_ms, int& status) {
        return support::eventually(
            [&] {
                int raw = 0;
                if (pid_ <= 0 || ::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
                pid_ = -1;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                return true;
            },
            std::chrono::milliseconds(timeout_ms));
    }

    // True when the program has ended; it is left to be waited for, so wait_exit still reads
    // its status.
    bool ended() const {
        if (pid_ <= 0) return false;
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
    }

    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }

    // SIGKILL and the wait for its end.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    ~ServerProcess() { kill(); }

private:
    pid_t pid_ = -1;
    std::function<bool()> before_exec_;
    bool own_network_ = true;
    bool append_output_ = false;
    bool own_pid_namespace_ = false;
    std::vector<std::string> arguments_;
    std::string error_output_;
};

}  // namespace orvtest

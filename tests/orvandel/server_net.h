#pragma once
// Reaching a server program started by ServerProcess: it runs in a network namespace of its own
// where permitted, so the test thread joins that namespace (with its loopback up) to reach its
// listeners; and free loopback ports for configurations.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace orvtest {

// Brings the loopback interface of the calling thread's network namespace up; true when it is.
inline bool loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    if (ok && (req.ifr_flags & IFF_UP) == 0) {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    }
    ::close(fd);
    return ok;
}

// The calling thread's own namespace is kept and joined again when the object is dropped.
class ServerNet {
public:
    ServerNet() : home_(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {}
    ~ServerNet() {
        leave();
        if (home_ >= 0) ::close(home_);
    }
    ServerNet(const ServerNet&) = delete;
    ServerNet& operator=(const ServerNet&) = delete;

    // The running child program "orvandel" of this process; -1 when there is none.
    static pid_t child_pid() {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const auto close_paren = line.rfind(')');
            if (close_paren == std::string::npos) continue;
            char state = 0;
            int ppid = 0;
            if (std::sscanf(line.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2) continue;
            if (ppid == ::getpid() && line.find("(orvandel)") != std::string::npos) return std::stoi(name);
        }
        return -1;
    }

    // Joins the namespace of process `pid` with its loopback up; true when the test can now
    // reach it (also when the process stayed in ours).
    static bool join(pid_t pid) {
        if (pid <= 0) return false;
        const int ns = ::open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) return false;
        const bool joined = ::setns(ns, CLONE_NEWNET) == 0;
        ::close(ns);
        return joined && loopback_up();
    }

    // Joins the namespace of the running child program "orvandel".
    bool join_child() { return join(child_pid()); }

    // Back to the namespace the object was made in.
    void leave() {
        if (home_ >= 0) ::setns(home_, CLONE_NEWNET);
    }

private:
    int home_ = -1;
};

// Whether `port` is free for TCP and UDP on every address of the calling thread's network now:
// no socket of any kind is bound to it (a listener, a datagram socket, a link), on any address.
inline bool port_free(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    bool free = true;
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        free = free && fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (fd >= 0) ::close(fd);
    }
    return free;
}

// `count` distinct loopback ports, each free for TCP and UDP at the time of the call and never
// handed out before in this process; empty when they could not be found. They lie below the
// kernel's range for port 0 (32768 and up): a port given to a program stays its own while it
// is restarted, as no socket of another program (say the other server of a test, sending from
// a port of the system's choice) can be handed it meanwhile. Only for configurations of programs
// in a network namespace of their own or of the test's own, where no other test binds: whatever
// runs in the machine's shared network listens on port 0 and reports the port it was given.
// (Where no namespace may be made, TestServer starts its program again on fresh ports when one it
// chose was taken meanwhile.)
inline std::vector<uint16_t> free_loopback_ports(size_t count) {
    constexpr uint32_t kFirst = 20000, kSpan = 32768 - kFirst;
    static std::mutex given_lock;
    static std::set<uint16_t> given;  // guarded by given_lock
    static uint32_t state = static_cast<uint32_t>(::getpid()) * 2654435761u ^
                            static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::lock_guard<std::mutex> guard(given_lock);
    std::vector<uint16_t> ports;
    for (int attempt = 0; attempt < 2000 + static_cast<int>(count) && ports.size() < count; ++attempt) {
        state = state * 1664525u + 1013904223u;
        const uint16_t port = static_cast<uint16_t>(kFirst + (state >> 8) % kSpan);
        if (given.count(port) != 0 ||
            std::find(ports.begin(), ports.end(), port) != ports.end()) {
            continue;
        }
        if (port_free(port)) ports.push_back(port);
    }
    if (ports.size() < count) ports.clear();
    given.insert(ports.begin(), ports.end());
    return ports;
}

// A loopback port free for TCP and UDP at the time of the call; 0 when none was found.
inline uint16_t free_loopback_port() {
    const std::vector<uint16_t> ports = free_loopback_ports(1);
    return ports.empty() ? 0 : ports.front();
}

}  // namespace orvtest

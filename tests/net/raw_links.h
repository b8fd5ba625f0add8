#pragma once
// Raw links to the real server program for the tests of what hostile peers may take: opened from a
// chosen loopback address, polled for the server's answer or close with a generous deadline.
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net_server_fixture.h"
#include "peers/agent_standin.h"
#include "support/eventually.h"

namespace netserver {

// True when the server has closed the link (end of stream or reset); drains what it sent.
inline bool server_closed(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
}

inline size_t count_open(const std::vector<int>& fds) {
    size_t open = 0;
    for (int fd : fds) open += server_closed(fd) ? 0 : 1;
    return open;
}

// Waits until `done` holds within the generous deadline; its conditions read /proc, so it looks
// at most every 50 ms.
inline bool wait_for(const std::function<bool()>& done, int deadline_ms = 60000) {
    return support::eventually(done, std::chrono::milliseconds(deadline_ms), std::chrono::milliseconds(50));
}

// True once the link has something to read or was closed, within the deadline.
inline bool answered(int fd, int deadline_ms = 10000) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, deadline_ms) > 0;
}

inline void close_all(std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
    fds.clear();
}

inline uint32_t loopback(int last) { return 0x7F000000u + static_cast<uint32_t>(last); }

inline std::vector<char> agent_login() {
    return peers::AgentStandin::frame(peers::AgentStandin::login_packet(0, "a", "b", "c"));
}

// A logged-in agent link from `source` (raw, non-blocking); -1 when it was not answered.
inline int logged_in_agent(uint16_t port, uint32_t source) {
    const int fd = open_link(port, source);
    if (fd < 0) return -1;
    const std::vector<char> login = agent_login();
    if (::send(fd, login.data(), login.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(login.size()) || !answered(fd) ||
        server_closed(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline constexpr uint32_t kLoginAck = 0x80000001;

inline uint32_t be32(const std::vector<char>& p, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(p[at + i]);
    return v;
}

// An agent's log-in of about `bytes` bytes in its frame: a well-formed packet the server answers
// whenever it arrives, however large.
inline std::vector<char> large_login(size_t bytes) {
    return peers::AgentStandin::frame(peers::AgentStandin::login_packet(0, std::string(bytes, 't'), "b", "c"));
}

// Sends what the non-blocking link takes now; the bytes taken are dropped from the front of `bytes`.
inline void send_some(int fd, std::vector<char>& bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.erase(bytes.begin(), bytes.begin() + n);
    }
}

// Sends every byte, waiting for room on the non-blocking link; false when the server closed it.
inline bool send_fully(int fd, std::vector<char> bytes) {
    return wait_for([&] {
        send_some(fd, bytes);
        if (bytes.empty()) return true;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        return (p.revents & (POLLERR | POLLHUP)) != 0;
    }) && bytes.empty();
}

// The answers the server sent on one link, counted frame by frame as they are read.
struct Answers {
    std::vector<char> pending;
    size_t frames = 0;
    size_t logins = 0;  // log-in answers
    bool closed = false;

    void read(int fd) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                closed = true;
                return;
            }
            if (n < 0) return;
            pending.insert(pending.end(), buffer, buffer + n);
            size_t at = 0;
            while (pending.size() - at >= 12) {
                const uint32_t length = be32(pending, at + 4);
                if (pending.size() - at < 12 + size_t{length}) break;
                if (length >= 16 && be32(pending, at + 12 + 8) == kLoginAck) ++logins;
                ++frames;
                at += 12 + size_t{length};
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
};

// Bytes of the link's sends that have not reached its peer yet.
inline long not_arrived(int fd) {
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

}  // namespace netserver

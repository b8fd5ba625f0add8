#pragma once
// Raw links to the real server program for the tests of what hostile peers may take: opened from a
// chosen loopback address, polled for the server's answer or close with a generous deadline.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "net_server_fixture.h"
#include "peers/agent_standin.h"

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

// Polls until `done` holds or the generous deadline passes; the last answer of `done`.
inline bool wait_for(const std::function<bool()>& done, int deadline_ms = 60000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        ::usleep(50 * 1000);
    }
    return true;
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

}  // namespace netserver

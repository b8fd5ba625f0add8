#pragma once
// Helpers of the network tests: a raw blocking loopback client, waiting with a guard
// against hangs, and the descriptor limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// (no <chrono>: its micro sign has no GBK form; durations come with <condition_variable>)
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ustd/net/asio/tcp/tcp_pool.h"

namespace nettest {

// Raises the soft descriptor limit to the hard one (large link counts).
inline void raise_fd_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

inline uint16_t local_port(uint32_t link_id) {
    uint32_t ip = 0;
    uint16_t port = 0;
    ustd::net::asio::tcp::TcpPool::instance().get_local_address(link_id, ip, port);
    return port;
}

// Blocking TCP client on 127.0.0.1 with a receive time-out, so a broken test fails instead of hanging.
class RawClient {
public:
    // receive_buffer: a small system buffer makes the server meet short writes. source: the local
    // address (host order) the link comes from, 0 for any, so that links come from several
    // loopback addresses.
    explicit RawClient(uint16_t port, int receive_buffer = 0, uint32_t source = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        if (source != 0) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(source);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }
    bool send_all(const std::vector<unsigned char>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Exactly count bytes; false on end of stream, error or time-out.
    bool read_exact(char* out, size_t count) {
        size_t done = 0;
        while (done < count) {
            ssize_t n = ::recv(fd_, out + done, count - done, 0);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // True when the server closed the stream (end of stream or reset) within the time-out.
    bool wait_closed() {
        char byte;
        for (;;) {
            ssize_t n = ::recv(fd_, &byte, 1, 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET;
        }
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// A condition to wait for, with a generous guard time (never a timing assertion).
class Waiter {
public:
    void notify() {
        std::lock_guard<std::mutex> guard(lock_);
        changed_.notify_all();
    }
    template <class Predicate>
    bool wait_for(Predicate done, std::chrono::seconds guard_time = std::chrono::seconds(120)) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, guard_time, done);
    }
    std::mutex& lock() { return lock_; }

private:
    std::mutex lock_;
    std::condition_variable changed_;
};

// A frame as bytes: mark, flags, length, checksum, body.
inline std::vector<unsigned char> frame_bytes(uint16_t mark, uint16_t flags, uint32_t length, uint32_t checksum,
                                              const std::vector<unsigned char>& body) {
    std::vector<unsigned char> out = {
        static_cast<unsigned char>(mark >> 8),      static_cast<unsigned char>(mark),
        static_cast<unsigned char>(flags >> 8),     static_cast<unsigned char>(flags),
        static_cast<unsigned char>(length >> 24),   static_cast<unsigned char>(length >> 16),
        static_cast<unsigned char>(length >> 8),    static_cast<unsigned char>(length),
        static_cast<unsigned char>(checksum >> 24), static_cast<unsigned char>(checksum >> 16),
        static_cast<unsigned char>(checksum >> 8),  static_cast<unsigned char>(checksum)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace nettest

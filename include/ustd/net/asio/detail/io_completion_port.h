#pragma once
// A "completion port": epoll drained by the port's own worker threads. Sockets are
// attached with a 64-bit token (a link or socket id); every readiness event is handed,
// with its token, to the key function of the pool that owns the port. Sockets are armed
// one-shot, so an event is delivered to one worker and the pool re-arms it when done.
//
// The port is split into shards of a few workers, each with its own epoll
// instance; a socket lives in the shard chosen by its token. Many workers on one epoll
// instance contend on its lock, and a re-armed socket would wake a different sleeping
// worker each time; small shards keep that cost down while a slow callback still leaves
// another worker of its shard free.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ustd::net::asio::detail {

// (token, epoll event bits); runs on a worker with no port lock held.
using KeyFunction = void (*)(uint64_t token, uint32_t events);

class IoCompletionPort {
public:
    // name is the class name used in log texts ("ustd::net::asio::detail::IoCompletionPort").
    IoCompletionPort(const char* name, KeyFunction key);
    ~IoCompletionPort();
    IoCompletionPort(const IoCompletionPort&) = delete;
    IoCompletionPort& operator=(const IoCompletionPort&) = delete;

    // Starts the port with n workers, per_shard of them on each epoll instance. Start-up thread only.
    bool begin(uint32_t n, uint32_t per_shard);
    // Wakes every worker, joins them, closes the epoll instance. Shut-down thread only.
    void stop();
    bool started() const { return epoll_fd_.load() >= 0; }
    uint32_t workers() const { return worker_count_.load(); }

    // Adds fd with the given one-shot interest. Any thread.
    bool attach_to_iocp(int fd, uint64_t token, uint32_t events);
    // Re-arms fd (one-shot) with the given interest. Any thread.
    bool rearm(int fd, uint64_t token, uint32_t events);
    // Removes fd from the port. Any thread.
    void detach(int fd, uint64_t token);

private:
    void wait_and_do(int epoll_fd);
    int shard_fd(uint64_t token) const;

    const std::string begin_name_;  // function names for the log texts
    const std::string wait_name_;
    KeyFunction key_;
    std::atomic<int> epoll_fd_{-1};  // first shard; -1 while stopped
    std::vector<int> shards_;        // epoll instances, fixed while started
    int wake_fd_ = -1;
    std::atomic<uint32_t> worker_count_{0};
    std::vector<std::thread> multi_thread_;
};

// The two ports of the process (null while not started).
IoCompletionPort* tcp_port();
IoCompletionPort* udp_port();

// Link and socket ids: one counter for TCP and UDP, never 0 and never 0xFFFFFFFF.
uint32_t next_link_id();
// Test hook: the next id handed out follows value.
void set_link_id_counter(uint32_t value);

}  // namespace ustd::net::asio::detail

#pragma once
// A "completion port": epoll drained by the port's own worker threads. Sockets are
// attached with a 64-bit token (a link or socket id); every readiness event is handed,
// with its token, to the key function of the pool that owns the port. TCP sockets are armed
// one-shot, so an event is delivered to one worker and the pool re-arms it when done; UDP
// sockets edge-triggered and left armed (no system call per datagram to arm them again), the
// pool letting one worker at a time read each.
//
// The port is split into shards, each with its own epoll instance; a socket lives in the
// shard chosen by its token. Many workers on one epoll instance contend on its lock, and a
// re-armed socket would wake a different sleeping worker each time (a cold cache, and a peer
// woken on another processor): a shard of one worker keeps a link on one thread. So that a
// slow callback (a disk read) cannot hold the other links of its shard, each such shard has
// a standby worker that a watcher sends in once the first has been held in one round of
// callbacks for kStepInMs while something it could read waits in the shard (a shard of one
// descriptor never: one worker reads a descriptor at a time), and that steps back once the first
// is free. Each standby is woken alone, by the watcher's word to it. The watcher sleeps
// while no worker is in a round: a worker entering one wakes it. A round already over when it
// runs, after a sleep of kWatchMs or more, lets it sleep again at once; else it looks every
// kWatchMs until kQuietLooks looks in a row found every worker free and no round begun since
// the last. While its looks find only short rounds (a datagram each, as a stream of TFTP
// blocks brings), or long ones whose shards hold nothing a standby could read (a worker waiting
// for its own peer's answer, or one whose processor others took, as under load), it looks half
// as often each time, down to every kMaxWatchMs: such a stream
// wakes it some sixty times a second, not once a round (a wake-up costs tens of microseconds
// on a virtual machine), and a worker held in one of them has its standby sent in within
// kMaxWatchMs plus kStepInMs. Shards of several workers (per_shard above 1) have all of them
// waiting, and no standby.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct epoll_event;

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
    // Times the watcher woke since the start: woken by a worker entering a round, or to look at
    // the workers while one is in a round (tests and diagnostics).
    uint64_t watcher_wakes() const { return watcher_wakes_.load(); }
    // Times a standby was sent in for a held worker since the start (tests and diagnostics).
    uint64_t step_ins() const { return step_ins_.load(); }
    uint32_t workers() const { return worker_count_.load(); }
    // The epoll instances a descriptor may be attached to (by its token modulo this); 0 while
    // stopped. Fixed while started.
    size_t shard_count() const { return epoll_fd_.load() < 0 ? 0 : shards_.size(); }

    // How a descriptor is armed: one-shot (one event, then nothing until the pool arms it again)
    // or edge-triggered and left armed (an event for every arrival, also while a worker reads it:
    // the pool lets one worker read at a time, until the descriptor is empty).
    enum class Arming { kOneShot, kEdge };
    // Adds fd with the given interest. Any thread.
    bool attach_to_iocp(int fd, uint64_t token, uint32_t events, Arming arming = Arming::kOneShot);
    // Arms fd again with the given interest; edge-triggered, an event comes at once if it is
    // readable now. Any thread.
    bool rearm(int fd, uint64_t token, uint32_t events, Arming arming = Arming::kOneShot);
    // Removes fd from the port. Any thread.
    void detach(int fd, uint64_t token);

    // How long a shard's one worker may be held before its standby steps in; how often the
    // watcher looks while a worker is in a long round, and at least while rounds come; the looks
    // in a row that find nothing going on before it sleeps.
    static constexpr int kStepInMs = 2;
    static constexpr int kWatchMs = 2;
    static constexpr int kMaxWatchMs = 16;
    static constexpr int kQuietLooks = 1;

private:
    // A standby's orders: wait, step in for its held worker, stop.
    static constexpr uint32_t kIdle = 0;
    static constexpr uint32_t kStepIn = 1;
    static constexpr uint32_t kStop = 2;
    // A shard with one worker: when that worker began its current round of callbacks (0 while
    // it waits), its standby's orders and the descriptors attached.
    // A cache line each: every worker writes its own at every round.
    struct alignas(64) Watched {
        std::atomic<int64_t> busy_since_us{0};
        std::atomic<uint64_t> rounds{0};  // rounds begun, written by the worker alone
        // The standby's orders, which it waits on alone: a standby woken is the one sent in, never
        // every shard's (under load a held worker is common, and a wake of them all each time
        // cost more than the rounds they watch).
        std::atomic<uint32_t> orders{kIdle};
        std::atomic<int32_t> attached{0};  // descriptors attached to the shard
    };
    void wait_and_do(int epoll_fd, Watched* watched);
    // Handles one batch of events; false once the port's stop was seen.
    bool handle(const epoll_event* events, int n);
    void standby(size_t shard);
    void watch();
    // A worker entered a round while the watcher sleeps: wakes it.
    void wake_watcher();
    size_t shard_of(uint64_t token) const;
    int shard_fd(uint64_t token) const;
    // epoll_ctl of fd in its shard (add or modify) with the arming's flags.
    bool control(int operation, int fd, uint64_t token, uint32_t events, Arming arming);

    const std::string begin_name_;  // function names for the log texts
    const std::string wait_name_;
    KeyFunction key_;
    std::atomic<int> epoll_fd_{-1};  // first shard; -1 while stopped
    std::vector<int> shards_;        // epoll instances, fixed while started
    int wake_fd_ = -1;
    std::atomic<uint32_t> worker_count_{0};
    std::vector<std::thread> multi_thread_;
    std::unique_ptr<Watched[]> watched_;  // one per shard when shards have one worker, else null; kept until the next start
    std::mutex watch_lock_;               // guards stopping_ for the watcher's waits
    std::condition_variable watch_wake_;  // the watcher's sleeps: while no worker is in a round, between looks
    std::atomic<bool> watcher_asleep_{false};
    std::atomic<uint64_t> watcher_wakes_{0};
    std::atomic<uint64_t> step_ins_{0};
    bool stopping_ = false;
};

// The two ports of the process (null while not started).
IoCompletionPort* tcp_port();
IoCompletionPort* udp_port();
// The UDP port's worker threads when none is chosen (set_port_layout): four per processor, 8 to
// 32.
uint32_t udp_worker_count();

// Link and socket ids: one counter for TCP and UDP, never 0 and never 0xFFFFFFFF.
uint32_t next_link_id();
// Test hook: the next id handed out follows value.
void set_link_id_counter(uint32_t value);

}  // namespace ustd::net::asio::detail

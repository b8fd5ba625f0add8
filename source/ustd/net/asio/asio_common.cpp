// Log outlet, worker count, the id counter and the descriptor floor shared by the TCP and UDP pools.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "pool_table.h"
#include "ustd/log_repeats.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/detail/io_completion_port.h"

namespace ustd::net::asio {

namespace {
std::mutex g_log_lock;  // guards g_log and g_peer_log
std::shared_ptr<LogCallback> g_log;
std::shared_ptr<PeerLogCallback> g_peer_log;
std::atomic<uint32_t> g_link_id{0};
std::atomic<uint32_t> g_workers{0};    // 0: default
std::atomic<uint32_t> g_per_shard{0};  // 0: default

constexpr int64_t kFloorLogPeriodMs = 10000;  // one line about the floor per period at most
std::mutex g_floor_lock;                       // guards g_floor_refused
ustd::log::Repeats g_floor_refused{{.period_ms = kFloorLogPeriodMs}};  // sockets refused

// Puts `callback` in `slot` (guarded by g_log_lock); the one it replaces goes outside the lock.
template <class Callback>
void replace_callback(std::shared_ptr<Callback>& slot, Callback callback) {
    auto fresh = callback ? std::make_shared<Callback>(std::move(callback)) : nullptr;
    std::shared_ptr<Callback> old;
    std::lock_guard<std::mutex> guard(g_log_lock);
    old = std::move(slot);
    slot = std::move(fresh);
}
}  // namespace

void set_log_callback(LogCallback callback) { replace_callback(g_log, std::move(callback)); }

void forward_error(int level, const char* file, int line, const char* function, const char* format, ...) {
    std::shared_ptr<LogCallback> log;
    {
        std::lock_guard<std::mutex> guard(g_log_lock);
        log = g_log;
    }
    if (!log) return;
    va_list args;
    va_start(args, format);
    (*log)(level, file, line, function, format, args);
    va_end(args);
}

void set_peer_log_callback(PeerLogCallback callback) { replace_callback(g_peer_log, std::move(callback)); }

void forward_peer_line(const char* peer, int level, const char* file, int line, const char* function,
                       const char* format, ...) {
    std::shared_ptr<PeerLogCallback> peer_log;
    std::shared_ptr<LogCallback> log;
    {
        std::lock_guard<std::mutex> guard(g_log_lock);
        peer_log = g_peer_log;
        log = g_log;
    }
    va_list args;
    va_start(args, format);
    if (peer_log) {
        (*peer_log)(peer, level, file, line, function, format, args);
    } else if (log) {
        (*log)(level, file, line, function, format, args);
    }
    va_end(args);
}

uint32_t worker_count() {
    if (uint32_t chosen = g_workers.load()) return chosen;
    // One worker per processor (measured in bench/net: twice as many workers cost more CPU per
    // request and twice the context switches without serving more), at least four so that
    // slow callbacks leave others free.
    uint32_t processors = std::thread::hardware_concurrency();
    return processors < 4 ? 4 : processors;
}

namespace detail {
uint32_t udp_worker_count() {
    if (uint32_t chosen = g_workers.load()) return chosen;
    // A TFTP transfer's socket is a ping-pong that sleeps between its client's ACKs: a worker
    // serving several of them in turn holds each one's next block back (measured in bench/tftp:
    // at 32 clients 32 workers served 1.8 times the bytes of 8, at less CPU per MB).
    return std::clamp<uint32_t>(std::thread::hardware_concurrency() * 4, 8, 32);
}
}  // namespace detail

uint32_t workers_per_shard(bool tcp) {
    if (uint32_t chosen = g_per_shard.load()) return chosen;
    // A socket stays on one thread (measured in bench/down: at 8 block links a fifth less CPU a
    // block and half again the bytes a second; in bench/tftp twice the bytes at 8 clients over
    // two workers an epoll instance), each with a standby for a slow callback.
    (void)tcp;
    return 1;
}

void set_port_layout(uint32_t workers, uint32_t per_shard) {
    g_workers.store(workers);
    g_per_shard.store(per_shard);
}

uint32_t descriptor_floor(uint64_t limit) { return static_cast<uint32_t>(std::clamp<uint64_t>(limit / 16, 8, 64)); }

namespace detail {

uint32_t next_link_id() {
    uint32_t id = ++g_link_id;
    if (id == 0xFFFFFFFFu) id = ++g_link_id;
    if (id == 0) id = ++g_link_id;
    return id;
}

void set_link_id_counter(uint32_t value) { g_link_id.store(value); }

bool below_descriptor_floor(int fd, const char* who) {
    rlimit limit{};
    if (fd < 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    const uint32_t floor = descriptor_floor(limit.rlim_cur);
    if (static_cast<uint64_t>(fd) + floor < limit.rlim_cur) return true;
    ::close(fd);
    const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    uint64_t refused = 0;
    {
        std::lock_guard<std::mutex> guard(g_floor_lock);
        refused = g_floor_refused.note(now_ms);
    }
    if (refused == 0) return false;
    ASIO_LOG(kLogWarning, who,
             "%s, descriptor %d lies within the last %u below the limit %llu, kept for the program's own files: "
             "socket closed (%llu so since the last report)",
             who, fd, floor, static_cast<unsigned long long>(limit.rlim_cur), static_cast<unsigned long long>(refused));
    return false;
}

}  // namespace detail
}  // namespace ustd::net::asio

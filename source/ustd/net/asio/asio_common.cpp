// Log outlet, worker count and the id counter shared by the TCP and UDP pools.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/detail/io_completion_port.h"

namespace ustd::net::asio {

namespace {
std::mutex g_log_lock;  // guards g_log
std::shared_ptr<LogCallback> g_log;
std::atomic<uint32_t> g_link_id{0};
std::atomic<uint32_t> g_workers{0};    // 0: default
std::atomic<uint32_t> g_per_shard{0};  // 0: default
}  // namespace

void set_log_callback(LogCallback callback) {
    auto fresh = callback ? std::make_shared<LogCallback>(std::move(callback)) : nullptr;
    std::shared_ptr<LogCallback> old;
    {
        std::lock_guard<std::mutex> guard(g_log_lock);
        old = std::move(g_log);
        g_log = std::move(fresh);
    }
}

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

uint32_t worker_count() {
    if (uint32_t chosen = g_workers.load()) return chosen;
    // One worker per processor (measured in bench/net: twice as many workers cost more CPU per
    // request and twice the context switches without serving more), at least four so that
    // slow callbacks leave others free.
    uint32_t processors = std::thread::hardware_concurrency();
    return processors < 4 ? 4 : processors;
}

uint32_t workers_per_shard(bool tcp) {
    if (uint32_t chosen = g_per_shard.load()) return chosen;
    // A TCP link stays on one thread (measured in bench/down: at 8 block links a fifth less
    // CPU a block and half again the bytes a second); UDP sockets keep two workers each.
    return tcp ? 1 : 2;
}

void set_port_layout(uint32_t workers, uint32_t per_shard) {
    g_workers.store(workers);
    g_per_shard.store(per_shard);
}

namespace detail {

uint32_t next_link_id() {
    uint32_t id = ++g_link_id;
    if (id == 0xFFFFFFFFu) id = ++g_link_id;
    if (id == 0) id = ++g_link_id;
    return id;
}

void set_link_id_counter(uint32_t value) { g_link_id.store(value); }

}  // namespace detail
}  // namespace ustd::net::asio

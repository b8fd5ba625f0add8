#include "net/link_backlog.h"

#include <chrono>
#include <string>

#include "net/hex_dump.h"
#include "net/receive_pause.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace cy::net {

namespace {
std::atomic<uint32_t> g_requests{BacklogLimits{}.requests};
std::atomic<uint64_t> g_bytes{BacklogLimits{}.bytes};

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void LinkBacklog::set_limits(const BacklogLimits& limits) {
    g_requests.store(limits.requests != 0 ? limits.requests : 1);
    g_bytes.store(limits.bytes != 0 ? limits.bytes : 1);
}

BacklogLimits LinkBacklog::limits() { return BacklogLimits{g_requests.load(), g_bytes.load()}; }

void LinkBacklog::add(uint32_t link, uint64_t bytes) {
    auto& pool = ustd::net::asio::tcp::TcpPool::instance();
    uint32_t pauses = 0;
    uint32_t requests = 0;
    uint64_t held = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto [it, fresh] = links_.try_emplace(link);
        Entry& entry = it->second;
        // The pool forgets a link before its close reaches closed(): a link gone already closed.
        if (fresh && !pool.contains(link)) entry.closed = true;
        ++entry.requests;
        entry.bytes += bytes;
        if (!entry.paused && !entry.closed &&
            (entry.requests >= g_requests.load() || entry.bytes >= g_bytes.load())) {
            // Paused and resumed under the lock, so that a resume never overtakes the pause before it.
            entry.paused = ReceivePause::hold(link, ReceivePause::kBacklog);
            if (entry.paused) pauses = pause_log_due(link);
            requests = entry.requests;
            held = entry.bytes;
        }
    }
    if (pauses != 0) {
        std::string ip;
        uint16_t port = 0;
        ustd::net::asio::tcp_get_remote_address(link, ip, port);
        USTD_LOG_PEER_COUNTED(
            peers_, link_peer(link).c_str(), ustd::log::kInfo,
            "[ID=0x%08x] %s:%u has %u requests (%llu bytes) waiting: not read until half are done "
            "(%u pauses since the last line)",
            link, ip.c_str(), static_cast<unsigned>(port), requests, static_cast<unsigned long long>(held),
            pauses);
    }
}

uint32_t LinkBacklog::pause_log_due(uint32_t link) {
    auto it = pause_logs_.try_emplace(link, ustd::log::Repeats::Rule{.period_ms = kPauseLogPeriodMs}).first;
    return static_cast<uint32_t>(it->second.note(steady_ms()));
}

bool LinkBacklog::take(uint32_t link, uint64_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = links_.find(link);
    // Every request is added before it is taken, so a link without an entry closed (its count
    // cleared and then emptied, or forgotten while another owner still held its requests).
    if (it == links_.end()) return ustd::net::asio::tcp::TcpPool::instance().contains(link);
    Entry& entry = it->second;
    if (entry.requests > 0) --entry.requests;
    entry.bytes = entry.bytes > bytes ? entry.bytes - bytes : 0;
    const bool open = !entry.closed;
    if (entry.paused && (entry.requests == 0 ||
                         (entry.requests <= g_requests.load() / 2 && entry.bytes <= g_bytes.load() / 2))) {
        ReceivePause::release(link, ReceivePause::kBacklog);
        entry.paused = false;
    }
    if (entry.requests == 0) links_.erase(it);
    return open;
}

bool LinkBacklog::closed(uint32_t link) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = links_.find(link);
    if (it == links_.end()) return pause_logs_.count(link) != 0;
    // Kept until the next take or forget: a request the task thread took before the drop is
    // not handled.
    it->second.closed = true;
    it->second.requests = 0;
    it->second.bytes = 0;
    return true;
}

void LinkBacklog::forget(uint32_t link) {
    std::lock_guard<std::mutex> guard(lock_);
    links_.erase(link);
    pause_logs_.erase(link);
}

uint32_t LinkBacklog::waiting(uint32_t link) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = links_.find(link);
    return it == links_.end() ? 0 : it->second.requests;
}

}  // namespace cy::net

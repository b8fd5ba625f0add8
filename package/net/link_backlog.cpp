#include "net/link_backlog.h"

#include "ustd/net/asio/tcp/tcp_pool.h"

namespace cy::net {

namespace {
std::atomic<uint32_t> g_requests{BacklogLimits{}.requests};
std::atomic<uint64_t> g_bytes{BacklogLimits{}.bytes};
}  // namespace

void LinkBacklog::set_limits(const BacklogLimits& limits) {
    g_requests.store(limits.requests != 0 ? limits.requests : 1);
    g_bytes.store(limits.bytes != 0 ? limits.bytes : 1);
}

BacklogLimits LinkBacklog::limits() { return BacklogLimits{g_requests.load(), g_bytes.load()}; }

void LinkBacklog::add(uint32_t link, uint64_t bytes) {
    auto& pool = ustd::net::asio::tcp::TcpPool::instance();
    std::lock_guard<std::mutex> guard(lock_);
    auto [it, fresh] = links_.try_emplace(link);
    Entry& entry = it->second;
    // The pool forgets a link before its close reaches closed(): a link gone already closed.
    if (fresh && !pool.contains(link)) entry.closed = true;
    ++entry.requests;
    entry.bytes += bytes;
    if (!entry.paused && !entry.closed && (entry.requests >= g_requests.load() || entry.bytes >= g_bytes.load())) {
        // Paused and resumed under the lock, so that a resume never overtakes the pause before it.
        entry.paused = pool.pause_receive(link, true);
    }
}

bool LinkBacklog::take(uint32_t link, uint64_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = links_.find(link);
    if (it == links_.end()) return true;  // added before this backlog counted it
    Entry& entry = it->second;
    if (entry.requests > 0) --entry.requests;
    entry.bytes = entry.bytes > bytes ? entry.bytes - bytes : 0;
    const bool open = !entry.closed;
    if (entry.paused && (entry.requests == 0 ||
                         (entry.requests <= g_requests.load() / 2 && entry.bytes <= g_bytes.load() / 2))) {
        ustd::net::asio::tcp::TcpPool::instance().pause_receive(link, false);
        entry.paused = false;
    }
    if (entry.requests == 0) links_.erase(it);
    return open;
}

void LinkBacklog::closed(uint32_t link) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = links_.find(link);
    if (it != links_.end()) it->second.closed = true;
}

uint32_t LinkBacklog::waiting(uint32_t link) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = links_.find(link);
    return it == links_.end() ? 0 : it->second.requests;
}

}  // namespace cy::net

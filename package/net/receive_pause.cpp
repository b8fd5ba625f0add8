#include "net/receive_pause.h"

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "ustd/net/asio/tcp/tcp_pool.h"

namespace cy::net {

namespace {

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Entry {
    uint8_t owners = 0;
    int64_t since_ms = 0;  // the current pause's start, while owners is not 0
    int64_t total_ms = 0;  // the link's pauses before the current one
};

// Links paused by at least one owner (or once paused: their paused time is kept until they
// close), in shards so that links of different workers rarely meet on one lock.
constexpr size_t kShards = 61;
struct alignas(64) Shard {
    std::mutex lock;  // guards entries; held while the pool pauses or resumes one of its links
    std::unordered_map<uint32_t, Entry> entries;
};

Shard& shard(uint32_t id) {
    static Shard* shards = new Shard[kShards];  // never destroyed: links may close while the process exits
    return shards[id % kShards];
}

}  // namespace

bool ReceivePause::hold(uint32_t id, Owner owner) {
    Shard& s = shard(id);
    std::lock_guard<std::mutex> guard(s.lock);
    auto [it, fresh] = s.entries.try_emplace(id);
    Entry& entry = it->second;
    if (entry.owners & owner) return true;
    if (entry.owners == 0) {
        if (!ustd::net::asio::tcp::TcpPool::instance().pause_receive(id, true)) {
            if (fresh) s.entries.erase(it);  // closed: the pool forgot it before its close reached forget
            return false;
        }
        entry.since_ms = steady_ms();
    }
    entry.owners = static_cast<uint8_t>(entry.owners | owner);
    return true;
}

void ReceivePause::release(uint32_t id, Owner owner) {
    Shard& s = shard(id);
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.entries.find(id);
    if (it == s.entries.end() || !(it->second.owners & owner)) return;
    Entry& entry = it->second;
    entry.owners = static_cast<uint8_t>(entry.owners & ~owner);
    if (entry.owners != 0) return;
    entry.total_ms += steady_ms() - entry.since_ms;
    ustd::net::asio::tcp::TcpPool::instance().pause_receive(id, false);
}

void ReceivePause::forget(uint32_t id) {
    Shard& s = shard(id);
    std::lock_guard<std::mutex> guard(s.lock);
    s.entries.erase(id);
}

uint8_t ReceivePause::owners(uint32_t id) {
    Shard& s = shard(id);
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.entries.find(id);
    return it == s.entries.end() ? 0 : it->second.owners;
}

int64_t ReceivePause::paused_ms(uint32_t id) {
    Shard& s = shard(id);
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.entries.find(id);
    if (it == s.entries.end()) return 0;
    const Entry& entry = it->second;
    return entry.total_ms + (entry.owners != 0 ? steady_ms() - entry.since_ms : 0);
}

}  // namespace cy::net

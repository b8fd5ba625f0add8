#include "net/receive_pause.h"

#include <mutex>
#include <unordered_map>

#include "ustd/net/asio/tcp/tcp_pool.h"

namespace cy::net {

namespace {

// Links paused by at least one owner, in shards so that links of different workers rarely
// meet on one lock.
constexpr size_t kShards = 61;
struct alignas(64) Shard {
    std::mutex lock;  // guards owners; held while the pool pauses or resumes one of its links
    std::unordered_map<uint32_t, uint8_t> owners;
};

Shard& shard(uint32_t id) {
    static Shard* shards = new Shard[kShards];  // never destroyed: links may close while the process exits
    return shards[id % kShards];
}

}  // namespace

bool ReceivePause::hold(uint32_t id, Owner owner) {
    Shard& s = shard(id);
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.owners.try_emplace(id, uint8_t{0}).first;
    if (it->second & owner) return true;
    if (it->second == 0 && !ustd::net::asio::tcp::TcpPool::instance().pause_receive(id, true)) {
        s.owners.erase(it);  // closed: the pool forgot it before its close reached forget
        return false;
    }
    it->second = static_cast<uint8_t>(it->second | owner);
    return true;
}

void ReceivePause::release(uint32_t id, Owner owner) {
    Shard& s = shard(id);
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.owners.find(id);
    if (it == s.owners.end() || !(it->second & owner)) return;
    it->second = static_cast<uint8_t>(it->second & ~owner);
    if (it->second != 0) return;
    s.owners.erase(it);
    ustd::net::asio::tcp::TcpPool::instance().pause_receive(id, false);
}

void ReceivePause::forget(uint32_t id) {
    Shard& s = shard(id);
    std::lock_guard<std::mutex> guard(s.lock);
    s.owners.erase(id);
}

uint8_t ReceivePause::owners(uint32_t id) {
    Shard& s = shard(id);
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.owners.find(id);
    return it == s.owners.end() ? 0 : it->second;
}

}  // namespace cy::net

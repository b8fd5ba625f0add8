#pragma once
// The peer addresses of the links closed last, so that a line written about a link just after its
// close (a request its worker was still handling, a refusal) is still counted in its peer's log
// budget instead of one shared by every gone link. Bounded: the oldest entry goes first.
// Any thread; its own lock.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace ustd::net::asio::tcp {

class RecentPeers {
public:
    static constexpr size_t kKept = 4096;

    // Remembers the peer (host order) of a link that closed.
    void remember(uint32_t id, uint32_t ip, uint16_t port) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!peers_.insert_or_assign(id, std::make_pair(ip, port)).second) return;
        order_.push_back(id);
        if (order_.size() > kKept) {
            peers_.erase(order_.front());
            order_.pop_front();
        }
    }
    // The peer of a link closed recently; false when it is not known (any more).
    bool find(uint32_t id, uint32_t& ip, uint16_t& port) const {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = peers_.find(id);
        if (it == peers_.end()) return false;
        ip = it->second.first;
        port = it->second.second;
        return true;
    }

    // Whether a link closed recently had this id.
    bool knows(uint32_t id) const {
        std::lock_guard<std::mutex> guard(lock_);
        return peers_.count(id) != 0;
    }

private:
    mutable std::mutex lock_;
    std::unordered_map<uint32_t, std::pair<uint32_t, uint16_t>> peers_;
    std::deque<uint32_t> order_;  // ids, the oldest first
};

}  // namespace ustd::net::asio::tcp

#pragma once
// The two tables every peer link manager keeps: map A (source key -> link, from creation until
// the last connection closed) and map B (link or session id -> link, while connected), and the
// history of closed links. Each has its own lock; links are handed out as copies of their
// shared pointers and called after the lock is released.
//
// Threads: any.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "down/SsnLinkMgr.h"

namespace down {

template <class Link>
class PeerLinkTable {
public:
    using Key = std::pair<uint32_t, uint32_t>;  // TCP (port, address); UDP (peer id, 0)
    using Ptr = std::shared_ptr<Link>;

    Ptr find_a(const Key& key) const {
        std::lock_guard<std::mutex> guard(mutex_a_);
        auto it = a_.find(key);
        return it == a_.end() ? nullptr : it->second;
    }
    bool any_a(const std::function<bool(const Key&, const Link&)>& match) const {
        std::lock_guard<std::mutex> guard(mutex_a_);
        for (const auto& [key, link] : a_) {
            if (match(key, *link)) return true;
        }
        return false;
    }
    // False when the key is taken.
    bool insert_a(const Key& key, Ptr link) {
        std::lock_guard<std::mutex> guard(mutex_a_);
        return a_.emplace(key, std::move(link)).second;
    }
    // Removes the key only while it names this very link.
    bool erase_a(const Key& key, const Link* link) {
        std::lock_guard<std::mutex> guard(mutex_a_);
        auto it = a_.find(key);
        if (it == a_.end() || it->second.get() != link) return false;
        a_.erase(it);
        return true;
    }
    size_t size_a() const {
        std::lock_guard<std::mutex> guard(mutex_a_);
        return a_.size();
    }
    std::vector<Ptr> links_a() const {
        std::lock_guard<std::mutex> guard(mutex_a_);
        std::vector<Ptr> out;
        for (const auto& [key, link] : a_) out.push_back(link);
        return out;
    }

    Ptr find_b(uint32_t id) const {
        std::lock_guard<std::mutex> guard(mutex_b_);
        auto it = b_.find(id);
        return it == b_.end() ? nullptr : it->second;
    }
    void insert_b(uint32_t id, Ptr link) {
        std::lock_guard<std::mutex> guard(mutex_b_);
        b_[id] = std::move(link);
    }
    Ptr take_b(uint32_t id) {
        std::lock_guard<std::mutex> guard(mutex_b_);
        auto it = b_.find(id);
        if (it == b_.end()) return nullptr;
        Ptr link = std::move(it->second);
        b_.erase(it);
        return link;
    }
    size_t size_b() const {
        std::lock_guard<std::mutex> guard(mutex_b_);
        return b_.size();
    }
    std::vector<std::pair<uint32_t, Ptr>> links_b() const {
        std::lock_guard<std::mutex> guard(mutex_b_);
        return {b_.begin(), b_.end()};
    }

    // One record per connected link: peer id, address, kind 0, seconds bound, KiB received.
    std::vector<LinkHistory> live_records(uint32_t now) const {
        std::vector<LinkHistory> out;
        for (const auto& [id, link] : links_b()) {
            out.push_back({link->peer_id(), link->ip(), 0, link->seconds_bound(now),
                           static_cast<uint32_t>(link->recv_bytes() >> 10), 0});
        }
        return out;
    }

    // Merged by address: a peer that connects and closes again and again keeps one record.
    void add_history(const LinkHistory& record) {
        std::lock_guard<std::mutex> guard(mutex_h_);
        merge_link_record(history_, record);
    }
    std::vector<LinkHistory> history() const {
        std::lock_guard<std::mutex> guard(mutex_h_);
        return history_;
    }

private:
    mutable std::mutex mutex_a_;
    std::map<Key, Ptr> a_;  // guarded by mutex_a_
    mutable std::mutex mutex_b_;
    std::map<uint32_t, Ptr> b_;  // guarded by mutex_b_
    mutable std::mutex mutex_h_;
    std::vector<LinkHistory> history_;  // guarded by mutex_h_
};

}  // namespace down

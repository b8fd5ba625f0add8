#pragma once
// The peers whose NAT session ended before it formed, to be asked for again within seconds
// rather than with the next peer list a minute later: a lost datagram of the session's setup
// (the register server's notice to the peer, one registration) must not stall a download. A
// peer is asked again at most kRetries times per peer list.
//
// Threads: not_formed on the download manager's thread (closed events); new_list and take on
// the task thread. Locks itself.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

namespace down {

class SessionRetry {
public:
    static constexpr uint32_t kRetries = 3;
    static constexpr uint32_t kDelayMs = 2000;  // the task's timer before asking again

    // A new peer list: every peer has its retries again.
    void new_list() {
        std::lock_guard<std::mutex> guard(mutex_);
        tries_.clear();
        due_.clear();
    }
    // The session to `peer_id` ended before it formed; true when the peer is to be asked again.
    bool not_formed(uint32_t peer_id) {
        std::lock_guard<std::mutex> guard(mutex_);
        uint32_t& tries = tries_[peer_id];
        if (tries >= kRetries) return false;
        ++tries;
        due_.insert(peer_id);
        return true;
    }
    std::set<uint32_t> take() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::set<uint32_t> due;
        due.swap(due_);
        return due;
    }
    // Calls link(peer) for each candidate that is due, in the candidates' order, until it
    // returns false (the manager is full).
    template <class Peers, class Link>
    void ask_again(const Peers& candidates, Link link) {
        const std::set<uint32_t> due = take();
        for (const auto& peer : candidates) {
            if (due.count(peer.bar_id) != 0 && !link(peer)) return;
        }
    }

private:
    std::mutex mutex_;
    std::map<uint32_t, uint32_t> tries_;  // guarded by mutex_: peer id -> asked again so often
    std::set<uint32_t> due_;              // guarded by mutex_
};

}  // namespace down

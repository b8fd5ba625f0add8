#pragma once
// SessionTable<Session, Side, Mutex>: the sessions of the logged-in links of one service, by link
// id. A log-in enters its session only while its link is open, asked under the table's lock, and
// the link's close forgets it under that same lock; so whichever comes first, nothing stays for a
// link that has gone:
//   - the close came first (the server closed the link while the log-in ran): the pool no longer
//     knows the link, the log-in enters nothing;
//   - the entry came first: the close, which runs after the pool forgot the link, finds and
//     removes it.
// The service's close handling must call erase (or clear) for every closed link, and nothing may
// enter a link's session except through enter/enter_with (with_lock is for look-ups, for state
// that is no claim of a link, and for tests).
//
// Side is what else the service keeps under the same lock (refused log-ins of links that have
// no session yet, an index by address); enter_with and erase reach it, so a claim kept there
// follows the same rule.
//
// Threads: every method may be called from any thread. The callbacks given to enter_with,
// for_each, find_if, erase and with_lock run under the lock: they must not wait for anything nor
// call back into the table.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "ustd/net/asio/tcp/tcp_pool.h"

namespace cs {

// No side state.
struct NoSide {};

template <class Session, class Side = NoSide, class Mutex = std::mutex>
class SessionTable {
public:
    using Map = std::map<uint32_t, Session>;
    using LinkOpen = std::function<bool(uint32_t)>;

    // Whether a TCP link of the network library is open. The pool forgets a link before its
    // close is reported, so "not open" under the lock means its close has run or will find
    // nothing to take back.
    static bool tcp_link_open(uint32_t link) { return ustd::net::asio::tcp::TcpPool::instance().contains(link); }

    explicit SessionTable(LinkOpen link_open = &tcp_link_open) : link_open_(std::move(link_open)) {}
    SessionTable(const SessionTable&) = delete;
    SessionTable& operator=(const SessionTable&) = delete;

    // Enters (or replaces) the link's session; false, with nothing entered, when the link has
    // closed.
    bool enter(uint32_t link, Session session) {
        return enter_with(link, [&](Map& sessions, Side&) { sessions[link] = std::move(session); });
    }
    // Runs fn(Map&, Side&) under the lock only while the link is open: an entry that is more than
    // one assignment (an existing session kept, another link of the same peer replaced, a refusal
    // counted). False, with fn not run, when the link has closed.
    template <class Fn>
    bool enter_with(uint32_t link, Fn&& fn) {
        std::lock_guard<Mutex> guard(lock_);
        if (!link_open_(link)) return false;
        fn(sessions_, side_);
        return true;
    }

    // The close: forgets the link's session and returns it, to be ended outside the lock.
    std::optional<Session> erase(uint32_t link) {
        return erase(link, [](Side&) {});
    }
    // The same, and side_fn(Side&) forgets what the side state holds for the link.
    template <class Fn>
    std::optional<Session> erase(uint32_t link, Fn&& side_fn) {
        std::optional<Session> out;
        std::lock_guard<Mutex> guard(lock_);
        side_fn(side_);
        auto it = sessions_.find(link);
        if (it == sessions_.end()) return out;
        out.emplace(std::move(it->second));
        sessions_.erase(it);
        return out;
    }
    // Forgets every session (stop) and returns them, to be ended outside the lock; side state is
    // reset too.
    Map clear() {
        Map out;
        std::lock_guard<Mutex> guard(lock_);
        out.swap(sessions_);
        side_ = Side{};
        return out;
    }

    std::optional<Session> find(uint32_t link) const {
        std::lock_guard<Mutex> guard(lock_);
        auto it = sessions_.find(link);
        if (it == sessions_.end()) return std::nullopt;
        return it->second;
    }
    bool contains(uint32_t link) const {
        std::lock_guard<Mutex> guard(lock_);
        return sessions_.count(link) != 0;
    }
    size_t size() const {
        std::lock_guard<Mutex> guard(lock_);
        return sessions_.size();
    }
    bool empty() const { return size() == 0; }
    std::vector<uint32_t> links() const {
        std::vector<uint32_t> out;
        std::lock_guard<Mutex> guard(lock_);
        out.reserve(sessions_.size());
        for (const auto& [link, session] : sessions_) out.push_back(link);
        return out;
    }
    // The first session in link order for which pred(link, session) holds, with its link.
    template <class Pred>
    std::optional<std::pair<uint32_t, Session>> find_if(Pred&& pred) const {
        std::lock_guard<Mutex> guard(lock_);
        for (const auto& [link, session] : sessions_) {
            if (pred(link, session)) return std::make_pair(link, session);
        }
        return std::nullopt;
    }
    // fn(link, session) for every session in link order, under the lock.
    template <class Fn>
    void for_each(Fn&& fn) {
        std::lock_guard<Mutex> guard(lock_);
        for (auto& [link, session] : sessions_) fn(link, session);
    }
    // fn(Map&, Side&) under the lock; its result.
    template <class Fn>
    decltype(auto) with_lock(Fn&& fn) {
        std::lock_guard<Mutex> guard(lock_);
        return fn(sessions_, side_);
    }

private:
    const LinkOpen link_open_;
    mutable Mutex lock_;
    Map sessions_;  // guarded by lock_
    Side side_;     // guarded by lock_
};

}  // namespace cs

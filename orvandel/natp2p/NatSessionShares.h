#pragma once
// The NAT layer's sessions as claims under the rule of who gives way (ustd/fair_shares.h states the
// rule). A session is a claim entered when it is made, unproven, under one claimant for all the
// sessions still awaiting their peer's address (what a notice forged in the register server's name
// makes: the forger never sees the session's port, so no session server's answer ever comes for
// it); the session server's answer, the first traffic of the session, proves it and moves it under
// its peer's address. Claims can be forged (notices over UDP): kForgeable, the grace the time a
// session server's answer takes (P2pParam::answer_wait_ms), no allowance. No doubt: a session
// silent for P2pParam::idle_close_ms closes, and so leaves. Of the address the unit names, its
// oldest unproven session goes (it moved no data), else its longest-idle one.
// Pure bookkeeping: the caller passes the time (steady milliseconds) and guards it with its lock.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "ustd/fair_shares.h"

namespace cybs::natp2p {

class NatSessionShares {
public:
    using Shares = ustd::FairShares<uint32_t, std::string>;
    explicit NatSessionShares(int64_t answer_wait_ms)
        : shares_(ustd::ShareRules{
              .grace_ms = answer_wait_ms, .allowance = 0, .claims = ustd::Claims::kForgeable}) {}

    // A session made at now_ms, awaiting its peer's address.
    void open(uint32_t id, int64_t now_ms) { shares_.add(id, kAwaiting, false, now_ms); }
    // The session server gave it its peer's address (once): proven, under that address.
    void addressed(uint32_t id, const std::string& ip, int64_t now_ms);
    void close(uint32_t id) { shares_.remove(id); }
    // The session that gives way to a new one at now_ms (the longest idle by idle_ms(id) of those
    // the unit lets go), and why into `why` when given; none when nothing may.
    template <class IdleMs>
    std::optional<uint32_t> giving_way(int64_t now_ms, IdleMs&& idle_ms, ustd::GiveWayWhy* why = nullptr) const {
        // The oldest unproven one found at once: a flood of notices keeps thousands unproven.
        const auto verdict = shares_.giving_way({kAwaiting, false}, now_ms);
        if (!verdict) return std::nullopt;
        if (!verdict->proven) {
            if (why != nullptr) *why = verdict->why;
            return verdict->key;
        }
        const auto yield = shares_.address_giving_way({kAwaiting, false}, now_ms);
        if (!yield) return std::nullopt;
        if (why != nullptr) *why = yield->why;
        std::optional<uint32_t> idlest;
        int64_t longest = 0;
        shares_.for_each_place(*yield, now_ms, [&](uint32_t id, bool) {
            const int64_t idle = idle_ms(id);
            if (!idlest || idle > longest) {
                idlest = id;
                longest = idle;
            }
        });
        return idlest;
    }
    size_t size() const { return shares_.size(); }

private:
    // The claimant of the sessions awaiting their peer's address (no address is empty).
    static inline const std::string kAwaiting;

    Shares shares_;
};

inline void NatSessionShares::addressed(uint32_t id, const std::string& ip, int64_t now_ms) {
    if (ip.empty() || !shares_.remove(id)) return;
    shares_.add(id, ip, false, now_ms, true);
}

}  // namespace cybs::natp2p

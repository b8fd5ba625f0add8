#pragma once
// The NAT layer's sessions as claims under the rule of who gives way (ustd/fair_shares.h states the
// rule). A session is a claim entered when it is made, unproven, under one claimant for all the
// sessions still awaiting their peer's address (what a notice forged in the register server's name
// makes: the forger never sees the session's port, so no session server's answer ever comes for
// it); the session server's answer, the first traffic of the session, proves it and moves it under
// its peer's claimant. The sessions serve peer bar servers, not café PCs, so the peers are counted
// as the block server's are (ustd::Counting::kServers, ustd/claimants.h): every address of this
// machine's subnets is ONE claimant, registered or not (one café PC on the subnet can be named as
// the peer of thousands of sessions under as many addresses), the registered set gives no
// priority; 127.0.0.1, the privileged peers and each address outside the subnets count alone. A
// peer address that is no IPv4 address counts with every other such one. Claims can be forged
// (notices over UDP): kForgeable, the grace the time a session server's answer takes
// (P2pParam::answer_wait_ms), no allowance. No doubt: a session silent for P2pParam::idle_close_ms
// closes, and so leaves. Of the claimant the unit names, its oldest unproven session goes (it
// moved no data), else its longest-idle one (its oldest when it holds more than kIdleLooked).
// Bookkeeping under the caller's lock; the caller passes the time (steady milliseconds). The
// claimants follow the up interfaces (read at most once a minute) and the privileged peers.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/net_util.h"
#include "ustd/fair_shares.h"
#include "ustd/followed_claimants.h"

namespace cybs::natp2p {

class NatSessionShares {
public:
    using Shares = ustd::FairShares<uint32_t, uint64_t>;
    // read_subnets: where the own subnets come from (the interfaces; tests stand in their own).
    explicit NatSessionShares(int64_t answer_wait_ms, ustd::FollowedClaimants::SubnetsReader read_subnets =
                                                          ustd::FollowedClaimants::interface_subnets)
        : shares_(ustd::ShareRules{
              .grace_ms = answer_wait_ms, .allowance = 0, .claims = ustd::Claims::kForgeable}),
          claimants_(ustd::FollowedClaimants::kPerRequestReadMs, std::move(read_subnets),
                     ustd::Counting::kServers) {}

    // A session made at now_ms, awaiting its peer's address.
    void open(uint32_t id, int64_t now_ms) { shares_.add(id, kAwaiting, false, now_ms); }
    // The session server gave it its peer's address (once): proven, under that address's claimant.
    void addressed(uint32_t id, const std::string& ip, int64_t now_ms);
    void close(uint32_t id) { shares_.remove(id); }
    // The session that gives way to a new one at now_ms (the longest idle by idle_ms(id) of those
    // the unit lets go), and why into `why` when given; none when nothing may.
    template <class IdleMs>
    std::optional<uint32_t> giving_way(int64_t now_ms, IdleMs&& idle_ms, ustd::GiveWayWhy* why = nullptr) {
        follow(now_ms);
        // The oldest unproven one found at once: a flood of notices keeps thousands unproven.
        const auto verdict = shares_.giving_way({kAwaiting, false}, now_ms);
        if (!verdict) return std::nullopt;
        if (!verdict->proven || verdict->held > kIdleLooked) {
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
    // A claimant holding more sessions than this gives way its oldest, not its longest idle: the
    // own subnets' claimant may hold thousands, and a walk of them all for every newcomer of a flood
    // would hold up the notices' thread.
    static constexpr size_t kIdleLooked = 64;

private:
    // Claimant keys beside those of ustd::Claimant (addresses below 2^32, kOwnSubnets at 2^32): the
    // sessions awaiting their peer's address, and those whose peer address is no IPv4 address.
    static constexpr uint64_t kAwaiting = uint64_t{2} << 32;
    static constexpr uint64_t kNoIpv4 = uint64_t{3} << 32;

    void follow(int64_t now_ms) {
        if (claimants_.refresh(now_ms)) shares_.follow(claimants_.claimants());
    }

    Shares shares_;
    ustd::FollowedClaimants claimants_;
};

inline void NatSessionShares::addressed(uint32_t id, const std::string& ip, int64_t now_ms) {
    if (ip.empty() || !shares_.remove(id)) return;
    follow(now_ms);
    uint32_t address = 0;
    if (base::parse_ipv4(ip, &address)) {
        shares_.add_from(id, address, claimants_.claimants(), now_ms, true);
    } else {
        shares_.add(id, kNoIpv4, false, now_ms, true);
    }
}

}  // namespace cybs::natp2p

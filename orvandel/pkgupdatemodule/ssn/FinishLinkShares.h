#pragma once
// The block server's finish links (TCP links and peer sessions) in one table shared by the rule of
// who gives way (ustd/fair_shares.h): the unit names the claimant that gives way to a bind in a
// full table and why; this table closes that claimant's longest-idle link (never a local sync's).
// The block server's clients are servers, not café PCs: its claimants are counted as servers'
// (ustd::Counting::kServers, ustd/claimants.h): every address of this machine's subnets is one
// claimant, registered or not, and the registered set gives no priority; 127.0.0.1, the
// privileged peers and each peer outside the subnets count alone. A link is proven once
// it has fetched a block; one silent past the grace (bound and never fetching, or no longer
// fetching) is unproven again. A local sync over TCP (exempt) is neither held to the limit nor
// counted in it or in the shares; over a session every kind counts.
//
// The upload cache's open packages are shared per claimant, by the rule's order: for a bind whose
// package finds the cache full, a package no link uses goes first (an idle open package is room,
// not anyone's claim); then, when the newcomer's claimant reads more than kAllowance packages, one
// only it reads (its own beyond what one PC reads); then one whose claimants each read at least
// two more packages than the newcomer's; of each, the one whose users read the most, then the one
// with the fewest links. A package a local sync reads never gives way (the café's own servers
// keep their copies whole). This order does not ask the unit: a package is read by several
// claimants at once, where the unit's claim has one owner; it takes the unit's margin
// (ustd::holds_two_more) and this table's kAllowance as they are.
//
// Threads: any; one lock guards the tables.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ssn/pkgssntask.h"
#include "ustd/fair_shares.h"
#include "ustd/followed_claimants.h"

namespace cybs::bs {

class FinishLinkShares {
public:
    enum class Room { kFree, kGivenWay, kFull };
    struct GivenWay {
        uint32_t id = 0;  // a link id, or a session id (over_udp)
        bool over_udp = false;
        std::string ip;
        uint32_t pkg_id = 0;
        std::string why;  // for the log line
    };
    // The unit's figures: a peer fetches its first block within a round trip of its bind, and
    // fetches on while it downloads. In a full table a peer's address keeps one link against
    // another of its kind; a second one of it gives way first (to its own bind as well).
    static constexpr int64_t kGraceMs = 5000;
    static constexpr size_t kAllowance = 1;

    // Claims a place for a link of `ip` in a table of `max` links; exempt: not held to the limit
    // and not counted in it or in the shares.
    // kGivenWay: `given` left the table for it (the caller closes it); kFull: nothing changed. A
    // link or session already in the table keeps its place with its new task.
    Room claim(uint32_t id, bool over_udp, const std::string& ip, std::shared_ptr<pkgssntask> task, uint32_t max,
               bool exempt, GivenWay& given);
    // The link left (closed, refused after its claim, its session ended). Unknown ids are ignored.
    void release(uint32_t id, bool over_udp);
    // A link keeps its place with `task` (a session's bind again that was refused later); nothing
    // when it holds none.
    void retask(uint32_t id, bool over_udp, std::shared_ptr<pkgssntask> task);
    // Of the open packages, the one to close for a bind from `ip`, and why (for the log line);
    // false when none may go.
    bool package_to_give_way(const std::string& ip, const std::vector<uint32_t>& open, uint32_t& pkg_id,
                             std::string& why);
    size_t size() const;

private:
    static uint64_t key(uint32_t id, bool over_udp) { return (uint64_t{over_udp} << 32) | id; }
    struct Link {
        std::string ip;
        std::shared_ptr<pkgssntask> task;
        bool exempt = false;      // not held to the limit, not in the shares
        uint32_t bound_tick = 0;  // the task's last_active_tick when it took its place
    };
    // Claims under claimants (ustd/claimants.h).
    using Shares = ustd::FairShares<uint64_t, uint64_t>;
    // Reads the registered set (and, now and then, the subnets), which the shares follow. Marks
    // links proven or unproven by their last fetch. Under mutex_.
    void refresh_locked(int64_t now_ms);
    void enter_locked(uint64_t k, Link& link, int64_t now_ms);

    mutable std::mutex mutex_;
    std::map<uint64_t, Link> links_;                                   // guarded by mutex_
    size_t counted_ = 0;                                               // links_ not exempt; mutex_
    // Links and sessions are both made by a two-way exchange, so no bind comes in another's name.
    // Links not exempt; mutex_.
    Shares shares_{ustd::ShareRules{
        .grace_ms = kGraceMs, .allowance = kAllowance, .claims = ustd::Claims::kUnforgeable}};
    // As shares_ know them; mutex_. Refreshed per bind, the interfaces read once a minute.
    ustd::FollowedClaimants claimants_{ustd::FollowedClaimants::kPerRequestReadMs, ustd::Counting::kServers};
};

}  // namespace cybs::bs

#pragma once
// The game-play report's sessions as claims under the rule of who gives way (ustd/fair_shares.h),
// each entered under its client's claimant (ustd/claimants.h: who counts as one PC). A session is
// entered proven (its report came over an agent's logged-in TCP link: nobody opens one in
// another's name, so the claims are unforgeable) and proven again by each further report; one
// silent for kQuietMs is doubted, as from its last report. Of the sessions the unit lets go, the
// longest silent goes. Figures: kQuietMs (also the grace), no allowance (a PC plays a handful of
// games).
// Pure bookkeeping: the caller passes the claimants and the time (steady milliseconds) and guards
// it with its lock.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "ustd/claimants.h"
#include "ustd/fair_shares.h"

class GamePlayShares {
public:
    // A session's reports come within minutes while its game runs.
    static constexpr int64_t kQuietMs = 300000;
    using Shares = ustd::FairShares<uint64_t, uint64_t>;  // sessions by claimant
    struct GivenWay {
        uint64_t key;
        uint32_t address;  // the session's client
        ustd::GiveWayWhy why;
    };

    // The claimants changed (the owner's ustd::FollowedClaimants refreshed): sessions move to
    // their client's claimant.
    void follow(const ustd::Claimants& claimants) { shares_.follow(claimants); }
    // A session opened by a report of `address` at now_ms.
    void open(uint64_t key, uint32_t address, const ustd::Claimants& claimants, int64_t now_ms);
    // A further report of the session at now_ms.
    void report(uint64_t key, int64_t now_ms);
    // The session ended (by its agent, its expiry, or giving way).
    void end(uint64_t key);
    // The session that gives way to a new one of `address` in a full table at now_ms; none when
    // nothing may. It stays entered until end().
    std::optional<GivenWay> giving_way(uint32_t address, const ustd::Claimants& claimants, int64_t now_ms);
    size_t size() const { return shares_.size(); }
    // Sessions of the address itself (not of its claimant).
    size_t held(uint32_t address) const;

private:
    // Doubts the sessions silent kQuietMs at now_ms.
    void doubt_quiet(int64_t now_ms);

    struct Session {
        int64_t last_report = 0;
        uint32_t address = 0;
    };
    Shares shares_{
        ustd::ShareRules{.grace_ms = kQuietMs, .allowance = 0, .claims = ustd::Claims::kUnforgeable}};
    std::map<uint64_t, Session> sessions_;              // by key
    std::unordered_map<uint32_t, size_t> of_address_;   // sessions of each address
    std::set<std::pair<int64_t, uint64_t>> proven_by_;  // (last report, key) of the sessions not doubted
};

#pragma once
// The game-play report's sessions as claims under the rule of who gives way (ustd/fair_shares.h
// states the rule): each session is a claim of its client's address, entered proven (its report
// came over an agent's logged-in TCP link: nobody opens one in another's name, so the claims are
// unforgeable) and proven again by each further report; one silent for kQuietMs is doubted, as
// from its last report. The unit names the address that gives way; of its sessions that may go,
// the longest silent goes. Figures: kQuietMs (also the grace), no allowance (a PC plays a handful
// of games; any address holding two more than the newcomer gives way).
// Pure bookkeeping: the caller passes the time (steady milliseconds) and guards it with its lock.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "ustd/fair_shares.h"

class GamePlayShares {
public:
    // A session's reports come within minutes while its game runs.
    static constexpr int64_t kQuietMs = 300000;
    using Shares = ustd::FairShares<uint64_t, uint32_t>;
    struct GivenWay {
        uint64_t key;
        uint32_t address;
        ustd::GiveWayWhy why;
    };

    // The registered set as the client table published it (ustd::RegisteredPcs::snapshot()).
    void follow(std::shared_ptr<const Shares::AddressSet> registered) { shares_.follow(std::move(registered)); }
    // A session opened by a report of `address` at now_ms.
    void open(uint64_t key, uint32_t address, int64_t now_ms);
    // A further report of the session at now_ms.
    void report(uint64_t key, int64_t now_ms);
    // The session ended (by its agent, its expiry, or giving way).
    void end(uint64_t key);
    // The session that gives way to a new one of `address` in a full table at now_ms; none when
    // nothing may. It stays entered until end().
    std::optional<GivenWay> giving_way(uint32_t address, int64_t now_ms);
    size_t size() const { return shares_.size(); }
    // Sessions of the address.
    size_t held(uint32_t address) const { return shares_.held(address); }

private:
    // Doubts the sessions silent kQuietMs at now_ms.
    void doubt_quiet(int64_t now_ms);

    Shares shares_{ustd::ShareRules{kQuietMs, 0, ustd::Claims::kUnforgeable}};
    std::map<uint64_t, int64_t> last_report_;          // of each session
    std::set<std::pair<int64_t, uint64_t>> proven_by_;  // (last report, key) of the sessions not doubted
};

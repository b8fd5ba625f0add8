#pragma once
// The TFTP transfers' claims in the rule of who gives way (ustd/fair_shares.h), each under its
// client's claimant, with the table's own retry hold on top of the rule.
//
// The hold: a client whose first ACK was lost proves its transfer only with its retry (a boot ROM
// that waits for the server's port asks again a second later), and a forger asks again and again.
// So an address's lone unproven claim (the address made no other within hold_ms before it that was
// neither refused nor proven, nor any since) is put last for hold_ms (FairShares::put_last): it
// gives way to other addresses' newcomers by rule 1 only when no other unproven claim past its
// grace does. A client that has its first answer does not ask again, so an address's next claim
// ends the hold and the places of forged requests turn over among themselves. Last, not never: a
// flood in more names than places still lets newcomers in. A claim let go and entered again under
// its key is the same claim to the hold, so a table whose keys may come again has none (the
// transfers' ids never do).
//
// Pure bookkeeping, as the unit is: no sockets, timers, clock or log lines; the caller passes the
// steady time and guards the object with its table's lock.
#include <climits>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "ustd/claimants.h"
#include "ustd/fair_shares.h"

namespace cs {

class TransferShares {
public:
    using Shares = ustd::FairShares<uint64_t, uint64_t>;
    using Verdict = Shares::Verdict;
    using Newcomer = Shares::Newcomer;

    // hold_ms: how long an address's lone unproven claim comes last (0: never), no shorter than
    // the grace (a claim past its hold is one past its grace).
    TransferShares(ustd::ShareRules rules, int64_t hold_ms);

    // As FairShares::add_from and add; an unproven claim its address made alone is held.
    bool add_from(uint64_t key, uint32_t origin, const ustd::Claimants& claimants, int64_t now_ms,
                  bool proven = false);
    bool add(uint64_t key, uint64_t address, bool registered, int64_t now_ms, bool proven = false);
    // Its client proved the claim: held no more, and its address's next claim is judged as if
    // this one had not been made. False when not entered.
    bool prove(uint64_t key);
    bool doubt(uint64_t key, int64_t since_ms) { return shares_.doubt(key, since_ms); }
    bool remove(uint64_t key);
    // The table refused claim `key` of `address` after all (nothing was served for it): taken out
    // if entered, and the address's next claim is judged as if this one had not been made, so that
    // a client asking again after a refusal is not taken for one asking twice.
    void withdraw(uint64_t key, uint64_t address);
    void follow(const ustd::Claimants& claimants) { shares_.follow(claimants); }
    // The claim that gives way to the newcomer at now_ms (FairShares::giving_way), holds past
    // hold_ms ended first.
    std::optional<Verdict> giving_way(const Newcomer& newcomer, int64_t now_ms);
    bool contains(uint64_t key) const { return shares_.contains(key); }

private:
    // Enters the claim with add_claim() and holds it when its address made it alone.
    template <class AddClaim>
    bool enter(uint64_t key, uint64_t address, int64_t now_ms, bool proven, AddClaim&& add_claim);
    // Notes that the address made claim `key` at now_ms, lone unless `lone` is false; whether
    // the claim is lone: not when the address made another within hold_ms before that was
    // neither refused nor proven, and as first judged when the same claim is entered again.
    // Forgets what is older.
    bool note_asked(uint64_t key, uint64_t address, int64_t now_ms, bool lone);
    // A claim refused or proven: the address's next one is judged as if it had not been made.
    void settle(uint64_t key, uint64_t address);
    void hold(uint64_t key, int64_t now_ms);
    void release(uint64_t key);
    // Ends the holds of claims made hold_ms or more before now_ms.
    void end_holds(int64_t now_ms);

    Shares shares_;
    const int64_t hold_ms_;
    // Each address's last claim within hold_ms, and those in order.
    struct Asked {
        int64_t at = 0;  // its last claim
        uint64_t key = 0;
        bool lone = false;            // as judged when it was first entered
        bool settled = false;         // refused, or proven: it does not count as asking again
        int64_t kept_at = INT64_MIN;  // an earlier claim that was not settled
    };
    std::unordered_map<uint64_t, Asked> asked_;
    std::deque<std::pair<int64_t, uint64_t>> asked_order_;
    // The claims held now, with when each was made, and those in that order (an entry whose claim
    // was released before is passed over).
    std::unordered_map<uint64_t, int64_t> held_;
    std::set<std::pair<int64_t, uint64_t>> held_order_;
};

}  // namespace cs

/*
 * Puts an address's lone unproven claim last in the share table for a limited time. Both ways of
 * adding meet in enter(), which ends expired holds, notes the address's request, adds the claim to
 * shares_ and only then holds it. Proving or withdrawing a claim marks the address's note settled,
 * so its next claim is judged without it. held_ decides what is held; held_order_ only gives the
 * order of expiry and may keep stale entries.
 */
#include "clients/tftp/TransferShares.h"

namespace cs {

TransferShares::TransferShares(ustd::ShareRules rules, int64_t hold_ms) : shares_(rules), hold_ms_(hold_ms) {}

bool TransferShares::add_from(uint64_t key, uint32_t origin, const ustd::Claimants& claimants, int64_t now_ms,
                              bool proven) {
    return enter(key, claimants.of(origin).key, now_ms, proven,
                 [&] { return shares_.add_from(key, origin, claimants, now_ms, proven); });
}

bool TransferShares::add(uint64_t key, uint64_t address, bool registered, int64_t now_ms, bool proven) {
    return enter(key, address, now_ms, proven, [&] { return shares_.add(key, address, registered, now_ms, proven); });
}

template <class AddClaim>
bool TransferShares::enter(uint64_t key, uint64_t address, int64_t now_ms, bool proven, AddClaim&& add_claim) {
    if (shares_.contains(key)) return false;
    end_holds(now_ms);
    bool lone = false;
    if (!proven && hold_ms_ > 0) {
        // Counted before the new claim goes in, so 0 means the address has no other unproven
        // claim.
        const size_t unproven = shares_.unproven(address);
        lone = note_asked(key, address, now_ms, unproven == 0);
        // The address asks again: its lone claim, if it had one, is held no longer.
        if (unproven == 1) release(*shares_.oldest_unproven(address));
    }
    if (!add_claim()) return false;
    if (lone) hold(key, now_ms);
    return true;
}

bool TransferShares::prove(uint64_t key) {
    const std::optional<uint64_t> address = shares_.address_of(key);
    if (!address) return false;
    if (shares_.proven(key)) return true;
    held_.erase(key);  // proving ends what put it last
    shares_.prove(key);
    settle(key, *address);
    return true;
}

bool TransferShares::remove(uint64_t key) {
    held_.erase(key);
    return shares_.remove(key);
}

void TransferShares::withdraw(uint64_t key, uint64_t address) {
    remove(key);
    settle(key, address);
}

std::optional<TransferShares::Verdict> TransferShares::giving_way(const Newcomer& newcomer, int64_t now_ms) {
    end_holds(now_ms);
    return shares_.giving_way(newcomer, now_ms);
}

bool TransferShares::note_asked(uint64_t key, uint64_t address, int64_t now_ms, bool lone) {
    // The INT64_MIN test comes first, so an unset kept_at never reaches the subtraction, which
    // would overflow.
    const auto recent = [this, now_ms](int64_t at) {
        return at != INT64_MIN && at <= now_ms && now_ms - at < hold_ms_;
    };
    while (!asked_order_.empty()) {
        const auto& [at, who] = asked_order_.front();
        if (recent(at)) break;
        const auto it = asked_.find(who);
        // An address has one queue entry per noted request, so an old entry may not drop a note
        // that a later request renewed.
        if (it != asked_.end() && !recent(it->second.at) && !recent(it->second.kept_at)) asked_.erase(it);
        asked_order_.pop_front();
    }
    const auto [it, fresh] = asked_.try_emplace(address);
    Asked& asked = it->second;
    if (!fresh && asked.key == key) {
        lone = lone && asked.lone;
    } else {
        // A settled claim leaves kept_at alone. With hold_ms 1000, key 1 at 0 unsettled, key 2 at
        // 600 refused and key 3 at 900, kept_at is still 0, so key 3 is not lone.
        if (!fresh && !asked.settled && recent(asked.at)) asked.kept_at = asked.at;
        lone = lone && (fresh || !recent(asked.kept_at));
        asked.key = key;
        asked.settled = false;
    }
    asked.at = now_ms;
    asked.lone = lone;
    asked_order_.emplace_back(now_ms, address);
    return lone;
}

void TransferShares::settle(uint64_t key, uint64_t address) {
    const auto asked = asked_.find(address);
    // A note that has moved on to another key stays unsettled.
    if (asked != asked_.end() && asked->second.key == key) asked->second.settled = true;
}

void TransferShares::hold(uint64_t key, int64_t now_ms) {
    shares_.put_last(key);
    held_[key] = now_ms;
    held_order_.emplace(now_ms, key);
}

void TransferShares::release(uint64_t key) {
    if (held_.erase(key) != 0) shares_.put_last(key, false);
}

void TransferShares::end_holds(int64_t now_ms) {
    while (!held_order_.empty()) {
        const auto [since_ms, key] = *held_order_.begin();
        if (now_ms - since_ms < hold_ms_) return;
        held_order_.erase(held_order_.begin());
        const auto it = held_.find(key);
        // The times differ when the key was removed and held again later; that newer hold has its
        // own entry and must run on.
        if (it != held_.end() && it->second == since_ms) release(key);
    }
}

}  // namespace cs

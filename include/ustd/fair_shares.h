#pragma once
// Who gives way in a full table that the PCs of the subnet can fill. This header is the one place
// where the rule is stated; every such table enters its places here as claims and asks which claim
// gives way to a newcomer, keeping only its transport, its own counts and its own policy.
//
// One café PC can answer for hundreds of addresses and a PC on the subnet can forge any source, so
// the places are shared per PC, not per address: below, an "address" is a claimant, who counts as
// one (ustd/claimants.h states it). Three rules, applied in this order:
//
//  1. Nothing a PC has not proven holds a place against another PC for longer than a real client
//     needs to prove it. A claim is unproven until its owner shows it is real (a transfer's first
//     ACK, a link's log-in, a fetch of a copy); an unproven claim older than `grace_ms` gives way
//     to any newcomer: the newcomer's own address's oldest such claim first, else the oldest of the
//     address holding the most unproven claims (of addresses holding one each, the oldest of all;
//     no other address's claim is taken while that one's is in its grace). A real PC proves its
//     claim within a round trip and a boot ROM's pause, then holds it as proven; forged and unanswered
//     requests compete only with each other. A flood faster than places / grace_ms keeps every
//     newcomer out that rules 2 and 3 do not let in, so the grace is milliseconds, not seconds.
//     A newcomer whose own address already holds more than `allowance` gives way its own oldest
//     (unproven first) before anyone else's.
//  2. What addresses no PC is registered under (the client table) hold gives way to a registered
//     PC's newcomer before anything a registered PC holds: of the unregistered address holding the
//     most unproven claims its oldest unproven, else the oldest of the one holding the most. An
//     unregistered address is still served whenever room is free (the table never asks then).
//  3. Within the newcomer's kind (registered, or not), the address holding the most gives way when
//     it holds at least two more than the newcomer, counting all it holds, proven or not: its
//     oldest unproven claim, else its oldest proven one. Registered addresses are as many as the
//     café's PCs, so among them that plain rule holds; among unregistered addresses one café PC
//     answers for hundreds, so what one PC runs (`allowance` proven claims) is not taken for a
//     newcomer of that kind. Where claims can be forged, an address holding no more than
//     `allowance` whose oldest unproven claim is within its grace gives nothing this way (else a
//     request forged in a PC's name, or timed just after the PC's, would end the PC's own claim);
//     the next address down is asked when the one holding the most has nothing to give.
//
// That shelter of fresh claims stands only against what can be forged. A request over UDP can name
// any source, so its table says Claims::kForgeable. A TCP link's address is proven by its
// handshake: nobody opens one in another's name, so a table of links says Claims::kUnforgeable,
// and there an address holding at least two more than the newcomer gives way its oldest unproven
// claim by rule 3 whether or not it is in its grace.
//
// A table may put an unproven claim of its own last (put_last): among addresses holding one
// unproven claim each, rule 1 then takes it only when no other claim of its kind is past its grace
// (last, not never). Proving the claim ends that; the table says why and for how long (TFTP's
// retry hold, orvandel/clients/tftp/TransferShares.h, is the one that does).
//
// The unit's answer is which ADDRESS gives way, why, and which of its places may go (Places: its
// unproven ones past their grace, its unproven ones, or any); the table picks which of those it
// lets go. By default the oldest (giving_way: the address's oldest unproven claim, else its oldest
// proven one); a table that judges its places otherwise (sessions: the longest idle) picks its own
// among them (address_giving_way, for_each_place).
//
// Rule 2 alone (unregistered_giving_way) is offered for a table that, with nothing of its own to
// give a registered PC's newcomer, asks what unregistered addresses hold; a claim that can be
// forged never asks another table for a place (a datagram never closes a TCP link).
//
// What a table exempts from its limit (ustd/claimants.h names whom the tables exempt) it does not
// enter, so it holds no place in the shares.
//
// The unit, FairShares<Key, Address>, holds one table's claims; its answers name claimants
// (Address: ustd::Claimant::key, uint64_t, in every table). A table enters each claim with the
// address it came from (add_from; add under a claimant key of its own, as the NAT layer's sessions
// awaiting their peer's address), follows the claimants with follow(Claimants) before it asks (a
// claim moves to its address's new claimant and kind when the registered set, the privileged peers
// or the subnets change) and asks with the newcomer's claimant. HACKING.md, "A table PCs can fill",
// is the recipe.
//
// Pure bookkeeping: no sockets, timers, clock or log lines; the caller passes the time (steady
// milliseconds) and guards the object with its table's lock. Every answer costs look-ups in
// ordered indexes, never a walk of the claims (rule 3 walks addresses only past those with nothing
// to give).
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ustd/address_tally.h"
#include "ustd/claimants.h"

namespace ustd {

// Why an address gives way (the rule above).
enum class GiveWayWhy {
    kUnprovenPastGrace,   // rule 1
    kOwnBeyondAllowance,  // rule 1, the newcomer's own address
    kUnregistered,        // rule 2
    kHoldsMost,           // rule 3
};
// One text for each reason, for a table's log line ("<place> of <address> given up: <text>").
constexpr const char* why_text(GiveWayWhy why) {
    switch (why) {
        case GiveWayWhy::kUnprovenPastGrace: return "unproven past its grace";
        case GiveWayWhy::kOwnBeyondAllowance: return "the newcomer's own address, beyond what one PC runs";
        case GiveWayWhy::kUnregistered: return "an address no PC is registered under, for a registered PC";
        case GiveWayWhy::kHoldsMost: return "the address holding the most, two more than the newcomer";
    }
    return "";
}

// Rule 3's margin, the one place it is written: an address gives way to a newcomer of its kind
// when it holds at least two more than the newcomer's (one more would only swap the two).
constexpr bool holds_two_more(size_t held, size_t newcomer_held) { return held >= newcomer_held + 2; }

// Which of the address's places may give way.
enum class Places {
    kUnprovenPastGrace,  // its unproven claims past their grace
    kUnproven,           // its unproven claims
    kAny,                // any of its claims
};

// Whether a table's claims can be made in another's name (see the head of this file).
enum class Claims {
    kForgeable,    // requests over UDP: a claim in its grace shelters its address
    kUnforgeable,  // TCP links, whose handshake proves the address: no shelter
};

// A table's own figures for the rule.
struct ShareRules {
    int64_t grace_ms = 0;  // how long an unproven claim holds its place against others
    size_t allowance = 0;  // what one PC runs: see rules 1 and 3 (0: nothing is kept so)
    Claims claims = Claims::kForgeable;
};

template <class Key, class Address = uint32_t>
class FairShares {
public:
    using Why = GiveWayWhy;
    // The address that gives way, why, and which of its places may.
    struct Yield {
        Address address;
        Why why;
        size_t held;  // what the address held, proven or not
        Places places;
    };
    // A place that gives way: the address's oldest of those its Yield allows.
    struct Verdict {
        Key key;
        Address address;
        Why why;
        size_t held;  // what its address held, proven or not
        bool proven;
    };
    struct Newcomer {
        Address address;
        bool registered = false;  // a PC is registered under the address
    };

    explicit FairShares(ShareRules rules = {}) : rules_(rules) {}
    const ShareRules& rules() const { return rules_; }
    void set_rules(ShareRules rules) { rules_ = rules; }

    // Enters a claim of `address` made at now_ms; false when the key is already entered.
    bool add(const Key& key, const Address& address, bool registered, int64_t now_ms, bool proven = false) {
        const auto [it, fresh] = claims_.try_emplace(key);
        if (!fresh) return false;
        Claim& claim = it->second;
        claim.address = address;
        claim.order = next_order_++;
        claim.since_ms = now_ms;
        claim.proven = proven;
        index(kind_for(address, registered), key, claim);
        return true;
    }
    // Its owner proved the claim real; false when not entered.
    bool prove(const Key& key) {
        const auto it = claims_.find(key);
        if (it == claims_.end()) return false;
        if (it->second.proven) return true;
        Kind& kind = kind_of(it->second.address);
        unindex(kind, it->second);
        it->second.proven = true;
        it->second.last = false;
        index(kind, key, it->second);
        return true;
    }
    // A proven claim whose owner stopped showing life (silent past any retry) is unproven again,
    // as from since_ms; false when not entered.
    bool doubt(const Key& key, int64_t since_ms) {
        const auto it = claims_.find(key);
        if (it == claims_.end()) return false;
        if (!it->second.proven) return true;
        Kind& kind = kind_of(it->second.address);
        unindex(kind, it->second);
        it->second.proven = false;
        it->second.since_ms = since_ms;
        index(kind, key, it->second);
        return true;
    }
    // The table puts its unproven claim last among those of addresses holding one each (rule 1),
    // or takes it back into its turn; false when not entered or proven.
    bool put_last(const Key& key, bool last = true) {
        const auto it = claims_.find(key);
        if (it == claims_.end() || it->second.proven) return false;
        if (it->second.last == last) return true;
        Kind& kind = kind_of(it->second.address);
        unindex(kind, it->second);
        it->second.last = last;
        index(kind, key, it->second);
        return true;
    }
    // Takes a claim out; false when it was not entered.
    bool remove(const Key& key) {
        const auto it = claims_.find(key);
        if (it == claims_.end()) return false;
        const Address address = it->second.address;
        Kind& kind = kind_of(address);
        unindex(kind, it->second);
        claims_.erase(it);
        if (kind.holders.count(address) == 0) known_.erase(address);
        return true;
    }
    bool contains(const Key& key) const { return claims_.count(key) != 0; }
    // The address a claim counts under now (its claimant, moved by follow); none when not entered.
    std::optional<Address> address_of(const Key& key) const {
        const auto it = claims_.find(key);
        if (it == claims_.end()) return std::nullopt;
        return it->second.address;
    }
    // An address's oldest unproven claim; none when it holds none.
    std::optional<Key> oldest_unproven(const Address& address) const {
        const Holder* holder = find_holder(address);
        if (holder == nullptr || holder->unproven.empty()) return std::nullopt;
        return holder->unproven.begin()->second;
    }
    bool proven(const Key& key) const {
        const auto it = claims_.find(key);
        return it != claims_.end() && it->second.proven;
    }
    // A PC was registered under the address, or no longer is: its claims move to that kind.
    void set_registered(const Address& address, bool registered) {
        const auto known = known_.find(address);
        if (known == known_.end() || known->second == registered) return;
        Kind& from = registered ? unregistered_ : registered_;
        Kind& to = registered ? registered_ : unregistered_;
        const Holder& holder = from.holders.at(address);
        std::vector<Key> keys;
        keys.reserve(holder.unproven.size() + holder.proven.size());
        for (const auto& entry : holder.unproven) keys.push_back(entry.second);
        for (const auto& entry : holder.proven) keys.push_back(entry.second);
        for (const Key& key : keys) unindex(from, claims_.at(key));
        known->second = registered;
        for (const Key& key : keys) index(to, key, claims_.at(key));
    }
    // The client table changed: each address holding claims counts as registered when
    // is_registered(address) says so; those whose kind changed move (set_registered).
    template <class IsRegistered>
    void reclassify(IsRegistered&& is_registered) {
        std::vector<std::pair<Address, bool>> changed;
        for_each_address([&](const Address& address, bool was) {
            const bool now = is_registered(address);
            if (now != was) changed.emplace_back(address, now);
        });
        for (const auto& [address, now] : changed) set_registered(address, now);
    }
    // A claim of the address `origin` (IPv4, host order) entered under its claimant by
    // `claimants` (a table keyed by claimant); follow(claimants) moves it when that changes.
    bool add_from(const Key& key, uint32_t origin, const Claimants& claimants, int64_t now_ms, bool proven = false) {
        const Claimant claimant = claimants.of(origin);
        if (!add(key, claimant.key, claimant.registered, now_ms, proven)) return false;
        Claim& claim = claims_.at(key);
        claim.origin = origin;
        claim.mapped = true;
        return true;
    }
    // The one way a table keyed by claimant follows the registered set and the subnets: each time
    // it asks, it passes its Claimants; when they changed since last followed, each claim entered
    // by add_from moves to its address's claimant, and each claimant holding claims to its kind.
    // Cheap when nothing changed.
    void follow(const Claimants& claimants) {
        if (claimants.version() == followed_version_) return;
        followed_version_ = claimants.version();
        std::vector<std::pair<Key, Claimant>> moved;
        for (const auto& [key, claim] : claims_) {
            if (!claim.mapped) continue;
            const Claimant now = claimants.of(claim.origin);
            if (now.key != claim.address) moved.emplace_back(key, now);
        }
        for (const auto& [key, claimant] : moved) move(key, claimant.key, claimant.registered);
        reclassify([&claimants](const Address& address) { return claimants.registered_key(address); });
    }
    // Whether the claims of an address count as a registered PC's.
    bool registered(const Address& address) const {
        const auto it = known_.find(address);
        return it != known_.end() && it->second;
    }
    // Calls fn(address, registered) for each address holding claims (to compare with the client
    // table after it changed).
    template <class Fn>
    void for_each_address(Fn&& fn) const {
        for (const Kind* kind : {&registered_, &unregistered_}) {
            for (const auto& [address, holder] : kind->holders) fn(address, kind == &registered_);
        }
    }

    size_t size() const { return claims_.size(); }
    bool empty() const { return claims_.empty(); }
    // Claims of an address, proven or not.
    size_t held(const Address& address) const {
        const Holder* holder = find_holder(address);
        return holder == nullptr ? 0 : holder->unproven.size() + holder->proven.size();
    }
    size_t unproven(const Address& address) const {
        const Holder* holder = find_holder(address);
        return holder == nullptr ? 0 : holder->unproven.size();
    }
    // Unproven claims of all addresses.
    size_t unproven() const { return registered_.unproven.size() + unregistered_.unproven.size(); }
    // Addresses holding claims.
    size_t addresses() const { return registered_.holders.size() + unregistered_.holders.size(); }

    // The claim that gives way to the newcomer at now_ms by the rules above, its address's oldest
    // that may; none when nothing may. The claim stays entered: the table removes it when it lets
    // it go.
    std::optional<Verdict> giving_way(const Newcomer& newcomer, int64_t now_ms) const {
        const auto found = decide(newcomer, now_ms);
        if (!found) return std::nullopt;
        return verdict(found->key, found->why);
    }
    // The address that gives way to the newcomer at now_ms, for a table that picks which of its
    // places goes (for_each_place); none when nothing may.
    std::optional<Yield> address_giving_way(const Newcomer& newcomer, int64_t now_ms) const {
        const auto found = decide(newcomer, now_ms);
        if (!found) return std::nullopt;
        const Address& address = claims_.at(found->key).address;
        return Yield{address, found->why, held(address), found->places};
    }
    // fn(key, proven) for each place of the yielding address that may give way (its unproven ones
    // the oldest first, then, where any may, its proven ones), at now_ms.
    template <class Fn>
    void for_each_place(const Yield& yield, int64_t now_ms, Fn&& fn) const {
        const Holder* holder = find_holder(yield.address);
        if (holder == nullptr) return;
        for (const auto& [stamp, key] : holder->unproven) {
            if (yield.places == Places::kUnprovenPastGrace && now_ms - stamp.first < rules_.grace_ms) break;
            fn(key, false);
        }
        if (yield.places != Places::kAny) return;
        for (const auto& [order, key] : holder->proven) fn(key, true);
    }

    // Rule 2 alone, for a registered PC's newcomer that another table of the same budget had
    // nothing for: the claim of an unregistered address that gives way to it; none when no
    // unregistered address holds any.
    std::optional<Verdict> unregistered_giving_way() const {
        const auto found = unregistered_found();
        if (!found) return std::nullopt;
        return verdict(found->key, found->why);
    }

private:
    // The claim the rules name (its address's oldest that may go), why, and which of its
    // address's places may go.
    struct Found {
        Key key;
        Why why;
        Places places;
    };
    std::optional<Found> decide(const Newcomer& newcomer, int64_t now_ms) const {
        const bool newcomer_registered = registered_or(newcomer.address, newcomer.registered);
        const Kind& own_kind = newcomer_registered ? registered_ : unregistered_;
        const auto own_holder = own_kind.holders.find(newcomer.address);
        const Holder* own = own_holder == own_kind.holders.end() ? nullptr : &own_holder->second;
        const size_t mine = own == nullptr ? 0 : own->unproven.size() + own->proven.size();
        const auto past_grace = [this, now_ms](const Claim& claim) {
            return now_ms - claim.since_ms >= rules_.grace_ms;
        };
        // 1. Unproven past the grace: the newcomer's own first, then the unregistered kind's (a
        // registered PC's claims give way after them), each the address holding the most first.
        if (own != nullptr && !own->unproven.empty()) {
            const auto& [stamp, key] = *own->unproven.begin();
            if (past_grace(claims_.at(key))) return Found{key, Why::kUnprovenPastGrace, Places::kUnprovenPastGrace};
        }
        for (const Kind* kind : {&unregistered_, &registered_}) {
            if (kind->unproven.empty()) continue;
            // Only the address holding the most: while a flood's claims are in their grace, a PC
            // whose one proof is late is not taken for them (rule 3 lets the flood give way).
            // Of addresses holding one each, the oldest of all (an order by address would take a
            // claim that has only just come as readily as one that had all its grace); one its
            // table put last comes after the others.
            const auto* most = kind->unproven_held.most();
            const Key* first = nullptr;
            if (most->first > 1) {
                first = &kind->holders.at(most->second).unproven.begin()->second;
            } else if (!kind->in_turn.empty()) {
                first = &kind->in_turn.begin()->second;
            }
            if (first != nullptr && past_grace(claims_.at(*first))) return Found{*first, Why::kUnprovenPastGrace, Places::kUnprovenPastGrace};
            if (most->first == 1 && !kind->last.empty() && past_grace(claims_.at(kind->last.begin()->second))) {
                return Found{kind->last.begin()->second, Why::kUnprovenPastGrace, Places::kUnprovenPastGrace};
            }
        }
        // The newcomer's own address beyond what one PC runs gives way its own oldest.
        if (own != nullptr && rules_.allowance > 0 && mine > rules_.allowance) {
            return Found{oldest_of(*own), Why::kOwnBeyondAllowance, Places::kAny};
        }
        // 2. What unregistered addresses hold gives way to a registered PC's newcomer.
        if (newcomer_registered && !unregistered_.holders.empty()) return unregistered_found();
        // 3. Within the newcomer's kind, the address holding at least two more than it.
        const bool sheltered = rules_.claims == Claims::kForgeable;
        std::optional<Found> found;
        own_kind.held.for_each_from_most([&](size_t held, const Address& address) {
            if (!holds_two_more(held, mine)) return true;  // stop: none further down holds enough
            if (address == newcomer.address) return false;
            const Holder& holder = own_kind.holders.at(address);
            const bool beyond_allowance = held > rules_.allowance;
            if (!holder.unproven.empty()) {
                // Within what one PC runs, a claim in its grace shelters the address where claims
                // can be forged: a request forged in a PC's name would otherwise end the PC's own.
                const Key& key = holder.unproven.begin()->second;
                if (sheltered && !beyond_allowance && !past_grace(claims_.at(key))) return false;
                found = Found{key, Why::kHoldsMost, Places::kUnproven};
                return true;
            }
            const bool keeps_proven = !newcomer_registered && holder.proven.size() <= rules_.allowance;
            if (!holder.proven.empty() && !keeps_proven) {
                found = Found{holder.proven.begin()->second, Why::kHoldsMost, Places::kAny};
                return true;
            }
            return false;
        });
        return found;
    }

    // Rule 2 alone: of the unregistered address holding the most unproven claims its oldest
    // unproven, else the oldest of the one holding the most.
    std::optional<Found> unregistered_found() const {
        if (unregistered_.holders.empty()) return std::nullopt;
        if (!unregistered_.unproven.empty()) {
            const Address& most = unregistered_.unproven_held.most()->second;
            return Found{unregistered_.holders.at(most).unproven.begin()->second, Why::kUnregistered, Places::kUnproven};
        }
        const Address& most = unregistered_.held.most()->second;
        return Found{oldest_of(unregistered_.holders.at(most)), Why::kUnregistered, Places::kAny};
    }

    struct Claim {
        Address address{};
        uint64_t order = 0;    // its entry among all (older: smaller)
        int64_t since_ms = 0;  // unproven since
        bool proven = false;
        bool last = false;     // unproven, and put last by its table (put_last)
        bool mapped = false;   // entered by add_from: `address` is the claimant of `origin`
        uint32_t origin = 0;
    };
    using Stamp = std::pair<int64_t, uint64_t>;  // (since_ms, order): the oldest first
    struct Holder {
        std::map<Stamp, Key> unproven;
        std::map<uint64_t, Key> proven;  // by order
    };
    // Claims of one kind of address (registered PCs, or the others).
    struct Kind {
        std::unordered_map<Address, Holder> holders;
        std::map<Stamp, Key> unproven;  // all of the kind's, the oldest first
        std::map<Stamp, Key> last;      // of them those their table put last
        std::map<Stamp, Key> in_turn;   // and the others
        AddressTally<Address> held;           // claims of each address
        AddressTally<Address> unproven_held;  // unproven claims of each address
    };

    Kind& kind_for(const Address& address, bool registered) {
        const auto [it, fresh] = known_.try_emplace(address, registered);
        return it->second ? registered_ : unregistered_;
    }
    // Moves a claim to another address (its claimant changed), keeping its age and proof.
    void move(const Key& key, const Address& address, bool registered) {
        Claim& claim = claims_.at(key);
        const Address old = claim.address;
        Kind& from = kind_of(old);
        unindex(from, claim);
        if (from.holders.count(old) == 0) known_.erase(old);
        claim.address = address;
        index(kind_for(address, registered), key, claim);
    }
    Kind& kind_of(const Address& address) { return registered(address) ? registered_ : unregistered_; }
    bool registered_or(const Address& address, bool otherwise) const {
        const auto it = known_.find(address);
        return it == known_.end() ? otherwise : it->second;
    }
    const Holder* find_holder(const Address& address) const {
        const Kind& kind = registered(address) ? registered_ : unregistered_;
        const auto it = kind.holders.find(address);
        return it == kind.holders.end() ? nullptr : &it->second;
    }
    void index(Kind& kind, const Key& key, const Claim& claim) {
        Holder& holder = kind.holders[claim.address];
        if (claim.proven) {
            holder.proven.emplace(claim.order, key);
        } else {
            holder.unproven.emplace(Stamp{claim.since_ms, claim.order}, key);
            kind.unproven.emplace(Stamp{claim.since_ms, claim.order}, key);
            (claim.last ? kind.last : kind.in_turn).emplace(Stamp{claim.since_ms, claim.order}, key);
            kind.unproven_held.add(claim.address);
        }
        kind.held.add(claim.address);
    }
    void unindex(Kind& kind, const Claim& claim) {
        const auto it = kind.holders.find(claim.address);
        if (it == kind.holders.end()) return;
        Holder& holder = it->second;
        if (claim.proven) {
            holder.proven.erase(claim.order);
        } else {
            holder.unproven.erase(Stamp{claim.since_ms, claim.order});
            kind.unproven.erase(Stamp{claim.since_ms, claim.order});
            (claim.last ? kind.last : kind.in_turn).erase(Stamp{claim.since_ms, claim.order});
            kind.unproven_held.remove(claim.address);
        }
        kind.held.remove(claim.address);
        if (holder.unproven.empty() && holder.proven.empty()) kind.holders.erase(it);
    }
    // An address's oldest claim, its unproven ones first.
    static const Key& oldest_of(const Holder& holder) {
        return holder.unproven.empty() ? holder.proven.begin()->second : holder.unproven.begin()->second;
    }
    Verdict verdict(const Key& key, Why why) const {
        const Claim& claim = claims_.at(key);
        return Verdict{key, claim.address, why, held(claim.address), claim.proven};
    }

    ShareRules rules_;
    uint64_t followed_version_ = 0;  // the Claimants last followed (their version)
    std::unordered_map<Key, Claim> claims_;
    std::unordered_map<Address, bool> known_;  // addresses holding claims: whether registered
    Kind registered_;
    Kind unregistered_;
    uint64_t next_order_ = 0;
};

}  // namespace ustd

#pragma once
// Who an address counts as in the fair shares (ustd/fair_shares.h): its claimant. This header is
// the one place where that is stated:
//  - an address a PC is registered under (the client table) is a claimant alone, registered,
//    unless the kernel's neighbour table names another card for it than the PC's record: then
//    it is not that PC, and counts as an address no PC is registered under (ustd/registered_pcs.h);
//  - 127.0.0.1 (kLocalOperator) and the café's own servers (the privileged peers: this machine's
//    other servers, the peers the operator allows) are each a claimant alone, unregistered: a
//    secondary on the subnet is no café PC, and never lumped with the PCs' addresses;
//  - the server's own subnets' other addresses, that no PC is registered under, are ONE claimant
//    together (kOwnSubnets), unregistered: one café PC can answer for all of them;
//  - any other address (a peer server outside those subnets) is a claimant alone, unregistered.
// Whom a table serves decides who counts as one, so the counting is the table's choice (Counting):
// the above is the counting of the PCs' services (kPcs); a table whose clients are servers, not
// café PCs (the block server's and the NAT layer's sessions: other bar servers and the café's own
// servers), counts kServers:
// every address of the own subnets is ONE claimant (kOwnSubnets) whether or not a PC is registered
// under it, and nothing counts as registered (the registered set gives no priority there);
// 127.0.0.1, the privileged peers and each address outside the subnets still count alone.
//
// Counting alone is all this header says of 127.0.0.1 and the privileged peers. Whether a table
// holds them to its limit is the table's, and its header says so (the log-in gates enter no claim
// of 127.0.0.1; the descriptor reserve enters none of 127.0.0.1 and closes no link of either):
// what a table exempts it does not count in its shares, and what it enters counts under the
// address's own claimant.
//
// A table keyed by claimant (FairShares<Key, uint64_t>) enters each claim under its claimant
// (FairShares::add_from) and follows changes of the registered set, the privileged peers or the
// subnets through FairShares::follow(Claimants); ustd/followed_claimants.h keeps a Claimants
// following what this process publishes, the one way a table reads them.
//
// Pure: the caller passes the set as the client table published it, judged by the cards
// (ustd::RegisteredPcs::judged()), the privileged peers' question as the program published it
// (ustd::PrivilegedPeers::snapshot()) and the subnets as read from the interfaces; no clock (the
// caller passes the time), no lock (the owner guards it).
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ustd/privileged_peers.h"

namespace ustd {

// The local operator's own address (127.0.0.1, host order): a claimant alone (see the head of this
// file for the tables that exempt it).
inline constexpr uint32_t kLocalOperator = 0x7F000001u;

// The claimant an address counts as.
struct Claimant {
    // The key of the own subnets' unregistered addresses, beside addresses (< 2^32).
    static constexpr uint64_t kOwnSubnets = uint64_t{1} << 32;
    uint64_t key = 0;         // the address itself (IPv4, host order), or kOwnSubnets
    bool registered = false;  // a PC is registered under the address

    bool shared() const { return key == kOwnSubnets; }
    bool operator==(const Claimant& other) const { return key == other.key && registered == other.registered; }
};

// Who counts as one in a table (see the head of this file).
enum class Counting {
    kPcs,      // the PCs' services: a registered address alone, the subnets' other addresses as one
    kServers,  // the block server's tables: every address of the own subnets as one, none registered
};

class Claimants {
public:
    using Set = std::unordered_set<uint32_t>;
    using Subnets = std::vector<std::pair<uint32_t, uint32_t>>;  // (address, mask), host order

    explicit Claimants(Counting counting = Counting::kPcs) : counting_(counting) {}
    Counting counting() const { return counting_; }

    // The registered set as published (null: none); true when it is not the set followed last
    // (a new one is published for every change), so claimants may have changed. Counting
    // kServers reads no registered set: nothing changes.
    bool follow(std::shared_ptr<const Set> registered) {
        if (counting_ == Counting::kServers) return false;
        if (registered == registered_) return false;
        registered_ = std::move(registered);
        version_ = next_version();
        return true;
    }
    // The privileged peers' question as published (null: 127.0.0.1 alone is privileged), at
    // now_ms (steady); true when claimants may have changed: a new question, or the answers kept
    // forgotten past kPrivilegedAnswersMs (the lists behind the question change without a publish:
    // a server joins the server list).
    static constexpr int64_t kPrivilegedAnswersMs = 60000;
    bool follow_privileged(std::shared_ptr<const PrivilegedPeers::Predicate> privileged, int64_t now_ms) {
        const bool fresh = privileged != privileged_;
        if (!fresh && now_ms - answers_since_ms_ < kPrivilegedAnswersMs) return false;
        answers_since_ms_ = now_ms;
        const bool forgot = !answers_.empty();
        answers_.clear();
        privileged_ = std::move(privileged);
        if (!fresh && !forgot) return false;
        version_ = next_version();
        return true;
    }
    // The server's own subnets; true when they changed.
    bool set_subnets(Subnets subnets) {
        if (subnets == subnets_) return false;
        subnets_ = std::move(subnets);
        version_ = next_version();
        return true;
    }
    // Whether a PC is registered under the address (host order).
    bool registered(uint32_t address) const { return registered_ && registered_->count(address) != 0; }
    // Whether the address is of one of the own subnets.
    bool own_subnet(uint32_t address) const {
        for (const auto& [net, mask] : subnets_) {
            if (mask != 0 && ((address ^ net) & mask) == 0) return true;
        }
        return false;
    }
    // Whether the address is 127.0.0.1 or a privileged peer; the question is asked once per address
    // until the answers are forgotten (it may read the server list).
    bool privileged(uint32_t address) const {
        if (address == kLocalOperator) return true;
        if (!privileged_) return false;
        const auto [known, fresh] = answers_.try_emplace(address, false);
        if (fresh) known->second = (*privileged_)(address);
        return known->second;
    }
    // The claimant of an address (host order), by the rule at the head of this file and the
    // table's counting. Only an address of the own subnets is asked about (any other counts alone
    // all the same).
    Claimant of(uint32_t address) const {
        if (counting_ == Counting::kPcs && registered(address)) return Claimant{address, true};
        if (own_subnet(address) && !privileged(address)) return Claimant{Claimant::kOwnSubnets, false};
        return Claimant{address, false};
    }
    // Whether a claimant key counts as registered (for the kind of claims entered under it).
    bool registered_key(uint64_t key) const {
        return counting_ == Counting::kPcs && key < Claimant::kOwnSubnets && registered(static_cast<uint32_t>(key));
    }
    // Changes with every change of the set or the subnets, unique among all Claimants (0: never
    // followed anything), so a table that follows one sees by it that claimants may have moved.
    uint64_t version() const { return version_; }

private:
    static uint64_t next_version() {
        static std::atomic<uint64_t> counter{0};
        return counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    Counting counting_;
    std::shared_ptr<const Set> registered_;
    std::shared_ptr<const PrivilegedPeers::Predicate> privileged_;
    mutable std::unordered_map<uint32_t, bool> answers_;  // the question's answers, by address
    int64_t answers_since_ms_ = 0;                         // when answers_ was last cleared
    Subnets subnets_;
    uint64_t version_ = 0;
};

}  // namespace ustd

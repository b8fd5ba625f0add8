#pragma once
// The claimants (ustd/claimants.h) as this process sees them now: a ustd::Claimants kept following
// the registered set the client table publishes, judged by the cards the neighbour table names
// (ustd::RegisteredPcs::judged()), the privileged peers' question the program publishes
// (ustd::PrivilegedPeers) and the server's own subnets, read from the up IPv4 interfaces. The set
// is read at every refresh (a pointer compare: the neighbour table behind it is read, and the set
// judged, by a reader of their own, never under the owner's lock); the subnets and the question
// only when the owner's period has passed since they were last read: reading the interfaces is a
// system call, and the question is published once at start.
//
// Not locked and no clock of its own: the owner guards it with its table's lock and passes the time.
#include <cstdint>
#include <functional>
#include <utility>

#include "ustd/claimants.h"

namespace ustd {

class FollowedClaimants {
public:
    // The period of a table that refreshes at every request: the interfaces are read at most once
    // a minute, and a subnet added is seen within one.
    static constexpr int64_t kPerRequestReadMs = 60000;

    using SubnetsReader = std::function<Claimants::Subnets()>;

    // subnets_read_ms: how long the subnets and the privileged peers' question read last are kept
    // (0: read again at every refresh). read_subnets: where the subnets come from (the interfaces;
    // tests count the reads). counting: who counts as one in the owner's table (ustd/claimants.h).
    explicit FollowedClaimants(int64_t subnets_read_ms, SubnetsReader read_subnets = interface_subnets,
                               Counting counting = Counting::kPcs)
        : claimants_(counting), subnets_read_ms_(subnets_read_ms), read_subnets_(std::move(read_subnets)) {}
    FollowedClaimants(int64_t subnets_read_ms, Counting counting)
        : FollowedClaimants(subnets_read_ms, interface_subnets, counting) {}

    // Reads the registered set, and the subnets and the question when first called, after forget()
    // or once subnets_read_ms has passed since they were last read; true when claimants may have
    // changed since the last refresh. now_ms: the steady clock.
    bool refresh(int64_t now_ms);
    // Forgets everything followed (the set, the question and its answers): the next refresh reads
    // all of it again. Pinned subnets stay.
    void forget(int64_t now_ms);
    // Pins the subnets: these stand, and the interfaces are never read again (tests stand a
    // subnet of their own in for the machine's). True when they changed.
    bool pin_subnets(Claimants::Subnets subnets);

    // The claimant of an address (host order), by what the last refresh read.
    Claimant of(uint32_t address) const { return claimants_.of(address); }
    const Claimants& claimants() const { return claimants_; }

    // The (address, mask) of every up IPv4 interface's address, host order: the server's own
    // subnets. Empty when the interfaces cannot be read.
    static Claimants::Subnets interface_subnets();

private:
    Claimants claimants_;
    const int64_t subnets_read_ms_;
    const SubnetsReader read_subnets_;
    int64_t subnets_read_at_ms_ = 0;
    bool subnets_due_ = true;      // never read, or forgotten
    bool subnets_pinned_ = false;  // by pin_subnets: the interfaces are not read
};

}  // namespace ustd

#include "ustd/followed_claimants.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <utility>

#include "ustd/privileged_peers.h"
#include "ustd/registered_pcs.h"

namespace ustd {

bool FollowedClaimants::refresh(int64_t now_ms) {
    // Counting kServers gives the registered set no part: it is not read. The set counted by is
    // the one judged by the cards the neighbour table names (ustd/registered_pcs.h).
    bool changed = claimants_.counting() == Counting::kPcs && claimants_.follow(RegisteredPcs::judged());
    if (subnets_due_ || now_ms - subnets_read_at_ms_ >= subnets_read_ms_) {
        subnets_due_ = false;
        subnets_read_at_ms_ = now_ms;
        if (!subnets_pinned_) changed = claimants_.set_subnets(read_subnets_()) || changed;
        changed = claimants_.follow_privileged(PrivilegedPeers::snapshot(), now_ms) || changed;
    }
    return changed;
}

void FollowedClaimants::forget(int64_t now_ms) {
    claimants_.follow(nullptr);
    claimants_.follow_privileged(nullptr, now_ms);
    subnets_due_ = true;
}

bool FollowedClaimants::pin_subnets(Claimants::Subnets subnets) {
    subnets_pinned_ = true;
    return claimants_.set_subnets(std::move(subnets));
}

Claimants::Subnets FollowedClaimants::interface_subnets() {
    Claimants::Subnets subnets;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return subnets;
    // Every address counts, a secondary one too: each names a subnet the server is on.
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_UP) == 0)
            continue;
        const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        const uint32_t mask =
            i->ifa_netmask != nullptr
                ? ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr)
                : ~0u;
        if (address == 0 || mask == 0) continue;  // names no subnet
        subnets.emplace_back(address & mask, mask);
    }
    ::freeifaddrs(list);
    return subnets;
}

}  // namespace ustd

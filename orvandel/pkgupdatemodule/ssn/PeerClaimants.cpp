#include "ssn/PeerClaimants.h"

#include <utility>

#include "platform/net_adapters.h"
#include "ustd/privileged_peers.h"
#include "ustd/registered_pcs.h"

namespace cybs::bs {

bool PeerClaimants::refresh(int64_t now_ms) {
    bool changed = claimants_.follow(ustd::RegisteredPcs::snapshot());
    if (!subnets_read_ || now_ms - subnets_read_ms_ >= kSubnetsReadMs) {
        std::vector<platform::Ipv4Adapter> adapters;
        ustd::Claimants::Subnets subnets;
        if (platform::list_ipv4_adapters(adapters)) {
            for (const auto& adapter : adapters) {
                if (adapter.ip != 0 && adapter.mask != 0) subnets.emplace_back(adapter.ip, adapter.mask);
            }
        }
        subnets_read_ = true;
        subnets_read_ms_ = now_ms;
        changed = claimants_.set_subnets(std::move(subnets)) || changed;
        // Published once at start: read with the subnets, not for every request.
        changed = claimants_.follow_privileged(ustd::PrivilegedPeers::snapshot(), now_ms) || changed;
    }
    return changed;
}

}  // namespace cybs::bs

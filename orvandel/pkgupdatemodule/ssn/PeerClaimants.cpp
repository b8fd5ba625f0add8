/*
 * Decides which peer addresses count alone and which count together as one claimant, from a
 * registered set, subnets and server answers that refresh() renews and shared() then reads.
 */
#include "ssn/PeerClaimants.h"

#include "bs/PeerAllowList.h"
#include "platform/net_adapters.h"
#include "ustd/fair_shares.h"

namespace cybs::bs {

bool PeerClaimants::refresh(int64_t now_ms) {
    bool changed = false;
    auto registered = ustd::RegisteredPcs::snapshot();
    if (registered != registered_) {
        registered_ = std::move(registered);
        changed = true;
    }
    // The flag forces the first read whatever now_ms is; after a read at 10000 the next comes at
    // 70000 or later.
    if (!subnets_read_ || now_ms - subnets_read_ms_ >= kSubnetsReadMs) {
        std::vector<platform::Ipv4Adapter> adapters;
        std::vector<std::pair<uint32_t, uint32_t>> subnets;
        if (platform::list_ipv4_adapters(adapters)) {
            for (const auto& adapter : adapters) {
                if (adapter.ip != 0 && adapter.mask != 0) subnets.emplace_back(adapter.ip, adapter.mask);
            }
        }
        subnets_read_ = true;
        subnets_read_ms_ = now_ms;
        if (!privileged_.empty()) changed = true;  // a server may have joined or left the list
        privileged_.clear();
        if (subnets != subnets_) {
            subnets_ = std::move(subnets);
            changed = true;
        }
    }
    return changed;
}

bool PeerClaimants::shared(uint32_t address) const {
    if (registered(address) || address == ustd::kLocalOperator) return false;
    // fresh is true only for an address not asked about since the last clearing, so a repeated
    // question skips the allow list.
    auto [known, fresh] = privileged_.try_emplace(address, false);
    if (fresh) known->second = PeerAllowList::server_peers()->allowed(address);
    if (known->second) return false;
    for (const auto& [net, mask] : subnets_) {
        if ((address & mask) == (net & mask)) return true;
    }
    return false;
}

}  // namespace cybs::bs

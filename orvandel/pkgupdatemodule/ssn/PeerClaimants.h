#pragma once
// The block server's reading of who a peer address counts as in its shares (the finish links, the
// block queue): the rule is ustd::Claimants (ustd/claimants.h: 127.0.0.1 and the café's own
// servers count alone); this feeds it the registered set from ustd::RegisteredPcs, and the subnets
// from this machine's interfaces and the privileged peers' question from ustd::PrivilegedPeers
// (both read again after kSubnetsReadMs, the question's answers forgotten then).
// Not locked: its owner guards it with its table's lock.
#include <cstdint>

#include "ustd/claimants.h"

namespace cybs::bs {

class PeerClaimants {
public:
    // How often the subnets of this machine's interfaces are read again.
    static constexpr int64_t kSubnetsReadMs = 60000;

    // Reads the registered set (and, past kSubnetsReadMs, the subnets and the privileged peers);
    // true when any changed since the last refresh, so that claimants change.
    bool refresh(int64_t now_ms);
    // The claimant of an address (host order), by the set and subnets last read.
    ustd::Claimant of(uint32_t address) const { return claimants_.of(address); }
    const ustd::Claimants& claimants() const { return claimants_; }

private:
    ustd::Claimants claimants_;
    int64_t subnets_read_ms_ = 0;
    bool subnets_read_ = false;
};

}  // namespace cybs::bs

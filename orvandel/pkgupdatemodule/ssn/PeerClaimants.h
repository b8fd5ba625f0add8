#pragma once
// Who a peer address counts as in the block server's shares (the finish links, the block queue):
// a PC registered under the address (the client table) counts alone, and so do the café's own
// servers (127.0.0.1 and the privileged peers: a secondary on the subnet fetching blocks is no
// café PC) and an address outside this machine's subnets (a peer server); addresses of this
// machine's subnets that no PC is registered under count as one claimant, since one café PC can
// answer for all of them. The registered set is read from ustd::RegisteredPcs, the subnets from
// the interfaces and the privileged peers from the peer allow list (both again after
// kSubnetsReadMs).
// Not locked: its owner guards it with its table's lock.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ustd/registered_pcs.h"

namespace cybs::bs {

class PeerClaimants {
public:
    // How often the subnets of this machine's interfaces are read again.
    static constexpr int64_t kSubnetsReadMs = 60000;

    // Reads the registered set (and, past kSubnetsReadMs, the subnets); true when either
    // changed since the last refresh, so that claimants change.
    bool refresh(int64_t now_ms);
    // Whether a PC is registered under the address (host order), by the set last read.
    bool registered(uint32_t address) const { return registered_ && registered_->count(address) != 0; }
    // Whether the address counts with the own subnets' unregistered addresses (one claimant).
    bool shared(uint32_t address) const;

private:
    std::shared_ptr<const ustd::RegisteredPcs::Set> registered_;
    std::vector<std::pair<uint32_t, uint32_t>> subnets_;  // (address, mask) host order
    // Whether an address is one of the café's own servers, asked once per subnets' reading (the
    // allow list reads the server list on every question).
    mutable std::unordered_map<uint32_t, bool> privileged_;
    int64_t subnets_read_ms_ = 0;
    bool subnets_read_ = false;
};

}  // namespace cybs::bs

#pragma once
// Which peers of the package source's lists a download links to, and in which order: the peers
// in the bar's own city first (at most half the limit), then its province (at most half), then
// the rest, each list from a random start. The random source is a member of the caller so that
// tests seed it.
#include <cstdint>
#include <functional>
#include <vector>

#include "lsssbs/lsssbs_packet_io.h"

namespace down {

using PeerNode = pkt::lsssbs::P2pPeerNode;
// Returns a fresh random number on every call.
using PeerRandom = std::function<uint32_t()>;

class PeerOrder {
public:
    static constexpr uint32_t kMaxLoad = 768;       // a peer running this many links or more is skipped
    static constexpr uint8_t kStatusBusyBit = 0x80;  // first status byte at or above: skipped
    static constexpr uint8_t kNatOnlyNode = 2;       // node type reachable only through NAT traversal
    static constexpr uint8_t kNatUnreachable = 2;    // NAT type no session gets through

    // The filters without the manager's own table tests.
    static bool suits_tcp_finish(const PeerNode& peer);
    static bool suits_tcp_downing(const PeerNode& peer);
    static bool suits_udp(const PeerNode& peer);

    // The candidates, at most `limit`, from peers that passed the filter. A peer of the city or
    // province list may appear again in the rest list; connecting skips it then.
    static std::vector<PeerNode> order(const std::vector<PeerNode>& suitable, uint32_t limit, uint32_t city,
                                       uint32_t province, const PeerRandom& random);

    // A random source seeded from the system (thread-safe).
    static PeerRandom system_random();
};

}  // namespace down

/*
 * Sorts out which peers a download can link to and puts the chosen ones in a nearest-first order.
 * A caller filters its peer list with one of the suits tests, which split peers by node type into
 * TCP and UDP ones, then hands the survivors to order(). That collects pointers into the caller's
 * list and copies the peers at the end.
 */
#include "down/PeerOrder.h"

#include <mutex>
#include <random>

namespace down {

namespace {

// A peer that sent no status bytes counts as not busy; 767 links pass, 768 do not.
bool light_enough(const PeerNode& peer) {
    return peer.link_count < PeerOrder::kMaxLoad && (peer.extra.empty() || peer.extra[0] < PeerOrder::kStatusBusyBit);
}

}  // namespace

bool PeerOrder::suits_tcp_finish(const PeerNode& peer) {
    return peer.node_type != kNatOnlyNode && peer.external_address != 0 && peer.external_port != 0 &&
           light_enough(peer);
}

// Load is not tested here, so a busy peer that is still downloading stays a candidate.
bool PeerOrder::suits_tcp_downing(const PeerNode& peer) {
    return peer.node_type != kNatOnlyNode && peer.external_address != 0 && peer.external_port != 0;
}

bool PeerOrder::suits_udp(const PeerNode& peer) {
    return peer.node_type == kNatOnlyNode && peer.external_address != 0 && peer.external_port != 0 &&
           peer.bar_id != 0 && peer.nat_type != kNatUnreachable && light_enough(peer);
}

std::vector<PeerNode> PeerOrder::order(const std::vector<PeerNode>& suitable, uint32_t limit, uint32_t city,
                                       uint32_t province, const PeerRandom& random) {
    std::vector<PeerNode> out;
    const size_t n = suitable.size();
    if (n == 0 || limit == 0) return out;
    std::vector<const PeerNode*> city_list, province_list, rest;
    // Rounds down: a limit of 5 gives at most 2 city and 2 province peers, and the rest list fills
    // the fifth place.
    const size_t half = limit / 2;
    bool full = false;
    size_t start = random() % n;
    for (size_t i = 0; i < n && !full; ++i) {
        const PeerNode& peer = suitable[(i + start) % n];
        // A city peer that finds its list full can still enter the province list.
        if (peer.city_id == city && city_list.size() < half) {
            city_list.push_back(&peer);
        } else if (peer.province_id == province && province_list.size() < half) {
            province_list.push_back(&peer);
        }
        full = city_list.size() + province_list.size() >= limit;
    }
    if (!full) {
        start = random() % n;
        for (size_t i = 0; i < n && city_list.size() + province_list.size() + rest.size() < limit; ++i) {
            rest.push_back(&suitable[(i + start) % n]);
        }
    }
    for (const auto* list : {&city_list, &province_list, &rest}) {
        for (const PeerNode* peer : *list) out.push_back(*peer);
    }
    return out;
}

PeerRandom PeerOrder::system_random() {
    return [] {
        // Static, so all returned functions share one engine and its lock.
        static std::mutex mutex;
        static std::mt19937 engine{std::random_device{}()};
        std::lock_guard<std::mutex> guard(mutex);
        return static_cast<uint32_t>(engine());
    };
}

}  // namespace down

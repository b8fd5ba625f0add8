/*
 * Builds the process-wide disk-server listener on first use and installs its peer check before any
 * caller can get hold of the object.
 */
#include "cs/ds/ControlDisklessNet.h"

#include <memory>

#include "bs/PeerAllowList.h"

namespace net::ctr2dls {

ControlDisklessNet& ControlDisklessNet::instance() {
    static ControlDisklessNet* net = [] {
        auto* n = new ControlDisklessNet();
        auto peers = cybs::bs::PeerAllowList::server_peers();
        n->set_peer_check([peers](const std::string& ip) { return peers->allowed(ip); }, "disk server");
        return n;
    }();
    return *net;
}

}  // namespace net::ctr2dls

#include "cs/ds/ControlDisklessNet.h"

#include <memory>

#include "bs/BarServerList.h"
#include "bs/PeerAllowList.h"
#include "config/Inicfghelper.h"

namespace net::ctr2dls {

ControlDisklessNet& ControlDisklessNet::instance() {
    static ControlDisklessNet* net = [] {
        auto* n = new ControlDisklessNet();
        auto peers = std::make_shared<cybs::bs::PeerAllowList>(cybs::bs::BarServerList::instance(),
                                                               cybs::config::Inicfghelper::instance().path());
        n->set_peer_check([peers](const std::string& ip) { return peers->allowed(ip); }, "disk server");
        return n;
    }();
    return *net;
}

}  // namespace net::ctr2dls

#pragma once
// What the bar data cache asks of the block server for peers (cybs::bs::BsP2pSSNMgr). Installed
// with set() by the block server; null until it is built. Any thread.
// Implemented by cybs::bs::BsP2pSSNMgr (pkgupdatemodule/ssn/); any thread; set in
// down::Pkgupdatemodulehelper::start, run by that start-up step.
#include <cstdint>

#include "services/service_slot.h"

namespace cybs::bs {

class BsP2pSSNMgrService {
public:
    virtual ~BsP2pSSNMgrService() = default;

    // Closes every peer session serving the package.
    virtual void stop_upload_pkg(uint32_t pkg_id, uint32_t second) = 0;

    // Listens on another port for peers (true at once when it is the current one); false when
    // the new port cannot be listened on, which leaves no port.
    virtual bool change_ssn_port(uint16_t port) {
        (void)port;
        return false;
    }
    // The port listened on; 0 when none.
    virtual uint16_t get_ssn_port() const { return 0; }
    static BsP2pSSNMgrService* get() { return cy::ServiceSlot<BsP2pSSNMgrService>::get(); }
    static void set(BsP2pSSNMgrService* s) { cy::ServiceSlot<BsP2pSSNMgrService>::set(s); }
};

}  // namespace cybs::bs

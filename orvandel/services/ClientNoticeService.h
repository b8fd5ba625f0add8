#pragma once
// What the client agent service asks of the diskless client registry beyond ClientManager's
// records: the on-line notice of a PC's task agent and the push of the changed client list to
// the consoles and secondary servers (ClientManager::notify_client_client_online_status and
// notify_client_infor_changed). Installed with set() by the registry's owner; null until it is
// built (the notices are then skipped). Any thread; called with no registry lock held.
// Implemented by cs::ClientStateService (clients/); any thread, no registry lock held; set in cs::init, run
// by the start-up step of that name.
#include <cstdint>

#include "services/service_slot.h"

namespace cs {

class ClientNoticeService {
public:
    virtual ~ClientNoticeService() = default;
    // status 1: the task agent of the PC at client_ip (host order) logged in; 0: it went away.
    virtual void notify_client_client_online_status(uint32_t client_ip, uint32_t status) = 0;
    virtual void notify_client_infor_changed() = 0;

    static ClientNoticeService* get() { return cy::ServiceSlot<ClientNoticeService>::get(); }
    static void set(ClientNoticeService* s) { cy::ServiceSlot<ClientNoticeService>::set(s); }
};

}  // namespace cs

#pragma once
// What the client agent service asks of the game-play reporter (CDPMgr): queue one play-time
// record of a client PC. Installed with set() by the reporter; null until it is built (the
// record is then dropped). Any thread.
// Implemented by CDPMgr (dp/); any thread (one lock over the sessions); set by the start-up step
// CDPMgr::start, cleared by CDPMgr::stop.
#include <array>
#include <cstdint>
#include <string>

#include "services/service_slot.h"

class CDPMgrService {
public:
    virtual ~CDPMgrService() = default;
    // client_ip host order; record: the five numbers of the agent's ReportPkgOnlineTimeInfo.
    virtual void post_report(uint32_t client_ip, const std::string& client_text, const std::string& mac_text,
                             const std::array<uint32_t, 5>& record) = 0;

    static CDPMgrService* get() { return cy::ServiceSlot<CDPMgrService>::get(); }
    static void set(CDPMgrService* s) { cy::ServiceSlot<CDPMgrService>::set(s); }
};

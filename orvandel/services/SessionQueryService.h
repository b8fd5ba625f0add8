#pragma once
// What the console service asks of the monitor service: pass a console's session query to the
// monitor program of a client PC. The monitor service installs itself with set() when it
// starts; null while it does not run (a secondary server). Any thread.
// Implemented by cybs::bm::ClientMgr (bm/); any thread; set in its start, run by the start-up step
// cybs::bm::ClientMgr::start (main server).
#include <cstdint>

#include "services/service_slot.h"

namespace cybs::bm {

class SessionQueryService {
public:
    virtual ~SessionQueryService() = default;

    // Sends the query to the client's monitor; false when the client has no monitor link or the
    // send fails (the console service then answers the console itself).
    [[nodiscard]] virtual bool query_session_info(uint32_t console_link, uint32_t client_ip,
                                                  uint32_t request_word) = 0;

    static SessionQueryService* get() { return cy::ServiceSlot<SessionQueryService>::get(); }
    static void set(SessionQueryService* s) { cy::ServiceSlot<SessionQueryService>::set(s); }
};

}  // namespace cybs::bm

#pragma once
// What the diskless-server status service asks of the server-to-server client
// (cybs::bs::Barserverclient): report this server's record to the main server, and pass a disk
// server's acknowledgement on as a common packet. Installed with set() by the client; null until
// it is built (the report is then dropped). Any thread.
// Implemented by cybs::bs::Barserverclient (bs/); any thread (it sends on its link); set by the start-up
// table (connect_main_server_client).
#include <cstdint>

#include "services/service_slot.h"

namespace cybs::bs {

class BsReportService {
public:
    virtual ~BsReportService() = default;

    virtual void report_local_server_info() = 0;
    // A pkt::bs2bs common packet (0x15) of the sub type with two u32 as its body.
    virtual void send_common_packet(uint32_t sub_type, uint32_t first, uint32_t second) = 0;

    static BsReportService* get() { return cy::ServiceSlot<BsReportService>::get(); }
    static void set(BsReportService* s) { cy::ServiceSlot<BsReportService>::set(s); }
};

}  // namespace cybs::bs

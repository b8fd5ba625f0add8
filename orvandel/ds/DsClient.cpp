/*
 * Ends a disk server's session by updating this server's record and passing it on.
 */
#include "ds/DsClient.h"

#include "bs/BarServerInfo.h"
#include "bs/BarServerList.h"
#include "services/BsReportService.h"
#include "ustd/log.h"

namespace cybs::ds {

void report_local_server_info() {
    if (cybs::bs::BsReportService* client = cybs::bs::BsReportService::get()) {
        client->report_local_server_info();
    } else {
        // Without the service the report is dropped, not kept for later.
        USTD_LOG(ustd::log::kInfo, "cybs::bs::Barserverclient::report_local_server_info: not built");
    }
}

DsClient::~DsClient() {
    // Set first, so the report finds the new state.
    servers_.set_server_state(address_, cybs::bs::BarServerInfo::kStateNotReported);
    report_local_server_info();
}

}  // namespace cybs::ds

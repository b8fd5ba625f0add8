#pragma once
// What the bar data cache and the downloads ask of the server-to-server client (cybs::bs::Barserverclient): report
// a package to the main server. Installed with set() by the client; null until it is built.
// Any thread.
// Implemented by cybs::bs::Barserverclient (bs/); any thread (it sends on its link); set by the start-up
// table (connect_main_server_client).
#include <string>
#include <vector>

#include "bs2bs/bs2bs_bodies.h"
#include "common/db_data_cache_records.h"
#include "services/service_slot.h"

namespace cybs::bs {

class BarserverclientService {
public:
    virtual ~BarserverclientService() = default;

    // Sends one package item to the main server (on the main server to itself).
    virtual void notify_pkg_info2bs(const cy::dbdatacache::PkgInfo& pkg) = 0;
    // The same for a local sync record.
    virtual void notify_pkg_info2bs(const cy::dbdatacache::TempPkgInfo& pkg) = 0;
    // A secondary server's download asks the main server for a package's index and sources; the
    // answer reaches the download manager. False when not sent (also while not built).
    [[nodiscard]] virtual bool do_query_pkg_down_info(uint32_t /*pkg_id*/, uint32_t /*version*/,
                                                      uint32_t /*third*/) {
        return false;
    }

    // This server's whole second-path table to the main server (on the main server to itself),
    // which hands it to the PCs' agents. False when not sent.
    [[nodiscard]] virtual bool report_pkg_second_path_info() { return false; }

    // A secondary server's update-log line, sent to the main server with this server's address.
    [[nodiscard]] virtual bool notify_pkg_update_info2bs(uint32_t /*pkg_id*/, uint32_t /*code*/,
                                                         uint64_t /*bytes*/, const std::string& /*text*/) {
        return false;
    }
    // A secondary server's download progress, once a second (also an empty list).
    [[nodiscard]] virtual bool send_pkg_sync_progress(
        const std::vector<pkt::bs2bs::PkgSyncParamItem>& /*tasks*/) {
        return false;
    }

    static BarserverclientService* get() { return cy::ServiceSlot<BarserverclientService>::get(); }
    static void set(BarserverclientService* s) { cy::ServiceSlot<BarserverclientService>::set(s); }
};

}  // namespace cybs::bs

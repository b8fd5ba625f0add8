#pragma once
// What the client agent service asks of the console service (cybs::bv::BvClientMgr): send one
// packet to every logged-in console. Installed with set() by the console service; null until it
// is built (the notice is then dropped). Any thread.
// Implemented by cybs::bv::BvClientMgr's Broadcaster (bv/); any thread; set in BvClientMgr::start, run by the
// start-up step of that name.
#include "bsbv/bsbv_packet_io.h"
#include "common/db_data_cache_records.h"
#include "services/service_slot.h"

namespace cybs::bv {

class BvClientMgrService {
public:
    virtual ~BvClientMgrService() = default;
    virtual void send_packet_to_all(const pkt::bsbv::PacketHead& packet) = 0;
    // One packet to one console link; false when the link is not a console's or the send fails.
    [[nodiscard]] virtual bool send_packet(uint32_t link, const pkt::bsbv::PacketHead& packet) {
        (void)link;
        (void)packet;
        return false;
    }
    // The bar's account data to every console (the cloud data-server link).
    virtual void notify_all_user_info(const cy::dbdatacache::BarBaseInfo& info) { (void)info; }
    // The cache's menus, menu associations and packages (all, or one) to every console (the
    // cloud data-server link's data sets).
    virtual void notify_all_menu_info() {}
    virtual void notify_all_menu_assoc_pkg_info() {}
    virtual void notify_all_pkg_info() {}
    virtual void notify_all_pkg_info_item(const cy::dbdatacache::PkgInfo& pkg) { (void)pkg; }

    static BvClientMgrService* get() { return cy::ServiceSlot<BvClientMgrService>::get(); }
    static void set(BvClientMgrService* s) { cy::ServiceSlot<BvClientMgrService>::set(s); }
};

}  // namespace cybs::bv

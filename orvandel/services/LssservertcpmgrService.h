#pragma once
// What the bar data cache and the downloads ask of the package source link (cybs::lsssbs::Lssservertcpmgr):
// report the download state of a package. Installed with set() by the link; null until it is
// built. Any thread.
// Implemented by cybs::lsssbs::Lssservertcpmgr (lsss_net/); any thread; set by the start-up step
// cybs::lsssbs::Lssservertcpmgr::start.
#include <cstdint>
#include <string>

#include "services/service_slot.h"

namespace pkt::lsssbs {
struct PacketHead;
}

namespace cybs::lsssbs {

class LssservertcpmgrService {
public:
    virtual ~LssservertcpmgrService() = default;

    // Hands the report to the link's bookkeeping and sends it while logged in; false when not sent.
    [[nodiscard]] virtual bool do_report_pkg_down_status(uint32_t pkg_id, uint32_t version,
                                                         uint32_t status) = 0;
    // Connects the link to the package source node that the data server named.
    virtual bool do_connect_server(const std::string& ip, uint16_t port, bool flag) {
        (void)ip;
        (void)port;
        (void)flag;
        return false;
    }
    // Sends a download's query (index of index, index block, down list, peer lists) while logged
    // in; false when not sent. The link that does not carry queries yet sends nothing.
    [[nodiscard]] virtual bool send_packet(const pkt::lsssbs::PacketHead& /*packet*/) { return false; }
    // The console's NotifyP2pNatTest: asks the package source for this server's external address
    // (the node test follows the answer); false when the link is not built.
    [[nodiscard]] virtual bool do_query_extern_addr_info() { return false; }
    // The block server's TCP port that the node test and the node report name.
    virtual uint16_t get_block_port() { return 0; }
    virtual void set_block_port(uint16_t port) { (void)port; }

    static LssservertcpmgrService* get() { return cy::ServiceSlot<LssservertcpmgrService>::get(); }
    static void set(LssservertcpmgrService* s) { cy::ServiceSlot<LssservertcpmgrService>::set(s); }
};

}  // namespace cybs::lsssbs

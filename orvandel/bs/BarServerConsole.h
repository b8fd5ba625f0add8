#pragma once
// The console's requests about the server list: the list answer and the changes of one server's
// settings, state and service switches. The console session calls these from its task thread;
// every method works on the server list under its lock, so any thread may call them. Sending a
// changed record on to that server (a secondary server over the server-to-server link) belongs
// to the link's listener, which this server does not run yet.
#include <functional>

#include "bs/BarServerList.h"
#include "bsbv/bsbv_packet_io.h"

namespace cybs::bs {

class BarServerConsole {
public:
    explicit BarServerConsole(BarServerList& servers) : servers_(servers) {}

    // One item per record in address order.
    pkt::bsbv::DisklessServerInfo diskless_server_info();
    // The record named by the item's address text takes its settings (addresses, role, state,
    // cache and path settings, switches); host name and versions stay. Unknown address: nothing.
    void diskless_server_info_item(const pkt::bsbv::DisklessServerInfoItem& item);
    void modify_diskless_server_state(const pkt::bsbv::ModifyDisklessServerState& request);
    // Stores both words; for this server's own record bit 0 of the switches starts (set) or
    // stops (clear) the DHCP and boot-file services through the switch below.
    void modify_server_application_state(const pkt::bsbv::ModifyServerApplicationState& request);

    // Starts (true) or stops (false) this server's DHCP and TFTP services; set once by the
    // diskless services at start-up. Unset: the switch is logged and nothing starts.
    static void set_dhcp_tftp_switch(std::function<bool(bool enable)> fn);

    static pkt::bsbv::DisklessServerInfoItem to_item(const BarServerInfo& info);

private:
    BarServerList& servers_;
};

}  // namespace cybs::bs

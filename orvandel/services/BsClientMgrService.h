#pragma once
// What the other services ask of the server-to-server listener (cybs::bs::BsClientMgr): the
// client agent service whether the secondary server at an address is connected, the conversion
// of a package path for the PCs that run their games from it and its second-path table; the
// console service, the cloud link and the client registry the broadcasts of changed data to
// every logged-in server and the commands for one server. Installed with set() by the manager;
// null until it runs (callers then act as if no server were connected). Any thread.
// Implemented by cybs::bs::BsClientMgr (bs/); any thread (sessions under clients_lock_); set by the start-up
// step cybs::bs::BsClientMgr::start.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "services/service_slot.h"

namespace cybs::bs {

class BsClientMgrService {
public:
    virtual ~BsClientMgrService() = default;

    // True when a connected secondary server has this host-order address (find_client_by_ip).
    virtual bool has_client(uint32_t server_ip) = 0;
    // BsClient::convert_client_path of that server's session; false when it fails or none.
    virtual bool convert_client_path(uint32_t server_ip, uint32_t pkg_id, std::string& path) = 0;
    // BsClient::convert_client_path_ex of that server's session; false when it fails or none.
    virtual bool convert_client_path_ex(uint32_t server_ip, std::string& path) = 0;
    // A copy of the session's second-path table (key -> path); false when no session.
    virtual bool get_second_paths(uint32_t server_ip, std::map<uint32_t, std::string>& out) = 0;
    // Sends the bar's account data to every connected secondary server (after the cloud sent it).
    virtual void notify_all_bar_base_info() {}
    // One sync option (UpdatePkgSyncOptionInfo: package, version, option) to every connected
    // secondary server.
    virtual void send_pkg_sync_option_info_to_all(uint32_t pkg_id, uint32_t version, uint32_t option) {
        (void)pkg_id;
        (void)version;
        (void)option;
    }

    // Broadcasts of the data a console or the cloud changed, to every logged-in server.
    virtual void notify_all_bar_param_info() {}
    virtual void notify_all_menu_info() {}
    virtual void notify_all_pkg_info() {}
    virtual void notify_all_menu_assoc_pkg_info() {}
    virtual void notify_all_mini_menu_info() {}
    virtual void notify_all_client_info() {}
    virtual void notify_all_group_info() {}
    virtual void notify_all_autotask_info() {}
    virtual void notify_all_desktop_shortcut_info() {}
    virtual void notify_all_pkg_down_attribute_info(const pkt::bsbv::UpdatePkgDownAttributeInfo& /*request*/) {}
    // False when the named server is not in the server list (nothing is sent).
    [[nodiscard]] virtual bool notify_all_switch_main_server(
        const pkt::bsbv::SwitchMainServerInfo& /*request*/) {
        return false;
    }
    virtual void notify_all_reset_cache_data(const pkt::bsbv::ResetCacheDataInfo& /*request*/) {}

    // A console's UpdatePkgSyncOptionInfo, PkgMoveInfo or PkgMoveCancel for the logged-in server
    // at server_ip; false when none is logged in there or the request did not leave.
    [[nodiscard]] virtual bool forward_bv_request(uint32_t /*server_ip*/, const pkt::bsbv::PacketHead& /*request*/) { return false; }
    // The console's disk types for every logged-in server the request names.
    virtual void send_update_disk_type_info(const pkt::bsbv::UpdateDiskTypeInfo& /*request*/) {}
    // The disk types every logged-in server reported, by its address.
    virtual void get_all_disk_type_info(std::map<uint32_t, std::vector<uint32_t>>& out) { out.clear(); }
    // The server list record of ip to that server, when it is logged in.
    virtual void notify_local_server_info(uint32_t /*ip*/) {}
    // The packages the server at ip reported, to the consoles; false when none is logged in there.
    [[nodiscard]] virtual bool notify_sync_pkg_info_to_bv(uint32_t /*ip*/) { return false; }

    static BsClientMgrService* get() { return cy::ServiceSlot<BsClientMgrService>::get(); }
    static void set(BsClientMgrService* s) { cy::ServiceSlot<BsClientMgrService>::set(s); }
};

}  // namespace cybs::bs

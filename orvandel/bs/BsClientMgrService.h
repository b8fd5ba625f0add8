#pragma once
// What the client agent service asks of the server-to-server manager (cybs::bs::BsClientMgr):
// whether the secondary server at an address is connected to this one, the conversion of a
// package path for the PCs that run their games from it, and its second-path table. Installed
// with set() by the manager; null until it is built (callers then act as if no secondary server
// were connected). Any thread.
#include <cstdint>
#include <map>
#include <string>

#include "dbcache/service_slot.h"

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
    // Sends the diskless client registry's whole list to every connected secondary server (after
    // the list changed).
    virtual void notify_all_client_info() {}

    static BsClientMgrService* get() { return cy::ServiceSlot<BsClientMgrService>::get(); }
    static void set(BsClientMgrService* s) { cy::ServiceSlot<BsClientMgrService>::set(s); }
};

}  // namespace cybs::bs

/*
 * Translates between the server table's records and the console protocol's messages, and applies
 * console requests to that table. Queries copy the records out and convert the copies; changes go
 * through the table's own operations, keyed by server address. An application-state request that
 * names the local server also drives the DHCP/TFTP switch, a function held once for the process
 * rather than per object and guarded by its own mutex.
 */
#include "bs/BarServerConsole.h"

#include <mutex>

#include "base/net_util.h"
#include "config/Dsinicfghelper.h"
#include "ustd/log.h"

namespace cybs::bs {

namespace {
std::mutex g_switch_mutex;
std::function<bool(bool)> g_dhcp_tftp_switch;  // guarded by g_switch_mutex
}  // namespace

void BarServerConsole::set_dhcp_tftp_switch(std::function<bool(bool enable)> fn) {
    std::lock_guard<std::mutex> lock(g_switch_mutex);
    // An empty function is allowed and means that this server has no such switch; requests for it
    // are then only logged.
    g_dhcp_tftp_switch = std::move(fn);
}

pkt::bsbv::DisklessServerInfoItem BarServerConsole::to_item(const BarServerInfo& info) {
    pkt::bsbv::DisklessServerInfoItem item;
    item.server_ip = base::format_ipv4(info.ip);
    item.host_name = info.name;
    // Only the address of each entry goes to the console, so an edited item comes back without the
    // rest of ServerIpInfo.
    for (const ServerIpInfo& e : info.server_ip_list) item.addresses.push_back(e.ip);
    item.type = info.type;
    item.server_state = info.server_state;
    item.auto_allocate_cache = info.auto_allocate_cache;
    item.system_cache_size = info.system_cache_size;
    item.cache_size = info.cache_size;
    item.game_path = info.game_path;
    item.temp_data_path = info.temp_data_path;
    item.disk_path = info.disk_path;
    item.product_version = info.product_version;
    item.file_version = info.file_version;
    item.enable_server = info.enable_server;
    return item;
}

pkt::bsbv::DisklessServerInfo BarServerConsole::diskless_server_info() {
    std::vector<BarServerInfo> all;
    servers_.for_each(all);
    pkt::bsbv::DisklessServerInfo answer;
    for (const BarServerInfo& info : all) answer.servers.push_back(to_item(info));
    return answer;
}

void BarServerConsole::diskless_server_info_item(const pkt::bsbv::DisklessServerInfoItem& item) {
    const uint32_t ip = config::parse_ds_server_ip(item.server_ip);
    // Changed in place: a state or count report of the disk-server links landing meanwhile stays.
    const bool known = servers_.change_server_info(ip, [&](BarServerInfo& record) {
        // The record's present list is passed in with the new addresses because the item carries
        // no counts of its own.
        record.server_ip_list = address_list_keeping_counts(record.server_ip_list, item.addresses);
        record.type = item.type;
        record.server_state = item.server_state;
        record.auto_allocate_cache = item.auto_allocate_cache;
        record.system_cache_size = item.system_cache_size;
        record.cache_size = item.cache_size;
        record.game_path = item.game_path;
        record.temp_data_path = item.temp_data_path;
        record.disk_path = item.disk_path;
        record.enable_server = item.enable_server;
    });
    if (!known) {
        USTD_LOG(ustd::log::kWarning, "server settings for unknown server %s ignored", item.server_ip.c_str());
    }
}

void BarServerConsole::modify_diskless_server_state(const pkt::bsbv::ModifyDisklessServerState& request) {
    servers_.set_server_state(request.server_ip, request.server_state);
}

void BarServerConsole::modify_server_application_state(const pkt::bsbv::ModifyServerApplicationState& request) {
    servers_.set_server_state_and_enable(request.server_ip, request.server_state, request.enable_server);
    BarServerInfo local;
    // The table is updated for whichever server was named, but the switch acts on this machine
    // alone, so requests for another server end here.
    if (!servers_.get_local_server_info(local) || local.ip != request.server_ip) return;
    // Only bit 0 decides: 3 switches on, 2 switches off. The table above received the whole value.
    const bool enable = (request.enable_server & 1u) != 0;
    std::function<bool(bool)> fn;
    {
        std::lock_guard<std::mutex> lock(g_switch_mutex);
        // Copied so that the call below runs without the mutex; a slow switch then does not block
        // set_dhcp_tftp_switch, and one that calls it does not deadlock.
        fn = g_dhcp_tftp_switch;
    }
    if (!fn) {
        USTD_LOG(ustd::log::kWarning, "dhcp/tftp switch %d asked, but this server does not run them",
                 enable ? 1 : 0);
        return;
    }
    fn(enable);
}

}  // namespace cybs::bs

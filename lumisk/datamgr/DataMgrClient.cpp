// DataMgr: client groups, clients with the image-usage checks, per-client values, boot tasks and
// safety rules. Fields of a client record read here: client_ip, client_mac, client_server_id
// (system server), registry_value1 (game server), disk_ids (boot choices), client_type (1 in
// super-administrator mode), registry_value2 (1 online), client_startup_system_id and
// client_group_name.
#include <algorithm>

#include "common/console_tables.h"
#include "common/formatters.h"
#include "datamgr/DataMgr.h"
#include "datamgr/copy_found.h"
#include "platform/gbk_scan.h"

namespace cy::bv {
namespace {

using Client = pkt::bsbv::ClientInfor;

// Any value other than 1 counts as offline, not just 0.
bool is_online(const Client& c) { return c.registry_value2 == 1; }
// The upper 16 bits of a snapshot key name its image: 0x00030007 belongs to image 3. An image id
// above 65535 can therefore never match a key.
uint32_t image_part(uint32_t key) { return key >> 16; }
// Brings a stored MAC to one spelling, so that map keys and comparisons do not depend on how a
// client reported it.
std::string mac_key(const std::string& mac) { return normalize_mac_text(mac.c_str()); }

}  // namespace

void DataMgr::set_group_list(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> guard(group_lock_);
    groups_.clear();
    // Inserted ahead of the received names, so the default group is there even when the list is
    // empty. If the list names it too, the map still holds one entry.
    groups_[tables::kDefaultGroupName] = tables::kDefaultGroupName;
    for (const std::string& name : names) groups_[name] = name;
}

// Appends in map order, not in the order the names were received.
void DataMgr::get_group_list(std::vector<std::string>& out) {
    std::lock_guard<std::mutex> guard(group_lock_);
    for (const auto& entry : groups_) out.push_back(entry.first);
}

bool DataMgr::get_group_by_name(const std::string& name, std::string& out) {
    std::lock_guard<std::mutex> guard(group_lock_);
    return copy_found(groups_, name, out);
}

// Clients keep the name of the deleted group in their records. From then on get_clients_by_groups
// treats that name as unknown.
void DataMgr::delete_group(const std::string& name) {
    std::lock_guard<std::mutex> guard(group_lock_);
    groups_.erase(name);
}

void DataMgr::set_client_list(const std::vector<Client>& clients) {
    std::lock_guard<std::mutex> guard(client_lock_);
    clients_.clear();
    // When two records carry the same name, the later one wins.
    for (const Client& client : clients) clients_[client.client_name] = client;
}

// Replaces the whole record or adds a new one; no field of the old record survives.
void DataMgr::update_client(const Client& client) {
    std::lock_guard<std::mutex> guard(client_lock_);
    clients_.erase(client.client_name);
    clients_[client.client_name] = client;
}

void DataMgr::get_client_map(ClientMap& out) {
    std::lock_guard<std::mutex> guard(client_lock_);
    out = clients_;
}

bool DataMgr::get_client(const std::string& name, Client& out) {
    std::lock_guard<std::mutex> guard(client_lock_);
    return copy_found(clients_, name, out);
}

// Walks the clients in name order, so if several share the address, the first name is returned.
bool DataMgr::find_client_by_ip(uint32_t address, Client& out) {
    std::lock_guard<std::mutex> guard(client_lock_);
    for (const auto& entry : clients_) {
        if (entry.second.client_ip == address) {
            out = entry.second;
            return true;
        }
    }
    return false;
}

bool DataMgr::find_client_by_mac(const std::string& text, Client& out) {
    std::lock_guard<std::mutex> guard(client_lock_);
    for (const auto& entry : clients_) {
        // Only the stored side is normalized. The caller's text must already have the form
        // normalize_mac_text produces, though its letter case may differ.
        if (platform::gbk::iequals(mac_key(entry.second.client_mac), text)) {
            out = entry.second;
            return true;
        }
    }
    return false;
}

void DataMgr::get_clients_by_system_server(uint32_t server, ClientMap& out) {
    std::lock_guard<std::mutex> guard(client_lock_);
    for (const auto& entry : clients_) {
        if (entry.second.client_server_id == server) out[entry.first] = entry.second;
    }
}

void DataMgr::get_clients_by_game_server(uint32_t server, ClientMap& out) {
    std::lock_guard<std::mutex> guard(client_lock_);
    for (const auto& entry : clients_) {
        if (entry.second.registry_value1 == server) out[entry.first] = entry.second;
    }
}

void DataMgr::get_clients_by_startup_system(uint32_t snapshot_key, ClientMap& out) {
    std::lock_guard<std::mutex> guard(client_lock_);
    for (const auto& entry : clients_) {
        if (entry.second.client_startup_system_id == snapshot_key) out[entry.first] = entry.second;
    }
}

// An unknown group empties the caller's map, while a known one adds to what the map already holds.
void DataMgr::get_clients_by_groups(ClientMap& out, const std::string& group) {
    std::string stored;
    // This call takes and releases group_lock_ before client_lock_ is taken below, so the two
    // locks are never held together.
    if (!get_group_by_name(group, stored)) {
        out.clear();
        return;
    }
    std::lock_guard<std::mutex> guard(client_lock_);
    for (const auto& entry : clients_) {
        if (entry.second.client_group_name == stored) out[entry.first] = entry.second;
    }
}

// An unknown client is ignored. The group name is stored without checking that the group exists.
void DataMgr::set_client_group_name(const std::string& client, const std::string& group) {
    std::lock_guard<std::mutex> guard(client_lock_);
    auto found = clients_.find(client);
    if (found != clients_.end()) found->second.client_group_name = group;
}

void DataMgr::delete_client(const std::string& name) {
    std::lock_guard<std::mutex> guard(client_lock_);
    clients_.erase(name);
}

// Returns 1 when no online client uses the snapshot, 2 when one was started from it, 3 when it is
// a client's first boot choice and 4 when it is a later one. The first matching client in name
// order decides and is copied out; on 1 the output is untouched.
uint8_t DataMgr::is_snapshot_in_use(uint32_t snapshot_key, Client& out) {
    std::lock_guard<std::mutex> guard(client_lock_);
    for (const auto& entry : clients_) {
        const Client& c = entry.second;
        if (!is_online(c)) continue;
        uint8_t result = 0;
        if (c.client_startup_system_id == snapshot_key) {
            result = 2;
        } else {
            for (size_t i = 0; i < c.disk_ids.size() && result == 0; ++i) {
                // With disk_ids {5, 9}, key 5 gives 3 and key 9 gives 4. The loop ends at the
                // first hit, so a key listed twice counts by its earliest place.
                if (c.disk_ids[i] == snapshot_key) result = i == 0 ? 3 : 4;
            }
        }
        if (result != 0) {
            out = c;
            return result;
        }
    }
    return 1;
}

// The codes differ from the snapshot and node checks: 0 means unused, and 1 means an offline
// client has the image among its boot choices. Codes 2 to 4 keep their meaning and need an online
// client. Here too the first matching client in name order decides.
uint8_t DataMgr::is_image_in_use(uint32_t image_id, Client& out) {
    std::lock_guard<std::mutex> guard(client_lock_);
    for (const auto& entry : clients_) {
        const Client& c = entry.second;
        uint8_t result = 0;
        // The startup system counts only while the client is online; an offline client is judged
        // by its boot choices alone.
        if (is_online(c) && image_part(c.client_startup_system_id) == image_id) {
            result = 2;
        } else {
            for (size_t i = 0; i < c.disk_ids.size(); ++i) {
                if (image_part(c.disk_ids[i]) != image_id) continue;
                // For image 3 and disk_ids {0x00020001, 0x00030004}, the first entry is skipped
                // and the second matches at i = 1: the result is 4 if the client is online, 1 if
                // not.
                result = !is_online(c) ? 1 : (i == 0 ? 3 : 4);
                break;
            }
        }
        if (result != 0) {
            out = c;
            return result;
        }
    }
    return 0;
}

// Same codes as is_snapshot_in_use, but a client matches when it uses any snapshot of the node.
uint8_t DataMgr::is_config_node_in_use(uint32_t image_id, uint32_t node_id, Client& out) {
    std::vector<uint32_t> keys;
    // Fetched before client_lock_ is taken, so the image data is not read while the clients are
    // locked. If no keys come back, no client can match and the result is 1.
    get_snapshot_list(image_id, node_id, keys);
    auto holds = [&keys](uint32_t key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
    std::lock_guard<std::mutex> guard(client_lock_);
    for (const auto& entry : clients_) {
        const Client& c = entry.second;
        if (!is_online(c)) continue;
        uint8_t result = 0;
        if (holds(c.client_startup_system_id)) {
            result = 2;
        } else {
            for (size_t i = 0; i < c.disk_ids.size() && result == 0; ++i) {
                if (holds(c.disk_ids[i])) result = i == 0 ? 3 : 4;
            }
        }
        if (result != 0) {
            out = c;
            return result;
        }
    }
    return 1;
}

// Looks for a stored client in super-administrator mode whose first boot choice lies in the same
// image as the given client's. On a match the caller's record is overwritten with that client;
// otherwise it stays as it was. Whether the found client is online plays no part, and names are
// not compared.
bool DataMgr::check_client_state(Client& client) {
    // Calling front() on an empty vector is undefined, so a client without boot choices is turned
    // away here and stored ones are skipped in the loop.
    if (client.disk_ids.empty()) return false;
    const uint32_t wanted = image_part(client.disk_ids.front());
    std::lock_guard<std::mutex> guard(client_lock_);
    for (const auto& entry : clients_) {
        const Client& c = entry.second;
        if (c.client_type != 1 || c.disk_ids.empty()) continue;
        if (image_part(c.disk_ids.front()) == wanted) {
            client = c;
            return true;
        }
    }
    return false;
}

void DataMgr::set_client_current_info(uint32_t key, const std::vector<pkt::bsbv::ClientCurrentItem>& items) {
    std::lock_guard<std::mutex> guard(client_current_lock_);
    client_current_[key] = items;
}

// An unknown key leaves the output as it was, so a caller reusing a vector should clear it first.
void DataMgr::get_client_current_info(uint32_t key, std::vector<pkt::bsbv::ClientCurrentItem>& out) {
    std::lock_guard<std::mutex> guard(client_current_lock_);
    auto found = client_current_.find(key);
    if (found != client_current_.end()) out = found->second;
}

void DataMgr::set_net_card_speed(uint32_t address, const pkt::bsbv::ReportNetCardCurSpeed& record) {
    std::lock_guard<std::mutex> guard(net_speed_lock_);
    net_speeds_[address] = record;
}

bool DataMgr::get_net_card_speed(uint32_t address, pkt::bsbv::ReportNetCardCurSpeed& out) {
    std::lock_guard<std::mutex> guard(net_speed_lock_);
    return copy_found(net_speeds_, address, out);
}

void DataMgr::set_client_hardware(const std::vector<pkt::bsbv::ClientHardwareItem>& records) {
    std::lock_guard<std::mutex> guard(hardware_lock_);
    hardware_.clear();
    // Keyed by the normalized MAC, so two spellings of one address share an entry and the later
    // record wins.
    for (const auto& record : records) hardware_[mac_key(record.mac)] = record;
}

// Updates a single entry of the map that set_client_hardware replaces as a whole, so the next full
// list discards it unless it holds that record too.
void DataMgr::set_client_hardware_change(const pkt::bsbv::ClientHardwareItem& record) {
    std::lock_guard<std::mutex> guard(hardware_lock_);
    hardware_[mac_key(record.mac)] = record;
}

void DataMgr::get_client_hardware(std::vector<pkt::bsbv::ClientHardwareItem>& out) {
    std::lock_guard<std::mutex> guard(hardware_lock_);
    for (const auto& entry : hardware_) out.push_back(entry.second);
}

bool DataMgr::get_client_hardware_change(const std::string& key, pkt::bsbv::ClientHardwareItem& out) {
    std::lock_guard<std::mutex> guard(hardware_lock_);
    // The key is matched exactly, so it must be the normalized MAC, including its letter case.
    return copy_found(hardware_, key, out);
}

void DataMgr::set_client_pnp_info(const std::vector<pkt::bsbv::ClientPnpItem>& items) {
    std::lock_guard<std::mutex> guard(pnp_lock_);
    pnp_items_ = items;
}

void DataMgr::get_client_pnp_info(std::vector<pkt::bsbv::ClientPnpItem>& out) {
    std::lock_guard<std::mutex> guard(pnp_lock_);
    out = pnp_items_;
}

void DataMgr::set_autorun_task_list(const std::vector<pkt::bsbv::AutoRunTaskItem>& tasks) {
    std::lock_guard<std::mutex> guard(autorun_lock_);
    autorun_tasks_ = tasks;
}

void DataMgr::get_autorun_tasks(std::map<uint32_t, pkt::bsbv::AutoRunTaskItem>& out) {
    std::lock_guard<std::mutex> guard(autorun_lock_);
    // Tasks are stored as received and only keyed by id here; of two with the same id, the later
    // one is returned.
    for (const auto& task : autorun_tasks_) out[task.auto_run_task_id] = task;
}

void DataMgr::set_process_safe_info(const pkt::bsbv::QueryProcessSafeItemInfoAck& body) {
    std::lock_guard<std::mutex> guard(safe_lock_);
    safe_rules_.clear();
    // Groups the entries by list number, keeping their order: (1, a), (2, b), (1, c) becomes 1: a,
    // c and 2: b. Without the clear above, entries would pile up on the previous rules.
    for (const auto& item : body.items) safe_rules_[item.list].push_back(item.entry);
    // Set under the same lock as the rules, so no reader runs between the two changes.
    safe_options_ = body.options;
}

// Replaces the rules only; the options keep their last value.
void DataMgr::set_process_safe_items(const std::map<uint32_t, std::vector<std::string>>& rules) {
    std::lock_guard<std::mutex> guard(safe_lock_);
    safe_rules_ = rules;
}

void DataMgr::get_process_safe_items(std::map<uint32_t, std::vector<std::string>>& out) {
    std::lock_guard<std::mutex> guard(safe_lock_);
    out = safe_rules_;
}

// Gives 0 until set_process_safe_info has stored a value.
uint32_t DataMgr::get_process_safe_options() {
    std::lock_guard<std::mutex> guard(safe_lock_);
    return safe_options_;
}

}  // namespace cy::bv

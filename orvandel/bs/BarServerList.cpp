/*
 * Keeps the server records in a map keyed by address and moves this server's own record between
 * memory and its ini settings. At start-up the local record is assembled from both ini files and
 * the machine's identity; after that, reads copy records out and writes alter them under the map's
 * mutex. A change that must outlive a restart goes through update_server_info, which tries it on a
 * copy, stores that copy's settings and then alters the live record. There save_mutex_ is taken
 * before mutex_, and mutex_ is free during file work, so a slow disk does not hold up readers.
 */
#include "bs/BarServerList.h"

#include "base/file_version.h"
#include "base/module_path.h"
#include "base/net_util.h"
#include "config/DsIniRecord.h"
#include "config/Dsinicfghelper.h"
#include "config/Inicfghelper.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace cybs::bs {

namespace {

constexpr const char* kMainServerMark = "(主)";

std::mutex g_creation_mutex;
BarServerList* g_instance = nullptr;

// Picks the fields that the diskless settings file holds; type, state and switches are left out
// because they belong to the other ini helper. The casts to signed fields are undone by the
// opposite casts in init_local_server_info.
config::DsIniRecord to_ini_record(const BarServerInfo& info) {
    config::DsIniRecord r;
    r.disk_path = info.disk_path;
    r.temp_data_path = info.temp_data_path;
    r.auto_allocate_cache = static_cast<int32_t>(info.auto_allocate_cache);
    r.cache_size = static_cast<int32_t>(info.cache_size);
    r.system_cache_size = static_cast<int32_t>(info.system_cache_size);
    r.game_path = info.game_path;
    // Counts are stored as 0: they describe the moment of a report, and loading starts them at 0
    // too.
    for (const ServerIpInfo& e : info.server_ip_list) r.server_ips.push_back(config::DsServerIp{e.ip, 0, 0});
    return r;
}

}  // namespace

LocalIdentity LocalIdentity::of_this_process() {
    const std::string exe = base::get_module_file_name();
    return LocalIdentity{base::get_host_name(), base::get_product_version(exe), base::get_file_version(exe)};
}

// The mutex keeps two first callers from creating two lists. The list is not deleted, so a
// reference handed out stays valid until the process ends.
BarServerList& BarServerList::instance() {
    std::lock_guard<std::mutex> lock(g_creation_mutex);
    if (g_instance == nullptr) g_instance = new BarServerList();
    return *g_instance;
}

bool BarServerList::init_local_server_info() {
    // Both helpers reload before the overload below asks them for values, or the record would be
    // built from what they held earlier.
    config::Inicfghelper::instance().init_ini_cfg_data();
    config::Dsinicfghelper::instance().init_ini_cfg_data();
    return init_local_server_info(LocalIdentity::of_this_process());
}

// Reading and assembly happen before the lock is taken. A record already stored under the same
// address is replaced whole, including its counts and state.
bool BarServerList::init_local_server_info(const LocalIdentity& identity) {
    config::DsIniRecord ds;
    config::Dsinicfghelper::instance().load(ds);

    BarServerInfo r;
    r.disk_path = ds.disk_path;
    r.temp_data_path = ds.temp_data_path;
    r.auto_allocate_cache = static_cast<uint32_t>(ds.auto_allocate_cache);
    r.cache_size = static_cast<uint32_t>(ds.cache_size);
    r.system_cache_size = static_cast<uint32_t>(ds.system_cache_size);
    r.game_path = ds.game_path;
    for (const config::DsServerIp& e : ds.server_ips) r.server_ip_list.push_back(ServerIpInfo{e.ip, 0, 0});

    config::Inicfghelper& ini = config::Inicfghelper::instance();
    r.ip = config::parse_ds_server_ip(ini.get_local_server_ip());
    r.type = static_cast<uint32_t>(ini.get_type());
    r.enable_server = static_cast<uint32_t>(ini.get_enable_server());
    // A ServerState written by an earlier update is not read back; the state counts as unknown
    // until it is reported in this run.
    r.server_state = BarServerInfo::kStateNotReported;
    r.is_local = true;
    // Host "PC01" becomes "(主)PC01" for type 1 and stays "PC01" for types 0 and 2.
    r.name = r.type == BarServerInfo::kTypeMain ? kMainServerMark + identity.host_name : identity.host_name;
    r.product_version = identity.product_version;
    r.file_version = identity.file_version;

    std::lock_guard<std::mutex> lock(mutex_);
    servers_[r.ip] = std::move(r);
    return true;
}

// Finds the record by its flag, so the caller need not know the address. When false is returned,
// out is unchanged.
bool BarServerList::get_local_server_info(BarServerInfo& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [ip, info] : servers_) {
        if (info.is_local) {
            out = info;
            return true;
        }
    }
    return false;
}

bool BarServerList::find(uint32_t ip, BarServerInfo& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = servers_.find(ip);
    if (it == servers_.end()) return false;
    out = it->second;
    return true;
}

// Appends without clearing out first; the map's order gives ascending addresses.
void BarServerList::for_each(std::vector<BarServerInfo>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [ip, info] : servers_) out.push_back(info);
}

// Adds or replaces the whole record, so a report that landed after the caller took its copy is
// overwritten. For a partial change use change_server_info.
void BarServerList::set_server_info(const BarServerInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    servers_[info.ip] = info;
}

std::vector<ServerIpInfo> address_list_keeping_counts(const std::vector<ServerIpInfo>& old,
                                                      const std::vector<uint32_t>& addresses) {
    std::vector<ServerIpInfo> list;
    list.reserve(addresses.size());
    for (uint32_t address : addresses) {
        ServerIpInfo entry{address, 0, 0};
        // With old entries A 4/2 and B 1/0 and the new addresses B, C, the result is B 1/0, C 0/0;
        // A drops out with its counts.
        for (const ServerIpInfo& o : old) {
            if (o.ip == address) {
                entry = o;
                break;
            }
        }
        list.push_back(entry);
    }
    return list;
}

bool BarServerList::change_server_info(uint32_t ip, const std::function<void(BarServerInfo&)>& change,
                                       bool create) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = servers_.find(ip);
    if (it == servers_.end()) {
        if (!create) return false;
        it = servers_.emplace(ip, BarServerInfo{}).first;
        // A default record has ip 0, which would disagree with its key.
        it->second.ip = ip;
    }
    // Runs with mutex_ held. std::mutex is not recursive, so a call into the list from here would
    // lock it a second time.
    change(it->second);
    return true;
}

// Example: change sets cache_size to 512 and a state report of 1 arrives during the save. The copy
// with 512 is stored, then the live record gets 512 and keeps state 1.
bool BarServerList::update_server_info(uint32_t ip, const std::function<void(BarServerInfo&)>& change) {
    std::lock_guard<std::mutex> saving(save_mutex_);
    BarServerInfo info;
    if (!find(ip, info)) return false;
    change(info);
    // The settings are stored before the record changes: a change the file does not hold would
    // be lost at the next start while the server already acts on it.
    config::Dsinicfghelper& ds = config::Dsinicfghelper::instance();
    if (!ds.save(to_ini_record(info))) {
        USTD_LOG(ustd::log::kError,
                 "settings of server %s not saved: %s keeps its old diskless settings and address list, and "
                 "ServerState and EnableServer are not written; the server goes on with its old settings",
                 base::format_ipv4(ip).c_str(), platform::log_name(ds.path()).c_str());
        return false;
    }
    // Stored: the change lands on the record as it stands now, so a state or count report that
    // came meanwhile stays.
    if (!change_server_info(ip, [&](BarServerInfo& record) {
            change(record);
            info = record;
        }))
        return false;
    config::Inicfghelper& ini = config::Inicfghelper::instance();
    // Without a known state the ServerState already in the file is left alone.
    if (info.server_state != BarServerInfo::kStateNotReported) {
        ini.set_server_state(static_cast<int32_t>(info.server_state));
    }
    ini.set_enable_server(static_cast<int32_t>(info.enable_server));
    return true;
}

// The local record is kept because other methods look it up by its flag. The result does not tell
// whether anything was erased.
bool BarServerList::remove_server(uint32_t ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = servers_.find(ip);
    if (it != servers_.end() && !it->second.is_local) servers_.erase(it);
    return true;
}

void BarServerList::set_server_state(uint32_t ip, uint32_t state) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = servers_.find(ip);
    if (it != servers_.end()) it->second.server_state = state;
}

// Both words change under one lock, so a reader cannot see the new state with the old switches. An
// unknown address is ignored.
void BarServerList::set_server_state_and_enable(uint32_t ip, uint32_t state, uint32_t enable) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = servers_.find(ip);
    if (it == servers_.end()) return;
    it->second.server_state = state;
    it->second.enable_server = enable;
}

// An entry missing from the report keeps its former counts but adds nothing to load. With entries
// A and B, a report of A 3/2 and C 5/5 updates A, skips C and makes load 5, whatever B holds.
void BarServerList::set_server_ip_counts(uint32_t ip, const std::vector<ServerIpInfo>& counts) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = servers_.find(ip);
    if (it == servers_.end()) return;
    uint32_t sum = 0;
    for (const ServerIpInfo& c : counts) {
        for (ServerIpInfo& entry : it->second.server_ip_list) {
            if (entry.ip != c.ip) continue;
            entry.first_count = c.first_count;
            entry.second_count = c.second_count;
            sum += c.first_count + c.second_count;
            break;
        }
    }
    it->second.load = sum;
}

void BarServerList::set_local_server_state(uint32_t type) {
    // Only the role changes: a state or count report landing meanwhile stays.
    std::lock_guard<std::mutex> lock(mutex_);
    // Stops at the first local record; without one nothing changes.
    for (auto& [ip, info] : servers_) {
        if (!info.is_local) continue;
        info.type = type;
        return;
    }
}

}  // namespace cybs::bs

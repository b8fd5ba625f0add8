// The start-up conversion of package state between the two ways of keeping package copies on a
// main server: each package in its own folder (pkg_info) or a local sync record per package
// (temp_pkg_info) on the universal disks. A console that switches universal_disk_enable writes
// ConverType and restarts the server; the next start converts here, on the main thread, before
// any service uses the cache.
//
// Lock order: the package table is read into a copy and written back under its own lock, and the
// local sync records are changed through their own operations, so no lock is held while another
// is taken (the documented order, records before packages, is never inverted).
//
// The converted packages are stored in pkg_info in the same transaction that deletes the local
// sync records they came from: memory alone would lose the moved folders at the next restart,
// since ConverType is back to 0 by then.
#include <string>
#include <vector>

#include "base/string_util.h"
#include "config/Inicfghelper.h"
#include "dbcache/db_data_cache.h"
#include "ustd/log.h"

namespace cy::dbdatacache {

namespace {

constexpr uint32_t kAgentSpecialType = 10;
constexpr uint32_t kSyncOnlySpecialType = 2;

std::vector<std::string> game_disks_of(const std::string& game_path) {
    std::vector<std::string> entries;
    base::split_string(game_path, ";", entries);
    return entries;
}

// A folder lies on a game disk when its first character equals, ignoring case, the first
// character of a non-empty entry.
bool on_game_disk(const std::string& folder, const std::vector<std::string>& disks) {
    if (folder.empty()) return false;
    for (const std::string& d : disks) {
        if (!d.empty() && base::stricmp_string(folder.substr(0, 1), d.substr(0, 1)) == 0) return true;
    }
    return false;
}

// A folder lies on a universal disk when its lower-cased first character occurs in the
// lower-cased universal_disk_path.
bool on_universal_disk(const std::string& folder, const std::string& universal) {
    if (folder.empty()) return false;
    return base::to_lower(universal).find(base::to_lower(folder.substr(0, 1))) != std::string::npos;
}

}  // namespace

bool DbDataCache::conver_pkg_data_to_db(uint32_t type) {
    if (cybs::config::Inicfghelper::instance().get_type() != 1) return true;
    switch (type) {
        case 0:
            return true;
        case 1:
            return conver_pkg_data_to_db_temp_pkg_info_table();
        case 2:
            return conver_pkg_data_to_db_pkg_info_table();
        default:
            return false;
    }
}

bool DbDataCache::conver_pkg_data_to_db_temp_pkg_info_table() {
    const BarParamInfo param = get_bar_param_info();
    if (param.universal_disk_enable != 1 || param.universal_disk_path.empty()) return false;
    const std::vector<std::string> disks = game_disks_of(get_local_game_path());

    std::map<uint32_t, PkgInfo> packages;
    {
        std::lock_guard<std::mutex> lock(pkg_mutex_);
        packages = pkg_map_;
    }
    std::vector<PkgDownAttributeInfo> attributes;
    std::map<uint32_t, PkgInfo> changed;
    for (const auto& [id, original] : packages) {
        if (original.pkg_down_status == 0 || original.pkg_specialtype == kAgentSpecialType ||
            original.pkg_specialtype == kSyncOnlySpecialType) {
            continue;
        }
        PkgInfo pkg = original;
        attributes.push_back(PkgDownAttributeInfo{id, 0, 0});
        TempPkgInfo record{id, pkg.pkg_local_version, pkg.pkg_down_status, pkg.pkg_down_path};
        if (pkg.pkg_down_path.empty()) {
            record.pkg_ver = 0;
            pkg.pkg_local_version = 0;
            USTD_LOG(ustd::log::kInfo,
                     "DbDataCache::conver_pkg_data_to_db_temp_pkg_info_table:pkg[%u] path is empty", id);
        } else if (!on_game_disk(pkg.pkg_down_path, disks)) {
            USTD_LOG(ustd::log::kInfo,
                     "DbDataCache::conver_pkg_data_to_db_temp_pkg_info_table:pkg is not in game disk:%u:%s",
                     id, pkg.pkg_down_path.c_str());
            record.pkg_ver = 0;
            record.pkg_path.clear();
        }
        set_temp_pkg_info(record);
        pkg.pkg_idc_time = 0;
        if (!pkg.pkg_down_path.empty() && !on_universal_disk(pkg.pkg_down_path, param.universal_disk_path)) {
            USTD_LOG(ustd::log::kInfo,
                     "DbDataCache::conver_pkg_data_to_db_temp_pkg_info_table:pkg[%u:%s] path is not in wnp",
                     id, pkg.pkg_down_path.c_str());
            pkg.pkg_down_path.clear();
            pkg.pkg_local_version = 0;
        }
        changed[id] = pkg;
    }
    if (!store_in_transaction("pkg_info", [&] {
            for (const auto& [id, pkg] : changed) {
                if (!db_update_pkg_info(pkg)) return false;
            }
            return true;
        })) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(pkg_mutex_);
        pkg_snapshot_.reset();
        for (const auto& [id, pkg] : changed) {
            auto it = pkg_map_.find(id);
            if (it != pkg_map_.end()) it->second = pkg;
        }
    }
    set_data_time_info(kDataPkgCatalogue, 0, true);
    set_pkg_down_attribute_info(attributes);
    return true;
}

bool DbDataCache::conver_pkg_data_to_db_pkg_info_table() {
    const BarParamInfo param = get_bar_param_info();
    if (param.universal_disk_enable == 1) {
        USTD_LOG(ustd::log::kError, "conver_pkg_data_to_db_pkg_info_table:当前为万能盘");
        return false;
    }
    const std::vector<std::string> disks = game_disks_of(get_local_game_path());
    std::map<uint32_t, PkgInfo> left;
    std::map<uint32_t, TempPkgInfo> records;
    {
        std::lock_guard<std::mutex> lock(pkg_mutex_);
        left = pkg_map_;
    }
    {
        std::lock_guard<std::mutex> lock(temp_pkg_mutex_);
        records = temp_pkg_map_;
    }
    std::vector<uint32_t> to_delete;
    std::vector<PkgInfo> converted;
    for (const auto& [id, record] : records) {
        if (record.pkg_state == 0) continue;
        PkgInfo pkg;
        if (!get_pkg_info(id, pkg)) {
            USTD_LOG(ustd::log::kError, "conver_pkg_data_to_db_pkg_info_table:no find pkg[%u]", id);
            continue;
        }
        if (pkg.pkg_specialtype == kAgentSpecialType) {
            // The published agent keeps its folder and record as they are.
            left.erase(id);
            continue;
        }
        if (pkg.pkg_specialtype != kSyncOnlySpecialType) to_delete.push_back(id);
        pkg.pkg_idc_time = 0;
        if (!(pkg.pkg_idc_delete_status && record.pkg_path.empty())) pkg.pkg_down_path = record.pkg_path;
        // Two steps: an empty folder is also not on a game disk, so it ends with the record's
        // state (unless the package is withdrawn).
        if (pkg.pkg_down_path.empty()) {
            USTD_LOG(ustd::log::kError, "conver_pkg_data_to_db_pkg_info_table:游戏路径为空[%u]", id);
            pkg.pkg_local_version = 0;
            pkg.pkg_down_status = 1;
        }
        if (!pkg.pkg_idc_delete_status && !on_game_disk(pkg.pkg_down_path, disks)) {
            USTD_LOG(ustd::log::kError, "conver_pkg_data_to_db_pkg_info_table:游戏路径不在游戏盘[%u:%s]", id,
                     pkg.pkg_down_path.c_str());
            pkg.pkg_down_path.clear();
            pkg.pkg_local_version = 0;
            pkg.pkg_down_status = record.pkg_state;
        }
        converted.push_back(pkg);
        left.erase(id);
    }
    for (const auto& [id, copy] : left) {
        if (copy.pkg_down_status == 0 || copy.pkg_specialtype == kAgentSpecialType) continue;
        PkgInfo pkg;
        if (!get_pkg_info(id, pkg)) continue;
        if (!pkg.pkg_idc_delete_status && !pkg.pkg_down_path.empty() &&
            !on_game_disk(pkg.pkg_down_path, disks)) {
            USTD_LOG(ustd::log::kError, "conver_pkg_data_to_db_pkg_info_table:游戏路径不在游戏盘[%u:%s]", id,
                     pkg.pkg_down_path.c_str());
            pkg.pkg_down_path.clear();
            pkg.pkg_local_version = 0;
        }
        converted.push_back(pkg);
    }
    if (!store_in_transaction("pkg_info", [&] {
            for (const PkgInfo& pkg : converted) {
                if (!db_update_pkg_info(pkg)) return false;
            }
            for (uint32_t id : to_delete) {
                if (!db_delete_item_temp_pkg_info(id)) return false;
            }
            return true;
        })) {
        return false;
    }
    for (const PkgInfo& pkg : converted) set_map_pkg_info_from_restart(pkg, true);
    {
        std::lock_guard<std::mutex> lock(temp_pkg_mutex_);
        for (uint32_t id : to_delete) temp_pkg_map_.erase(id);
    }
    set_data_time_info(kDataPkgCatalogue, 0, true);
    return true;
}

}  // namespace cy::dbdatacache

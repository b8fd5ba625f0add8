// The main server's package list, received over the server-to-server link: merged into the
// catalogue of a secondary server, or used on the main server to keep its local sync copies of
// the special packages current. Both report packages back over the same link.
#include "base/file_util.h"
#include "dbcache/db_data_cache.h"
#include "platform/drive_map.h"
#include "services/BarserverclientService.h"
#include "services/DiskMgrService.h"
#include "services/PkgresourcemgrExService.h"
#include "services/PkgresourcemgrService.h"
#include "ustd/log.h"

namespace cy::dbdatacache {

namespace {

// The same two special types that the conversion code names kSyncOnlySpecialType (2) and
// kAgentSpecialType (10). For these the folder itself is tested in both entry points below, so a
// matching version number alone does not count as up to date.
bool is_refetched_special(uint32_t specialtype) {
    return specialtype == 2 || specialtype == 10;
}

// Best effort: with no link service the report is only traced and dropped, and the caller is not
// told.
void notify_main_server(const PkgInfo& p) {
    if (cybs::bs::BarserverclientService* link = cybs::bs::BarserverclientService::get()) {
        link->notify_pkg_info2bs(p);
    } else {
        USTD_LOG(ustd::log::kTrace, "notify pkg info to bs failed:%u", p.pkg_id);
    }
}

void notify_main_server(const TempPkgInfo& t) {
    if (cybs::bs::BarserverclientService* link = cybs::bs::BarserverclientService::get()) {
        link->notify_pkg_info2bs(t);
    } else {
        USTD_LOG(ustd::log::kTrace, "notify pkg info to bs failed:%u", t.pkg_id);
    }
}

// A stored Windows-form folder that exists and holds at least one entry.
bool folder_has_entries(const std::string& windows_path) {
    if (windows_path.empty()) return false;
    std::string native;
    // A path that cannot be mapped to a native one counts as a folder without entries, the same
    // answer as for an empty path.
    if (!platform::DriveMap::instance().to_native(windows_path, &native)) return false;
    return ustd::is_directory(native) && !ustd::is_directory_empty(native);
}

// true when the path is off this server's game disks (or the disk manager cannot tell).
bool off_game_disks(const std::string& windows_path) {
    cybs::bs::DiskMgrService* disks = cybs::bs::DiskMgrService::get();
    if (disks == nullptr) {
        USTD_LOG(ustd::log::kTrace, "disk manager not available: folder counted as off the game disks");
        return true;
    }
    return disks->check_path_disk(windows_path);
}

}  // namespace

void DbDataCache::set_pkg_info_from_main_server(const std::vector<PkgInfo>& list) {
    for (const PkgInfo& main : list) {
        PkgInfo merged;
        uint32_t status = 0;
        const bool report = set_map_pkg_info_from_main_server(main, merged, status);
        // The status sent is not always the one stored: the merge may hand back 5, which goes into
        // this outgoing copy only.
        merged.pkg_down_status = status;
        if (report) notify_main_server(merged);
    }
    // Written once after the whole list, not per package, and also when no package was reported.
    rewrite_data_time_row(kDataPkgCatalogue);
    rewrite_data_time_row(kDataLocalPkg);
}

// Returns whether the package is to be reported back: true only for a package already known here
// with a non-zero pkg_down_status whose row was stored. A new package or a failed store gives
// false. merged receives the record, status the value to report.
bool DbDataCache::set_map_pkg_info_from_main_server(const PkgInfo& main, PkgInfo& merged, uint32_t& status) {
    // Decided and stored under the package table lock; the folder tests and the update queue
    // (each with locks of its own) run after it is let go, so readers of the table never wait
    // behind them and no lock order between them arises.
    bool result = false;
    {
        std::lock_guard<std::mutex> lock(pkg_mutex_);
        auto it = pkg_map_.find(main.pkg_id);
        const bool is_new = it == pkg_map_.end();
        PkgInfo p;
        if (is_new) {
            p = main;
            // The folder in the list is the main server's own, so a new record starts without one
            // and, further down, with local version 0.
            p.pkg_down_path.clear();
            // Special types 1 and 9 enter with status 0 and version 0, so the update branch below
            // passes over them. Other types enter with status 1 and keep the main server's
            // version: at version 7 against local 0 they count as outdated at once.
            if (p.pkg_specialtype == 1 || p.pkg_specialtype == 9) {
                p.pkg_down_status = 0;
                p.pkg_idc_version = 0;
                status = 0;
            } else {
                p.pkg_down_status = 1;
                status = 1;
            }
            p.pkg_idc_delete_status = false;
            p.pkg_local_version = 0;
        } else {
            p = it->second;
            status = p.pkg_down_status;
            // The main server has status 0 while this one does not: with 3 stored here, 5 is
            // reported and the record keeps 3.
            if (main.pkg_down_status == 0 && p.pkg_down_status != 0) status = 5;
            result = p.pkg_down_status != 0;
            // Only the descriptive fields are taken over. Folder, local version, download status
            // and pkg_idc_delete_status describe this server and stay as they were.
            p.pkg_idc_version = main.pkg_idc_version;
            p.pkg_name = main.pkg_name;
            p.pkg_resource_type = main.pkg_resource_type;
            p.pkg_type = main.pkg_type;
            p.pkg_specialtype = main.pkg_specialtype;
            p.pkg_run_exe = main.pkg_run_exe;
            p.pkg_main_exe = main.pkg_main_exe;
            p.pkg_run_param = main.pkg_run_param;
            p.pkg_idc_time = main.pkg_idc_time;
            p.pkg_size = main.pkg_size;
            p.pkg_globaldp = main.pkg_globaldp;
            p.pkg_assoc_id = main.pkg_assoc_id;
            p.pkg_source = main.pkg_source;
            p.pkg_alias = main.pkg_alias;
        }
        // Applied after the merge so that it overrides the resource type just copied from the main
        // server.
        if (p.pkg_id <= kMaxLocalPkgId) p.pkg_resource_type = 1;
        // Memory takes the record only once its row is stored.
        if (!insert_or_update_pkg_row(p, is_new)) {
            USTD_LOG(ustd::log::kError, "package %u of the main server not stored; kept as it was", main.pkg_id);
            // The caller gets the unchanged record, and the return skips the folder tests and the
            // update queue as well.
            if (!is_new) merged = it->second;
            return false;
        }
        pkg_snapshot_.reset();
        pkg_map_.insert_or_assign(p.pkg_id, p);
        merged = p;
    }

    if (is_refetched_special(main.pkg_specialtype)) {
        const bool current = merged.pkg_local_version == merged.pkg_idc_version;
        // Short-circuit order matters: the disk is touched only when the versions agree, and the
        // game disk test runs only for a folder that has entries.
        const bool sound =
            current && folder_has_entries(merged.pkg_down_path) && !off_game_disks(merged.pkg_down_path);
        if (!sound) {
            // The table lock has been released since the merge, so the folder is cleared through a
            // change to the record itself instead of writing the earlier copy back over it.
            const bool cleared = update_pkg_info(
                merged.pkg_id,
                [](PkgInfo& r) {
                    r.pkg_down_path.clear();
                    return true;
                },
                &merged);
            if (!cleared) {
                USTD_LOG(ustd::log::kError, "special package %u not stored; not fetched again", merged.pkg_id);
            } else if (down::PkgresourcemgrService* q = down::PkgresourcemgrService::get()) {
                q->start_update_special_pkg(merged, merged.pkg_idc_version, false);
            }
        }
    } else if (merged.pkg_type != 2 && merged.pkg_down_status != 0 &&
               main.pkg_idc_version == main.pkg_local_version &&
               merged.pkg_local_version != merged.pkg_idc_version) {
        // Reached when the main server holds its newest version and this one differs, for example
        // 7 and 7 there against local 5 here. Types 1 and 9 take the other queue call, and not
        // while their status is 2.
        if (down::PkgresourcemgrService* q = down::PkgresourcemgrService::get()) {
            if (merged.pkg_specialtype != 1 && merged.pkg_specialtype != 9) {
                q->start_update_special_pkg(merged, merged.pkg_idc_version, false);
            } else if (merged.pkg_down_status != 2) {
                q->start_update_pkg_from_idc(merged.pkg_globaldp, merged, merged.pkg_idc_version,
                                             merged.pkg_down_status, false);
            }
        }
    }
    return result;
}

// Works on the local sync records and leaves the catalogue alone. A package with a record is
// checked and reported; a special package without one gets a record first; other packages without
// a record are skipped. If the sync service is absent, records are still changed and reported, but
// no update is started.
void DbDataCache::set_pkg_info_from_main_server_ex(const std::vector<PkgInfo>& list) {
    down::PkgresourcemgrExService* sync = down::PkgresourcemgrExService::get();
    for (const PkgInfo& main : list) {
        const bool special = is_refetched_special(main.pkg_specialtype);
        const bool main_current = main.pkg_idc_version == main.pkg_local_version;
        TempPkgInfo t;
        if (get_temp_pkg_info(main.pkg_id, t)) {
            // A special package's copy must be a folder with entries on a game disk here.
            const bool folder_bad =
                t.pkg_path.empty() || !folder_has_entries(t.pkg_path) || off_game_disks(t.pkg_path);
            bool refetch = false;
            // Strictly newer: a record at 5 is behind a main server at 7, while a record at 7 or
            // above is not updated on version grounds.
            if (main_current && main.pkg_idc_version > t.pkg_ver) {
                if (special && folder_bad) {
                    refetch = true;
                } else if (main.pkg_down_status != 0 && main.pkg_down_status != 2) {
                    if (sync != nullptr) {
                        sync->start_update_pkg(main.pkg_globaldp, main, main.pkg_idc_version, t.pkg_state, 0,
                                               0);
                    }
                }
            } else if (special && folder_bad) {
                // Version plays no part here: a special copy whose number matches is still fetched
                // again once its folder is missing, empty or off the game disks.
                refetch = true;
            }
            if (refetch) {
                update_temp_pkg_info(
                    main.pkg_id,
                    [](TempPkgInfo& r) {
                        r.pkg_path.clear();
                        return true;
                    },
                    &t);
                if (sync != nullptr) sync->start_update_pkg(main);
                USTD_LOG(ustd::log::kInfo, "set_pkg_info_from_main_server_ex: special pkg update: %u",
                         main.pkg_id);
            }
            notify_main_server(t);
        } else if (special) {
            // Version 0, state 1 and no folder, so a later list with any higher current version
            // finds this record outdated.
            t = TempPkgInfo{main.pkg_id, 0, 1, ""};
            if (!set_temp_pkg_info(t)) {
                USTD_LOG(ustd::log::kError, "sync record of package %u not stored; its sync waits", main.pkg_id);
                // Skips the report too, so the main server is not told of a record that was not
                // stored.
                continue;
            }
            if (main_current && main.pkg_idc_version > 0 && sync != nullptr) sync->start_update_pkg(main);
            notify_main_server(t);
        }
    }
}

}  // namespace cy::dbdatacache

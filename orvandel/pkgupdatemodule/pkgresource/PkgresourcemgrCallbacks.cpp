// The download callbacks of the update queue and its once-a-second progress.
#include <arpa/inet.h>

#include <utility>

#include "dbcache/db_data_cache.h"
#include "pkgresource/Pkgresourcemgr.h"
#include "ustd/log.h"

namespace down {

namespace {

uint32_t parse_dotted(const std::string& text) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return 0xFFFFFFFFu;
    return ntohl(a.s_addr);
}

}  // namespace

// Server type 0 has its lines carried by the main server; any other type writes to its own
// consoles directly. The download callbacks go through here so that they need not know the
// server's role.
void Pkgresourcemgr::notify_pkg_update_log(const PkgUpdateLogLine& line) {
    if (env_->server_type() != 0) {
        env_->notify_consoles_log(line);
    } else {
        env_->notify_main_log(line);
    }
}

// Same split by role as for the log lines, but with the whole package record, so callers should
// pass a copy read after their last change to it.
void Pkgresourcemgr::notify_pkg_down_progress(const cy::dbdatacache::PkgInfo& pkg) {
    if (env_->server_type() != 0) {
        env_->notify_consoles_pkg(pkg);
    } else {
        env_->report_main_pkg(pkg);
    }
}

// Runs before a download writes anything; returning false refuses the download. The checks come
// first and the side effects (ending processes, changing the record, cancelling the upload) only
// after all of them have passed. The caller must go by the return value and not by path, which is
// already filled when the moving check refuses. predown_path is left as it came.
bool Pkgresourcemgr::on_down_bengin_prepare_option_function(uint32_t pkg_id, uint32_t version, std::string& path,
                                                            std::string& predown_path, uint32_t type) {
    (void)predown_path;
    cy::dbdatacache::PkgInfo pkg;
    if (!env_->get_pkg_info(pkg_id, pkg)) {
        USTD_LOG(ustd::log::kError, "down file log: get pkg info failed: %u, %u, %u", pkg_id, version, type);
        return false;
    }
    const int32_t server_type = env_->server_type();
    // Only server type 1 refuses a package marked as deleted; the other types go on to the folder
    // checks.
    if (server_type == 1 && pkg.pkg_idc_delete_status) {
        USTD_LOG(ustd::log::kError, "down file log: this pkg is deleted by server: %u, %u, %u", pkg_id, version,
                 type);
        return false;
    }
    // The chosen folder lands in this local copy first, and the update further down puts it into
    // the stored record. An allocation that found nothing shows only as a path that is still
    // empty, hence the second test.
    if (pkg.pkg_down_path.empty()) env_->allocate_path(pkg, server_type == 0);
    if (pkg.pkg_down_path.empty()) {
        USTD_LOG(ustd::log::kError, "down file log: on_down_bengin_prepare_option_function failed for no path: %u, %u, %u",
                 pkg_id, version, type);
        return false;
    }
    // A folder the drive map cannot place would be written nowhere the server knows.
    if (!env_->folder_placeable(pkg.pkg_down_path)) {
        USTD_LOG(ustd::log::kError, "down file log: folder of pkg %u lies on no game drive: %s", pkg_id,
                 pkg.pkg_down_path.c_str());
        return false;
    }
    path = pkg.pkg_down_path;
    if (is_moving(pkg_id)) {
        USTD_LOG(ustd::log::kError, "down file log: pkg is moving: %u", pkg_id);
        return false;
    }
    // Programs running from the folder would hold the files about to be replaced. With local
    // version 0 there is no earlier copy that could be running, so nothing is ended.
    if (pkg.pkg_specialtype == 3 && pkg.pkg_local_version != 0) env_->terminate_processes_in_path(path);
    // The folder (perhaps just chosen) and status go into the stored record in place, so a
    // change made meanwhile by another link stays.
    const std::string folder = pkg.pkg_down_path;
    env_->update_pkg_info(
        pkg_id,
        [&folder](cy::dbdatacache::PkgInfo& p) {
            p.pkg_down_path = folder;
            // 3 is the status the failed callback writes, so a retry turns it back to 1. Other
            // values stay as they are.
            if (p.pkg_down_status == 3) p.pkg_down_status = 1;
            return true;
        },
        &pkg);
    // The result is only logged: a failed cancel does not stop the download.
    const bool cancelled = env_->stop_upload_pkg(pkg_id);
    USTD_LOG(ustd::log::kInfo, "down file log: on_down_bengin_prepare_option_function:[%u:%u:%u]: cancel upload: %s",
             pkg_id, version, type, cancelled ? "success" : "failed");
    // The finish callback takes this mark back with remove_updating_pkg once it has found the
    // package record.
    env_->add_updating_pkg(pkg_id);
    env_->remove_cached_pkg(pkg_id);
    // The log numbers run 0 begin, 1 size known, 2 finished, 3 failed, and a predownload (type 1)
    // uses the same steps plus 4. So a predownload that begins is 4 and one that finishes is 6.
    notify_pkg_update_log({pkg_id, type == 1 ? 4u : 0u, 0, {}});
    USTD_LOG(ustd::log::kInfo, "down file log: on_down_bengin_prepare_option_function:[%u:%u:%u]: %s", pkg_id,
             version, type, path.c_str());
    return true;
}

// Called once the size of the download is known. It goes on only if the package is still on record
// and do_clear_disk succeeds for its folder; otherwise it returns false and sends neither the
// source status nor the log line.
bool Pkgresourcemgr::on_down_middle_option_function(uint32_t pkg_id, uint32_t version, uint64_t need_down_bytes,
                                                    const std::vector<std::string>& names, uint32_t type) {
    (void)names;
    cy::dbdatacache::PkgInfo pkg;
    const bool known = env_->get_pkg_info(pkg_id, pkg);
    if (known && env_->do_clear_disk(pkg_id, pkg.pkg_down_path, need_down_bytes)) {
        // The text log shows KiB, the update log line the full byte count: 5368709120 bytes are
        // logged here as 5242880.
        USTD_LOG(ustd::log::kInfo, "down file log: on_down_middle_option_function[%u:%u:%u need_down_bytes:%u]: %s",
                 pkg_id, version, type, static_cast<uint32_t>(need_down_bytes >> 10), pkg.pkg_down_path.c_str());
        env_->report_source_status(pkg_id, version, 2);
        notify_pkg_update_log({pkg_id, type == 1 ? 5u : 1u, need_down_bytes, {}});
        return true;
    }
    USTD_LOG(ustd::log::kError, "down file log: on_down_middle_option_function: id:%u, ver:%u, type:%u, pkg_path:%s",
             pkg_id, version, type, known ? pkg.pkg_down_path.c_str() : "");
    return false;
}

// Sends the traffic totals of one task. Nothing goes out if the task is unknown or all three
// counters are 0; a single nonzero counter is enough to send all of them. The receiver reads the
// six words by position, so their order must stay.
void Pkgresourcemgr::report_task_down_info(uint32_t pkg_id, uint32_t version) {
    DownTaskInfo info;
    if (!env_->get_task_down_info(pkg_id, info)) return;
    if (info.source_kib == 0 && info.tcp_kib == 0 && info.udp_kib == 0) return;
    const uint32_t record[6] = {pkg_id, version, info.reserved3, info.tcp_kib, info.udp_kib, info.source_kib};
    env_->report_down_info(record);
}

// Sends one record per peer link together with the task's times and total. An empty list sends
// nothing, so a package without link history leaves no report.
void Pkgresourcemgr::report_task_link_info(uint32_t pkg_id, uint32_t version) {
    if (!env_->link_report_enabled()) return;
    std::vector<LinkHistory> links;
    if (!env_->get_task_link_info(pkg_id, links) || links.empty()) return;
    std::vector<cybs::lsvs::PkgLinkRecord> records;
    records.reserve(links.size());
    for (const LinkHistory& link : links) {
        // The record's last two words (KiB received and 0) travel as one 64-bit number.
        cybs::lsvs::PkgLinkRecord record;
        record.values[0] = link.peer_id;
        record.values[1] = link.ip;
        record.values[2] = link.kind;
        record.values[3] = link.seconds;
        record.bytes = link.kib_received;
        records.push_back(record);
    }
    env_->report_link_info(records, pkg_id, version, env_->get_task_prepare_time(pkg_id),
                           env_->get_task_down_time(pkg_id), env_->get_task_down_kbytes(pkg_id));
}

// Records the new version, then tells everyone concerned. The status record is not touched here:
// the once-a-second progress finds the finished task and does the rest, such as queueing a
// predownload.
void Pkgresourcemgr::on_down_finish_option_function(uint32_t pkg_id, uint32_t version, uint32_t type) {
    USTD_LOG(ustd::log::kInfo, "down file log: down finish:%u, %u, %u", pkg_id, version, type);
    env_->set_pkg_new_ver(pkg_id, version, type);
    // Read after set_pkg_new_ver, so the copy sent out below holds what that call changed. If the
    // package has gone meanwhile, none of the reports are sent.
    cy::dbdatacache::PkgInfo pkg;
    if (!env_->get_pkg_info(pkg_id, pkg)) {
        USTD_LOG(ustd::log::kError, "down file log: on_down_finish_option_function get_pkg_info_by_pkg_id[%u:%u]failed",
                 pkg_id, version);
        return;
    }
    env_->remove_updating_pkg(pkg_id);
    env_->report_source_status(pkg_id, version, 3);
    report_task_down_info(pkg_id, version);
    report_task_link_info(pkg_id, version);
    notify_pkg_down_progress(pkg);
    notify_pkg_update_log({pkg_id, type == 1 ? 6u : 2u, 0, {}});
    if (pkg.pkg_specialtype == 3 && pkg_id != 0) hand_over_patch(pkg_id);
}

// Marks the package as failed and passes the reason on. It does not queue a retry; the progress
// timer does that when it sees kTaskFailed. The log line goes out even if the record no longer
// exists, the package progress only if it does.
void Pkgresourcemgr::on_down_failed_option_function(uint32_t pkg_id, uint32_t version, std::string reason,
                                                    uint32_t type) {
    USTD_LOG(ustd::log::kInfo, "down file log: down failed:%u, %u, %u", pkg_id, version, type);
    cy::dbdatacache::PkgInfo pkg;
    if (env_->update_pkg_info(
            pkg_id,
            [](cy::dbdatacache::PkgInfo& p) {
                p.pkg_down_status = 3;
                return true;
            },
            &pkg)) {
        notify_pkg_down_progress(pkg);
    }
    notify_pkg_update_log({pkg_id, type != 0 ? 7u : 3u, 0, std::move(reason)});
}

void Pkgresourcemgr::on_down_kept_folders(uint32_t pkg_id, const std::string& pkg_path,
                                          const std::vector<OtherPackageFolder>& kept) {
    using cy::dbdatacache::DbDataCache;
    // Folders inside the download path are kept one by one and each gets its line. The first
    // folder with another relation means nothing was cleaned, so its line is the last: inside,
    // inside, other, inside gives three lines.
    for (const OtherPackageFolder& other : kept) {
        const bool inside = other.relation == platform::FolderRelation::kInside;
        const PkgUpdateLogLine line{
            pkg_id, DbDataCache::kPkgLogNote, 0,
            "下载路径" + pkg_path +
                DbDataCache::pkg_folder_user_text({other.pkg_id, other.pkg_name, other.folder, other.relation}) +
                (inside ? "，该目录已保留" : "，未清理旧文件")};
        // A local sync's lines go to the main server's consoles as its failures do.
        if (local_sync_) {
            env_->notify_main_log(line);
        } else {
            notify_pkg_update_log(line);
        }
        if (!inside) return;  // the folder was left whole
    }
}

// Works in two passes: collect and send the progress of every package, then act on those that
// ended or became outdated. The map is copied because the second pass enters the queue, and
// status_lock_ must not be held while queue_lock_ is taken. Live figures therefore go into the
// copy only.
void Pkgresourcemgr::on_timer_refresh_pkg_down_info() {
    const uint32_t address = parse_dotted(env_->local_server_ip());
    std::map<uint32_t, DownTaskInfo> copy;
    {
        std::lock_guard<std::mutex> g(status_lock_);
        copy = status_map_;
    }
    std::vector<PkgDownProgress> list;
    std::vector<std::pair<uint32_t, DownTaskInfo>> kept;
    for (auto& [pkg_id, info] : copy) {
        DownTaskInfo live;
        if (env_->get_task_down_info(pkg_id, live)) info = live;
        list.push_back(PkgDownProgress::from(pkg_id, info));
        bool keep = info.status == kTaskFinished || info.status == kTaskFailed;
        if (!keep && info.down_type == 1) {
            cy::dbdatacache::PkgInfo pkg;
            // A running predownload is outdated once the announced version has moved on: if it
            // fetches 12 and pkg_issuever is now 13, it is picked out here and stopped below.
            keep = env_->get_pkg_info(pkg_id, pkg) && pkg.pkg_issuever != info.version;
        }
        if (keep) kept.emplace_back(pkg_id, info);
    }
    // Sent before the second pass, so the consoles still get the last state of a package whose
    // record is erased there.
    env_->send_consoles_progress(address, list);
    for (const auto& [pkg_id, info] : kept) {
        cy::dbdatacache::PkgInfo pkg;
        if (info.status == kTaskFinished) {
            env_->pause_task(pkg_id);
            erase_finished_record(pkg_id);
            if (!env_->get_pkg_info(pkg_id, pkg)) continue;
            if (info.down_type == 1) {
                // A predownload is handed to the flip list only when its version is also the
                // current one, for example all three at 12. With pkg_idc_version still at 11 it
                // stays on disk and nothing more happens here.
                if (pkg.pkg_idc_version == pkg.pkg_issuever && pkg.pkg_issuever == pkg.pkg_issue_local_ver) {
                    USTD_LOG(ustd::log::kInfo, "预下载游戏反转:[%u:%u]", pkg_id, pkg.pkg_idc_version);
                    store_flip_pkg(pkg_id, pkg);
                }
            } else if (pkg.pkg_local_version == pkg.pkg_idc_version && pkg.pkg_issuever >= pkg.pkg_local_version &&
                       pkg.pkg_issue_local_ver < pkg.pkg_issuever) {
                // The normal update is complete and a newer version is already announced, so its
                // predownload follows at once. With local and current version 11, pkg_issuever 12
                // and pkg_issue_local_ver 11, version 12 is queued as type 1.
                start_update_pkg_from_other(pkg.pkg_globaldp, pkg_id, pkg.pkg_issuever, pkg.pkg_down_status, 1);
            }
        } else if (info.status == kTaskFailed) {
            env_->stop_task(pkg_id);
            if (env_->get_pkg_info(pkg_id, pkg)) {
                // The retry keeps the failed task's own version and type, so a failed predownload
                // stays a predownload.
                start_update_pkg_from_other(pkg.pkg_globaldp, pkg_id, info.version, 3, info.down_type);
            }
        } else {
            // Only outdated predownloads get here. Task, queue entry and status record all go, and
            // nothing is queued in their place.
            env_->stop_task(pkg_id);
            remove_task(pkg_id);
            erase_pkg_record(pkg_id);
            USTD_LOG(ustd::log::kInfo, "on_timer_refresh_pkg_down_info:stop pkg:%u:%u", pkg_id, info.version);
        }
    }
}

// The secondary server's counterpart of the console refresh. Here the live figures are written
// into status_map_ itself, under the lock; the lock is released before anything is sent or queued.
// Finished packages are neither flipped nor followed by a predownload.
void Pkgresourcemgr::report_down_info_to_bs() {
    std::vector<PkgDownProgress> list;
    std::vector<std::pair<uint32_t, DownTaskInfo>> done;
    {
        std::lock_guard<std::mutex> g(status_lock_);
        for (auto& [pkg_id, info] : status_map_) {
            DownTaskInfo live;
            if (env_->get_task_down_info(pkg_id, live)) info = live;
            list.push_back(PkgDownProgress::from(pkg_id, info));
            if (info.status == kTaskFinished || info.status == kTaskFailed) done.emplace_back(pkg_id, info);
        }
    }
    env_->send_main_progress(list);
    for (const auto& [pkg_id, info] : done) {
        if (info.status == kTaskFinished) {
            env_->pause_task(pkg_id);
            erase_finished_record(pkg_id);
        } else {
            env_->stop_task(pkg_id);
            cy::dbdatacache::PkgInfo pkg;
            if (env_->get_pkg_info(pkg_id, pkg)) {
                // Unlike the console refresh, the retry takes the current version and type 0: a
                // failed 11 is queued as 12 if pkg_idc_version is 12 by now.
                start_update_pkg_from_other(pkg.pkg_globaldp, pkg_id, pkg.pkg_idc_version, 3, 0);
            }
        }
    }
}

}  // namespace down

/*
 * Keeps local copies of packages up to date by running the base queue in its local-sync form. The
 * start calls only translate their arguments for the base queue; when an entry is picked,
 * process_need_update_pkg_task replaces its version with the package's current one and lets the
 * base start the task. The download callbacks then keep the copy's folder, version and state in a
 * separate temp record and report each step to the main server, while the package's own record is
 * only read. Both environments must be set before start, because the callbacks use them without a
 * test.
 */
#include "pkgresource/PkgresourcemgrEx.h"

#include <utility>

#include "dbcache/db_data_cache.h"
#include "ustd/log.h"

namespace down {

namespace db = cy::dbdatacache;

namespace {
// The sync record's state after the operator paused it (the main server's sync option 2).
constexpr uint32_t kSyncPaused = 2;
}  // namespace

// Returns an empty string for an acceptable folder, otherwise the reason for the log. With
// D:\Games as game root and the package in D:\Games\A, the copy may go neither to D:\Games, nor to
// D:\Games\A, nor to D:\Games\A\copy, since it would mix with the live files. A package without a
// folder skips the last comparison.
std::string sync_folder_refusal(const std::string& folder, const std::string& pkg_folder,
                                const std::string& game_roots) {
    std::string confined;
    std::string reason;
    if (!db::confine_game_folder(folder, game_roots, confined, reason)) return reason;
    if (db::is_game_root(folder, game_roots)) return "a game root";
    if (!pkg_folder.empty()) {
        const int where = db::compare_windows_folders(folder, pkg_folder);
        if (where == 0) return "the package's own folder";
        if (where == 1) return "inside the package's own folder";
    }
    return {};
}

PkgresourcemgrEx& PkgresourcemgrEx::instance() {
    // Never freed: sync tasks may call back until the process ends.
    static PkgresourcemgrEx* queue = new PkgresourcemgrEx();
    return *queue;
}

PkgresourcemgrEx::PkgresourcemgrEx(PkgresourceEnv* env, LocalSyncEnv* sync)
    : Pkgresourcemgr(env, true), sync_env_(sync) {}

// The threads must end here and not in the base destructor: by then this part of the object is
// gone, and a running call would no longer reach the overrides below.
PkgresourcemgrEx::~PkgresourcemgrEx() { release_threads(); }

// Plain assignments without a lock, so this belongs before start, while no thread of the queue is
// running.
void PkgresourcemgrEx::set_env(PkgresourceEnv* env, LocalSyncEnv* sync) {
    env_ = env;
    sync_env_ = sync;
}

// Without a sync environment the hooks are dropped silently, so set_env has to come first.
void PkgresourcemgrEx::set_task_hooks(SyncTaskHooks hooks) {
    if (sync_env_ != nullptr) sync_env_->set_task_hooks(std::move(hooks));
}

bool PkgresourcemgrEx::start() { return sync_env_ != nullptr && Pkgresourcemgr::start(); }

// Comparing files travels through the queue as type 2, a plain sync as type 0. Type 1, the
// predownload, is not used for copies.
bool PkgresourcemgrEx::start_update_pkg(uint32_t order_key, uint32_t pkg_id, uint32_t version, uint32_t state,
                                        bool compare_files) {
    return start_update_pkg_from_other(order_key, pkg_id, version, state, compare_files ? 2u : 0u);
}

// Version 0 is enough here and in the next method, because the queued version is ignored when the
// task starts.
bool PkgresourcemgrEx::start_update_pkg(uint32_t pkg_id) { return start_update_special_pkg(pkg_id, 0, 0); }

bool PkgresourcemgrEx::start_update_pkg_now(uint32_t pkg_id) { return start_update_pkg_right_now(pkg_id, 0); }

// The qualified call matters here and in the next three methods: without it each would call itself
// without end.
void PkgresourcemgrEx::stop_update_pkg(uint32_t pkg_id) { Pkgresourcemgr::stop_update_pkg(pkg_id); }

void PkgresourcemgrEx::move_task_to_top(uint32_t pkg_id, bool to_top) {
    Pkgresourcemgr::move_task_to_top(pkg_id, to_top);
}

bool PkgresourcemgrEx::remove_task(uint32_t pkg_id) { return Pkgresourcemgr::remove_task(pkg_id); }

void PkgresourcemgrEx::erase_pkg_record(uint32_t pkg_id) { Pkgresourcemgr::erase_pkg_record(pkg_id); }

// Only the package's id is taken from the record, and any nonzero compare counts as true.
bool PkgresourcemgrEx::start_update_pkg(uint32_t order_key, const db::PkgInfo& pkg, uint32_t version, uint32_t state,
                                        uint32_t compare, uint32_t fourth) {
    (void)fourth;
    return start_update_pkg(order_key, pkg.pkg_id, version, state, compare != 0);
}

bool PkgresourcemgrEx::start_update_pkg(const db::PkgInfo& pkg) { return start_update_pkg(pkg.pkg_id); }

// Takes the version from the package record at the moment of the start: an entry queued for 11
// fetches 12 if pkg_idc_version has become 12 while it waited. Both the package and its temp
// record must exist; if one is gone, the status record is erased too, so that no progress is shown
// for a copy that will not run.
bool PkgresourcemgrEx::process_need_update_pkg_task(uint32_t pkg_id, uint32_t version, uint32_t type) {
    (void)version;
    if (env_ == nullptr || sync_env_ == nullptr) return false;
    db::PkgInfo pkg;
    if (!env_->get_pkg_info(pkg_id, pkg)) {
        USTD_LOG(ustd::log::kError, "get pkg info failed or pkg is delete: %u, %s", pkg_id, "False");
        erase_pkg_record(pkg_id);
        return false;
    }
    db::TempPkgInfo temp;
    if (!sync_env_->get_temp_pkg_info(pkg_id, temp)) {
        USTD_LOG(ustd::log::kError, "get temp pkg info failed or pkg is delete: %u, %s", pkg_id,
                 pkg.pkg_idc_delete_status ? "True" : "False");
        erase_pkg_record(pkg_id);
        return false;
    }
    return Pkgresourcemgr::process_need_update_pkg_task(pkg_id, pkg.pkg_idc_version, type == 2 ? 2u : 0u);
}

// Settles the folder of the copy before anything is written. The temp record is changed and path
// is filled only after every check has passed, so a refused start leaves both as they were.
bool PkgresourcemgrEx::on_down_bengin_prepare_option_function(uint32_t pkg_id, uint32_t version, std::string& path,
                                                              std::string& predown_path, uint32_t type) {
    (void)predown_path;
    (void)type;
    db::TempPkgInfo temp;
    if (!sync_env_->get_temp_pkg_info(pkg_id, temp)) {
        USTD_LOG(ustd::log::kError, "sync file log: get temp pkg info failed: %u, %u", pkg_id, version);
        return false;
    }
    db::PkgInfo pkg;
    if (!env_->get_pkg_info(pkg_id, pkg)) {
        USTD_LOG(ustd::log::kError, "sync file log: get pkg info failed: %u, %u", pkg_id, version);
        return false;
    }
    if (temp.pkg_path.empty()) {
        // The folder is cleared in a copy of the record so that the allocator chooses a new one
        // instead of keeping the package's live folder. pkg itself keeps its path, which the
        // refusal check below needs.
        db::PkgInfo choice = pkg;
        choice.pkg_down_path.clear();
        env_->allocate_path(choice, true);
        temp.pkg_path = choice.pkg_down_path;
        if (temp.pkg_path.empty()) {
            USTD_LOG(ustd::log::kError, "sync file log: patn is empty: %u, %u", pkg_id, version);
            return false;
        }
    }
    // Every folder a copy is written to passes here, whether the main server's sync option named
    // it or the disk manager chose it.
    const std::string refusal = sync_folder_refusal(temp.pkg_path, pkg.pkg_down_path, sync_env_->game_roots());
    if (!refusal.empty() || !env_->folder_placeable(temp.pkg_path)) {
        USTD_LOG(ustd::log::kError, "sync file log: folder of pkg %u refused: %s (%s)", pkg_id, temp.pkg_path.c_str(),
                 refusal.empty() ? "on no game drive" : refusal.c_str());
        return false;
    }
    path = temp.pkg_path;
    // A pause that came while the task started stays: its stop follows at once. The record is
    // changed in place, so a pause arriving right now is not undone either.
    const std::string folder = temp.pkg_path;
    // The record as changed comes back in temp, so the main server is told 2 for a copy paused
    // meanwhile, not 1.
    sync_env_->update_temp_pkg_info(
        pkg_id,
        [&folder](db::TempPkgInfo& t) {
            t.pkg_path = folder;
            if (t.pkg_state != kSyncPaused) t.pkg_state = 1;
            return true;
        },
        &temp);
    sync_env_->report_main_temp_pkg(temp);
    env_->notify_main_log({pkg_id, 0, 0, {}});
    USTD_LOG(ustd::log::kInfo, "sync file log: on_down_bengin_prepare_option_function:[%u:%u]: %s", pkg_id, version,
             path.c_str());
    return true;
}

// Needs only the temp record; no disk clearing is done for a copy. A record deleted since the
// start ends the download with false.
bool PkgresourcemgrEx::on_down_middle_option_function(uint32_t pkg_id, uint32_t version, uint64_t need_down_bytes,
                                                      const std::vector<std::string>& names, uint32_t type) {
    (void)names;
    (void)type;
    db::TempPkgInfo temp;
    if (!sync_env_->get_temp_pkg_info(pkg_id, temp)) {
        USTD_LOG(ustd::log::kError, "sync file log: on_down_middle_option_function: id:%u, ver:%u, pkg_path:%s", pkg_id,
                 version, "");
        return false;
    }
    USTD_LOG(ustd::log::kInfo, "sync file log: on_down_middle_option_function[%u:%u:need_down_bytes:%u]: %s", pkg_id,
             version, static_cast<uint32_t>(need_down_bytes >> 10), temp.pkg_path.c_str());
    env_->notify_main_log({pkg_id, 1, need_down_bytes, {}});
    return true;
}

// Records the version that was fetched, which is the one process_need_update_pkg_task passed on.
// For a paused copy that finishes 12, the record then holds version 12 and state 2.
void PkgresourcemgrEx::on_down_finish_option_function(uint32_t pkg_id, uint32_t version, uint32_t type) {
    (void)type;
    USTD_LOG(ustd::log::kInfo, "sync file log: down finish:%u, %u", pkg_id, version);
    // A copy that finished as the operator paused it records its version and stays paused:
    // the pause holds for the versions to come.
    db::TempPkgInfo temp;
    sync_env_->update_temp_pkg_info(
        pkg_id,
        [version](db::TempPkgInfo& t) {
            t.pkg_ver = version;
            if (t.pkg_state != kSyncPaused) t.pkg_state = 1;
            return true;
        },
        nullptr);
    // Reads the record again to report what is stored now. If it was deleted during the copy,
    // neither the report nor the log line goes out.
    if (!sync_env_->get_temp_pkg_info(pkg_id, temp)) {
        USTD_LOG(ustd::log::kError, "sync file log: on_down_finish_option_function get_pkg_info_by_pkg_id[%u:%u]failed",
                 pkg_id, version);
        return;
    }
    sync_env_->report_main_temp_pkg(temp);
    env_->notify_main_log({pkg_id, 2, 0, {}});
}

// Sets state 3 and leaves pkg_ver alone, so the record still names the last copy that finished.
// The log line with the reason is sent even if the record is gone.
void PkgresourcemgrEx::on_down_failed_option_function(uint32_t pkg_id, uint32_t version, std::string reason,
                                                      uint32_t type) {
    (void)type;
    USTD_LOG(ustd::log::kInfo, "sync file log: down failed:%u, %u", pkg_id, version);
    db::TempPkgInfo temp;
    if (sync_env_->update_temp_pkg_info(
            pkg_id,
            [](db::TempPkgInfo& t) {
                t.pkg_state = 3;
                return true;
            },
            &temp)) {
        sync_env_->report_main_temp_pkg(temp);
    }
    env_->notify_main_log({pkg_id, 3, 0, std::move(reason)});
}

}  // namespace down

/*
 * Routes the sync queue's task calls to the hooks last set, and its record calls to the data
 * cache. Each task call copies the hooks under hook_lock_ and then calls the copy with the lock
 * free. What is not overridden here, such as disk placement, goes to the base class.
 */
#include "pkgresource/ServerLocalSyncEnv.h"

#include <utility>

#include "dbcache/db_data_cache.h"
#include "services/BarserverclientService.h"
#include "ustd/log.h"

namespace down {

namespace db = cy::dbdatacache;

ServerLocalSyncEnv& ServerLocalSyncEnv::instance() {
    static ServerLocalSyncEnv env;
    return env;
}

void ServerLocalSyncEnv::set_task_hooks(SyncTaskHooks hooks) {
    std::lock_guard<std::mutex> g(hook_lock_);
    hooks_ = std::move(hooks);
}

// Returns a copy, not a reference: a hook may then run long, or call back into this object,
// without holding a mutex that is not recursive. A call under way keeps its old hooks after
// set_task_hooks replaces them.
SyncTaskHooks ServerLocalSyncEnv::hooks() {
    std::lock_guard<std::mutex> g(hook_lock_);
    return hooks_;
}

// Each hook is tested before use, since calling an empty std::function throws; in a partly filled
// set the unset ones answer false or 0.
bool ServerLocalSyncEnv::has_task(uint32_t pkg_id) {
    const SyncTaskHooks h = hooks();
    return h.has_task && h.has_task(pkg_id);
}

bool ServerLocalSyncEnv::get_task_version(uint32_t pkg_id, uint32_t& version) {
    const SyncTaskHooks h = hooks();
    return h.get_task_version && h.get_task_version(pkg_id, version);
}

bool ServerLocalSyncEnv::start_task(uint32_t pkg_id, const DownOption& option) {
    const SyncTaskHooks h = hooks();
    if (!h.start_task) {
        USTD_LOG(ustd::log::kWarning, "local sync log: sync of pkg %u not started: sync task manager not running", pkg_id);
        return false;
    }
    return h.start_task(pkg_id, option);
}

void ServerLocalSyncEnv::stop_task(uint32_t pkg_id) {
    const SyncTaskHooks h = hooks();
    if (h.stop_task) h.stop_task(pkg_id);
}

void ServerLocalSyncEnv::pause_task(uint32_t pkg_id) {
    const SyncTaskHooks h = hooks();
    if (h.pause_task) h.pause_task(pkg_id);
}

uint32_t ServerLocalSyncEnv::stop_lowest_task() {
    const SyncTaskHooks h = hooks();
    return h.stop_lowest_task ? h.stop_lowest_task() : 0;
}

uint32_t ServerLocalSyncEnv::task_count() {
    const SyncTaskHooks h = hooks();
    return h.task_count ? h.task_count() : 0;
}

bool ServerLocalSyncEnv::get_task_down_info(uint32_t pkg_id, DownTaskInfo& out) {
    const SyncTaskHooks h = hooks();
    return h.get_task_down_info && h.get_task_down_info(pkg_id, out);
}

bool ServerLocalSyncEnv::get_temp_pkg_info(uint32_t pkg_id, db::TempPkgInfo& out) {
    return db::DbDataCache::instance().get_temp_pkg_info(pkg_id, out);
}

bool ServerLocalSyncEnv::update_temp_pkg_info(uint32_t pkg_id, const std::function<bool(db::TempPkgInfo&)>& change,
                                              db::TempPkgInfo* stored) {
    return db::DbDataCache::instance().update_temp_pkg_info(pkg_id, change, stored);
}

// Without a client the record is dropped here, not kept for a later send.
void ServerLocalSyncEnv::report_main_temp_pkg(const db::TempPkgInfo& temp) {
    if (auto* client = cybs::bs::BarserverclientService::get()) client->notify_pkg_info2bs(temp);
}

// The ';' is what holds_game_root splits on; an empty game_path leaves an empty first part, which
// that check skips.
std::string ServerLocalSyncEnv::game_roots() {
    db::DbDataCache& cache = db::DbDataCache::instance();
    return cache.get_bar_param_info().game_path + ";" + db::game_path_from_game_disks(cache.get_local_game_path());
}

}  // namespace down

#pragma once
// What the local sync queue (down::PkgresourcemgrEx) uses besides the update queue's environment:
// the local sync records (temp_pkg_info) of the data cache, their reports through the server's
// own server-to-server client, the game roots its folders must lie in, and the sync task
// manager's hooks. The server's own (ServerLocalSyncEnv) reaches the real services; tests give
// fakes.
//
// Threads: any, as PkgresourceEnv.
#include <string>

#include "common/db_data_cache_records.h"
#include "pkgresource/PkgresourceEnv.h"
#include "pkgresource/SyncTaskHooks.h"

namespace down {

class LocalSyncEnv {
public:
    virtual ~LocalSyncEnv() = default;

    virtual bool get_temp_pkg_info(uint32_t pkg_id, cy::dbdatacache::TempPkgInfo& out) = 0;
    // As PkgresourceEnv::update_pkg_info, for the local sync record.
    virtual bool update_temp_pkg_info(uint32_t pkg_id,
                                      const std::function<bool(cy::dbdatacache::TempPkgInfo&)>& change,
                                      cy::dbdatacache::TempPkgInfo* stored) = 0;
    // Reports the record to the main server (on the main server through its own link).
    virtual void report_main_temp_pkg(const cy::dbdatacache::TempPkgInfo& temp) = 0;
    // The game roots (';'-separated, Windows form) a sync folder must lie on.
    virtual std::string game_roots() = 0;
    // The sync task manager (start-up thread).
    virtual void set_task_hooks(SyncTaskHooks hooks) = 0;
};

// Why a local sync folder (Windows form) is refused, empty when it is sound: it must lie on a
// game drive of game_roots (no "..", no drive root), and it must be neither the package's own
// folder nor inside it (the copy would read the files it overwrites). Pure.
std::string sync_folder_refusal(const std::string& folder, const std::string& pkg_folder,
                                const std::string& game_roots);

}  // namespace down

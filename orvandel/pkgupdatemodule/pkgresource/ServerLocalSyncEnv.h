#pragma once
// The local sync queue's environment on the real server: the update queue's (the data cache,
// the disk manager, the server's own server-to-server client), with the sync task manager
// reached through its hooks instead of the download task manager, and the local sync records.
// Any thread.
#include <mutex>

#include "pkgresource/LocalSyncEnv.h"
#include "pkgresource/ServerPkgresourceEnv.h"

namespace down {

class ServerLocalSyncEnv : public ServerPkgresourceEnv, public LocalSyncEnv {
public:
    static ServerLocalSyncEnv& instance();

    bool has_task(uint32_t pkg_id) override;
    bool get_task_version(uint32_t pkg_id, uint32_t& version) override;
    bool start_task(uint32_t pkg_id, const DownOption& option) override;
    void stop_task(uint32_t pkg_id) override;
    void pause_task(uint32_t pkg_id) override;
    uint32_t stop_lowest_task() override;
    uint32_t task_count() override;
    bool get_task_down_info(uint32_t pkg_id, DownTaskInfo& out) override;

    bool get_temp_pkg_info(uint32_t pkg_id, cy::dbdatacache::TempPkgInfo& out) override;
    bool update_temp_pkg_info(uint32_t pkg_id, const std::function<bool(cy::dbdatacache::TempPkgInfo&)>& change,
                              cy::dbdatacache::TempPkgInfo* stored) override;
    void report_main_temp_pkg(const cy::dbdatacache::TempPkgInfo& temp) override;
    std::string game_roots() override;
    void set_task_hooks(SyncTaskHooks hooks) override;

private:
    SyncTaskHooks hooks();

    std::mutex hook_lock_;
    SyncTaskHooks hooks_;  // guarded by hook_lock_
};

}  // namespace down

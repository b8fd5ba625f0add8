#pragma once
// The local sync queue of the main server: keeps the copies of packages on the universal disk
// (the data cache's temp_pkg_info records) at the packages' current versions. It is the update
// queue in its local-sync form (see Pkgresourcemgr): the same order, picks, timers, worker and
// status records; of its own are the starts (which read the package and its sync record), the
// four download callbacks (on the sync record, reported through the server's own
// server-to-server client with update-log codes 0 to 3) and the service the sync options and
// the data cache call. Its downloads run on the sync task manager through SyncTaskHooks.
//
// Threads: as Pkgresourcemgr.
#include <cstdint>
#include <string>
#include <vector>

#include "pkgresource/LocalSyncEnv.h"
#include "pkgresource/Pkgresourcemgr.h"
#include "services/PkgresourcemgrExService.h"

namespace down {

class PkgresourcemgrEx : public Pkgresourcemgr, public PkgresourcemgrExService {
public:
    // The server's queue; its environments are set before start. Any thread.
    static PkgresourcemgrEx& instance();

    // A queue of its own (tests); env and sync are usually one object.
    explicit PkgresourcemgrEx(PkgresourceEnv* env = nullptr, LocalSyncEnv* sync = nullptr);
    // Ends the threads before this part goes: they call its overrides.
    ~PkgresourcemgrEx() override;

    // Start-up thread, before start.
    void set_env(PkgresourceEnv* env, LocalSyncEnv* sync);
    // The sync task manager (start-up thread; null-safe until called).
    void set_task_hooks(SyncTaskHooks hooks);
    // False without both environments or when a thread cannot be begun. Start-up thread.
    bool start();

    // ---- entry operations, any thread ----
    bool start_update_pkg(uint32_t order_key, uint32_t pkg_id, uint32_t version, uint32_t state,
                          bool compare_files) override;
    // Runs the package's sync at once without touching the queue.
    bool start_update_pkg(uint32_t pkg_id);
    bool start_update_pkg_now(uint32_t pkg_id) override;
    void stop_update_pkg(uint32_t pkg_id) override;
    void move_task_to_top(uint32_t pkg_id, bool to_top) override;
    bool remove_task(uint32_t pkg_id) override;
    void erase_pkg_record(uint32_t pkg_id) override;

    // ---- the data cache's service ----
    bool start_update_pkg(uint32_t order_key, const cy::dbdatacache::PkgInfo& pkg, uint32_t version, uint32_t state,
                          uint32_t compare, uint32_t fourth) override;
    bool start_update_pkg(const cy::dbdatacache::PkgInfo& pkg) override;

    // Worker thread: version and type of the queued item are not used; a sync always fetches the
    // package's current version and type 2 compares every file.
    bool process_need_update_pkg_task(uint32_t pkg_id, uint32_t version, uint32_t type) override;

    // ---- download callbacks (sync tasks' threads), on the temp_pkg_info record ----
    bool on_down_bengin_prepare_option_function(uint32_t pkg_id, uint32_t version, std::string& path,
                                                std::string& predown_path, uint32_t type) override;
    bool on_down_middle_option_function(uint32_t pkg_id, uint32_t version, uint64_t need_down_bytes,
                                        const std::vector<std::string>& names, uint32_t type) override;
    void on_down_finish_option_function(uint32_t pkg_id, uint32_t version, uint32_t type) override;
    void on_down_failed_option_function(uint32_t pkg_id, uint32_t version, std::string reason,
                                        uint32_t type) override;

private:
    LocalSyncEnv* sync_env_;
};

}  // namespace down

#pragma once
// The update queue of every server. Every package update (a console, the main server's sync
// options, the cloud's announcements through the data cache, the restart pass, the block server's
// repairs) enters here. The queue keeps the waiting updates in order, holds the running
// downloads within the bar's limit, starts the chosen one as a download task with the four
// callbacks below, keeps one status record per package for the once-a-second progress to the
// consoles (or, on a secondary server, to the main server) and makes finished predownloads live.
// The main server's local sync queue (PkgresourcemgrEx) is this queue in its local-sync form:
// the branches on local_sync_ are the only places where the two differ.
//
// Threads: the entry operations run on their callers' threads; the three timers on the timer
// thread; starts on the worker thread; the download callbacks on the download tasks' threads.
// Locks: queue_lock_, flip_lock_, status_lock_. flip_lock_ may be held while either of the
// other two is taken; queue_lock_ and status_lock_ are never held together; hook_lock_ is taken
// alone.
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/db_data_cache_records.h"
#include "down/DownOption.h"
#include "down/DownTaskInfo.h"
#include "pkgresource/PkgDownProgress.h"
#include "pkgresource/PkgUpdateTask.h"
#include "pkgresource/PkgresourceEnv.h"
#include "services/PkgresourcemgrService.h"
#include "ustd/task_thread_impl.h"

namespace down {

class Pkgresourcemgr : public PkgresourcemgrService {
public:
    struct ThreadTask {
        uint32_t kind = 0;  // 1 start the package's update; others ignored
        uint32_t pkg_id = 0;
        uint32_t version = 0;
        uint32_t type = 0;
    };
    enum : uint32_t { kPickTimer = 1, kFlipTimer = 2, kProgressTimer = 3 };
    static constexpr uint32_t kPickMs = 5000;
    static constexpr uint32_t kFlipMs = 300000;
    static constexpr uint32_t kProgressMs = 1000;
    static constexpr uint32_t kFlipWaitMs = 60;
    static constexpr uint32_t kRetryMainMs = 60000;
    static constexpr uint32_t kRetrySecondaryMs = 120000;
    static constexpr uint32_t kRetrySyncMs = 300000;  // a failed local sync, on every server
    static constexpr uint32_t kMaxRunning = 5;

    // The server's queue; its environment is the server's own services (set_env before start).
    // Any thread.
    static Pkgresourcemgr& instance();

    // A queue of its own over an environment (tests; the server's is the singleton).
    explicit Pkgresourcemgr(PkgresourceEnv* env = nullptr);
    ~Pkgresourcemgr() override;
    bool local_sync() const { return local_sync_; }
    Pkgresourcemgr(const Pkgresourcemgr&) = delete;
    Pkgresourcemgr& operator=(const Pkgresourcemgr&) = delete;

    // Start-up thread, before start.
    void set_env(PkgresourceEnv* env) { env_ = env; }
    // The package mover's "is this package being moved" and the server patch hand-over after a
    // patch package finished; empty until their services run. Any thread.
    void set_is_moving_hook(std::function<bool(uint32_t pkg_id)> hook);
    void set_patch_handover_hook(std::function<void(uint32_t pkg_id)> hook);

    // Start-up and shut-down threads.
    bool start();
    void stop();
    // Ends both threads (tests and the end of the process).
    void release_threads();
    // Begins the worker thread once (start and the immediate starts do it). Any thread.
    bool start_worker();

    // ---- entry operations, any thread ----
    bool start_update_pkg_from_other(uint32_t order_key, uint32_t pkg_id, uint32_t version, uint32_t down_status,
                                     uint32_t type) override;
    bool start_update_pkg_from_idc(uint32_t order_key, uint32_t pkg_id, uint32_t version, uint32_t down_status,
                                   uint32_t type);
    bool start_update_pkg_from_restart_bs(uint32_t order_key, uint32_t pkg_id, uint32_t version,
                                          uint32_t down_status, uint32_t type);
    bool start_update_special_pkg(uint32_t pkg_id, uint32_t version, uint32_t type);
    bool start_update_pkg_right_now(uint32_t pkg_id, uint32_t version) override;
    void move_task_to_top(uint32_t pkg_id, bool to_top) override;
    void stop_update_pkg(uint32_t pkg_id) override;
    bool is_pkg_queued_or_running(uint32_t pkg_id) override;
    bool get_queued_task(uint32_t pkg_id, PkgUpdateTask& out);
    void add_task(uint32_t pkg_id, uint32_t order_key, uint32_t version, uint32_t down_status, uint32_t type,
                  int64_t top_time, int64_t run_now_time);
    bool remove_task(uint32_t pkg_id) override;
    void update_pkg_down_status(uint32_t pkg_id, const DownTaskInfo& info);
    bool get_pkg_down_status(uint32_t pkg_id, DownTaskInfo& out);
    void erase_pkg_record(uint32_t pkg_id);
    void store_flip_pkg(uint32_t pkg_id, const cy::dbdatacache::PkgInfo& pkg);
    bool is_over_limite();
    void set_speed_param(uint32_t down_kib, uint32_t up_kib, uint32_t sync_kib) override;

    // ---- the data cache's service (PkgresourcemgrService) ----
    bool start_update_pkg_from_idc(uint32_t order_key, const cy::dbdatacache::PkgInfo& pkg, uint32_t version,
                                   uint32_t down_status, bool predown) override;
    bool start_update_pkg_from_restart_bs(uint32_t order_key, const cy::dbdatacache::PkgInfo& pkg,
                                          uint32_t version, uint32_t down_status, bool predown) override;
    bool start_update_special_pkg(const cy::dbdatacache::PkgInfo& pkg, uint32_t version, bool predown) override;
    bool start_repair_pkg(const cy::dbdatacache::PkgInfo& pkg, uint32_t version, uint32_t update_type) override;

    // ---- the queue's views (tests, the console's queue page) ----
    std::vector<PkgUpdateTask> queued_tasks();
    size_t flip_count();

    // ---- timers (timer thread; tests call them after moving the clock) ----
    void on_timer(const uint32_t& id);
    // Worker thread.
    void on_thread_task(const ThreadTask& task);
    virtual bool process_need_update_pkg_task(uint32_t pkg_id, uint32_t version, uint32_t type);

    // ---- download callbacks (download tasks' threads) ----
    virtual bool on_down_bengin_prepare_option_function(uint32_t pkg_id, uint32_t version, std::string& path,
                                                        std::string& predown_path, uint32_t type);
    virtual bool on_down_middle_option_function(uint32_t pkg_id, uint32_t version, uint64_t need_down_bytes,
                                                const std::vector<std::string>& names, uint32_t type);
    virtual void on_down_finish_option_function(uint32_t pkg_id, uint32_t version, uint32_t type);
    virtual void on_down_failed_option_function(uint32_t pkg_id, uint32_t version, std::string reason,
                                                uint32_t type);
    // A download's clean-up kept other packages' folders: a note of the update log for each, to the
    // consoles (through the main server on a secondary, and for a local sync).
    void on_down_kept_folders(uint32_t pkg_id, const std::string& pkg_path, const std::vector<OtherPackageFolder>& kept);
    // Timer 3, by role.
    void on_timer_refresh_pkg_down_info();
    void report_down_info_to_bs();
    void report_task_down_info(uint32_t pkg_id, uint32_t version);
    void report_task_link_info(uint32_t pkg_id, uint32_t version);
    void notify_pkg_down_progress(const cy::dbdatacache::PkgInfo& pkg);
    void notify_pkg_update_log(const PkgUpdateLogLine& line);
    // The option record every start hands the task manager.
    DownOption make_option(uint32_t pkg_id, uint32_t version, uint32_t type);

protected:
    // The local sync queue's form (true): no flip timer, no replacing pick, five-minute retries
    // on every server, the limit sync_task_count, progress always through the server's own
    // server-to-server client.
    Pkgresourcemgr(PkgresourceEnv* env, bool local_sync);
    void store_fresh_status(uint32_t pkg_id, uint32_t status, uint32_t type, uint32_t version);
    PkgresourceEnv* env_;

private:
    struct FlipEntry {
        cy::dbdatacache::PkgInfo pkg;
        uint32_t stored_tick = 0;
    };
    bool get_front_task(PkgUpdateTask& out);
    bool get_updating_task(PkgUpdateTask& out);
    bool requeue(const char* who, uint32_t order_key, uint32_t pkg_id, uint32_t version, uint32_t down_status,
                 uint32_t type, bool restart);
    bool is_moving(uint32_t pkg_id);
    void erase_finished_record(uint32_t pkg_id);
    void hand_over_patch(uint32_t pkg_id);
    // Seconds on the steady clock: the order of the items put on top.
    static int64_t now_seconds();

    const bool local_sync_;

    std::mutex queue_lock_;
    std::list<PkgUpdateTask> queue_;  // guarded by queue_lock_
    std::mutex flip_lock_;
    std::map<uint32_t, FlipEntry> flip_list_;  // guarded by flip_lock_
    std::mutex status_lock_;
    std::map<uint32_t, DownTaskInfo> status_map_;  // guarded by status_lock_
    std::mutex hook_lock_;
    std::function<bool(uint32_t)> is_moving_;       // guarded by hook_lock_
    std::function<void(uint32_t)> patch_handover_;  // guarded by hook_lock_

    std::mutex thread_lock_;    // begins of the worker thread
    bool worker_started_ = false;  // guarded by thread_lock_
    ustd::detail::TaskThreadImpl<ThreadTask> timer_thread_;
    ustd::detail::TaskThreadImpl<ThreadTask> worker_thread_;
};

}  // namespace down

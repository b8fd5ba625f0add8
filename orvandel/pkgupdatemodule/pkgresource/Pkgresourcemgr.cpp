/*
 * Keeps waiting package updates in order and starts them as running downloads leave room. The
 * entry operations put an update into queue_ and write a fresh status record; the pick timer takes
 * out at most one startable entry per tick and posts it to the worker thread, which starts the
 * download task and hands it callbacks into this class. Special and immediate starts are posted to
 * the worker directly, past the queue and its limit. The queue, the status records and the delayed
 * flip entries each have a lock of their own.
 */
#include "pkgresource/Pkgresourcemgr.h"

#include <iterator>
#include <utility>

#include "ustd/clock.h"
#include "ustd/log.h"

namespace down {

Pkgresourcemgr& Pkgresourcemgr::instance() {
    // Never freed: download tasks may call back until the process ends.
    static Pkgresourcemgr* queue = new Pkgresourcemgr();
    return *queue;
}

Pkgresourcemgr::Pkgresourcemgr(PkgresourceEnv* env) : Pkgresourcemgr(env, false) {}

// local_sync selects the second behaviour of the same code: no flip timer, the sync task limit on
// every server, its own retry wait, no picking at the limit, and no turning of a predownload into
// an update.
Pkgresourcemgr::Pkgresourcemgr(PkgresourceEnv* env, bool local_sync) : env_(env), local_sync_(local_sync) {}

Pkgresourcemgr::~Pkgresourcemgr() { release_threads(); }

void Pkgresourcemgr::set_is_moving_hook(std::function<bool(uint32_t)> hook) {
    std::lock_guard<std::mutex> g(hook_lock_);
    is_moving_ = std::move(hook);
}

void Pkgresourcemgr::set_patch_handover_hook(std::function<void(uint32_t)> hook) {
    std::lock_guard<std::mutex> g(hook_lock_);
    patch_handover_ = std::move(hook);
}

// The hook is copied under the lock and called outside it, so it may take its time or set hooks
// itself without a deadlock. A hook replaced in that moment can therefore still run once. Without
// a hook no package counts as moving.
bool Pkgresourcemgr::is_moving(uint32_t pkg_id) {
    std::function<bool(uint32_t)> hook;
    {
        std::lock_guard<std::mutex> g(hook_lock_);
        hook = is_moving_;
    }
    return hook && hook(pkg_id);
}

void Pkgresourcemgr::hand_over_patch(uint32_t pkg_id) {
    std::function<void(uint32_t)> hook;
    {
        std::lock_guard<std::mutex> g(hook_lock_);
        hook = patch_handover_;
    }
    if (hook) {
        hook(pkg_id);
    } else {
        USTD_LOG(ustd::log::kWarning, "down file log: server patch %u finished, patch manager not running", pkg_id);
    }
}

int64_t Pkgresourcemgr::now_seconds() { return ustd::Clock::steady_seconds(); }

bool Pkgresourcemgr::start() {
    if (env_ == nullptr) return false;
    // The timer thread gets an empty task handler because it serves only timers; real work is
    // posted to the worker. The running() test lets start be called again without a second begin.
    if (!timer_thread_.running() && !timer_thread_.begin([](const ThreadTask&) {}, local_sync_ ? "sync-queue" : "update-queue")) return false;
    auto tick = [this](unsigned int id) { on_timer(id); };
    timer_thread_.add_timer(kPickTimer, kPickMs, tick);
    if (!local_sync_) timer_thread_.add_timer(kFlipTimer, kFlipMs, tick);
    timer_thread_.add_timer(kProgressTimer, kProgressMs, tick);
    // Only the main server's update queue applies the stored speed limits at start-up; a local
    // sync queue beside it leaves them alone.
    if (!local_sync_ && env_->server_type() == 1) {
        const cy::dbdatacache::BarParamInfo bar = env_->get_bar_param_info();
        env_->set_speed_param(bar.down_load_speed, bar.up_load_speed, bar.sync_speed);
    }
    return start_worker();
}

// Empties only the waiting queue. Running downloads, status records and the flip list stay as they
// are, and both threads go on until release_threads.
void Pkgresourcemgr::stop() {
    timer_thread_.kill_timer(kPickTimer);
    timer_thread_.kill_timer(kFlipTimer);
    timer_thread_.kill_timer(kProgressTimer);
    std::lock_guard<std::mutex> g(queue_lock_);
    queue_.clear();
}

// The timer thread goes before the worker because its pick timer posts to the worker.
void Pkgresourcemgr::release_threads() {
    stop();
    timer_thread_.stop();
    worker_thread_.stop();
}

// Called from start and from the direct starts, possibly at once from different threads; the lock
// and the flag let only one of them begin the thread. A failed begin leaves the flag false, so the
// next call tries again.
bool Pkgresourcemgr::start_worker() {
    std::lock_guard<std::mutex> g(thread_lock_);
    if (worker_started_) return true;
    if (!worker_thread_.begin([this](const ThreadTask& t) { on_thread_task(t); }, local_sync_ ? "sync-worker" : "update-worker")) return false;
    worker_started_ = true;
    return true;
}

void Pkgresourcemgr::set_speed_param(uint32_t down_kib, uint32_t up_kib, uint32_t sync_kib) {
    if (env_ != nullptr) env_->set_speed_param(down_kib, up_kib, sync_kib);
}

// ---- the queue ----

void Pkgresourcemgr::add_task(uint32_t pkg_id, uint32_t order_key, uint32_t version, uint32_t down_status,
                              uint32_t type, int64_t top_time, int64_t run_now_time) {
    PkgUpdateTask item;
    item.order_key = order_key;
    item.pkg_id = pkg_id;
    item.version = version;
    // Every insertion stamps the entry anew, so putting a failed update back in also restarts its
    // retry wait.
    item.queue_tick = ustd::Clock::tick_count();
    item.top_time = top_time;
    item.run_now_time = run_now_time;
    item.type = type;
    item.down_status = down_status;
    if (local_sync_) USTD_LOG(ustd::log::kInfo, "加入下载队列(pkg_id=%d, down_status= %d)", pkg_id, down_status);
    std::lock_guard<std::mutex> g(queue_lock_);
    // Entries stopped by the operator go to the end whatever their key, since get_front_task
    // passes them over anyway.
    if (queue_.empty() || down_status == 2) {
        queue_.push_back(item);
        return;
    }
    // An entry put on top passes only those with an equal or later top time: with top times 100
    // and 0 waiting, 105 goes first, while another 100 goes second. An ordinary entry goes behind
    // equal keys: 30, 20, 10 and a new 20 give 30, 20, 20, 10, the new one third.
    auto pos = queue_.begin();
    if (top_time != 0) {
        while (pos != queue_.end() && pos->top_time >= top_time) ++pos;
    } else if (run_now_time != 0) {
        pos = queue_.begin();
    } else {
        while (pos != queue_.end() && pos->order_key >= order_key) ++pos;
    }
    queue_.insert(pos, item);
}

bool Pkgresourcemgr::remove_task(uint32_t pkg_id) {
    std::lock_guard<std::mutex> g(queue_lock_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->pkg_id == pkg_id) {
            queue_.erase(it);
            return true;
        }
    }
    return false;
}

bool Pkgresourcemgr::get_queued_task(uint32_t pkg_id, PkgUpdateTask& out) {
    std::lock_guard<std::mutex> g(queue_lock_);
    for (const PkgUpdateTask& t : queue_) {
        if (t.pkg_id == pkg_id) {
            out = t;
            return true;
        }
    }
    return false;
}

std::vector<PkgUpdateTask> Pkgresourcemgr::queued_tasks() {
    std::lock_guard<std::mutex> g(queue_lock_);
    return {queue_.begin(), queue_.end()};
}

size_t Pkgresourcemgr::flip_count() {
    std::lock_guard<std::mutex> g(flip_lock_);
    return flip_list_.size();
}

// Takes the first startable entry out of the queue, so the caller alone now holds it. Status 1 may
// start at once, status 3 after its retry wait; entries with status 0 or 2 are passed over and
// stay where they are.
bool Pkgresourcemgr::get_front_task(PkgUpdateTask& out) {
    const int32_t type = env_->server_type();
    const uint32_t now = ustd::Clock::tick_count();
    std::lock_guard<std::mutex> g(queue_lock_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        bool startable = false;
        if (it->down_status == 1) {
            startable = true;
        } else if (it->down_status == 3) {
            // Unsigned subtraction keeps the age right when the tick counter wraps: queued at
            // 4294967290 and looked at when the counter shows 10, the entry is 16 ticks old.
            const uint32_t age = now - it->queue_tick;
            if (local_sync_) {
                startable = age >= kRetrySyncMs;
                if (startable) USTD_LOG(ustd::log::kInfo, "local sync log: get_front_task:%u", it->pkg_id);
            } else if (type == 0) {
                startable = age >= kRetrySecondaryMs;
            } else if (type == 1) {
                startable = age >= kRetryMainMs;
            } else {
                startable = true;
            }
        }
        if (startable) {
            out = *it;
            queue_.erase(it);
            return true;
        }
    }
    return false;
}

// Used when the task limit is reached. It takes only an entry whose package already has a task:
// the worker then replaces that task or finds the version already running, so the number of tasks
// does not grow. has_task is called under queue_lock_, so it must not call back into methods that
// take this lock.
bool Pkgresourcemgr::get_updating_task(PkgUpdateTask& out) {
    std::lock_guard<std::mutex> g(queue_lock_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->down_status == 1 && env_->has_task(it->pkg_id)) {
            USTD_LOG(ustd::log::kInfo, "down file log: get_updating_task[%u] auto down", it->pkg_id);
            out = *it;
            queue_.erase(it);
            return true;
        }
    }
    return false;
}

bool Pkgresourcemgr::is_over_limite() {
    const cy::dbdatacache::BarParamInfo bar = env_->get_bar_param_info();
    uint32_t limit = !local_sync_ && env_->server_type() == 1 ? bar.down_task_count : bar.sync_task_count;
    // A limit of 0 means no setting of its own and becomes kMaxRunning, as does anything above it.
    // The limit itself already counts as full: with a limit of 3 and 3 running, nothing new is
    // picked.
    if (limit == 0 || limit > kMaxRunning) limit = kMaxRunning;
    const uint32_t running = env_->task_count();
    if (running >= limit) {
        USTD_LOG(ustd::log::kInfo, "update task(%u) is over limite:%u", running, limit);
        return true;
    }
    return false;
}

// ---- status records ----

void Pkgresourcemgr::update_pkg_down_status(uint32_t pkg_id, const DownTaskInfo& info) {
    std::lock_guard<std::mutex> g(status_lock_);
    status_map_[pkg_id] = info;
}

bool Pkgresourcemgr::get_pkg_down_status(uint32_t pkg_id, DownTaskInfo& out) {
    std::lock_guard<std::mutex> g(status_lock_);
    auto it = status_map_.find(pkg_id);
    if (it == status_map_.end()) return false;
    out = it->second;
    return true;
}

void Pkgresourcemgr::erase_pkg_record(uint32_t pkg_id) {
    std::lock_guard<std::mutex> g(status_lock_);
    status_map_.erase(pkg_id);
}

// A stop that landed while the finished task was reported has put its own record in place: it
// stays, so the stop reaches the consoles.
void Pkgresourcemgr::erase_finished_record(uint32_t pkg_id) {
    std::lock_guard<std::mutex> g(status_lock_);
    auto it = status_map_.find(pkg_id);
    if (it != status_map_.end() && it->second.status != kTaskCancelled) status_map_.erase(it);
}

void Pkgresourcemgr::store_fresh_status(uint32_t pkg_id, uint32_t status, uint32_t type, uint32_t version) {
    DownTaskInfo info;
    info.status = status;
    info.down_type = type;
    info.version = version;
    update_pkg_down_status(pkg_id, info);
}

// Holds a package back until the flip timer finds it older than kFlipWaitMs. Storing the same
// package again replaces the record and starts the wait over.
void Pkgresourcemgr::store_flip_pkg(uint32_t pkg_id, const cy::dbdatacache::PkgInfo& pkg) {
    std::lock_guard<std::mutex> g(flip_lock_);
    flip_list_[pkg_id] = FlipEntry{pkg, ustd::Clock::tick_count()};
}

// ---- entry operations ----

bool Pkgresourcemgr::requeue(const char* who, uint32_t order_key, uint32_t pkg_id, uint32_t version,
                             uint32_t down_status, uint32_t type, bool restart) {
    const int32_t server_type = env_->server_type();
    // After a restart, a secondary server does not queue predownloads. The call still succeeds,
    // but no entry and no status record are made.
    if (restart && server_type == 0 && type == 1) return true;
    uint32_t running_version = 0;
    // The same version already running needs nothing more. A different version is queued although
    // a task runs; the worker stops the old task when the entry's turn comes.
    if (env_->has_task(pkg_id) && env_->get_task_version(pkg_id, running_version) && running_version == version) {
        USTD_LOG(ustd::log::kInfo, "%s: %spkg[%u:%u] is updating", who, local_sync_ ? "temp " : "", pkg_id, version);
        return true;
    }
    // A failed update keeps its place and age while it waits for its retry (the local sync's on
    // every server).
    bool keep_waiting_retry = false;
    if ((local_sync_ || server_type == 0) && down_status == 3) {
        PkgUpdateTask queued;
        keep_waiting_retry = get_queued_task(pkg_id, queued) && queued.down_status == 3;
    }
    if (!keep_waiting_retry) {
        // add_task does not look for duplicates, so the old entry must go first or the package
        // would wait twice.
        remove_task(pkg_id);
        add_task(pkg_id, order_key, version, down_status, type, 0, 0);
    }
    const uint32_t status_type = restart && server_type == 0 ? 3 : type;
    // An entry stopped by the operator stays in the queue but gets a cancelled record, so
    // is_pkg_queued_or_running answers false for it unless a task runs.
    store_fresh_status(pkg_id, down_status == 2 ? kTaskCancelled : kTaskCreated, status_type, version);
    return true;
}

// This entry and the two after it differ in the name they log; only the restart one also sets the
// flag that changes how a secondary server treats the request.
bool Pkgresourcemgr::start_update_pkg_from_other(uint32_t order_key, uint32_t pkg_id, uint32_t version,
                                                 uint32_t down_status, uint32_t type) {
    return requeue("start_update_pkg", order_key, pkg_id, version, down_status, type, false);
}

bool Pkgresourcemgr::start_update_pkg_from_idc(uint32_t order_key, uint32_t pkg_id, uint32_t version,
                                               uint32_t down_status, uint32_t type) {
    return requeue("start_update_pkg_from_idc", order_key, pkg_id, version, down_status, type, false);
}

bool Pkgresourcemgr::start_update_pkg_from_restart_bs(uint32_t order_key, uint32_t pkg_id, uint32_t version,
                                                      uint32_t down_status, uint32_t type) {
    return requeue("start_update_pkg_from_restart_bs", order_key, pkg_id, version, down_status, type, true);
}

// Goes straight to the worker, so neither queue order nor the task limit applies. The record is
// stored before the post, which makes the package count as busy while the request still waits for
// the worker.
bool Pkgresourcemgr::start_update_special_pkg(uint32_t pkg_id, uint32_t version, uint32_t type) {
    store_fresh_status(pkg_id, kTaskCreated, type, version);
    if (!start_worker()) return false;
    worker_thread_.post(ThreadTask{1, pkg_id, version, type});
    return true;
}

bool Pkgresourcemgr::start_update_pkg_right_now(uint32_t pkg_id, uint32_t version) {
    USTD_LOG(ustd::log::kInfo, "start_update_pkg_right_now: pkg[%u:%u]", pkg_id, version);
    remove_task(pkg_id);
    store_fresh_status(pkg_id, kTaskCreated, 0, version);
    if (!start_worker()) return false;
    // Room is made before the start is posted: the new task has no start stamp yet and would
    // itself be the lowest. A task of this same package is replaced by the start, not queued.
    const uint32_t stopped = env_->stop_lowest_task();
    worker_thread_.post(ThreadTask{1, pkg_id, version, 0});
    if (stopped != 0 && stopped != pkg_id) {
        cy::dbdatacache::PkgInfo pkg;
        // The stopped package goes back into the queue with the key, version and status of its
        // stored record, always as type 0. A package the data cache no longer knows is not queued
        // again.
        if (env_->get_pkg_info(stopped, pkg)) {
            start_update_pkg_from_other(pkg.pkg_globaldp, stopped, pkg.pkg_idc_version, pkg.pkg_down_status, 0);
        }
    }
    return true;
}

// Does nothing for a package that is not waiting. The entry is taken out and added again with the
// current time as its top time or its run-now time, never both, because add_task chooses the place
// by which of them is not zero.
void Pkgresourcemgr::move_task_to_top(uint32_t pkg_id, bool to_top) {
    PkgUpdateTask item;
    if (!get_queued_task(pkg_id, item)) return;
    remove_task(pkg_id);
    const int64_t now = now_seconds();
    add_task(pkg_id, item.order_key, item.version, item.down_status, item.type, to_top ? now : 0, to_top ? 0 : now);
}

// The waiting entry goes first, so the pick timer cannot take it once the task is stopped.
// status_lock_ is not held during stop_task, so a status update made meanwhile by another thread
// is not blocked.
void Pkgresourcemgr::stop_update_pkg(uint32_t pkg_id) {
    remove_task(pkg_id);
    env_->stop_task(pkg_id);
    DownTaskInfo info;
    {
        std::lock_guard<std::mutex> g(status_lock_);
        auto it = status_map_.find(pkg_id);
        // The last progress numbers are kept and only the status changes; a package without a
        // record gets an empty one marked cancelled. Reading and writing under one lock keeps
        // another update from slipping in between.
        if (it != status_map_.end()) {
            info = it->second;
            status_map_.erase(it);
        }
        info.status = kTaskCancelled;
        status_map_[pkg_id] = info;
    }
}

bool Pkgresourcemgr::is_pkg_queued_or_running(uint32_t pkg_id) {
    if (env_ != nullptr && env_->has_task(pkg_id)) return true;
    DownTaskInfo info;
    // Judges by the status record, not by the queue, so a finished or failed package also counts
    // until its record is erased or cancelled.
    return get_pkg_down_status(pkg_id, info) && info.status != kTaskCancelled;
}

// The overloads taking a record use only its package id and turn predown into type 1, otherwise 0.
bool Pkgresourcemgr::start_update_pkg_from_idc(uint32_t order_key, const cy::dbdatacache::PkgInfo& pkg,
                                               uint32_t version, uint32_t down_status, bool predown) {
    return start_update_pkg_from_idc(order_key, pkg.pkg_id, version, down_status, predown ? 1u : 0u);
}

bool Pkgresourcemgr::start_update_pkg_from_restart_bs(uint32_t order_key, const cy::dbdatacache::PkgInfo& pkg,
                                                      uint32_t version, uint32_t down_status, bool predown) {
    return start_update_pkg_from_restart_bs(order_key, pkg.pkg_id, version, down_status, predown ? 1u : 0u);
}

bool Pkgresourcemgr::start_update_special_pkg(const cy::dbdatacache::PkgInfo& pkg, uint32_t version,
                                              bool predown) {
    return start_update_special_pkg(pkg.pkg_id, version, predown ? 1u : 0u);
}

// Passes the type through unchanged, so the comparing types 2 and 3 can be asked for, which the
// predown overloads cannot express.
bool Pkgresourcemgr::start_repair_pkg(const cy::dbdatacache::PkgInfo& pkg, uint32_t version,
                                      uint32_t update_type) {
    return start_update_special_pkg(pkg.pkg_id, version, update_type);
}

// ---- timers and the worker ----

void Pkgresourcemgr::on_timer(const uint32_t& id) {
    if (env_ == nullptr) return;
    switch (id) {
        case kPickTimer: {
            PkgUpdateTask item;
            bool found = false;
            // At the limit the local sync queue picks nothing at all, while the update queue may
            // still take an entry that replaces a running task.
            if (!is_over_limite()) {
                found = get_front_task(item);
            } else if (!local_sync_) {
                found = get_updating_task(item);
            }
            if (!found || item.down_status == 0 || item.down_status == 2) return;
            // The start runs on the worker, so stopping an old task or starting a new one does not
            // hold up the other timers.
            worker_thread_.post(ThreadTask{1, item.pkg_id, item.version, item.type});
            break;
        }
        case kFlipTimer: {
            // This lock is held while the due packages are queued, and queueing takes queue_lock_
            // and then status_lock_. Code holding either of those must therefore not take
            // flip_lock_, or two threads could block each other.
            std::lock_guard<std::mutex> g(flip_lock_);
            const uint32_t now = ustd::Clock::tick_count();
            std::vector<cy::dbdatacache::PkgInfo> due;
            for (auto it = flip_list_.begin(); it != flip_list_.end();) {
                if (now - it->second.stored_tick > kFlipWaitMs) {
                    due.push_back(it->second.pkg);
                    it = flip_list_.erase(it);
                } else {
                    ++it;
                }
            }
            for (const cy::dbdatacache::PkgInfo& p : due) {
                start_update_pkg_from_other(p.pkg_globaldp, p.pkg_id, p.pkg_idc_version, p.pkg_down_status, 0);
            }
            break;
        }
        case kProgressTimer:
            if (!local_sync_ && env_->server_type() != 0) {
                on_timer_refresh_pkg_down_info();
            } else {
                report_down_info_to_bs();
            }
            break;
        default:
            break;
    }
}

void Pkgresourcemgr::on_thread_task(const ThreadTask& task) {
    if (task.kind == 1) process_need_update_pkg_task(task.pkg_id, task.version, task.type);
}

// The callbacks capture this, so the queue must outlive every task started with the option. Those
// that receive pointers dereference them unchecked, so the task must pass valid ones.
DownOption Pkgresourcemgr::make_option(uint32_t pkg_id, uint32_t version, uint32_t type) {
    DownOption option;
    option.pkg_id = pkg_id;
    option.version = version;
    option.down_type = type;
    option.bar_id = env_->get_bar_base_info().bar_id;
    option.on_down_bengin_prepare_option_function = [this](uint32_t* id, uint32_t* ver, std::string* path,
                                                           std::string* predown, uint32_t* t) {
        return on_down_bengin_prepare_option_function(*id, *ver, *path, *predown, *t);
    };
    option.on_down_middle_option_function = [this](uint32_t* id, uint32_t* ver, uint64_t* bytes,
                                                   std::vector<std::string>* names, uint32_t* t) {
        return on_down_middle_option_function(*id, *ver, *bytes, *names, *t);
    };
    option.on_down_finish_option_function = [this](uint32_t* id, uint32_t* ver, uint32_t* t) {
        on_down_finish_option_function(*id, *ver, *t);
    };
    option.on_down_failed_option_function = [this](uint32_t id, uint32_t ver, std::string reason, uint32_t t) {
        on_down_failed_option_function(id, ver, std::move(reason), t);
    };
    option.on_down_kept_folders_function = [this](uint32_t id, const std::string& path,
                                                  const std::vector<OtherPackageFolder>& kept) {
        on_down_kept_folders(id, path, kept);
    };
    return option;
}

// Makes the wanted version the running one. With version 5 running and 7 asked for, a fresh record
// for 7 is stored, the task for 5 is stopped and one for 7 started. If 7 already runs, nothing is
// touched, even when the type differs.
bool Pkgresourcemgr::process_need_update_pkg_task(uint32_t pkg_id, uint32_t version, uint32_t type) {
    const char* who = local_sync_ ? "PkgresourcemgrEx" : "Pkgresourcemgr";
    uint32_t running_version = 0;
    if (env_->has_task(pkg_id) && env_->get_task_version(pkg_id, running_version)) {
        if (running_version == version) {
            USTD_LOG(ustd::log::kInfo, "%s::process_need_update_pkg_task update task :%u:%u:%u", who, pkg_id, version,
                     running_version);
            return true;
        }
        store_fresh_status(pkg_id, kTaskCreated, type, version);
        USTD_LOG(ustd::log::kInfo, "%s::process_need_update_pkg_task update task:%u:%u:%u", who, pkg_id, version,
                 running_version);
        env_->stop_task(pkg_id);
    } else {
        store_fresh_status(pkg_id, kTaskCreated, type, version);
    }
    if (type == 1 && !local_sync_) {
        cy::dbdatacache::PkgInfo pkg;
        // A predownload needs the package's folder with its index file. Without them it becomes a
        // plain update to the version in the stored record, and the status is written again to
        // show the type and version really run. An unknown package keeps its type.
        if (env_->get_pkg_info(pkg_id, pkg) &&
            (pkg.pkg_down_path.empty() || !env_->has_pkg_index(pkg.pkg_down_path))) {
            type = 0;
            version = pkg.pkg_idc_version;
            store_fresh_status(pkg_id, kTaskCreated, type, version);
        }
    }
    DownOption option = make_option(pkg_id, version, type);
    option.from_main_server = !local_sync_ && env_->server_type() == 0;
    return env_->start_task(pkg_id, option);
}

}  // namespace down

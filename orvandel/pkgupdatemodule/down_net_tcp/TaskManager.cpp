/*
 * Keeps the running downloads by package id and steers network events to the task that owns them.
 * Links and sessions are bound to a task through the transport's hooks; from then on packets and
 * connected events go straight to that task, while closed events are queued to the manager's own
 * thread. A stopped or paused task leaves the running table at once, but its link and session
 * entries keep it alive until their closed events arrive. The tables have separate mutexes, and
 * tasks are mostly called through a shared_ptr copied out under the lock. Once stop has run, no
 * new task starts.
 */
#include "down_net_tcp/TaskManager.h"

#include "down/DowningBindRefusal.h"
#include "down_net_tcp/Linker.h"
#include "services/DiskBusyService.h"
#include "ustd/log.h"

namespace down {

namespace {

// The package id of a package-source answer, read from its body by command id; 0 for a type no
// download takes.
uint32_t package_of(const pkt::lsssbs::PacketHead& packet) {
    using namespace pkt::lsssbs;
    // The casts are unchecked, so they rely on cmd_id matching the type the packet was really
    // built as. A new answer type needs its own case here, or on_sss_packet logs it as an error
    // and drops it.
    switch (packet.cmd_id) {
        case kNotifyPkgStatus:
            return static_cast<const Packet<NotifyPkgStatus, kNotifyPkgStatus>&>(packet).pkg_id;
        case kQueryPkgDownList | kAckBit:
            return static_cast<const Packet<QueryPkgDownListAck, kQueryPkgDownList | kAckBit>&>(packet)
                .pkg_id;
        case kQueryPkgDownInfo | kAckBit:
            return static_cast<const Packet<QueryPkgDownInfoAck, kQueryPkgDownInfo | kAckBit>&>(packet)
                .index.package_id;
        case kQueryPkgP2pDowningList | kAckBit:
            return static_cast<const Packet<QueryPkgP2pDowningListAck, kQueryPkgP2pDowningList | kAckBit>&>(
                       packet)
                .pkg_id;
        case kQueryPkgP2pFinish | kAckBit:
            return static_cast<const Packet<QueryPkgP2pFinishAck, kQueryPkgP2pFinish | kAckBit>&>(packet)
                .pkg_id;
        case kQueryIndexOfPkgIndex | kAckBit:
            return static_cast<const Packet<QueryIndexOfPkgIndexAck, kQueryIndexOfPkgIndex | kAckBit>&>(
                       packet)
                .pkg_id;
        case kQueryIndexBlock | kAckBit:
            return static_cast<const Packet<QueryIndexBlockAck, kQueryIndexBlock | kAckBit>&>(packet).pkg_id;
        default:
            return 0;
    }
}

}  // namespace

TaskManager& TaskManager::instance() {
    static TaskManager manager;
    return manager;
}

TaskManager::TaskManager(platform::DriveMap* drives) : TaskManager(drives, false, nullptr) {}

// The three lambdas are the transport's bind, adopt and bind_session hooks, in that order.
// bind_accepted_tcp_link takes the package id first, so the second lambda swaps its arguments.
TaskManager::TaskManager(platform::DriveMap* drives, bool local_sync, tcp::LinkerBase& (*linker)())
    : drives_(drives),
      local_sync_(local_sync),
      transport_([this](uint32_t link_id, uint32_t pkg_id) { bind_tcp_link(link_id, pkg_id); },
                 [this](uint32_t link_id, uint32_t pkg_id) { bind_accepted_tcp_link(pkg_id, link_id); },
                 [this](uint32_t session_id, uint32_t pkg_id) { bind_udp_link(session_id, pkg_id); }, linker) {}

TaskManager::~TaskManager() { stop(); }

bool TaskManager::start() {
    return thread_.begin([this](const Task& task) { on_task(task); }, "down-tasks");
}

// Shuts down in three steps: empty the tables, cancel the running tasks, then wait for the
// threads. The waiting happens with no mutex held, because a task thread that is finishing may
// still call into this manager.
void TaskManager::stop() {
    std::map<uint32_t, std::shared_ptr<DownTask>> running;
    // Every task object still alive: the running ones and those stopped or paused earlier whose
    // links or sessions had not closed yet (their threads still run).
    std::vector<std::shared_ptr<DownTask>> all;
    {
        // stopped_ is set under the same lock that empties tasks_. A concurrent start_task
        // therefore either has its task in running already or sees stopped_ and gives up.
        std::lock_guard<std::mutex> guard(task_mutex_);
        stopped_ = true;
        running.swap(tasks_);
        // A task with several links is added once for each of them, and again below if it is
        // running, so end_thread can be called repeatedly on the same task.
        for (auto& [link, task] : link_tasks_) all.push_back(task);
        link_tasks_.clear();
    }
    {
        std::lock_guard<std::mutex> guard(session_mutex_);
        for (auto& [session, task] : session_tasks_) all.push_back(task);
        session_tasks_.clear();
    }
    {
        std::lock_guard<std::mutex> guard(link_pkg_mutex_);
        link_pkgs_.clear();
    }
    if (!running.empty()) {
        USTD_LOG(ustd::log::kInfo, "%s: stopping %zu task(s) for shut-down",
                 local_sync_ ? "TaskManagerEx" : "TaskManager", running.size());
    }
    // All are cancelled before any thread is waited for: none of them finishes, fails or
    // reports meanwhile, and their links close while the network still runs.
    for (auto& [id, task] : running) {
        task->stop();
        all.push_back(task);
    }
    for (auto& task : all) task->end_thread();
    // Stopped last, so closed events posted while the tasks end still have a thread to go to; they
    // find the tables empty and do nothing.
    thread_.stop();
}

// The callbacks capture this manager, so it has to stay alive for as long as they are installed.
// Call it at module start, before the linker has any connection.
void TaskManager::attach_linker() {
    auto& linker = tcp::Linker::instance();
    linker.set_connected_callback([this](uint32_t id, uint32_t ip, uint16_t port, uint32_t pkg) {
        on_link_connected(id, ip, port, pkg);
    });
    linker.set_closed_callback(
        [this](uint32_t id, uint32_t ip, uint16_t port, uint32_t pkg) { on_link_closed(id, ip, port, pkg); });
    // Mostly answers to what a task asked, marked by kAckBit. kQueryDowningBlock is listed in both
    // forms because a peer on the same link may also ask this side for blocks.
    linker.add_packet_handler(
        {pkt::down::kBindQueryLink | pkt::down::kAckBit, pkt::down::kQueryBlock | pkt::down::kAckBit,
         pkt::down::kQueryIndexBlock | pkt::down::kAckBit, pkt::down::kBindDowningLink | pkt::down::kAckBit,
         pkt::down::kQueryDowningBlock, pkt::down::kQueryDowningBlock | pkt::down::kAckBit,
         pkt::down::kQueryDowningBlockSetInfo | pkt::down::kAckBit,
         pkt::down::kReportRecvDowningBlock | pkt::down::kAckBit},
        [this](uint32_t id, tcp::Linker::PacketPtr& packet) { on_tcp_packet(id, packet); });
}

// Derives the options of a local sync from those of a download. Repair stays repair, every other
// down_type becomes kDownIdxCrc, and the predownload path is dropped.
DownOption TaskManager::sync_option(const DownOption& option) {
    DownOption sync = option;
    sync.local_sync = true;
    sync.from_main_server = true;
    // Reading every local file, or judging local blocks by the old and new index CRCs.
    sync.down_type = option.down_type == kDownRepair ? kDownRepair : kDownIdxCrc;
    sync.predown_path.clear();
    return sync;
}

// Returns true if the package has a task afterwards, including one that was already running, whose
// options then stay as they were. The task is fully configured before it enters tasks_, because
// packets can reach it from that moment.
bool TaskManager::start_task(uint32_t pkg_id, const DownOption& option) {
    std::shared_ptr<DownTask> closing;
    {
        std::lock_guard<std::mutex> guard(task_mutex_);
        if (stopped_) {
            USTD_LOG(ustd::log::kInfo, "download of package %u not started: the server is stopping", pkg_id);
            return false;
        }
        if (tasks_.count(pkg_id) != 0) return true;
        auto it = closing_.find(pkg_id);
        if (it != closing_.end()) {
            // closing_ holds weak references, so lock gives null when the old task is already gone
            // and there is nothing to wait for. The wait itself comes after task_mutex_ is
            // released, since it can last up to kClosingWaitMs and packet routing needs that
            // mutex.
            closing = it->second.lock();
            closing_.erase(it);
        }
    }
    // A stopped task of this package commits what it wrote and closes its files on its own
    // thread: the new one reads the marks and opens the files only after that.
    if (closing && !closing->wait_files_closed(kClosingWaitMs)) {
        USTD_LOG(ustd::log::kWarning, "download of package %u starts while its stopped task still holds its files",
                 pkg_id);
    }
    auto task = std::make_shared<DownTask>(&transport_, drives_);
    if (local_sync_) {
        task->set_option(sync_option(option));
        std::lock_guard<std::mutex> guard(hook_mutex_);
        task->set_folder_check(folder_check_);
    } else {
        task->set_option(option);
        task->set_downing_peer_limit(get_downing_peer_limit());
        // Goes through is_disk_busy at each question, so a hook installed later also serves tasks
        // that are already running.
        task->set_disk_busy_hook([this](const std::string& drive) { return is_disk_busy(drive); });
        task->set_p2p_enable(is_p2p_enable());
    }
    if (file_sleep_) task->set_file_sleep(file_sleep_);
    {
        std::lock_guard<std::mutex> guard(hook_mutex_);
        task->set_other_packages_hook(other_packages_);
    }
    {
        std::function<void(uint32_t&, uint32_t&)> area;
        bool seeded = false;
        uint32_t seed = 0;
        {
            // The values are copied out and the area hook is called unlocked, so it may take its
            // time or call this manager's setters without a deadlock.
            std::lock_guard<std::mutex> guard(hook_mutex_);
            area = bar_area_;
            seeded = seeded_;
            seed = peer_seed_;
        }
        uint32_t city = 0, province = 0;
        if (area) area(city, province);
        task->set_bar_area(city, province);
        // Mixing in the package id gives each package its own repeatable seed: with seed 12,
        // package 10 gets 6 and package 9 gets 5.
        if (seeded) task->set_peer_seed(seed ^ pkg_id);
    }
    // Entered before it starts: its first query may be answered before start returns. Started
    // under the lock (start only begins the thread), so a shut-down's stop finds every task it
    // must wait for already running.
    std::lock_guard<std::mutex> guard(task_mutex_);
    // Checked again because stop may have run while this call waited for the old files or
    // configured the task.
    if (stopped_) return false;
    if (!tasks_.emplace(pkg_id, task).second) return true;  // another caller started it meanwhile
    if (task->start()) return true;
    // A task that could not start must not stay in the table, or later calls would take the
    // package for running and return true without doing anything.
    tasks_.erase(pkg_id);
    return false;
}

// Finds and removes under one lock, so of several callers stopping the same package only one gets
// the task and the others get null.
std::shared_ptr<DownTask> TaskManager::take_task(uint32_t pkg_id) {
    std::lock_guard<std::mutex> guard(task_mutex_);
    auto it = tasks_.find(pkg_id);
    if (it == tasks_.end()) return nullptr;
    std::shared_ptr<DownTask> task = it->second;
    tasks_.erase(it);
    return task;
}

// The task leaves tasks_ before it is stopped, so on_tcp_packet already drops its packets while it
// winds down. The closing note lets a later start_task wait for its files.
void TaskManager::stop_task(uint32_t pkg_id) {
    if (auto task = take_task(pkg_id)) {
        task->stop();
        note_closing(pkg_id, task);
    }
}

void TaskManager::pause_task(uint32_t pkg_id) {
    if (auto task = take_task(pkg_id)) {
        task->pause();
        note_closing(pkg_id, task);
    }
}

// Also sweeps out entries whose task has been destroyed, which keeps the table from growing with
// every package ever stopped.
void TaskManager::note_closing(uint32_t pkg_id, const std::shared_ptr<DownTask>& task) {
    std::lock_guard<std::mutex> guard(task_mutex_);
    for (auto it = closing_.begin(); it != closing_.end();) {
        if (it->second.expired()) it = closing_.erase(it);
        else ++it;
    }
    closing_[pkg_id] = task;
}

// Stops the task with the smallest start stamp and returns its package id, or 0 when none runs.
// With stamps 30, 10 and 20 the second is chosen; on a tie the lower package id wins, as the map
// is walked in id order and the comparison is strict.
uint32_t TaskManager::stop_lowest_task() {
    uint32_t chosen = 0;
    {
        std::lock_guard<std::mutex> guard(task_mutex_);
        uint32_t lowest = 0;
        bool any = false;
        for (const auto& [id, task] : tasks_) {
            const uint32_t stamp = task->start_stamp();
            if (!any || stamp < lowest) {
                chosen = id;
                lowest = stamp;
                any = true;
            }
        }
    }
    // Called after the lock is released, because take_task locks task_mutex_ again and the mutex
    // is not recursive.
    if (chosen != 0) stop_task(chosen);
    return chosen;
}

bool TaskManager::has_task(uint32_t pkg_id) const {
    std::lock_guard<std::mutex> guard(task_mutex_);
    return tasks_.count(pkg_id) != 0;
}

uint32_t TaskManager::get_task_count() const {
    std::lock_guard<std::mutex> guard(task_mutex_);
    return static_cast<uint32_t>(tasks_.size());
}

// Hands out a shared reference, so the task stays valid for the caller even if it is stopped and
// removed right after. out is left untouched when the package has no task.
bool TaskManager::find_task(uint32_t pkg_id, std::shared_ptr<DownTask>& out) const {
    std::lock_guard<std::mutex> guard(task_mutex_);
    auto it = tasks_.find(pkg_id);
    if (it == tasks_.end()) return false;
    out = it->second;
    return true;
}

bool TaskManager::get_task_down_info(uint32_t pkg_id, DownTaskInfo& out) const {
    std::shared_ptr<DownTask> task;
    if (!find_task(pkg_id, task)) return false;
    out = task->get_down_info();
    return true;
}

bool TaskManager::get_task_link_info(uint32_t pkg_id, std::vector<LinkHistory>& out) const {
    std::shared_ptr<DownTask> task;
    if (!find_task(pkg_id, task)) return false;
    task->get_link_info(out);
    return true;
}

// 0 can mean either no such task or no time yet; use has_task to tell them apart. The same holds
// for the two getters below.
uint32_t TaskManager::get_task_prepare_time(uint32_t pkg_id) const {
    std::shared_ptr<DownTask> task;
    return find_task(pkg_id, task) ? task->prepare_time() : 0;
}

uint32_t TaskManager::get_task_down_time(uint32_t pkg_id) const {
    std::shared_ptr<DownTask> task;
    return find_task(pkg_id, task) ? task->down_time() : 0;
}

uint32_t TaskManager::get_task_down_kbytes(uint32_t pkg_id) const {
    std::shared_ptr<DownTask> task;
    return find_task(pkg_id, task) ? task->down_kbytes() : 0;
}

bool TaskManager::get_task_version(uint32_t pkg_id, uint32_t& version) const {
    std::shared_ptr<DownTask> task;
    if (!find_task(pkg_id, task)) return false;
    version = task->version();
    return true;
}

uint32_t TaskManager::get_link_count() const {
    std::lock_guard<std::mutex> guard(task_mutex_);
    uint32_t n = 0;
    // Runs under task_mutex_, so a task's get_link_count must not call back into anything here
    // that takes this mutex.
    for (const auto& [id, task] : tasks_) n += task->get_link_count();
    return n;
}

uint32_t TaskManager::get_downing_peer_limit() const {
    std::lock_guard<std::mutex> guard(limit_mutex_);
    return downing_peer_limit_;
}

// Stores the limit for tasks started later, then passes it to the running ones from a copy of the
// table, so no task is called with task_mutex_ held.
void TaskManager::set_downing_peer_limit(uint32_t limit) {
    {
        std::lock_guard<std::mutex> guard(limit_mutex_);
        downing_peer_limit_ = limit;
    }
    std::map<uint32_t, std::shared_ptr<DownTask>> tasks;
    {
        std::lock_guard<std::mutex> guard(task_mutex_);
        tasks = tasks_;
    }
    for (auto& [id, task] : tasks) task->set_downing_peer_limit(limit);
}

bool TaskManager::is_p2p_enable() const {
    std::lock_guard<std::mutex> guard(p2p_mutex_);
    return p2p_enable_;
}

// Read once for each download in start_task, so a change reaches only tasks started afterwards.
void TaskManager::set_p2p_enable(bool on) {
    std::lock_guard<std::mutex> guard(p2p_mutex_);
    p2p_enable_ = on;
}

void TaskManager::set_disk_busy_hook(std::function<bool(const std::string&)> hook) {
    std::lock_guard<std::mutex> guard(hook_mutex_);
    disk_busy_ = std::move(hook);
}

void TaskManager::set_bar_area_hook(std::function<void(uint32_t&, uint32_t&)> hook) {
    std::lock_guard<std::mutex> guard(hook_mutex_);
    bar_area_ = std::move(hook);
}

// Handed over in start_task to local syncs only; downloads never receive it.
void TaskManager::set_folder_check(DownTask::FolderCheck check) {
    std::lock_guard<std::mutex> guard(hook_mutex_);
    folder_check_ = std::move(check);
}

void TaskManager::set_other_packages_hook(OtherPackagesHook hook) {
    std::lock_guard<std::mutex> guard(hook_mutex_);
    other_packages_ = std::move(hook);
}

void TaskManager::set_peer_seed(uint32_t seed) {
    std::lock_guard<std::mutex> guard(hook_mutex_);
    seeded_ = true;
    peer_seed_ = seed;
}

// An installed hook decides alone. Without one the sampler is asked, and with neither the drive
// counts as not busy.
bool TaskManager::is_disk_busy(const std::string& drive) const {
    std::function<bool(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> guard(hook_mutex_);
        hook = disk_busy_;
    }
    if (hook) return hook(drive);
    // The server's disk sampler, installed at start-up once it runs.
    DiskBusyService* sampler = DiskBusyService::get();
    return sampler != nullptr && sampler->is_disk_busy(drive);
}

void TaskManager::on_sss_packet(const std::shared_ptr<pkt::lsssbs::PacketHead>& packet) {
    if (!packet) return;
    // A local sync takes no index-of-index and no index block: it gets the whole index at once.
    const bool index_answer = packet->cmd_id == (pkt::lsssbs::kQueryIndexOfPkgIndex | pkt::lsssbs::kAckBit) ||
                              packet->cmd_id == (pkt::lsssbs::kQueryIndexBlock | pkt::lsssbs::kAckBit);
    // Package id 0 stands for an answer this manager does not take, so a local sync's index
    // answers end in the same error path as unknown types.
    const uint32_t pkg_id = local_sync_ && index_answer ? 0 : package_of(*packet);
    if (pkg_id == 0) {
        USTD_LOG(ustd::log::kError, "TaskManager sss_packet error");
        return;
    }
    std::shared_ptr<DownTask> task;
    // An answer for a package that has no task any more is dropped silently; that is normal after
    // a stop.
    if (find_task(pkg_id, task)) task->post_sss_packet(packet);
}

// Fills two tables: link_tasks_ keeps the task reachable and alive until the link closes, and
// link_pkgs_ lets on_tcp_packet check that the package still has a running task. Fails when the
// package has none.
bool TaskManager::bind_tcp_link(uint32_t link_id, uint32_t pkg_id) {
    {
        std::lock_guard<std::mutex> guard(task_mutex_);
        auto it = tasks_.find(pkg_id);
        if (it == tasks_.end()) return false;
        link_tasks_[link_id] = it->second;
    }
    std::lock_guard<std::mutex> guard(link_pkg_mutex_);
    link_pkgs_[link_id] = pkg_id;
    return true;
}

bool TaskManager::bind_udp_link(uint32_t session_id, uint32_t pkg_id) {
    std::shared_ptr<DownTask> task;
    if (!find_task(pkg_id, task)) return false;
    std::lock_guard<std::mutex> guard(session_mutex_);
    session_tasks_[session_id] = task;
    return true;
}

std::shared_ptr<DownTask> TaskManager::task_of_session(uint32_t session_id) const {
    std::lock_guard<std::mutex> guard(session_mutex_);
    auto it = session_tasks_.find(session_id);
    return it == session_tasks_.end() ? nullptr : it->second;
}

// Picks the task by the package id inside the bind request, for links and sessions that no task
// owns yet. Null if the packet is not a bind or the package is not being downloaded.
std::shared_ptr<DownTask> TaskManager::task_of_bind(const pkt::down::PacketHead& packet) const {
    using namespace pkt::down;
    const auto* bind = pkt::codec::packet_cast<Packet<BindDowningLink, kBindDowningLink>>(packet);
    std::shared_ptr<DownTask> task;
    if (bind == nullptr || !find_task(bind->pkg_id, task)) return nullptr;
    return task;
}

void TaskManager::on_accepted_bind(uint32_t link_id, const std::shared_ptr<pkt::down::PacketHead>& packet) {
    if (!packet || packet->cmd_id != pkt::down::kBindDowningLink) return;
    // A task that ended meanwhile takes it no more: refused as when none runs.
    auto task = task_of_bind(*packet);
    if (task && task->post_link_packet(link_id, packet)) return;
    static_cast<void>(transport_.send_accepted(link_id, downing_bind_refusal()));
}

// The session's owner gets the packet. A session without one can only introduce itself with a bind
// request, and anything else from it is dropped.
void TaskManager::on_udp_packet(uint32_t session_id, const std::shared_ptr<pkt::down::PacketHead>& packet,
                                const std::string& peer_ip) {
    if (!packet) return;
    auto task = task_of_session(session_id);
    if (!task && packet->cmd_id == pkt::down::kBindDowningLink) {
        task = task_of_bind(*packet);
        if (!task) {
            static_cast<void>(transport_.send_session(session_id, downing_bind_refusal()));
            return;
        }
    }
    // Only a bind needs an answer when the task no longer takes packets, because the peer is
    // waiting for the outcome; other packets are let go.
    if (task && !task->post_udp_packet(session_id, packet, peer_ip) &&
        packet->cmd_id == pkt::down::kBindDowningLink) {
        static_cast<void>(transport_.send_session(session_id, downing_bind_refusal()));
    }
}

void TaskManager::on_udp_connected(uint32_t session_id, uint32_t ip, uint16_t port, uint32_t peer_id) {
    if (auto task = task_of_session(session_id)) task->on_udp_connected(session_id, ip, port, peer_id);
}

// Queued as kind 2, with the session id in the link_id field and the peer id in the ip field;
// on_task reads them back the same way.
void TaskManager::on_udp_closed(uint32_t session_id, uint32_t peer_id) {
    thread_.post(Task{2, session_id, peer_id, 0});
}

std::shared_ptr<DownTask> TaskManager::task_of_link(uint32_t link_id) const {
    std::lock_guard<std::mutex> guard(task_mutex_);
    auto it = link_tasks_.find(link_id);
    return it == link_tasks_.end() ? nullptr : it->second;
}

void TaskManager::on_link_connected(uint32_t link_id, uint32_t ip, uint16_t port, uint32_t) {
    if (auto task = task_of_link(link_id)) task->on_ssn_connected(link_id, ip, port);
}

// The linker may report a close on the very thread that closed the link, perhaps from inside a
// task. Queuing it as kind 1 keeps the task from being entered again in the middle of that call.
void TaskManager::on_link_closed(uint32_t link_id, uint32_t ip, uint16_t port, uint32_t) {
    thread_.post(Task{1, link_id, ip, port});
}

// False means the packet was dropped: the link is not bound, its package has no running task, or
// the task refused it.
bool TaskManager::on_tcp_packet(uint32_t link_id, const std::shared_ptr<pkt::down::PacketHead>& packet) {
    uint32_t pkg_id = 0;
    {
        std::lock_guard<std::mutex> guard(link_pkg_mutex_);
        auto it = link_pkgs_.find(link_id);
        if (it == link_pkgs_.end()) return false;
        pkg_id = it->second;
    }
    // A link whose package's task was stopped is dropped even while its entry remains.
    if (!has_task(pkg_id)) return false;
    auto task = task_of_link(link_id);
    if (!task) return false;
    return task->post_link_packet(link_id, packet);
}

// Runs on the manager's own thread and handles the queued closes one at a time: kind 2 for
// sessions, kind 1 for TCP links.
void TaskManager::on_task(const Task& task) {
    if (task.kind == 2) {
        std::shared_ptr<DownTask> owner;
        {
            std::lock_guard<std::mutex> guard(session_mutex_);
            auto it = session_tasks_.find(task.link_id);
            if (it == session_tasks_.end()) return;
            owner = it->second;
            // Erased before the task is told, so a session's close is delivered once. owner may
            // now hold the last reference to a stopped task, which then ends with this call.
            session_tasks_.erase(it);
        }
        owner->on_udp_closed(task.link_id, task.ip);
        return;
    }
    if (task.kind != 1) return;
    {
        // Removed first, so a late packet on this link is already turned away while its task is
        // being looked up.
        std::lock_guard<std::mutex> guard(link_pkg_mutex_);
        link_pkgs_.erase(task.link_id);
    }
    std::shared_ptr<DownTask> owner;
    std::vector<std::shared_ptr<DownTask>> others;
    {
        std::lock_guard<std::mutex> guard(task_mutex_);
        auto it = link_tasks_.find(task.link_id);
        if (it != link_tasks_.end()) {
            owner = it->second;
            link_tasks_.erase(it);
        } else {
            // A link no task took (a downing bind refused or not yet adopted) may have posted
            // binds to any of them.
            for (const auto& [pkg, t] : tasks_) others.push_back(t);
        }
    }
    // Called from a copy after task_mutex_ is released, so forget_link may use this manager again.
    // A task that knows nothing of the link is told as well.
    for (const auto& other : others) other->forget_link(task.link_id);
    if (owner) owner->on_link_closed(task.link_id, task.ip, task.port);
}

}  // namespace down

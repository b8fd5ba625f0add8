#pragma once
// Every running package download of the server: one DownTask per package, started, stopped and
// paused on request of the update queue, and the router that brings each package-source answer
// (by the package id in its body), each block-link packet and each link event (by the link's
// binding) to the task it belongs to. Link closes reach the tasks from this manager's own
// thread, one at a time; connects are passed on at once.
//
// Threads: any. The maps each have their lock; a look-up copies the task pointer out and
// releases the lock before it calls the task (start_task alone begins its new task's thread
// under the task lock); no two of the manager's locks are ever held.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "down/DownOption.h"
#include "down/DownTask.h"
#include "down_net_tcp/LinkerTransport.h"
#include "ustd/task_thread_impl.h"

namespace platform {
class DriveMap;
}

namespace down {

class TaskManager {
public:
    struct Task {
        uint32_t kind = 0;  // 1 a TCP link closed, 2 a peer session closed (ip holds the peer id)
        uint32_t link_id = 0;
        uint32_t ip = 0;
        uint16_t port = 0;
    };
    static constexpr uint32_t kDefaultDowningPeerLimit = 64;

    // The process-wide manager. Any thread.
    static TaskManager& instance();
    // Tests make their own; drives null takes the process-wide map.
    explicit TaskManager(platform::DriveMap* drives = nullptr);
    ~TaskManager();
    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    // Starts the thread of the close events. Module start.
    bool start();
    // Ends every download for the server's shut-down: the running tasks are stopped (no finish
    // or failure callback follows; their resume files stay for the next start), their links
    // closed, every task thread and this manager's thread joined, and later starts refused.
    // Idempotent; harmless on a manager that never started. Not from a task's own thread.
    void stop();
    // Routes the download linker's events and block answers to this manager. Module start.
    void attach_linker();

    // Update queue's threads. A local sync's option is made by sync_option. False after stop.
    bool start_task(uint32_t pkg_id, const DownOption& option);
    // What a local sync runs with: its road, down type 2 kept (every local file read), any
    // other type 3 (local blocks judged by the index CRCs), no predownload folder. Pure.
    static DownOption sync_option(const DownOption& option);
    void stop_task(uint32_t pkg_id);
    void pause_task(uint32_t pkg_id);
    // Stops the task that received its download information last or not at all (lowest start
    // stamp, then lowest package id); its package id, 0 when none runs.
    uint32_t stop_lowest_task();
    bool has_task(uint32_t pkg_id) const;
    uint32_t get_task_count() const;
    bool find_task(uint32_t pkg_id, std::shared_ptr<DownTask>& out) const;
    bool get_task_down_info(uint32_t pkg_id, DownTaskInfo& out) const;
    // The running task's version; false when none runs.
    bool get_task_version(uint32_t pkg_id, uint32_t& version) const;
    // The task's link report records appended to out; false when no task. Any thread.
    bool get_task_link_info(uint32_t pkg_id, std::vector<LinkHistory>& out) const;
    // The task's preparation and download times (ms) and received KiB; 0 when no task. Any thread.
    uint32_t get_task_prepare_time(uint32_t pkg_id) const;
    uint32_t get_task_down_time(uint32_t pkg_id) const;
    uint32_t get_task_down_kbytes(uint32_t pkg_id) const;
    uint32_t get_link_count() const;
    uint32_t get_downing_peer_limit() const;
    void set_downing_peer_limit(uint32_t limit);
    bool is_p2p_enable() const;
    void set_p2p_enable(bool on);
    // Whether a task's drive is busy: the hook when one is set (tests), else the disk sampler of
    // the DiskBusyService slot; with neither no disk is ever busy.
    void set_disk_busy_hook(std::function<bool(const std::string& drive)> hook);
    bool is_disk_busy(const std::string& drive) const;
    // Tests: the file objects of new tasks never sleep for real.
    void set_file_sleep(SleepFunction sleep) { file_sleep_ = std::move(sleep); }
    // The block server's side of accepted links and the NAT layer's sessions. Module start.
    void set_peer_hooks(tcp::LinkerTransport::PeerHooks hooks) { transport_.set_peer_hooks(std::move(hooks)); }
    // The bar's city and province for new tasks (the data cache's bar record). Module start.
    void set_bar_area_hook(std::function<void(uint32_t& city, uint32_t& province)> hook);
    // Tests: new tasks order their peers from this seed.
    void set_peer_seed(uint32_t seed);
    // The check new local syncs make of their folder. Module start.
    void set_folder_check(DownTask::FolderCheck check);
    // The folders other packages use, which new tasks keep when they clean their folder. Module start.
    void set_other_packages_hook(OtherPackagesHook hook);
    // Whether this manager runs the main server's local syncs (TaskManagerEx). Any thread.
    bool local_sync() const { return local_sync_; }

    // Routing. Package source link's threads.
    void on_sss_packet(const std::shared_ptr<pkt::lsssbs::PacketHead>& packet);
    // Task threads (through the links' transport).
    bool bind_tcp_link(uint32_t link_id, uint32_t pkg_id);
    // A link a peer opened to the block server became a downing link of the package's task.
    bool bind_accepted_tcp_link(uint32_t pkg_id, uint32_t link_id) { return bind_tcp_link(link_id, pkg_id); }
    bool bind_udp_link(uint32_t session_id, uint32_t pkg_id);
    bool bind_accepted_udp_link(uint32_t pkg_id, uint32_t session_id) { return bind_udp_link(session_id, pkg_id); }
    // A BindDowningLink on a link of the block server's listener: to the package's task; with no
    // such task it is refused at once. TCP completion threads.
    void on_accepted_bind(uint32_t link_id, const std::shared_ptr<pkt::down::PacketHead>& packet);
    // The peer sessions (the NAT layer's threads); a BindDowningLink for a package without a
    // running download is refused at once, as on TCP.
    void on_udp_packet(uint32_t session_id, const std::shared_ptr<pkt::down::PacketHead>& packet,
                       const std::string& peer_ip = {});
    void on_udp_connected(uint32_t session_id, uint32_t ip, uint16_t port, uint32_t peer_id);
    void on_udp_closed(uint32_t session_id, uint32_t peer_id);
    // Completion threads.
    void on_link_connected(uint32_t link_id, uint32_t ip, uint16_t port, uint32_t pkg_id);
    void on_link_closed(uint32_t link_id, uint32_t ip, uint16_t port, uint32_t pkg_id);
    bool on_tcp_packet(uint32_t link_id, const std::shared_ptr<pkt::down::PacketHead>& packet);

protected:
    // A manager of local syncs: its tasks run in the local sync mode over that linker's links.
    TaskManager(platform::DriveMap* drives, bool local_sync, tcp::LinkerBase& (*linker)());

private:
    void on_task(const Task& task);
    std::shared_ptr<DownTask> task_of_link(uint32_t link_id) const;
    std::shared_ptr<DownTask> task_of_session(uint32_t session_id) const;
    // The task a BindDowningLink names; null when it is no bind or no such task runs.
    std::shared_ptr<DownTask> task_of_bind(const pkt::down::PacketHead& packet) const;
    // Removes the package's task from the map and hands it over; null when none runs.
    std::shared_ptr<DownTask> take_task(uint32_t pkg_id);
    // Keeps a stopped or paused task in mind until a new task of its package has waited for it.
    void note_closing(uint32_t pkg_id, const std::shared_ptr<DownTask>& task);
    // How long a new task waits for a stopped one of its package to close its files.
    static constexpr uint32_t kClosingWaitMs = 30000;

    platform::DriveMap* const drives_;
    const bool local_sync_ = false;
    tcp::LinkerTransport transport_;
    SleepFunction file_sleep_;

    mutable std::mutex task_mutex_;
    bool stopped_ = false;                                      // guarded by task_mutex_
    std::map<uint32_t, std::shared_ptr<DownTask>> tasks_;       // guarded by task_mutex_
    // Tasks stopped or paused whose thread may still be closing their files, by package.
    std::map<uint32_t, std::weak_ptr<DownTask>> closing_;       // guarded by task_mutex_
    std::map<uint32_t, std::shared_ptr<DownTask>> link_tasks_;  // guarded by task_mutex_
    mutable std::mutex link_pkg_mutex_;
    std::map<uint32_t, uint32_t> link_pkgs_;  // link -> package; guarded by link_pkg_mutex_
    mutable std::mutex limit_mutex_;
    uint32_t downing_peer_limit_ = kDefaultDowningPeerLimit;  // guarded by limit_mutex_
    mutable std::mutex p2p_mutex_;
    bool p2p_enable_ = true;  // guarded by p2p_mutex_
    mutable std::mutex hook_mutex_;
    std::function<bool(const std::string&)> disk_busy_;  // guarded by hook_mutex_
    std::function<void(uint32_t&, uint32_t&)> bar_area_;  // guarded by hook_mutex_
    bool seeded_ = false;                                 // guarded by hook_mutex_
    DownTask::FolderCheck folder_check_;                  // guarded by hook_mutex_
    OtherPackagesHook other_packages_;                    // guarded by hook_mutex_
    uint32_t peer_seed_ = 0;                              // guarded by hook_mutex_
    mutable std::mutex session_mutex_;
    std::map<uint32_t, std::shared_ptr<DownTask>> session_tasks_;  // guarded by session_mutex_

    ustd::detail::TaskThreadImpl<Task> thread_;
};

}  // namespace down

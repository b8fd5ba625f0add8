#pragma once
// Keeps every disk server's images equal to the reference disk server's (normally the local
// one): compares each other server's image list with the reference list, sends that server the
// list of its sync jobs, and follows the jobs through the state reports. The copying is the disk
// servers' own work; here a job is only planned and tracked. While a job of an image is open,
// merges of that image are refused. The jobs of a disk server that leaves are dropped (its next
// log-in plans them again); those of one that is only slow stay. Jobs are indexed by their
// identity and counted per image, so planning and the merge check do not walk the whole list.
//
// Threads: set_master_disk_infor, add_remote_disk_infor and update_sync_infor on the TCP
// completion threads, is_disk_syncing on any thread. Lock order: list_mutex_ before task_mutex_,
// and list_mutex_ before whatever the two callbacks take; the task mutex is never held while the
// list mutex is taken.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "kit/DiskInfor.h"
#include "ctr2dls/ctr2dls_packet_io.h"

namespace businiess::ctr2dls {

struct SyncTask {
    enum State : uint32_t { kOpen = 1, kRunning = 2, kDone = 3, kFailed = 4 };
    enum Type : uint32_t { kOnlyOnDestination = 2, kCopy = 3 };

    uint32_t source = 0;       // the reference disk server
    uint32_t destination = 0;  // the disk server that must receive the data
    uint32_t image_id = 0;
    uint32_t node_id = 0;      // 1 with type kCopy: the whole image
    uint32_t state = kOpen;
    uint32_t type = kCopy;
    uint64_t progress = 0;
    std::string text;
};

// One state report of a disk server; destination is the reporting link's peer address.
struct SyncReport {
    uint32_t source = 0;
    uint32_t destination = 0;
    uint32_t image_id = 0;
    uint32_t node_id = 0;
    uint32_t state = 0;
    uint64_t progress = 0;
};

class SyncManager {
public:
    // Sends a job list on a disk server's link; the send's result.
    using SendJobs = std::function<bool(uint32_t link, const pkt::ctr2dls::QueryDsDiskSyncInfors& body)>;
    // Whether a disk server of that address is logged in.
    using IsLoggedIn = std::function<bool(uint32_t address)>;

    SyncManager(SendJobs send, IsLoggedIn is_logged_in);

    // Replaces the reference list.
    void set_master_disk_infor(const cspublic::DiskMap& map, uint32_t address, uint32_t link);
    // Keeps the list for comparison and, once a reference list exists, compares it at once and
    // sends the jobs; they are recorded only when their list left.
    void add_remote_disk_infor(const cspublic::DiskMap& map, uint32_t address, uint32_t link);
    // Applies one report: kDone or kFailed removes the job (its state kDone, kRunning, kFailed
    // returned); a report matching no job returns kFailed and changes nothing.
    uint32_t update_sync_infor(const SyncReport& report);
    // True while any job of the image is in the list, whatever its state.
    bool is_disk_syncing(uint32_t image_id);
    // Drops every job whose destination is that disk server (it left; logged when there were
    // any). Any thread.
    void forget_destination(uint32_t address);

    // A copy of the job list in insertion order (tests, logs).
    std::vector<SyncTask> tasks();

private:
    struct Entry {
        cspublic::DiskMap map;
        uint32_t address = 0;
        uint32_t link = 0;
    };

    // (source, destination, image id, node id): a job's identity.
    using TaskKey = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;

    void plan_sync_tasks();  // list_mutex_ held
    void erase_task_locked(std::map<TaskKey, uint64_t>::iterator it);  // task_mutex_ held
    void add_sync_task(uint32_t destination, uint32_t source, uint32_t image_id, uint32_t node_id, uint32_t type,
                       std::vector<SyncTask>& jobs);
    static TaskKey key_of(const SyncTask& task);
    // False when a job of that identity is already recorded.
    bool add_task_if_new(const SyncTask& task);
    void drop_tasks(const std::vector<TaskKey>& keys);
    // Whether the list left for the destination (false while the reference server is gone).
    [[nodiscard]] bool send_sync_tasks(uint32_t link, const std::vector<SyncTask>& jobs);  // list_mutex_ held

    const SendJobs send_;
    const IsLoggedIn is_logged_in_;

    std::mutex task_mutex_;
    std::map<uint64_t, SyncTask> tasks_;         // guarded by task_mutex_; by insertion number
    std::map<TaskKey, uint64_t> task_index_;     // guarded by task_mutex_; identity -> insertion number
    std::map<uint32_t, size_t> tasks_per_image_;  // guarded by task_mutex_; never 0
    uint64_t next_task_ = 0;                     // guarded by task_mutex_

    std::mutex list_mutex_;
    Entry reference_;              // guarded by list_mutex_
    std::vector<Entry> pending_;   // guarded by list_mutex_; at most the entry being compared
};

}  // namespace businiess::ctr2dls

/*
 * Turns the differences between the reference image list and another server's list into sync jobs,
 * and keeps those jobs until a report ends them or their destination leaves. Storing the reference
 * list plans nothing by itself; the arrival of another server's list does, under list_mutex_ from
 * comparison to sending. Jobs are first gathered in a local vector, then recorded, then sent, so
 * task_mutex_ is free during the send. The job map, its identity index and the per-image counts
 * describe the same jobs and change together under task_mutex_.
 */
#include "cs/sync/SyncManager.h"

#include <algorithm>
#include <map>

#include "base/net_util.h"
#include "ustd/log.h"

namespace businiess::ctr2dls {

namespace {

// Every node of every group of an image by node id; a later group's node replaces an earlier one.
std::map<uint32_t, const cspublic::NodeRecord*> all_nodes(const cspublic::DiskInfor& image) {
    // The pointers lead into the image's own groups, so the result must not outlive the image or a
    // change to its groups.
    std::map<uint32_t, const cspublic::NodeRecord*> out;
    for (const auto& [key, group] : image.groups) {
        for (const auto& [id, node] : group.nodes) out[id] = &node;
    }
    return out;
}

}  // namespace

SyncManager::SyncManager(SendJobs send, IsLoggedIn is_logged_in)
    : send_(std::move(send)), is_logged_in_(std::move(is_logged_in)) {}

void SyncManager::set_master_disk_infor(const cspublic::DiskMap& map, uint32_t address, uint32_t link) {
    std::lock_guard<std::mutex> lock(list_mutex_);
    reference_ = Entry{map, address, link};
}

void SyncManager::add_remote_disk_infor(const cspublic::DiskMap& map, uint32_t address, uint32_t link) {
    std::lock_guard<std::mutex> lock(list_mutex_);
    // One list is kept at a time, so planning never compares a server's list a second time because
    // another server sent its own. Both callbacks run with list_mutex_ held, which is not
    // recursive: they must not call back into either list setter on the same thread.
    pending_.clear();
    pending_.push_back(Entry{map, address, link});
    if (!reference_.map.empty()) plan_sync_tasks();
}

void SyncManager::plan_sync_tasks() {
    const uint32_t source = reference_.address;
    for (const Entry& entry : pending_) {
        // The reference server may send its own list here too; it needs no copy from itself.
        if (entry.address == source) continue;
        std::vector<SyncTask> jobs;
        for (const auto& [image_id, reference_image] : reference_.map) {
            auto there = entry.map.find(image_id);
            if (there == entry.map.end()) {
                // A nonzero flag keeps an image from being copied to a server that lacks it; an
                // image present on both sides is compared whatever its flag.
                if (reference_image->flag != 0) continue;
                // A missing image takes one job for itself, one per group key and one per node
                // that is not a configuration point. Image 7 with group 10 holding nodes 11
                // (configuration point) and 12 gives the node ids 1, 10 and 12.
                add_sync_task(entry.address, source, image_id, 1, SyncTask::kCopy, jobs);
                for (const auto& [key, group] : reference_image->groups) {
                    add_sync_task(entry.address, source, image_id, key, SyncTask::kCopy, jobs);
                    for (const auto& [id, node] : group.nodes) {
                        if (node.kind != cspublic::NodeRecord::kKindConfigPoint) {
                            add_sync_task(entry.address, source, image_id, node.node_id, SyncTask::kCopy, jobs);
                        }
                    }
                }
                continue;
            }
            const auto theirs = all_nodes(*there->second);
            // Nodes are matched by id alone, and one not yet complete on the reference waits for a
            // later comparison. With 11 and 12 complete and 13 incomplete here, and only 11 there,
            // just 12 is planned.
            for (const auto& [id, node] : all_nodes(*reference_image)) {
                if (theirs.count(id) == 0 && node->state == cspublic::NodeRecord::kStateComplete) {
                    add_sync_task(entry.address, source, image_id, id, SyncTask::kCopy, jobs);
                }
            }
        }
        // The reverse pass finds images the reference lacks; their job concerns the whole image
        // and carries node id 0.
        for (const auto& [image_id, image] : entry.map) {
            if (reference_.map.count(image_id) == 0) {
                add_sync_task(entry.address, source, image_id, 0, SyncTask::kOnlyOnDestination, jobs);
            }
        }
        // The jobs are recorded before their list leaves (its reports may come back at once) and
        // the new ones taken back when it does not leave: a job never sent would mark its image
        // as syncing, refusing merges, with no report ever coming to end it.
        std::vector<TaskKey> added;
        for (const SyncTask& task : jobs) {
            // A job already recorded still goes out with the list but is left out of added, so a
            // failed send does not take back a job that an earlier list delivered.
            if (add_task_if_new(task)) added.push_back(key_of(task));
        }
        if (!send_sync_tasks(entry.link, jobs)) {
            drop_tasks(added);
            continue;
        }
        for (const SyncTask& task : jobs) {
            USTD_LOG(ustd::log::kInfo, "disk sync ,disk id:%d,snapshot id:%d,sync type:%d.",
                     static_cast<int>(task.image_id), static_cast<int>(task.node_id), static_cast<int>(task.type));
        }
    }
}

void SyncManager::add_sync_task(uint32_t destination, uint32_t source, uint32_t image_id, uint32_t node_id,
                                uint32_t type, std::vector<SyncTask>& jobs) {
    SyncTask task;
    task.source = source;
    task.destination = destination;
    task.image_id = image_id;
    task.node_id = node_id;
    task.type = type;
    jobs.push_back(task);
}

SyncManager::TaskKey SyncManager::key_of(const SyncTask& task) {
    return TaskKey{task.source, task.destination, task.image_id, task.node_id};
}

bool SyncManager::add_task_if_new(const SyncTask& task) {
    std::lock_guard<std::mutex> lock(task_mutex_);
    // The index decides first, so a duplicate changes neither the counts nor the next number. The
    // type is not part of the identity: a job differing only in type counts as a duplicate.
    if (!task_index_.emplace(key_of(task), next_task_).second) return false;
    tasks_.emplace(next_task_++, task);
    ++tasks_per_image_[task.image_id];
    return true;
}

void SyncManager::drop_tasks(const std::vector<TaskKey>& keys) {
    std::lock_guard<std::mutex> lock(task_mutex_);
    for (const TaskKey& key : keys) {
        auto it = task_index_.find(key);
        // A report or a leaving server may have removed the job since it was recorded, so a
        // missing key is normal.
        if (it != task_index_.end()) erase_task_locked(it);
    }
}

// Needs a valid iterator and ends its life. The count entry goes when it reaches zero because
// is_disk_syncing tests only for presence: with two jobs of image 7 the first removal leaves 1,
// still syncing, and the second erases the entry.
void SyncManager::erase_task_locked(std::map<TaskKey, uint64_t>::iterator it) {
    auto task = tasks_.find(it->second);
    auto count = tasks_per_image_.find(task->second.image_id);
    if (--count->second == 0) tasks_per_image_.erase(count);
    tasks_.erase(task);
    task_index_.erase(it);
}

bool SyncManager::send_sync_tasks(uint32_t link, const std::vector<SyncTask>& jobs) {
    // Nothing to send counts as success, even when the reference server is not logged in.
    if (jobs.empty()) return true;
    if (!is_logged_in_ || !is_logged_in_(reference_.address)) return false;
    pkt::ctr2dls::QueryDsDiskSyncInfors body;
    body.value1 = 0;  // not used by the disk servers
    body.value2 = reference_.address;
    body.items.reserve(jobs.size());
    for (const SyncTask& task : jobs) body.items.push_back(pkt::codec::U32x3{task.image_id, task.node_id, task.type});
    return send_ && send_(link, body);
}

uint32_t SyncManager::update_sync_infor(const SyncReport& report) {
    std::lock_guard<std::mutex> lock(task_mutex_);
    auto found = task_index_.find(TaskKey{report.source, report.destination, report.image_id, report.node_id});
    if (found == task_index_.end()) return SyncTask::kFailed;
    SyncTask& task = tasks_.at(found->second);
    // Any reported state is stored, but one outside the three cases below leaves the job in the
    // list although kFailed is returned; that result alone does not prove the job is gone.
    task.state = report.state;
    switch (report.state) {
        case SyncTask::kDone:
            USTD_LOG(ustd::log::kInfo, "syn succeed,src server ip:%s,dst server ip:%s,disk id:%u,snapshot id:%u.",
                     base::format_ipv4(task.source).c_str(), base::format_ipv4(task.destination).c_str(),
                     task.image_id, task.node_id);
            // Erasing comes after the log line because task refers into the map entry being
            // removed.
            erase_task_locked(found);
            return SyncTask::kDone;
        case SyncTask::kRunning:
            task.progress = report.progress;
            return SyncTask::kRunning;
        case SyncTask::kFailed:
            USTD_LOG(ustd::log::kError, "sync failed,src server ip:%s,dst server ip:%s,disk id:%u,snapshot id:%u.",
                     base::format_ipv4(task.source).c_str(), base::format_ipv4(task.destination).c_str(),
                     task.image_id, task.node_id);
            erase_task_locked(found);
            return SyncTask::kFailed;
        default:
            return SyncTask::kFailed;
    }
}

bool SyncManager::is_disk_syncing(uint32_t image_id) {
    std::lock_guard<std::mutex> lock(task_mutex_);
    return tasks_per_image_.count(image_id) != 0;
}

void SyncManager::forget_destination(uint32_t address) {
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(task_mutex_);
        for (auto it = task_index_.begin(); it != task_index_.end();) {
            // The successor is taken first, since erasing invalidates only the erased iterator.
            auto next = std::next(it);
            // Element 1 of the key is the destination; jobs that have this address as their source
            // stay.
            if (std::get<1>(it->first) == address) {
                erase_task_locked(it);
                ++dropped;
            }
            it = next;
        }
    }
    if (dropped != 0) {
        USTD_LOG(ustd::log::kInfo, "disk server %s left: %zu sync jobs dropped.", base::format_ipv4(address).c_str(),
                 dropped);
    }
}

std::vector<SyncTask> SyncManager::tasks() {
    std::lock_guard<std::mutex> lock(task_mutex_);
    std::vector<SyncTask> out;
    out.reserve(tasks_.size());
    for (const auto& [number, task] : tasks_) out.push_back(task);
    return out;
}

}  // namespace businiess::ctr2dls

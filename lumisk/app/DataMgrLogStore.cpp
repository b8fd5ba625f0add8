/*
 * Serves the log viewer by having the data model fill a task list and converting it to log
 * entries; clearing goes straight to the model.
 */
#include "app/DataMgrLogStore.h"

#include <list>

#include "datamgr/DataMgr.h"

namespace lumisk::app {
namespace {

// Copies time, error and message in list order, so the result does not depend on the task list
// afterwards.
std::vector<ConsoleLogEntry> to_entries(const std::list<cy::bv::DataMgr::Task>& tasks) {
    std::vector<ConsoleLogEntry> out;
    out.reserve(tasks.size());
    for (const auto& task : tasks) out.push_back({static_cast<int64_t>(task.time), task.error, task.message});
    return out;
}

}  // namespace

std::vector<ConsoleLogEntry> DataMgrLogStore::read_update_log() {
    std::list<cy::bv::DataMgr::Task> tasks;
    model_.read_update_log(tasks);
    return to_entries(tasks);
}

std::vector<ConsoleLogEntry> DataMgrLogStore::read_sync_log(uint32_t server_key) {
    std::list<cy::bv::DataMgr::Task> tasks;
    // The list is local to the call, so calls share no buffer here.
    model_.read_sync_log(server_key, tasks);
    return to_entries(tasks);
}

void DataMgrLogStore::clear_update_log() {
    model_.clear_update_log();
}

void DataMgrLogStore::clear_sync_log(uint32_t server_key) {
    model_.clear_sync_log(server_key);
}

}  // namespace lumisk::app

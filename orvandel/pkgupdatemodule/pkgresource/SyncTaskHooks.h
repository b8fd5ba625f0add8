#pragma once
// What the local sync queue (down::PkgresourcemgrEx) uses of the sync task manager
// (down::TaskManagerEx), set once at start-up by the step that starts the sync download module:
//     down::PkgresourcemgrEx::instance().set_task_hooks(hooks);
// Every call is null-safe: until the hooks are set no sync task runs (has_task false, count 0,
// starts refused with a log line), so the queue builds and runs without the engine.
//
// A sync start hands the ordinary down::DownOption: pkg_id, version (the package's current
// version), empty folders (the begin callback fills pkg_path), down_type 2 when every local file
// is compared block by block and 0 otherwise, from_main_server false, and the queue's four
// callbacks (the type argument they pass back is the option's down_type). The engine's start
// hook sets its own marks of a local sync on its copy of the option. The begin callback is where
// the sync folder is checked (on a game drive, not the package's own folder nor inside it): the
// engine writes only into the folder it returns.
//
// Threads: the hooks are called from the queue's timer and worker threads and from the caller
// threads of its entry operations, at once; they must be safe for that.
#include <cstdint>
#include <functional>

#include "down/DownOption.h"
#include "down/DownTaskInfo.h"

namespace down {

struct SyncTaskHooks {
    // A sync task runs for the package.
    std::function<bool(uint32_t pkg_id)> has_task;
    // Starts the package's sync task; false when it cannot start.
    std::function<bool(uint32_t pkg_id, const DownOption& option)> start_task;
    // Stops the task and drops it (the operator's stop, a failed task).
    std::function<void(uint32_t pkg_id)> stop_task;
    // Releases a finished task.
    std::function<void(uint32_t pkg_id)> pause_task;
    // Stops the running task started last among the lowest in line; its package id, 0 for none.
    std::function<uint32_t()> stop_lowest_task;
    // Sync tasks running now.
    std::function<uint32_t()> task_count;
    // The task's status record (status values of down::DownTaskInfo); false when none runs.
    std::function<bool(uint32_t pkg_id, DownTaskInfo& out)> get_task_down_info;
    // The running task's version; false when none runs.
    std::function<bool(uint32_t pkg_id, uint32_t& version)> get_task_version;
};

}  // namespace down

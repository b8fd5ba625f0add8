#pragma once
// What the disk manager asks of the download task manager (down::TaskManager): whether a
// download task runs for a package, so that clearing a disk never deletes it. The task manager
// installs itself with set(); null until it is built, and then no task runs. Any thread.
// Implemented over down::TaskManager by the start-up table (RunningDownloads); any thread; set by the step
// down::Pkgupdatemodulehelper::start.
#include <cstdint>

#include "services/service_slot.h"

namespace down {

class TaskManagerService {
public:
    virtual ~TaskManagerService() = default;

    virtual bool has_task(uint32_t pkg_id) = 0;

    static TaskManagerService* get() { return cy::ServiceSlot<TaskManagerService>::get(); }
    static void set(TaskManagerService* s) { cy::ServiceSlot<TaskManagerService>::set(s); }
};

}  // namespace down

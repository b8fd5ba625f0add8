#pragma once
// The disk-busy hook of the download task manager: before a block file operation a download
// asks whether the drive of its package path is busy and then waits a little. The disk sampler
// (cybs::bs::Perfmon) installs itself with set(); null until it runs, and then no drive is busy.
// Any thread.
// Implemented by cybs::bs::Perfmon (diskmgr/); the download threads; set by the start-up step
// cybs::bs::DiskMgr::get_disk_space_list.
#include <string>

#include "services/service_slot.h"

namespace down {

class DiskBusyService {
public:
    virtual ~DiskBusyService() = default;

    // drive: the first two characters of a Windows-form path ("D:" or "d:"); letter case is
    // ignored. True when the drive's latest busy share is above 65 %.
    virtual bool is_disk_busy(const std::string& drive) = 0;

    static DiskBusyService* get() { return cy::ServiceSlot<DiskBusyService>::get(); }
    static void set(DiskBusyService* s) { cy::ServiceSlot<DiskBusyService>::set(s); }
};

}  // namespace down

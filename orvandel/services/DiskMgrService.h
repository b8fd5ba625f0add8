#pragma once
// What the bar data cache asks of the disk manager (cybs::bs::DiskMgr). The disk manager installs
// itself with set(); null until it is built. Any thread.
// Implemented by cybs::bs::DiskMgr (diskmgr/); any thread; set by the start-up step
// cybs::bs::BarServerList::init_local_server_info.
#include <string>

#include "services/service_slot.h"

namespace cybs::bs {

class DiskMgrService {
public:
    virtual ~DiskMgrService() = default;

    // Reads the server's drives (once; later calls may keep the first reading).
    virtual void get_disk_space_list() = 0;
    // true when this server's record is missing from the server list or the path's drive is
    // not among its game disks; false when the path is shorter than 4 characters or lies on one.
    virtual bool check_path_disk(const std::string& path) = 0;

    static DiskMgrService* get() { return cy::ServiceSlot<DiskMgrService>::get(); }
    static void set(DiskMgrService* s) { cy::ServiceSlot<DiskMgrService>::set(s); }
};

}  // namespace cybs::bs

#pragma once
// What the boot-time handlers ask of the diskless-server manager: whether a disk server holds a
// complete copy of a node, and the boot-menu bitmap of a disk's name. Installed with set() by the
// manager's start; null until then, and the handlers then act as if no disk server had logged in
// (no server holds a node, no name is rendered). Any thread; the implementation never calls the
// client registry from inside these calls.
#include <cstdint>
#include <vector>

#include "dbcache/service_slot.h"

namespace cs {

class BootDiskServers {
public:
    virtual ~BootDiskServers() = default;
    virtual bool has_complete_node(uint32_t server_ip, uint32_t image_id, uint32_t node_id) = 0;
    virtual bool get_disk_name_bitmap(uint32_t image_id, uint32_t node_id, std::vector<uint8_t>& out) = 0;

    static BootDiskServers* get() { return cy::ServiceSlot<BootDiskServers>::get(); }
    static void set(BootDiskServers* s) { cy::ServiceSlot<BootDiskServers>::set(s); }
};

}  // namespace cs

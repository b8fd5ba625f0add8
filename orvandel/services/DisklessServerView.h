#pragma once
// What the client registry and the diskless UDP service ask of the diskless-server manager
// (businiess::ctr2dls::DisklessServerManager): the local disk server, whether a disk server holds
// a complete node of an image, the boot-menu bitmap of a disk's name, and the local disk server's
// images. Installed with set() by the manager's init; null until then (callers then act as if no
// disk server were logged in). Any thread; the implementation takes its own locks and never
// calls the client registry from inside these calls.
// Implemented by businiess::ctr2dls::DisklessServerManager (cs/ds/); any thread; set in its init, which
// cs::init (a start-up step) runs.
#include <cstdint>
#include <vector>

#include "kit/DiskInfor.h"
#include "services/service_slot.h"

namespace cs {

class DisklessServerView {
public:
    virtual ~DisklessServerView() = default;

    // The logged-in disk server whose address is the bar server's own; false when none.
    virtual bool get_local_diskless_server(uint32_t& address, uint32_t& link) = 0;
    // True when the image list of that server (host-order address) holds the image, its flag is
    // not 3, and one of its groups holds node_id in state 3 (complete).
    virtual bool has_complete_node(uint32_t server_ip, uint32_t image_id, uint32_t node_id) = 0;
    // The boot-menu dot data of the name of (image, the head of node_id's configuration group);
    // false when the local disk server does not know the node or no name is rendered.
    virtual bool get_disk_name_bitmap(uint32_t image_id, uint32_t node_id, std::vector<uint8_t>& out) = 0;
    // The head of the first configuration group (key order) of the local disk server's image that
    // holds node_id; false when the local server, the image or the node is unknown.
    virtual bool find_config_node(uint32_t image_id, uint32_t node_id, cspublic::NodeRecord& out) = 0;
    // The local disk server's images (shared records) and its address; an empty map and 0 when
    // there is none.
    virtual void get_local_disk_map(cspublic::DiskMap& out, uint32_t& address) = 0;
    // The local disk server's images to every console (the consoles' request 0x1000B).
    virtual void notify_all_disk_infors() = 0;

    static DisklessServerView* get() { return cy::ServiceSlot<DisklessServerView>::get(); }
    static void set(DisklessServerView* s) { cy::ServiceSlot<DisklessServerView>::set(s); }
};

}  // namespace cs

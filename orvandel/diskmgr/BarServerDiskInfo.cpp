/*
 * Copies the disk manager's stored drive snapshot into the console's answer, so the figures are
 * from start-up and the answer is empty until the snapshot is filled.
 */
#include "diskmgr/BarServerDiskInfo.h"

namespace cybs::bs {

pkt::bsbv::BarServerDiskInfoAck make_bar_server_disk_info_ack(DiskMgr& disks) {
    pkt::bsbv::BarServerDiskInfoAck ack;
    for (const DiskSpaceInfo& d : disks.disk_space_snapshot()) {
        pkt::bsbv::BarServerDiskItem item;
        item.name = d.root;
        item.total_bytes = d.total_bytes;
        item.free_bytes = d.free_bytes;
        // The snapshot sets reserved to 0 for each drive.
        item.drive_type = d.reserved;
        ack.disks.push_back(item);
    }
    return ack;
}

}  // namespace cybs::bs

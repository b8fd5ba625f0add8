#pragma once
// The console's answer about this server's drives: the disk manager's snapshot. Any thread.
#include "bsbv/bsbv_packet_io.h"
#include "diskmgr/DiskMgr.h"

namespace cybs::bs {

pkt::bsbv::BarServerDiskInfoAck make_bar_server_disk_info_ack(DiskMgr& disks);

}  // namespace cybs::bs

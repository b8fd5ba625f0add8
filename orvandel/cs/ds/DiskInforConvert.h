#pragma once
// The image lists between the two families: a disk server's DiskInfors answer becomes the
// control server's shared image map (with the disk name of every node for the boot menus), and
// the local disk server's map becomes the consoles' DiskInfors. Pure functions; any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "kit/DiskInfor.h"
#include "ctr2dls/ctr2dls_packet_io.h"

namespace businiess::ctr2dls {

// The boot-menu name of one node: "image[node]" under (image id << 16) + node id.
struct DiskNameEntry {
    uint32_t disk_id = 0;
    std::string name;
};

// Each group is stored under its kind-1 node (the last when several; key 0 and an all-zero head
// when none); a later node or group with the same id replaces the earlier one. names gets one
// entry per node on the wire.
cspublic::DiskMap build_disk_map(const pkt::ctr2dls::DiskInfors& wire, std::vector<DiskNameEntry>& names);

// The consoles' list: images in id order, groups in key order, nodes in id order without the
// hidden ones and those in state 0; the folder is the path up to its last backslash.
pkt::bsbv::DiskInfors to_console_disk_infors(const cspublic::DiskMap& map, uint32_t address);

}  // namespace businiess::ctr2dls

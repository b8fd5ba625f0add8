/*
 * Copies image lists field by field between wire records and the shared map, in two one-way steps
 * that do not call each other. A disk server's answer passes through build_disk_map, which turns
 * each snapshot record into a node, picks the group's key from its nodes and collects the menu
 * names on the way. to_console_disk_infors reads a finished map and changes nothing in it.
 */
#include "cs/ds/DiskInforConvert.h"

#include "clients/client_info.h"

namespace businiess::ctr2dls {

namespace {

cspublic::NodeRecord from_wire(const pkt::ctr2dls::SnapshotRecord& w) {
    cspublic::NodeRecord n;
    n.value5 = w.values1[0];
    n.hidden = w.values1[1];
    n.kind = w.values1[2];
    n.value4 = w.values1[3];
    n.value2 = w.values2[0];
    n.value3 = w.values2[1];
    n.create_time = w.time;
    n.value1 = w.values3[0];
    n.node_id = w.values3[1];
    n.name = w.text1;
    n.state = w.value;
    n.note = w.text2;
    return n;
}

}  // namespace

cspublic::DiskMap build_disk_map(const pkt::ctr2dls::DiskInfors& wire, std::vector<DiskNameEntry>& names) {
    cspublic::DiskMap out;
    for (const pkt::ctr2dls::DiskRecord& disk : wire.disks) {
        auto image = std::make_shared<cspublic::DiskInfor>();
        image->image_id = disk.value1;
        image->name = disk.text1;
        image->flag = disk.value2;
        image->number = disk.value3;
        image->path = disk.text2;
        for (const auto& wire_group : disk.snapshots) {
            cspublic::ConfigGroup group;
            for (const pkt::ctr2dls::SnapshotRecord& w : wire_group) {
                cspublic::NodeRecord node = from_wire(w);
                // The head is a copy taken before the node is moved into the group below, so it
                // stays complete.
                if (node.kind == cspublic::NodeRecord::kKindConfigPoint) group.head = node;
                // Image 3 with node 5 gets the id 3 * 65536 + 5 = 196613.
                names.push_back(DiskNameEntry{cs::make_disk_id(image->image_id, node.node_id),
                                              image->name + "[" + node.name + "]"});
                group.nodes[node.node_id] = std::move(node);
            }
            image->groups[group.head.node_id] = std::move(group);
        }
        // This is the first node as sent, whatever its kind, so it may differ from the first
        // group's head; an empty first group leaves the field at its default.
        if (!disk.snapshots.empty() && !disk.snapshots.front().empty()) {
            image->first_node_id = disk.snapshots.front().front().values3[1];
        }
        out[image->image_id] = std::move(image);
    }
    return out;
}

pkt::bsbv::DiskInfors to_console_disk_infors(const cspublic::DiskMap& map, uint32_t address) {
    pkt::bsbv::DiskInfors out;
    out.value = address;
    for (const auto& [id, image] : map) {
        pkt::bsbv::DiskInforItem item;
        item.disk_id = image->image_id;
        item.name = image->name;
        item.value3 = 1;
        item.capacity_mb = image->number;
        // D:\img\win.vhd gives D:\img, while a path without a backslash is passed on whole.
        const size_t cut = image->path.rfind('\\');
        item.path = cut == std::string::npos ? image->path : image->path.substr(0, cut);
        for (const auto& [key, group] : image->groups) {
            pkt::bsbv::SnapshotGroupItem g;
            g.value1 = group.head.node_id;
            g.value2 = group.head.value4;
            for (const auto& [node_id, node] : group.nodes) {
                // The test is per node: a group whose nodes are all skipped is still sent, with an
                // empty snapshot list.
                if (node.hidden == 1 || node.state == 0) continue;
                pkt::bsbv::SnapshotInforItem s;
                s.value1 = 0;
                s.value2 = node.kind;
                s.value3 = node.node_id;
                s.text1 = node.name;
                s.value4 = 1;
                s.text2 = node.note;
                s.time = node.create_time;
                g.snapshots.push_back(std::move(s));
            }
            item.groups.push_back(std::move(g));
        }
        out.disks.push_back(std::move(item));
    }
    return out;
}

}  // namespace businiess::ctr2dls

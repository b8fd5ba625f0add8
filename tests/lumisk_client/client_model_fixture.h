#pragma once
// A data model holding a small café: groups, clients, one image with two configurations and
// their restore points, and two diskless servers.
#include "client/ClientRecord.h"
#include "datamgr/DataMgr.h"

namespace lumisk_test {

inline pkt::bsbv::ClientInfor make_client(const std::string& name, uint32_t ip, bool online = false,
                                          std::vector<uint32_t> disks = {}, const std::string& group = "默认分组") {
    pkt::bsbv::ClientInfor c;
    c.client_name = name;
    c.client_ip = ip;
    c.registry_value2 = online ? 1 : 0;
    c.registry_value3 = 1000;
    c.client_mac = "001A2B3C4D" + std::to_string(10 + ip % 90);
    c.disk_ids = std::move(disks);
    c.client_group_name = group;
    return c;
}

inline constexpr uint32_t kImage = 301;
inline constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
// Restore points of image 301: 4, 5 and 6 in configuration 1 (4 its own entry "网吧版", 6 the
// one it applies), 7 in configuration 2 (its own entry, applied). Each carries an unused second
// text, so a page that shows it, or takes the own entry for the applied one, is seen.
inline uint32_t rp(uint32_t id) { return kImage << 16 | id; }

inline void fill_images(cy::bv::DataMgr& model) {
    pkt::bsbv::DiskInfors body;
    pkt::bsbv::DiskInforItem image;
    image.disk_id = kImage;
    image.name = "Win10";
    for (uint32_t node_id : {1u, 2u}) {
        pkt::bsbv::SnapshotGroupItem node;
        node.value1 = node_id;
        node.value2 = node_id == 1 ? 6 : 7;
        for (uint32_t s : node_id == 1 ? std::vector<uint32_t>{4, 5, 6} : std::vector<uint32_t>{7}) {
            pkt::bsbv::SnapshotInforItem snap;
            snap.value3 = s;
            snap.value2 = (s == 4 || s == 7) ? 1 : 0;  // the configuration's own entry
            snap.value4 = 1;                            // available
            snap.text1 = s == 4 ? "网吧版" : s == 5 ? "初始" : s == 6 ? "更新0601" : "办公版";
            snap.text2 = "unused text " + std::to_string(s);
            node.snapshots.push_back(snap);
        }
        image.groups.push_back(node);
    }
    body.disks = {image};
    model.set_disk_infors(body);
}

inline void fill_servers(cy::bv::DataMgr& model) {
    pkt::bsbv::DisklessServerInfoItem a, b;
    a.server_ip = "192.168.1.2";
    a.enable_server = 2 | 4;
    b.server_ip = "192.168.1.3";
    b.enable_server = 4;
    model.set_diskless_server_list({a, b});
}

}  // namespace lumisk_test

/*
 * Fills a DataMgr with known packages, classes and servers, and turns outgoing calls into plain
 * values that a test can compare. A command or page calls ResourceRequests or Notifier; the
 * recorders flatten the call into a SentRequest or a Note and append it, so the vectors keep the
 * call order. Tests seed the model first and then build commands or pages over it. seed_model
 * covers packages, classes and servers, while seed_disks adds drive sizes, disk types and a sync
 * list.
 */
#pragma once
// A data model, progress store, recorded requests and notifications for the resource pages'
// tests, with a few packages, classes and servers.
#include <map>
#include <string>
#include <vector>

#include "Dlg/DlgResourceModule/ResourceCommands.h"
#include "bsbv/bsbv_packet_io.h"
#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"
#include "msg/Observer.h"

namespace lumisk_test {

// One flat shape for the different requests, so that a mixed sequence fits one vector. What option
// and version mean depends on cmd: version holds the value of a sync, the level of an attribute
// record or the remote field of a move. A field the request does not use stays 0 or empty.
struct SentRequest {
    uint32_t cmd = 0;
    uint32_t pkg_id = 0;
    uint32_t option = 0;
    std::string path;
    uint32_t server = 0;
    uint32_t version = 0;
    // Compares the fields one by one, so an expected entry has to spell out the unused zeros too.
    bool operator==(const SentRequest&) const = default;
};

// Lets a failed comparison print readable requests instead of raw bytes. It has to stay in the
// namespace of SentRequest to be found by argument lookup.
inline std::ostream& operator<<(std::ostream& os, const SentRequest& r) {
    // std::dec follows the command at once; otherwise the package number and whatever is printed
    // later would come out in hex.
    return os << "{0x" << std::hex << r.cmd << std::dec << " pkg " << r.pkg_id << " opt " << r.option << " path '"
              << r.path << "' server " << r.server << " version " << r.version << "}";
}

// With link_up false the calls return false and record nothing, which plays a lost connection.
class RecordingRequests : public lumisk::resource::ResourceRequests {
public:
    bool download_option(uint32_t pkg_id, uint32_t option, const std::string& path) override {
        if (link_up) sent.push_back({pkt::bsbv::kUpdatePkgDownLoadOptionInfo, pkg_id, option, path, 0, 0});
        return link_up;
    }
    // Just the id and the option are kept, so a test cannot see the record's other fields here.
    bool local_pkg(uint32_t option, const pkt::bsbv::PkgInfoItem& pkg) override {
        if (link_up) sent.push_back({pkt::bsbv::kUpdateLocalPkgInfo, pkg.pkg_id, option, "", 0, 0});
        return link_up;
    }
    bool sync_option(const pkt::bsbv::UpdatePkgSyncOptionInfo& r) override {
        if (link_up)
            sent.push_back(
                {pkt::bsbv::kUpdatePkgSyncOptionInfo, r.pkg_id, r.operation, r.path, r.server_ip, r.value});
        return link_up;
    }
    bool link_up = true;  // false: no request leaves
    // Gives one entry per item: a batch of three looks the same as three calls with one item. An
    // empty batch records nothing and still returns true.
    bool down_attributes(const std::vector<pkt::bsbv::PkgDownAttributeItem>& items) override {
        if (!link_up) return false;
        for (const auto& item : items)
            sent.push_back({pkt::bsbv::kUpdatePkgDownAttributeInfo, item.pkg_id, item.pkg_down_type, "", 0,
                            item.pkg_level});
        return true;
    }
    bool refresh_pkg_info() override {
        if (link_up) sent.push_back({pkt::bsbv::kRefreshPkgInfo, 0, 0, "", 0, 0});
        return link_up;
    }
    bool pkg_path(const std::vector<pkt::bsbv::PkgPathItem>& items) override {
        if (!link_up) return false;
        for (const auto& item : items)
            sent.push_back({pkt::bsbv::kUpdatePkgPath, item.pkg_id, 0, item.folder, 0, 0});
        return true;
    }
    // The server and the remote field belong to the whole request and are repeated in the entry of
    // each item.
    bool pkg_move(const pkt::bsbv::PkgMoveInfo& request) override {
        if (!link_up) return false;
        for (const auto& item : request.items)
            sent.push_back({pkt::bsbv::kPkgMoveInfo, item.pkg_id, item.kind, item.folder, request.server_ip,
                            request.remote});
        return true;
    }
    // The arguments come as remote, then server; the entry stores them the other way round, with
    // remote in version.
    bool pkg_move_cancel(uint32_t remote, uint32_t server) override {
        if (link_up) sent.push_back({pkt::bsbv::kPkgMoveCancel, 0, 0, "", server, remote});
        return link_up;
    }
    std::vector<SentRequest> sent;
};

// Keeps notes without delivering them, so no page reacts. The stored payload keeps its data alive
// for a later payload_as; the int32_t argument is dropped.
class RecordingNotifier : public cy::msg::Notifier {
public:
    struct Note {
        uint32_t id;
        uint32_t wparam;
        cy::msg::Payload payload;
    };
    void notify(uint32_t id, uint32_t wparam, int32_t, cy::msg::Payload payload) override {
        notes.push_back({id, wparam, std::move(payload)});
    }
    std::vector<uint32_t> ids() const {
        std::vector<uint32_t> out;
        for (const auto& n : notes) out.push_back(n.id);
        return out;
    }
    std::vector<Note> notes;
};

inline pkt::bsbv::PkgInfoItem make_pkg(uint32_t id, const std::string& name, uint32_t idc, uint32_t local,
                                       uint32_t down_status, const std::string& path = "") {
    pkt::bsbv::PkgInfoItem pkg;
    pkg.pkg_id = id;
    pkg.pkg_name = name;
    pkg.pkg_idc_version = idc;
    pkg.pkg_local_version = local;
    pkg.pkg_down_status = down_status;
    pkg.pkg_down_path = path;
    // In KB: 3072 shows as 3.00 MB in the centre list.
    pkg.pkg_size = 3072;
    return pkg;
}

// Class 7 "网络游戏" holds 20001 and 20002; two diskless servers, the main one at .10.
inline void seed_model(cy::bv::DataMgr& model, bool universal, bool main_disk = true) {
    // 20001 is not downloaded, 20002 is current, and 20003 is behind (2 against 4) with no folder.
    // 20003 also stays out of the class below, which is what gives it the unknown class in the
    // path tests.
    model.set_pkg_info_list({make_pkg(20001, "魔兽世界", 5, 0, 0), make_pkg(20002, "梦幻西游", 3, 3, 1, "E:\\网络游戏\\梦幻西游"),
                             make_pkg(20003, "英雄联盟", 4, 2, 0), make_pkg(123, "本地游戏", 1, 1, 1, "D:\\本地\\x")});
    pkt::bsbv::MenuInfoItem menu;
    menu.menu_id = 7;
    menu.menu_name = "网络游戏";
    model.set_menu_info({menu});
    model.set_menu_assoc_pkg_ids({{7, {20001, 20002}}});
    pkt::bsbv::DisklessServerInfoItem main_server, second;
    main_server.server_ip = "192.168.0.10";
    main_server.type = 1;
    // An empty game path here is the state in which the download commands find no disk.
    main_server.game_path = main_disk ? "D:E" : "";
    second.server_ip = "192.168.0.12";
    second.type = 0;
    second.game_path = "D";
    model.set_diskless_server_list({main_server, second});
    pkt::bsbv::BarParamInfoAck params;
    params.universal_disk_enable = universal ? 1 : 0;
    params.universal_disk_path = universal ? "F:\\" : "";
    model.set_bar_param_info(params);
}

// The ull keeps products in 64 bits: 4000 of these are 4294967296000 bytes, far past 32 bits.
constexpr uint64_t kGB = 1ull << 30;

inline pkt::bsbv::DiskInfoItem disk(const char* drive, uint64_t total_gb, uint64_t free_gb) {
    pkt::bsbv::DiskInfoItem item;
    item.drive = drive;
    item.total_bytes = total_gb * kGB;
    item.free_bytes = free_gb * kGB;
    return item;
}

// The main server .10 keeps packages on D (SSD), E and F (its universal disk); the secondary
// .12 has game disks D and G, no E. Candidates for .12: 123 and 20001 on D, 20002 on E;
// 20003 is not downloaded, 20004 has no path, 20005 is already in .12's list, 20006 lies on a
// drive that is not a package disk of the main server.
inline void seed_disks(cy::bv::DataMgr& model, bool universal) {
    // Both versions are 5, so no package is behind. The remainder gives the packages different
    // numbers, such as 23 for 123 and 1 for 20001.
    auto pkg = [](uint32_t id, const char* name, uint32_t status, const char* path) {
        auto item = lumisk_test::make_pkg(id, name, 5, 5, status, path);
        item.pkg_size = 1048576;  // 1 GB in KB
        item.pkg_globaldp = id % 100;
        item.pkg_localdp = 7;
        return item;
    };
    model.set_pkg_info_list({pkg(123, "本地游戏", 1, "D:\\本地\\x"), pkg(20001, "魔兽世界", 1, "D:\\网络游戏\\魔兽世界"),
                             pkg(20002, "梦幻西游", 1, "E:\\网络游戏\\梦幻西游"), pkg(20003, "英雄联盟", 0, "D:\\a"),
                             pkg(20004, "穿越火线", 1, ""), pkg(20005, "地下城", 1, "D:\\网络游戏\\地下城"),
                             pkg(20006, "传奇", 1, "H:\\网络游戏\\传奇"), pkg(20007, "天涯", 1, "F:\\网络游戏\\天涯")});
    pkt::bsbv::DisklessServerInfoItem main_server, second;
    main_server.server_ip = "192.168.0.10";
    main_server.host_name = "MAIN";
    main_server.type = 1;
    main_server.game_path = "D:D;E:E;F:F";
    second.server_ip = "192.168.0.12";
    second.host_name = "GAME-2";
    second.game_path = "D:D;G:G";
    model.set_diskless_server_list({main_server, second});
    // The key is the number form of the server_ip text above; the two have to match for a server
    // to find its disks.
    model.set_server_disk_info(0xC0A8000Au, {disk("D:", 1000, 400), disk("E:", 2000, 1500), disk("F:", 500, 100)});
    model.set_server_disk_info(0xC0A8000Cu, {disk("D:", 1000, 900), disk("G:", 4000, 3000)});
    model.set_disk_type_info(0xC0A8000Au, {'D'});
    model.set_disk_type_info(0xC0A8000Cu, {'G'});
    model.set_sync_pkg_list(0xC0A8000Cu, {pkg(20005, "", 1, "D:\\网络游戏\\地下城")});
    pkt::bsbv::BarParamInfoAck params;
    params.universal_disk_enable = universal ? 1 : 0;
    params.universal_disk_path = universal ? "F:\\;" : "";
    params.sync_task_count = 2;
    model.set_bar_param_info(params);
}

}  // namespace lumisk_test

// The main server's answers stored into this server's data cache, and the download answer
// handed to the task managers. On the main server's own client (Type 1) the handlers keep what
// the main server owns.
#include <malloc.h>

#include <cctype>

#include "base/net_util.h"
#include "base/path_util.h"
#include "bs/BarServerList.h"
#include "bs/Barserverclient.h"
#include "config/Inicfghelper.h"
#include "clients/client_manager.h"
#include "dbcache/db_data_cache.h"
#include "dbcache/shortcut_icon.h"
#include "platform/atomic_file.h"
#include "platform/drive_map.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace cybs::bs {

namespace s = pkt::bs2bs;
namespace dc = cy::dbdatacache;

namespace {
uint32_t now_u32() { return static_cast<uint32_t>(ustd::Clock::wall_ms() / 1000); }
bool is_main_server() { return cybs::config::Inicfghelper::instance().get_type() == 1; }

// One package of the main server's list as a cache record; the texts move out of the decoded
// item, which nothing reads afterwards.
dc::PkgInfo take_pkg_record(s::PkgInfoItem& i) {
    dc::PkgInfo p;
    p.pkg_id = i.pkg_id;
    p.pkg_name = std::move(i.name);
    p.pkg_type = i.type;
    p.pkg_specialtype = i.special_type;
    p.pkg_run_exe = std::move(i.run_exe);
    p.pkg_main_exe = std::move(i.main_exe);
    p.pkg_run_param = std::move(i.run_param);
    p.pkg_idc_version = i.source_version;
    p.pkg_local_version = i.local_version;
    p.pkg_idc_time = i.option_time;
    p.pkg_size = i.size;
    p.pkg_globaldp = i.global_play_count;
    p.pkg_localdp = i.local_play_count;
    p.pkg_assoc_id = i.assoc_id;
    p.pkg_source = std::move(i.source);
    p.pkg_alias = std::move(i.alias);
    p.pkg_down_status = i.down_status;
    p.pkg_resource_type = 0;
    p.pkg_issue_time = 0;
    return p;
}

// A card of the main server's client list: 12 hexadecimal digits, then zero bytes up to 16.
bool is_mac_field(const std::string& field) {
    if (field.size() < 12 || field.size() > 16) return false;
    for (size_t k = 0; k < field.size(); ++k) {
        if (k < 12 ? !std::isxdigit(static_cast<unsigned char>(field[k])) : field[k] != '\0') return false;
    }
    return true;
}

// Packages handed to the main server's own sync check at a time: that check looks at each
// package alone, so the list goes through it in order without a second copy of the whole list.
constexpr size_t kSyncCheckBatch = 1024;
// A list of at least this many packages is followed by a trim of the heap.
constexpr size_t kTrimAfterPackages = 10000;

}  // namespace

void Barserverclient::on_packet_recv_bar_base_info_ack(const s::UserInfoAck& body) {
    dc::BarBaseInfo b;
    b.bar_id = body.bar_id;
    b.bar_name = body.bar_name;
    b.bar_alliance_telenum = body.alliance_phone;
    b.bar_alliance_name = body.alliance_name;
    b.bar_league_id = body.league_id;
    b.bar_city_id = body.city_id;
    b.bar_province_id = body.province_id;
    cache_.set_bar_base_info(b);
    USTD_LOG(ustd::log::kInfo, "Barserverclient::on_packet_recv_bar_base_info_ack: barid:%u", b.bar_id);
}

void Barserverclient::on_packet_recv_bar_param_info_ack(const s::BarParamInfoAck& body) {
    // A secondary server keeps its own game disks and universal disk.
    const bool main_server = is_main_server();
    cache_.update_bar_param_info([&](dc::BarParamInfo& p) {
        p.down_load_speed = body.down_load_speed;
        p.up_load_speed = body.up_load_speed;
        p.net_type = body.net_type;
        p.p2p_enable = body.p2p_enable;
        p.p2p_nat_type = body.p2p_nat_type;
        p.bc_show_type = body.bc_show_type;
        p.bv_remote_login = body.bv_remote_login;
        p.down_task_count = body.down_task_count;
        p.sync_speed = body.sync_speed;
        p.sync_task_count = body.sync_task_count;
        p.user_local_password = body.user_local_password;
        p.user_name = body.user_name;
        p.user_password = body.user_password;
        p.ds_admin_pwd = body.ds_admin_pwd;
        p.sync_enable = body.sync_enable;
        if (main_server) {
            p.game_path = body.game_path;
            p.universal_disk_enable = body.universal_disk_enable;
            p.universal_disk_path = body.universal_disk_path;
        }
    });
    USTD_LOG(ustd::log::kInfo, "Barserverclient::on_packet_recv_bar_param_info_ack.");
}

void Barserverclient::on_packet_recv_down_speed_info_ack(const s::QuerySpeedSetAck& body) {
    std::vector<dc::DownSpeedInfo> rows;
    for (const s::SpeedGroup& g : body.groups) {
        for (const s::SpeedPair& pair : g.speeds) rows.push_back(dc::DownSpeedInfo{g.key, pair.first, pair.second});
    }
    cache_.set_down_speed_info(rows);
    USTD_LOG(ustd::log::kInfo, "Barserverclient::on_packet_recv_down_param_info_ack.");
}

void Barserverclient::on_packet_recv_pkg_info_ack(s::PkgInfoAck& body) {
    const int32_t type = cybs::config::Inicfghelper::instance().get_type();
    const size_t count = body.packages.size();
    std::vector<dc::PkgInfo> list;
    if (type == 0) {
        USTD_LOG(ustd::log::kDebug, "Barserverclient::on_packet_recv_pkg_info_ack:local is agaent server. size:%u",
                 static_cast<unsigned>(count));
        list.reserve(count);
        for (s::PkgInfoItem& i : body.packages) list.push_back(take_pkg_record(i));
        std::vector<s::PkgInfoItem>().swap(body.packages);  // the list is never held twice
        cache_.set_pkg_info_from_main_server(list);
    } else if (type == 1) {
        USTD_LOG(ustd::log::kDebug, "Barserverclient::on_packet_recv_pkg_info_ack: local is main server. size:%u",
                 static_cast<unsigned>(count));
        list.reserve(count < kSyncCheckBatch ? count : kSyncCheckBatch);
        for (size_t first = 0; first < count; first += kSyncCheckBatch) {
            list.clear();
            const size_t end = count - first < kSyncCheckBatch ? count : first + kSyncCheckBatch;
            for (size_t k = first; k < end; ++k) list.push_back(take_pkg_record(body.packages[k]));
            cache_.set_pkg_info_from_main_server_ex(list);
        }
    }
    if (count >= kTrimAfterPackages) {
        // The decoded list leaves its texts in the allocator's free lists: given back to the
        // system instead of staying resident until the next list.
        std::vector<dc::PkgInfo>().swap(list);
        std::vector<s::PkgInfoItem>().swap(body.packages);
        ::malloc_trim(0);
    }
}

void Barserverclient::on_packet_recv_menu_info_ack(const s::MenuInfoAck& body) {
    std::vector<dc::MenuInfo> menus;
    for (const s::ServerMenuItem& i : body.menus) {
        dc::MenuInfo m;
        m.menu_id = i.menu_id;
        m.menu_name = i.menu_name;
        m.menu_type = 0;
        m.menu_order = i.menu_order;
        m.menu_open_type = i.open_type;
        m.menu_run_param = i.run_param;
        m.menu_opt_time = i.option_time;
        m.menu_image_type = i.image_type;
        m.menu_image = i.image;
        menus.push_back(std::move(m));
    }
    cache_.stamp_and_set(dc::kDataMenu, now_u32(), [&] { return cache_.set_menu_info(menus); });
    USTD_LOG(ustd::log::kInfo, "Barserverclient::on_packet_recv_menu_info_ack.size:%u",
             static_cast<unsigned>(menus.size()));
}

void Barserverclient::on_packet_recv_menu_assoc_pkg_info_ack(const s::MenuAssocPkgIdInfoAck& body) {
    std::vector<dc::MenuAssocPkgIdInfo> entries;
    for (const s::MenuPkgPair& pair : body.associations) entries.push_back(dc::MenuAssocPkgIdInfo{pair.menu_id, pair.pkg_id, 0});
    cache_.stamp_and_set(dc::kDataMenuAssoc, now_u32(), [&] { return cache_.set_menu_assoc_pkg_id_info(entries); });
    USTD_LOG(ustd::log::kInfo, "Barserverclient::on_packet_recv_menu_assoc_pkg_info_ack.size:%u",
             static_cast<unsigned>(entries.size()));
}

void Barserverclient::on_packet_recv_mini_menu_info_ack(const s::MiniMenuInfoAck& body) {
    std::vector<dc::MiniMenuInfo> minis;
    for (const auto& i : body.items) {
        minis.push_back(dc::MiniMenuInfo{i.order, i.type, i.resource_id, i.run_param, i.image, i.image_type, i.time});
    }
    cache_.stamp_and_set(dc::kDataMiniMenu, now_u32(), [&] { return cache_.set_mini_menu_info(minis); });
    USTD_LOG(ustd::log::kDebug, "Barserverclient::on_packet_recv_mini_menu_info_ack.size:%u",
             static_cast<unsigned>(minis.size()));
}

void Barserverclient::on_packet_recv_client_info_ack(const s::QueryClientInforAck& body) {
    // A server that is its own main server (Type 1, or a secondary standing in for the main
    // server) has the list's registry itself: its listener pushes the list to this client after
    // every change, and a push taken before the next change but applied after it would bring back
    // a PC that was moved or deleted meanwhile, row and all.
    BarServerInfo local;
    if (is_main_server() || (servers_.get_local_server_info(local) && local.type == BarServerInfo::kTypeTempMain)) {
        USTD_LOG(ustd::log::kDebug, "client list of %zu PCs from this server's own listener left as it is",
                 body.clients.size());
        return;
    }
    std::vector<cs::ClientInfo> records;
    records.reserve(body.clients.size());
    for (size_t n = 0; n < body.clients.size(); ++n) {
        const s::ServerClientItem& i = body.clients[n];
        if (!is_mac_field(i.mac)) {
            USTD_LOG(ustd::log::kError,
                     "client list of %zu PCs from the main server refused whole, the client table left as it is: "
                     "entry %zu (%s, %s) has a card that is not 12 hexadecimal digits",
                     body.clients.size(), n + 1, base::format_ipv4(i.address).c_str(), i.name.c_str());
            return;
        }
        cs::ClientInfo c;
        c.client_ip = i.address;
        c.client_mask = i.mask;
        c.client_gate_way = i.gateway;
        c.client_dns1 = i.dns1;
        c.client_dns2 = i.dns2;
        c.client_write_mem = i.write_mem;
        c.client_write_speed = i.write_speed;
        c.client_resolution = i.resolution;
        c.client_rate_color = i.colour_depth;
        c.client_server_id = i.server_id;
        c.client_more_write = i.more_write;
        c.client_state = i.state;
        c.client_group_name = i.group_name;
        c.client_cache_mb = i.cache_size;
        c.client_hot_backup = i.hot_backup;
        c.ds_server_ip = i.disk_server_address;
        c.gs_server_ip = i.game_server_address;
        c.net_card_speed = i.extra_value;
        c.set_name(i.name);
        c.client_mac = cs::ClientMac::from_text(i.mac.substr(0, 16));
        for (size_t k = 0; k < i.disk_ids.size() && k < cs::kDiskSlotCount; ++k) {
            c.disks[k] = cs::split_disk_id(i.disk_ids[k]);
        }
        records.push_back(std::move(c));
    }
    // The main server's table whole: what it no longer holds goes here too.
    if (registry_ != nullptr && !registry_->replace_client_infor_list(records)) return;
    USTD_LOG(ustd::log::kDebug, "Barserverclient::on_packet_recv_client_info_ack.size:%u",
             static_cast<unsigned>(records.size()));
}

void Barserverclient::on_packet_recv_client_group_info_ack(const s::QueryGroupListAck& body) {
    cache_.set_cs_group_info(body.groups);
    USTD_LOG(ustd::log::kDebug, "Barserverclient::on_packet_recv_client_group_info_ack.size:%u",
             static_cast<unsigned>(body.groups.size()));
}

void Barserverclient::on_packet_recv_bar_task_info_ack(const s::QueryAutoRunTaskInfoAck& body) {
    std::vector<dc::AutoRunTaskInfo> tasks;
    for (const s::ServerAutoRunTaskItem& i : body.tasks) {
        dc::AutoRunTaskInfo t;
        t.auto_run_task_id = i.task_id;
        t.auto_run_task_name = i.name;
        t.auto_run_task_type = i.type;
        t.target_client_group = i.target_groups;
        t.delay_time = i.delay_time;
        t.run_file_path = i.run_file_path;
        t.down_run_file_path = i.down_file_path;
        t.run_param = i.run_param;
        t.enable = i.enable;
        tasks.push_back(std::move(t));
    }
    cache_.replace_autorun_task_info(tasks);
    if (cybs::config::Inicfghelper::instance().get_type() != 0) return;
    // A secondary server keeps the file of a download task at its path, written only inside the
    // drive map and through a temporary file, so a bad path or a failed write leaves nothing.
    for (const s::ServerAutoRunTaskItem& i : body.tasks) {
        if (i.type != 2 || i.file_data.empty() || i.run_file_path.empty()) continue;
        std::string native;
        std::string reason;
        platform::DriveMap& drives = drives_ != nullptr ? *drives_ : platform::DriveMap::instance();
        if (!drives.to_native(i.run_file_path, &native, &reason)) {
            USTD_LOG(ustd::log::kError, "Barserverclient::on_packet_recv_bar_task_info_ack: path refused: %s (%s)",
                     i.run_file_path.c_str(), reason.c_str());
            continue;
        }
        if (!platform::replace_file(native, i.file_data, platform::ReplaceOptions{}, &reason)) {
            USTD_LOG(ustd::log::kError, "Barserverclient::on_packet_recv_bar_task_info_ack:%s:%s", i.run_file_path.c_str(),
                     reason.c_str());
        }
    }
}

void Barserverclient::on_packet_recv_bar_shortcut_info_ack(const s::QueryDeskTopShortCutInfoAck& body) {
    std::vector<dc::DeskTopShortCutInfo> rows;
    std::vector<dc::DeskTopShortCutGroupInfo> group_rows;
    const bool secondary = cybs::config::Inicfghelper::instance().get_type() == 0;
    for (const s::ServerShortcutItem& i : body.shortcuts) {
        rows.push_back(dc::DeskTopShortCutInfo{i.shortcut_id, i.type, i.sub_type, i.name, i.param, i.app_type, i.app_id});
        for (const s::ShortcutGroupEntry& g : i.group_entries) {
            group_rows.push_back(dc::DeskTopShortCutGroupInfo{i.shortcut_id, g.group_name, g.value});
        }
        if (secondary && !i.icon.empty() &&
            !dc::replace_shortcut_icon_file(i.type, static_cast<int32_t>(i.shortcut_id), i.icon)) {
            USTD_LOG(ustd::log::kError, "Barserverclient::on_packet_recv_bar_shortcut_info_ack SaveImage Error[ID = %d]",
                     static_cast<int>(i.shortcut_id));
        }
    }
    if (!cache_.set_desktop_shortcuts(rows, group_rows)) {
        USTD_LOG(ustd::log::kError, "desktop shortcuts of the main server not stored; the old ones stay");
    }
}

void Barserverclient::on_packet_recv_pkg_down_attribute_ack(const s::QueryPkgDownAttributeInfoAck& body) {
    std::vector<dc::PkgDownAttributeInfo> list;
    for (const auto& a : body.attributes) list.push_back(dc::PkgDownAttributeInfo{a.v0, a.v1, a.v2});
    cache_.set_pkg_down_attribute_info(list);
}

void Barserverclient::on_packet_recv_pkg_down_info_ack(const s::QueryPkgDownInfoAck& body) {
    auto answer = std::make_shared<pkt::lsssbs::Packet<pkt::lsssbs::QueryPkgDownInfoAck, 0x8000000Au>>();
    static_cast<pkt::lsssbs::QueryPkgDownInfoAck&>(*answer) = body;
    if (hooks_.pkg_source_answer) {
        hooks_.pkg_source_answer(answer);
    } else {
        USTD_LOG(ustd::log::kWarning, "download answer for package %u dropped: download task manager not running",
                 body.index.package_id);
    }
}

}  // namespace cybs::bs

/*
 * Serves one link to another server. on_packet dispatches by command: queries are answered from
 * the data cache, the client registry and files on disk, while reports from the peer are
 * remembered in the session or the server list and passed on to the consoles. Requests coming from
 * the consoles take the opposite way and are rewritten as packets for the peer. Traffic to the
 * peer leaves through send, send_encoded or the envelope of send_common_packet; traffic to the
 * consoles leaves through relay. The session's address ip_ is its key in the server list, and the
 * stored reports are guarded by one mutex each.
 */
#include "bs/BsClient.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "base/net_util.h"
#include "base/path_util.h"
#include "bs/BarServerConsole.h"
#include "bs/BarServerList.h"
#include "clients/client_manager.h"
#include "clients/client_wire_records.h"
#include "dbcache/db_data_cache.h"
#include "dbcache/shortcut_icon.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "ustd/fair_shares.h"
#include "ustd/log.h"

namespace cybs::bs {

namespace s = pkt::bs2bs;
namespace v = pkt::bsbv;
namespace dc = cy::dbdatacache;

namespace {

// The wire item of a package, written over the fields of `i` (whose texts keep their room).
void fill_wire_pkg_item(const dc::PkgInfo& p, s::PkgInfoItem& i) {
    // notify_pkg_info_to_bs writes package after package into one item, so a field missing from
    // this list would carry the previous package's value into the next one.
    i.pkg_id = p.pkg_id;
    i.name = p.pkg_name;
    i.type = p.pkg_type;
    i.run_param = p.pkg_run_param;
    i.special_type = p.pkg_specialtype;
    i.run_exe = p.pkg_run_exe;
    i.main_exe = p.pkg_main_exe;
    i.source_version = p.pkg_idc_version;
    i.local_version = p.pkg_local_version;
    i.option_time = p.pkg_idc_time;
    i.size = p.pkg_size;
    i.global_play_count = p.pkg_globaldp;
    i.local_play_count = p.pkg_localdp;
    i.assoc_id = p.pkg_assoc_id;
    i.down_status = p.pkg_down_status;
    i.alias = p.pkg_alias;
    i.down_path = p.pkg_down_path;
    i.source = p.pkg_source;
}

}  // namespace

// Builds a fresh item for one package; the sending path without send_encoded collects these into a
// full list.
s::PkgInfoItem to_wire_pkg_item(const dc::PkgInfo& p) {
    s::PkgInfoItem i;
    fill_wire_pkg_item(p, i);
    return i;
}

namespace {

// Renames a reported package into the console's record. The two layouts name some fields
// differently, for example option_time becomes change_time and source_version becomes
// pkg_idc_version, so a new field has to be added here by hand to reach the consoles.
v::PkgInfoItem console_item(const s::PkgInfoItem& i) {
    v::PkgInfoItem c;
    c.pkg_id = i.pkg_id;
    c.pkg_name = i.name;
    c.pkg_type = i.type;
    c.pkg_run_param = i.run_param;
    c.pkg_specialtype = i.special_type;
    c.pkg_run_exe = i.run_exe;
    c.pkg_main_exe = i.main_exe;
    c.pkg_idc_version = i.source_version;
    c.pkg_local_version = i.local_version;
    c.change_time = i.option_time;
    c.pkg_size = i.size;
    c.pkg_globaldp = i.global_play_count;
    c.pkg_localdp = i.local_play_count;
    c.pkg_assoc_id = i.assoc_id;
    c.pkg_down_status = i.down_status;
    c.pkg_alias = i.alias;
    c.pkg_down_path = i.down_path;
    c.pkg_source = i.source;
    return c;
}

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which a plain char can hold for bytes above 127.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// The two versions are kept because on_packet_report_local_server_info later writes them into the
// peer's record; ip is the address under which that record is looked up, changed and removed.
BsClient::BsClient(BsLinkContext& ctx, uint32_t link, std::string file_version, std::string product_version,
                   uint32_t ip)
    : ctx_(ctx),
      link_(link),
      file_version_(std::move(file_version)),
      product_version_(std::move(product_version)),
      ip_(ip) {}

// The record is removed before the list is sent, so the consoles get a list without this server.
// With replaced_ set, neither step happens and the record under ip_ stays in the server list for
// whoever uses it now.
BsClient::~BsClient() {
    if (ctx_.servers == nullptr || replaced_.load()) return;
    ctx_.servers->remove_server(ip_);
    send_server_list_to_consoles();
}

// False means either that no send callback is installed or that the callback reported failure. The
// answers to queries discard this result, while the command methods that return bool hand it to
// their caller.
bool BsClient::send(const s::PacketHead& packet) { return ctx_.send && ctx_.send(link_, packet); }

// With no console callback installed the packet is dropped without a log line, so callers need no
// check of their own.
void BsClient::relay(const v::PacketHead& packet) {
    if (ctx_.to_consoles) ctx_.to_consoles(packet);
}

// Sends the complete list rather than a difference, in the packet type of an answer, although no
// console has asked at this moment. It runs after a record changes or disappears, so it has to be
// called after the change and not before.
void BsClient::send_server_list_to_consoles() {
    if (ctx_.servers == nullptr) return;
    v::Packet<v::DisklessServerInfo, v::kQueryDisklessServerInfo | v::kAckBit> p;
    static_cast<v::DisklessServerInfo&>(p) = BarServerConsole(*ctx_.servers).diskless_server_info();
    relay(p);
}

// Commands whose body does not matter call their handler directly; the others first pass
// packet_cast, and a packet that is not of the expected type is dropped without an answer. A null
// packet and an unknown command are ignored as well.
void BsClient::on_packet(const PacketPtr& packet) {
    if (!packet) return;
    using pkt::codec::packet_cast;
    switch (packet->cmd_id) {
        case s::kKeepAlive: on_packet_keep_alive(); break;
        case s::kMiniMenuInfo: notify_mini_menu_info_to_bs(); break;
        case s::kMenuInfo: notify_menu_info_to_bs(); break;
        case s::kMenuAssocPkgIdInfo: notify_menu_assoc_pkg_info_to_bs(); break;
        case s::kPkgInfo: notify_pkg_info_to_bs(); break;
        case s::kUserInfo: notify_bar_base_info_to_bs(); break;
        case s::kBarParamInfo: notify_bar_param_info_to_bs(); break;
        case s::kQueryClientInfo: notify_client_info_to_bs(); break;
        case s::kQueryGroupList: notify_group_info_to_bs(); break;
        case s::kReportLocalServerInfo:
            if (auto p = packet_cast<s::Packet<s::ReportLocalServerInfo, s::kReportLocalServerInfo>>(packet)) {
                on_packet_report_local_server_info(*p);
            }
            break;
        case s::kQueryPkgDownInfo:
            if (auto p = packet_cast<s::Packet<s::QueryPkgDownInfo, s::kQueryPkgDownInfo>>(packet)) {
                on_packet_query_pkg_idx_info(*p);
            }
            break;
        case s::kQuerySpeedSet: on_packet_query_speed_set(); break;
        case s::kPkgInfoItem:
            if (auto p = packet_cast<s::Packet<s::PkgInfoItem, s::kPkgInfoItem>>(packet)) on_packet_notify_pkg_info(*p);
            break;
        case s::kPkgMoveOptionEnd:
            if (auto p = packet_cast<s::Packet<s::PkgMoveOptionEnd, s::kPkgMoveOptionEnd>>(packet)) {
                on_packet_pkg_move_option_end(*p);
            }
            break;
        // This one command carries further commands inside it, which
        // on_packet_notify_common_packet_info unpacks and dispatches a second time.
        case s::kCommonPacket:
            if (auto p = packet_cast<s::Packet<s::CommonPacket, s::kCommonPacket>>(packet)) {
                on_packet_notify_common_packet_info(*p);
            }
            break;
        case s::kReportPkgSecondPathInfo:
            if (auto p = packet_cast<s::Packet<s::ReportPkgSecondPathInfo, s::kReportPkgSecondPathInfo>>(packet)) {
                on_packet_report_pkg_second_path_info(*p);
            }
            break;
        case s::kQueryAutoRunTaskInfo: notify_autotask_info_to_bs(); break;
        case s::kQueryDeskTopShortCutInfo: notify_desktop_shortcut_info_to_bs(); break;
        // With kAckBit set, this and the next case are the peer's answers, not its questions. They
        // are turned into console packets and nothing is sent back to the peer.
        case s::kQueryPkgSyncParamInfo | s::kAckBit:
            if (auto p = packet_cast<s::Packet<s::QueryPkgSyncParamInfoAck, s::kQueryPkgSyncParamInfo | s::kAckBit>>(
                    packet)) {
                on_packet_query_pkg_sync_param_info_ack(*p);
            }
            break;
        case s::kPkgMoveInfo | s::kAckBit:
            if (auto p = packet_cast<s::Packet<s::PkgMoveInfoAck, s::kPkgMoveInfo | s::kAckBit>>(packet)) {
                on_packet_pkg_move_info_ack(*p);
            }
            break;
        default: break;
    }
}

// ---- answers ---------------------------------------------------------------------------------

void BsClient::on_packet_keep_alive() {
    s::Packet<s::KeepAliveAck, s::kKeepAlive | s::kAckBit> ack;
    ack.value = 0;
    static_cast<void>(send(ack));
}

// The receiving end is Barserverclient::on_packet_recv_bar_base_info_ack, which stores the same
// seven fields in its own cache; a field added on one side needs its counterpart on the other.
void BsClient::notify_bar_base_info_to_bs() {
    const dc::BarBaseInfo b = ctx_.cache->get_bar_base_info();
    s::Packet<s::UserInfoAck, s::kUserInfo | s::kAckBit> p;
    p.bar_id = b.bar_id;
    p.bar_name = b.bar_name;
    p.alliance_name = b.bar_alliance_name;
    p.alliance_phone = b.bar_alliance_telenum;
    p.province_id = b.bar_province_id;
    p.city_id = b.bar_city_id;
    p.league_id = b.bar_league_id;
    static_cast<void>(send(p));
}

// The game path and the two universal disk fields are sent to each peer that asks. It is the
// receiver that decides: its handler takes them over only on a server of type 1 and otherwise
// keeps its own.
void BsClient::notify_bar_param_info_to_bs() {
    const dc::BarParamInfo b = ctx_.cache->get_bar_param_info();
    s::Packet<s::BarParamInfoAck, s::kBarParamInfo | s::kAckBit> p;
    p.down_load_speed = b.down_load_speed;
    p.up_load_speed = b.up_load_speed;
    p.sync_speed = b.sync_speed;
    p.net_type = b.net_type;
    p.p2p_enable = b.p2p_enable;
    p.p2p_nat_type = b.p2p_nat_type;
    p.bc_show_type = b.bc_show_type;
    p.bv_remote_login = b.bv_remote_login;
    p.down_task_count = b.down_task_count;
    p.sync_task_count = b.sync_task_count;
    p.universal_disk_enable = b.universal_disk_enable;
    p.universal_disk_path = b.universal_disk_path;
    p.game_path = b.game_path;
    p.user_local_password = b.user_local_password;
    p.ds_admin_pwd = b.ds_admin_pwd;
    p.user_password = b.user_password;
    p.user_name = b.user_name;
    p.sync_enable = b.sync_enable;
    static_cast<void>(send(p));
}

// The menu type is not part of the wire item, and the receiving handler sets it to 0. The time
// sent with each menu is that menu's own; the list as a whole is stamped by the receiver with its
// own clock.
void BsClient::notify_menu_info_to_bs() {
    std::vector<dc::MenuInfo> menus;
    ctx_.cache->get_menu_info_list(menus);
    s::Packet<s::MenuInfoAck, s::kMenuInfo | s::kAckBit> p;
    for (const dc::MenuInfo& m : menus) {
        p.menus.push_back(s::ServerMenuItem{m.menu_id, m.menu_name, m.menu_order, m.menu_open_type, m.menu_run_param,
                                            m.menu_image_type, m.menu_image, m.menu_opt_time});
    }
    p.trailing = 0;
    static_cast<void>(send(p));
}

// Uses send_encoded when the link offers it and otherwise builds the full item list for send. Both
// ways fill the items through fill_wire_pkg_item, so the peer gets the same fields either way.
void BsClient::notify_pkg_info_to_bs() {
    // The shared copy: the package lock is not held while the list is read. Each package is
    // encoded from it through one reused wire item, so the list is never held a second time as
    // wire items.
    const auto pkgs = ctx_.cache->get_pkg_info_snapshot();
    s::Packet<s::PkgInfoAck, s::kPkgInfo | s::kAckBit> p;
    if (ctx_.send_encoded) {
        // The function captures the snapshot and the packet by reference, so send_encoded has to
        // run it before returning; kept for later, it would read destroyed locals.
        ctx_.send_encoded(link_, [&](std::vector<char>& out) {
            // Room for the whole encoding at once (eleven words, and seven texts each after its
            // count), so that the buffer of a large list is not copied as it grows.
            size_t bytes = s::PacketIo::kHeadSize + 4;
            // 18 * 4 is 72 bytes for the eleven words and seven text counts. A package whose texts
            // total 100 bytes therefore adds 172, and one with empty texts adds 72.
            for (const dc::PkgInfo& i : *pkgs) {
                bytes += 18 * 4 + i.pkg_name.size() + i.pkg_run_param.size() + i.pkg_run_exe.size() +
                         i.pkg_main_exe.size() + i.pkg_alias.size() + i.pkg_down_path.size() + i.pkg_source.size();
            }
            // The room is added to what the buffer already holds, since reserve takes a total
            // capacity and not an increment. This affects speed alone: with too low a sum the
            // buffer would still grow, at the price of copying.
            out.reserve(out.size() + bytes);
            // The count and the items come from the same snapshot, so they agree even if the cache
            // receives a new list during the encoding.
            return s::PacketIo::write_with_list<s::PkgInfoItem>(
                p, static_cast<uint32_t>(pkgs->size()),
                [&](uint32_t k, s::PkgInfoItem& item) {
                    fill_wire_pkg_item((*pkgs)[k], item);
                    return true;
                },
                out);
        });
        return;
    }
    // Without send_encoded the wire items exist beside the snapshot until the packet has been
    // sent, which costs memory on a large list.
    p.packages.reserve(pkgs->size());
    for (const dc::PkgInfo& i : *pkgs) p.packages.push_back(to_wire_pkg_item(i));
    static_cast<void>(send(p));
}

// Walks the menus and asks for the packages of each one, so an association whose menu is not in
// the menu list is not sent. Only the id pair travels; the receiver fills the third field of its
// record with 0.
void BsClient::notify_menu_assoc_pkg_info_to_bs() {
    std::vector<dc::MenuInfo> menus;
    ctx_.cache->get_menu_info_list(menus);
    s::Packet<s::MenuAssocPkgIdInfoAck, s::kMenuAssocPkgIdInfo | s::kAckBit> p;
    for (const dc::MenuInfo& m : menus) {
        std::vector<dc::MenuAssocPkgIdInfo> entries;
        ctx_.cache->get_menu_assoc_pkg_list(m.menu_id, entries);
        for (const auto& e : entries) p.associations.push_back(s::MenuPkgPair{e.menu_id, e.pkg_id});
    }
    p.trailing = 0;
    static_cast<void>(send(p));
}

// An item's own time is copied along, while data_stamp describes the list as a whole. The mirror
// handler does not read data_stamp: it stamps its copy with its own clock when it stores it.
void BsClient::notify_mini_menu_info_to_bs() {
    std::vector<dc::MiniMenuInfo> minis;
    ctx_.cache->get_mini_menu_info_list(minis);
    s::Packet<s::MiniMenuInfoAck, s::kMiniMenuInfo | s::kAckBit> p;
    for (const dc::MiniMenuInfo& m : minis) {
        p.items.push_back(pkt::bcbs::GongGeItem{m.order, m.type, m.resource_id, m.run_param, m.image, m.image_type,
                                                m.time});
    }
    p.data_stamp = ctx_.cache->get_data_time(6);
    static_cast<void>(send(p));
}

// The list has to be complete, because the receiving handler replaces its client table as a whole:
// a PC left out here disappears there.
void BsClient::notify_client_info_to_bs() {
    std::vector<cs::ClientInfo> clients;
    if (ctx_.registry != nullptr) ctx_.registry->get_all_client_infor(clients);
    s::Packet<s::QueryClientInforAck, s::kQueryClientInfo | s::kAckBit> p;
    p.clients.reserve(clients.size());
    for (const cs::ClientInfo& c : clients) p.clients.push_back(cs::to_server_record(c));
    static_cast<void>(send(p));
}

// The cache fills the packet's own list directly; the receiver likewise hands that list to its
// cache without converting it.
void BsClient::notify_group_info_to_bs() {
    s::Packet<s::QueryGroupListAck, s::kQueryGroupList | s::kAckBit> p;
    ctx_.cache->get_cs_group_info(p.groups);
    static_cast<void>(send(p));
}

void BsClient::on_packet_query_speed_set() {
    std::vector<dc::DownSpeedInfo> rows;
    ctx_.cache->get_down_speed_list(rows);
    s::Packet<s::QuerySpeedSetAck, s::kQuerySpeedSet | s::kAckBit> p;
    // Both groups are always present, even when one has no rows. A row of type 0 goes to group 0
    // and a row of any other type to group 1. The receiver rebuilds its rows with the group key as
    // type, so the keys must stay 0 and 1 in this order.
    p.groups.resize(2);
    p.groups[0].key = 0;
    p.groups[1].key = 1;
    for (const dc::DownSpeedInfo& r : rows) {
        p.groups[r.type == 0 ? 0 : 1].speeds.push_back(s::SpeedPair{r.down_speed, r.up_speed});
    }
    p.trailing = 0;
    static_cast<void>(send(p));
}

// Sends tasks of type 1 and 2. For type 2 the content of the task's file travels inside the
// answer, because the peer is to write its own copy. A file that cannot be read does not hold back
// the task, which then goes out without data.
void BsClient::notify_autotask_info_to_bs() {
    std::vector<dc::AutoRunTaskInfo> tasks;
    ctx_.cache->get_autorun_task_list(tasks);
    s::Packet<s::QueryAutoRunTaskInfoAck, s::kQueryAutoRunTaskInfo | s::kAckBit> p;
    for (const dc::AutoRunTaskInfo& t : tasks) {
        // A task of another type is logged and left out, and the loop goes on, so one bad row does
        // not cost the peer the rest of the list.
        if (t.auto_run_task_type != 1 && t.auto_run_task_type != 2) {
            USTD_LOG(ustd::log::kError, "BsClient::on_packet_query_autorun_task_info 未知类型的开机启动任务！ [autorun_id = %d]",
                     static_cast<int>(t.auto_run_task_id));
            continue;
        }
        s::ServerAutoRunTaskItem i;
        i.task_id = t.auto_run_task_id;
        i.name = t.auto_run_task_name;
        i.type = t.auto_run_task_type;
        i.target_groups = t.target_client_group;
        i.delay_time = t.delay_time;
        i.run_file_path = t.run_file_path;
        i.down_file_path = t.down_run_file_path;
        i.run_param = t.run_param;
        i.enable = t.enable;
        if (t.auto_run_task_type == 2 && !t.run_file_path.empty() && ctx_.drives != nullptr) {
            // The file is read only through the drive map: a stored path cannot leave its drive.
            std::string native;
            std::string reason;
            if (!ctx_.drives->to_native(t.run_file_path, &native, &reason)) {
                USTD_LOG(ustd::log::kError, "boot task file refused: %s (%s)", t.run_file_path.c_str(), reason.c_str());
            } else {
                // Binary mode keeps the bytes as they are on platforms that translate line ends.
                // The whole file is held in memory, first here and then in the packet.
                std::ifstream in(native, std::ios::binary);
                std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                // The iterators read the stream's buffer directly and do not set its end-of-file
                // state, so reaching the end leaves the stream good; a failed open makes this test
                // false. An empty file counts as no data, which matches the receiver skipping
                // tasks with empty file_data.
                if (in && !bytes.empty()) {
                    i.file_data = std::move(bytes);
                    // The receiving handler writes the bytes to run_file_path and does not look at
                    // file_name.
                    i.file_name = base::get_file_ext(t.run_file_path);
                    USTD_LOG(ustd::log::kInfo,
                             "BsClient::on_packet_query_autorun_task_info 下载文件并执行开机启动任务![autorun_id = %d, path = %s]",
                             static_cast<int>(t.auto_run_task_id), t.run_file_path.c_str());
                }
            }
        }
        p.tasks.push_back(std::move(i));
    }
    static_cast<void>(send(p));
}

// Joins the shortcuts with their groups and icons. If either table cannot be read, the answer goes
// out with no shortcuts at all, so the peer does not get shortcuts stripped of their groups.
void BsClient::notify_desktop_shortcut_info_to_bs() {
    std::vector<dc::DeskTopShortCutInfo> shortcuts;
    std::vector<dc::DeskTopShortCutGroupInfo> groups;
    s::Packet<s::QueryDeskTopShortCutInfoAck, s::kQueryDeskTopShortCutInfo | s::kAckBit> p;
    if (!ctx_.cache->get_desktop_shutcut_info(shortcuts) || !ctx_.cache->get_desktop_shutcutandgroup_info(groups)) {
        static_cast<void>(send(p));
        return;
    }
    for (const dc::DeskTopShortCutInfo& sc : shortcuts) {
        s::ServerShortcutItem i;
        i.shortcut_id = sc.shortcut_id;
        // Despite its name, shortcutgroup_id holds the id of a shortcut, which is why it is
        // compared with shortcut_id. Several rows may match, and each one becomes an entry; a
        // shortcut without a match is sent with no entries.
        for (const auto& g : groups) {
            if (g.shortcutgroup_id == sc.shortcut_id) {
                i.group_entries.push_back(s::ShortcutGroupEntry{g.shortcutgroup_id, g.shortcutgroup_name,
                                                                g.shortcutgroup_pos});
            }
        }
        i.type = sc.shortcut_type;
        i.sub_type = sc.shortcut_sub_type;
        i.name = sc.shortcut_name;
        i.param = sc.shortcut_param;
        i.app_type = sc.shortcut_app_type;
        i.app_id = sc.shortcut_app_id;
        bool read = false;
        const auto id = static_cast<int32_t>(sc.shortcut_id);
        // The key of the icon depends on the type: the shortcut id for package classes and
        // packages, the sub type together with the shortcut id for custom ones, and the
        // application id for system tools. Any other type leaves read false and is handled as a
        // missing icon.
        switch (sc.shortcut_type) {
            case dc::kShortcutPkgClass: read = dc::read_pkgclass_shortcut_icon(id, i.icon); break;
            case dc::kShortcutPkg: read = dc::read_pkg_shortcut_icon(id, i.icon); break;
            case dc::kShortcutCustom:
                read = dc::read_custom_shortcut_icon(static_cast<int32_t>(sc.shortcut_sub_type), id, i.icon);
                break;
            case dc::kShortcutSystemTool:
                read = dc::read_systemtool_shortcut_icon(static_cast<int32_t>(sc.shortcut_app_id), i.icon);
                break;
            default: break;
        }
        // Clearing makes sure that nothing a failed read left behind is sent. The shortcut itself
        // still goes out, and since the receiver writes an icon file only for a non-empty icon, a
        // file it already has is left alone.
        if (!read) {
            i.icon.clear();
            USTD_LOG(ustd::log::kError, "BsClient::on_packet_query_shortcut_info: type=%u, sub_type=%u, id=%u, app_id=%u, name=%s",
                     sc.shortcut_type, sc.shortcut_sub_type, sc.shortcut_id, sc.shortcut_app_id, sc.shortcut_name.c_str());
        }
        p.shortcuts.push_back(std::move(i));
    }
    static_cast<void>(send(p));
}

// Tells the peer where to fetch a package and what its index holds. Result 0 comes with the loaded
// index; result 1 is a refusal that carries only the package id in the index. The source node is
// added before the checks, so it is present in both.
void BsClient::on_packet_query_pkg_idx_info(const s::QueryPkgDownInfo& request) {
    s::Packet<s::QueryPkgDownInfoAck, s::kQueryPkgDownInfo | s::kAckBit> p;
    p.result = 0;
    s::PkgDownNode source;
    // Without a callback for the local address the node is sent with all address bits set.
    source.address = ctx_.local_server_ip ? ctx_.local_server_ip() : 0xFFFFFFFFu;
    if (ctx_.block_server_port) {
        source.port = ctx_.block_server_port();
    } else {
        USTD_LOG(ustd::log::kWarning, "BsClient::on_packet_query_pkg_idx_info: block server not running, port 0");
    }
    p.nodes.push_back(source);

    dc::PkgInfo pkg;
    const bool known = ctx_.cache->get_pkg_info(request.pkg_id, pkg);
    const bool downloading = ctx_.downloading && ctx_.downloading(request.pkg_id);
    // An unknown package, one being downloaded here and one without a folder get the same refusal,
    // and the same log line about updating. The id is filled in so that the peer can tell which
    // request was turned down.
    if (!known || downloading || pkg.pkg_down_path.empty()) {
        p.result = 1;
        p.index.package_id = request.pkg_id;
        USTD_LOG(ustd::log::kError, "BsClient::on_packet_query_pkg_idx_info: pkg is updating:%u", request.pkg_id);
        static_cast<void>(send(p));
        return;
    }
    const std::string idx_path = base::path_join(pkg.pkg_down_path, "cyqndspkg.idx");
    std::string native;
    // The order matters: the drive map must exist before it is asked, and the index is opened only
    // through the native path it returned. If any of the three steps fails, the answer is the same
    // refusal.
    if (ctx_.drives == nullptr || !ctx_.drives->to_native(idx_path, &native) ||
        !pkt::pkgidx::load_pkg_idx(native, p.index)) {
        p.result = 1;
        // A load that fails midway may leave part of an index behind, so the head is reset before
        // the refusal is sent.
        p.index = pkt::pkgidx::PkgIdxHead{};
        p.index.package_id = request.pkg_id;
        USTD_LOG(ustd::log::kError, "BsClient::on_packet_query_pkg_idx_info: pkg idx file is not exsit:%u:%s",
                 request.pkg_id, idx_path.c_str());
        static_cast<void>(send(p));
        return;
    }
    // Set after loading, so the answer names the package that was asked for, whatever id the
    // loaded index holds.
    p.index.package_id = request.pkg_id;
    USTD_LOG(ustd::log::kInfo, "BsClient::on_packet_query_pkg_idx_info: %u:%u", request.pkg_id, request.version);
    static_cast<void>(send(p));
}

// ---- path conversion -----------------------------------------------------------------------------

bool BsClient::convert_path(const std::string& source, std::string& path) {
    // Swaps the drive letter of a path by the pairs in the peer's game_path. With game_path D:F
    // and source D:/Games/A, the lower-cased pairs contain d: at 0, the letter behind it is f, and
    // the result is f:/games/a. The whole result is in lower case, not just the drive.
    if (source.empty()) {
        USTD_LOG(ustd::log::kDebug, "convert_client_path src is empty");
        return false;
    }
    // The record is looked up on each call, so a new report from the peer changes the mapping at
    // once.
    BarServerInfo record;
    if (ctx_.servers == nullptr || !ctx_.servers->find(ip_, record)) {
        USTD_LOG(ustd::log::kDebug, "convert_client_path failed not find server cfg info, ds ip:%s",
                 base::format_ipv4(ip_).c_str());
        return false;
    }
    // Being a copy, src lets source and path be the same string, as convert_client_path_ex passes
    // them; path can be written at the end without disturbing the input.
    const std::string src = lower(source);
    const std::string pairs = lower(record.game_path);
    const std::string drive = std::string(1, src[0]) + ":";
    const size_t at = pairs.find(drive);
    // Fails when the drive has no pair, or when its colon is the last character and no target
    // letter follows. The caller's path is untouched on each failure.
    if (at == std::string::npos || at + 2 >= pairs.size()) return false;
    path = std::string(1, pairs[at + 2]) + src.substr(1);
    return true;
}

// The folder the peer reported for this package takes precedence over the path passed in, which
// serves only when there was no report. A report with an empty folder also takes precedence and
// makes the conversion fail. The lock is released before convert_path turns to the server list.
bool BsClient::convert_client_path(uint32_t pkg_id, std::string& path) {
    std::string source = path;
    {
        std::lock_guard<std::mutex> lock(pkg_lock_);
        auto it = reported_pkgs_.find(pkg_id);
        if (it != reported_pkgs_.end()) source = it->second.down_path;
    }
    return convert_path(source, path);
}

bool BsClient::convert_client_path_ex(std::string& path) { return convert_path(path, path); }

// Hands out a copy, replacing what the caller's map held, so the caller can walk it without the
// lock while a new report arrives.
void BsClient::get_pkg_second_path_info(std::map<uint32_t, std::string>& out) {
    std::lock_guard<std::mutex> lock(second_path_lock_);
    out = second_paths_;
}

std::vector<uint32_t> BsClient::disk_types() {
    std::lock_guard<std::mutex> lock(disk_type_lock_);
    return disk_types_;
}

// ---- reports and relays ----------------------------------------------------------------------------

void BsClient::on_packet_report_local_server_info(const s::ReportLocalServerInfo& report) {
    if (ctx_.servers == nullptr) return;
    // A server reports only its own record: another address would overwrite that server's.
    if (report.address != ip_) {
        USTD_LOG_PEER(base::format_ipv4(ip_).c_str(), ustd::log::kWarning,
                      "BsClient::on_packet_report_local_server_info: report for %s refused from %s",
                      base::format_ipv4(report.address).c_str(), base::format_ipv4(ip_).c_str());
        return;
    }
    // Worked out before the change starts, because it reads the whole server list, including the
    // record about to be changed.
    const std::vector<uint32_t> cards = cards_of_its_own(report.drives);
    // Changed in place: a count report of the disk-server link landing meanwhile stays.
    ctx_.servers->change_server_info(
        report.address,
        [&](BarServerInfo& record) {
            // The three texts are matched by position: disk path, game path, temporary path.
            // notify_local_server_info writes them in the same order, and convert_path later reads
            // its drive pairs from the game path stored here.
            record.name = report.computer_name;
            record.disk_path = report.text1;
            record.game_path = report.text2;
            record.temp_data_path = report.text3;
            record.auto_allocate_cache = report.value1;
            record.system_cache_size = report.value2;
            record.cache_size = report.value3;
            record.enable_server = report.enable_flag;
            record.type = report.type;
            record.server_state = report.state;
            record.server_ip_list = address_list_keeping_counts(record.server_ip_list, cards);
            // Both versions come from the constructor and not from this report, so they are
            // written again each time the record is updated.
            record.product_version = product_version_;
            record.file_version = file_version_;
        },
        true);
    // Comes after the change, so the consoles see the new values.
    send_server_list_to_consoles();
}

// Returns the reported cards in their order, without those that belong elsewhere. If a session at
// address A reports A, B and C while B stands in another server's record, the result is A and C; B
// is logged and left out.
std::vector<uint32_t> BsClient::cards_of_its_own(const std::vector<uint32_t>& reported) {
    // A card admits nobody (PeerAllowList): it only matches a disk server's log-in and card counts
    // to this server, so this machine's addresses and the other servers' stay theirs.
    std::vector<uint32_t> taken_elsewhere = {ustd::kLocalOperator};
    if (ctx_.local_server_ip) taken_elsewhere.push_back(ctx_.local_server_ip());
    std::vector<std::string> own;
    base::get_local_ips(own);
    for (const std::string& text : own) {
        uint32_t address = 0;
        // A text that is not an IPv4 address is skipped.
        if (base::parse_ipv4(text, &address)) taken_elsewhere.push_back(address);
    }
    std::vector<BarServerInfo> records;
    ctx_.servers->for_each(records);
    for (const BarServerInfo& r : records) {
        // The session's own record must not count as taken; otherwise the cards accepted from one
        // report would be refused in the next.
        if (r.ip == ip_) continue;
        taken_elsewhere.push_back(r.ip);
        for (const ServerIpInfo& card : r.server_ip_list) taken_elsewhere.push_back(card.ip);
    }
    std::vector<uint32_t> cards;
    for (uint32_t card : reported) {
        // The session's own address is accepted even if it appears in the taken list, for instance
        // when the peer runs on this machine.
        const bool elsewhere = card != ip_ && std::find(taken_elsewhere.begin(), taken_elsewhere.end(),
                                                        card) != taken_elsewhere.end();
        if (!elsewhere) {
            cards.push_back(card);
            continue;
        }
        USTD_LOG_PEER(
            base::format_ipv4(ip_).c_str(), ustd::log::kWarning,
            "card %s reported by server %s not taken: it is this machine's or another server's address",
            base::format_ipv4(card).c_str(), base::format_ipv4(ip_).c_str());
    }
    return cards;
}

// Keeps the latest item of each package, overwriting the earlier one, and passes it on with the
// session's address. The stored items serve convert_client_path and notify_sync_pkg_info_to_bv
// later. The lock covers the map alone and is released before the relay.
void BsClient::on_packet_notify_pkg_info(const s::PkgInfoItem& item) {
    {
        std::lock_guard<std::mutex> lock(pkg_lock_);
        reported_pkgs_[item.pkg_id] = item;
    }
    // Only the log line depends on these types; the package is stored and relayed in any case.
    if (item.special_type == 10 || item.special_type == 11) {
        USTD_LOG(ustd::log::kInfo, "on_packet_notify_pkg_state: %u, %s", item.pkg_id, item.down_path.c_str());
    }
    v::Packet<v::NotifySyncPkgState, v::kNotifySyncPkgState> p;
    p.value = ip_;
    p.pkg = console_item(item);
    relay(p);
}

void BsClient::on_packet_pkg_move_option_end(const s::PkgMoveOptionEnd& body) {
    v::Packet<v::PkgMoveOptionEnd, v::kPkgMoveOptionEnd> p;
    p.failed = body.record.v0;
    p.remote = body.record.v1;
    p.server_ip = ip_;
    relay(p);
}

// Opens the envelope and dispatches what is inside, much as on_packet does one level up. An
// envelope that cannot be read is logged and dropped. The attribute query is answered in an
// envelope too, through send_common_packet.
void BsClient::on_packet_notify_common_packet_info(const s::CommonPacket& body) {
    std::shared_ptr<s::PacketHead> inner;
    if (!s::unwrap_common_packet(body, inner) || !inner) {
        USTD_LOG(ustd::log::kError, "Barserverclient::on_packet_notify_packet_info: packet read failed");
        return;
    }
    using pkt::codec::packet_cast;
    switch (inner->cmd_id) {
        case s::kReportDiskTypeInfo:
            if (auto p = packet_cast<s::Packet<s::ReportDiskTypeInfo, s::kReportDiskTypeInfo>>(inner)) {
                on_packet_report_disk_type_info(*p);
            }
            break;
        case s::kQueryPkgDownAttributeInfo: on_packet_query_pkg_down_attribute_info(); break;
        case s::kNotifyPkgUpdateLogInfo:
            if (auto p = packet_cast<s::Packet<s::NotifyPkgUpdateLogInfo, s::kNotifyPkgUpdateLogInfo>>(inner)) {
                on_packet_notify_pkg_update_log_info(*p);
            }
            break;
        case s::kResetCacheDataInfo | s::kAckBit:
            if (auto p = packet_cast<s::Packet<s::ResetCacheDataInfoAck, s::kResetCacheDataInfo | s::kAckBit>>(inner)) {
                on_packet_reset_cache_data_info_ack(*p);
            }
            break;
        default: break;  // a nested envelope or any other packet is not acted on
    }
}

// Each report replaces the previous one as a whole, so a package it no longer names is forgotten.
// If a package occurs twice in one report, the later entry wins, and the logged number counts it
// once.
void BsClient::on_packet_report_pkg_second_path_info(const s::ReportPkgSecondPathInfo& body) {
    std::map<uint32_t, std::string> paths;
    for (const auto& e : body.paths) paths[e.pkg_id] = e.first_path;
    USTD_LOG(ustd::log::kInfo, "second package paths of %s: %zu", base::format_ipv4(ip_).c_str(), paths.size());
    // Only the swap runs under the lock. The lock is declared after paths and so is released
    // first, which means the old map is freed without holding up readers.
    std::lock_guard<std::mutex> lock(second_path_lock_);
    second_paths_.swap(paths);
}

// Remembers the latest drive types for disk_types and relays them as an answer with a single
// entry, that of this server.
void BsClient::on_packet_report_disk_type_info(const s::ReportDiskTypeInfo& body) {
    {
        std::lock_guard<std::mutex> lock(disk_type_lock_);
        disk_types_ = body.drives;
    }
    v::Packet<v::QueryDiskTypeInfoAck, v::kQueryDiskTypeInfo | v::kAckBit> p;
    p.items.push_back(v::DiskTypeItem{ip_, body.drives, std::string()});
    relay(p);
}

void BsClient::on_packet_query_pkg_down_attribute_info() {
    std::map<uint32_t, dc::PkgDownAttributeInfo> attributes;
    ctx_.cache->get_pkg_down_attribute_map(attributes);
    s::Packet<s::QueryPkgDownAttributeInfoAck, s::kQueryPkgDownAttributeInfo | s::kAckBit> p;
    for (const auto& [id, a] : attributes) p.attributes.push_back(pkt::codec::U32x3{a.pkg_id, a.pkg_down_type, a.pkg_level});
    static_cast<void>(send_common_packet(p));
}

// The third word of the report is not read; its place in the console packet takes the session's
// address, which tells the console where the log comes from.
void BsClient::on_packet_notify_pkg_update_log_info(const s::NotifyPkgUpdateLogInfo& body) {
    v::Packet<v::NotifyPkgUpdateLogInfo, v::kNotifyPkgUpdateLogInfo> p;
    p.pkg_id = body.values[0];
    p.value2 = body.values[1];
    p.value3 = ip_;
    p.kind = body.values[3];
    // The high word comes first: words 1 and 5 give 4294967301. The cast has to precede the shift,
    // because shifting a 32-bit value by 32 bits is undefined.
    p.bytes_to_download = (static_cast<uint64_t>(body.values[4]) << 32) | body.values[5];
    p.reason = body.text1;
    p.text = body.text2;
    relay(p);
}

void BsClient::on_packet_reset_cache_data_info_ack(const s::ResetCacheDataInfoAck& body) {
    v::Packet<v::ResetCacheDataInfoAck, v::kResetCacheDataInfo | v::kAckBit> p;
    p.first = body.first;
    p.second = body.second;
    relay(p);
}

void BsClient::on_packet_query_pkg_sync_param_info_ack(const s::QueryPkgSyncParamInfoAck& body) {
    v::Packet<v::QueryPkgDownLoadParamInfoAck, v::kQueryPkgDownLoadParamInfo | v::kAckBit> p;
    // The console reads {server, relayed flag, items}: the session's address first.
    p.server_ip = ip_;
    p.relayed = 1;
    for (const s::PkgSyncParamItem& e : body.tasks) {
        v::PkgDownLoadParamItem i;
        i.pkg_id = e.pkg_id;
        i.state = e.status;
        i.reason = e.message;
        // The twelve words are matched by position: 0 to 4 and 9 to 11 stand alone, while 5 with 6
        // and 7 with 8 are the high and low halves of two 64-bit sizes. High word 2 with low word
        // 0 gives 8589934592.
        i.value4 = e.words[0];
        i.blocks_total = e.words[1];
        i.blocks_left = e.words[2];
        i.value7 = e.words[3];
        i.value8 = e.words[4];
        i.bytes_total = (static_cast<uint64_t>(e.words[5]) << 32) | e.words[6];
        i.bytes_left = (static_cast<uint64_t>(e.words[7]) << 32) | e.words[8];
        i.speed = e.words[9];
        i.files_compared = e.words[10];
        i.files_to_compare = e.words[11];
        p.tasks.push_back(std::move(i));
    }
    relay(p);
}

// The five numbers are matched by position, and the session's address is added because the console
// packet has to name the server the progress belongs to.
void BsClient::on_packet_pkg_move_info_ack(const s::PkgMoveInfoAck& body) {
    v::Packet<v::PkgMoveInfoAck, v::kPkgMoveInfo | v::kAckBit> p;
    p.pkg_id = body.values[0];
    p.value2 = body.values[1];
    p.value3 = body.values[2];
    p.progress = body.values[3];
    p.remote = body.values[4];
    p.server_ip = ip_;
    p.error = body.text1;
    p.text = body.text2;
    relay(p);
}

// ---- commands to this server -------------------------------------------------------------------------

bool BsClient::send_common_packet(const s::PacketHead& inner) {
    // A packet that cannot be wrapped is logged and reported as false without anything being sent;
    // otherwise the result is that of send. Callers of the void commands below drop it.
    s::Packet<s::CommonPacket, s::kCommonPacket> envelope;
    if (!s::wrap_common_packet(inner, envelope)) {
        USTD_LOG(ustd::log::kError, "BsClient::send_common_packet:type:%u", inner.cmd_id);
        return false;
    }
    return send(envelope);
}

bool BsClient::send_pkg_sync_option_info(const v::UpdatePkgSyncOptionInfo& request) {
    s::Packet<s::UpdatePkgSyncOptionInfo, s::kUpdatePkgSyncOptionInfo> p;
    p.pkg_id = request.pkg_id;
    p.value = request.value;
    p.operation = request.operation;
    p.path = request.path;
    return send(p);
}

bool BsClient::send_pkg_move_info(const v::PkgMoveInfo& request) {
    s::Packet<s::PkgMoveInfo, s::kPkgMoveInfo> p;
    for (const auto& i : request.items) p.moves.push_back(s::PkgMoveItem{i.pkg_id, i.kind, i.folder});
    // The pair of remote flag and server address travels under neutral names here, and
    // send_pkg_move_stop sends the same pair in the same order.
    p.value1 = request.remote;
    p.value2 = request.server_ip;
    return send(p);
}

bool BsClient::send_pkg_move_stop(const v::PkgMoveCancel& request) {
    s::Packet<s::PkgMoveStop, s::kPkgMoveStop> p;
    p.first = request.remote;
    p.second = request.server_ip;
    return send(p);
}

// Tries the three console requests that have a counterpart on this link. False can mean that the
// request is none of them or that sending it failed; the caller cannot tell the two apart.
bool BsClient::forward_bv_request(const v::PacketHead& request) {
    using pkt::codec::packet_cast;
    if (auto* r = packet_cast<v::Packet<v::UpdatePkgSyncOptionInfo, v::kUpdatePkgSyncOptionInfo>>(request)) {
        return send_pkg_sync_option_info(*r);
    }
    if (auto* m = packet_cast<v::Packet<v::PkgMoveInfo, v::kPkgMoveInfo>>(request)) return send_pkg_move_info(*m);
    if (auto* c = packet_cast<v::Packet<v::PkgMoveCancel, v::kPkgMoveCancel>>(request)) return send_pkg_move_stop(*c);
    return false;
}

void BsClient::send_update_disk_type_info(const v::UpdateDiskTypeInfo& request) {
    s::Packet<s::UpdateDiskTypeInfo, s::kUpdateDiskTypeInfo> p;
    // The list of this server's own entry; the first entry when none names it.
    const v::DiskTypeItem* chosen = nullptr;
    for (const auto& item : request.items) {
        if (item.value == ip_) {
            chosen = &item;
            break;
        }
    }
    // The fallback applies only when there are entries. A request without any still goes out, with
    // the packet's list and text as they were constructed.
    if (chosen == nullptr && !request.items.empty()) chosen = &request.items.front();
    if (chosen != nullptr) {
        p.drives = chosen->values;
        p.text = chosen->text;
    }
    static_cast<void>(send_common_packet(p));
}

// Pushes the attributes in the same packet type that answers the peer's own query, so both reach
// it in one form.
void BsClient::send_pkg_down_attribute_info(const v::UpdatePkgDownAttributeInfo& request) {
    s::Packet<s::QueryPkgDownAttributeInfoAck, s::kQueryPkgDownAttributeInfo | s::kAckBit> p;
    for (const auto& i : request.items) p.attributes.push_back(pkt::codec::U32x3{i.pkg_id, i.pkg_down_type, i.pkg_level});
    static_cast<void>(send_common_packet(p));
}

void BsClient::send_switch_main_server_info(const v::SwitchMainServerInfo& request) {
    s::Packet<s::SwitchMainServerInfo, s::kSwitchMainServerInfo> p;
    p.value = request.value;
    p.address = request.text;
    static_cast<void>(send_common_packet(p));
}

// Acts only if the text names this session's server, so a request meant for another server has no
// effect here. A text that does not parse as an address is ignored in the same way.
void BsClient::send_reset_cache_data_info(const v::ResetCacheDataInfo& request) {
    uint32_t address = 0;
    if (!base::parse_ipv4(request.text, &address) || address != ip_) return;
    s::Packet<s::ResetCacheDataInfo, s::kResetCacheDataInfo> p;
    p.address = request.text;
    p.value1 = request.value1;
    p.value2 = request.value2;
    p.value3 = request.value3;
    static_cast<void>(send_common_packet(p));
}

// The argument selects the record to describe, which need not be the peer's own; the packet goes
// to the peer either way. Of each card only the address is sent, not its counts. An address
// missing from the list sends nothing.
void BsClient::notify_local_server_info(uint32_t ip) {
    BarServerInfo r;
    if (ctx_.servers == nullptr || !ctx_.servers->find(ip, r)) return;
    s::Packet<s::NotifyLocalServerInfo, s::kNotifyLocalServerInfo> p;
    p.address = r.ip;
    p.computer_name = r.name;
    for (const ServerIpInfo& e : r.server_ip_list) p.drives.push_back(e.ip);
    p.text1 = r.disk_path;
    p.text2 = r.game_path;
    p.text3 = r.temp_data_path;
    p.value1 = r.auto_allocate_cache;
    p.value2 = r.system_cache_size;
    p.value3 = r.cache_size;
    p.enable_flag = r.enable_server;
    p.type = r.type;
    p.state = r.server_state;
    static_cast<void>(send(p));
}

// Gives the consoles the packages reported so far, in ascending order of id because they come from
// a std::map. The items are converted under the lock and relayed after its release. If nothing was
// reported, the list is sent empty.
void BsClient::notify_sync_pkg_info_to_bv() {
    v::Packet<v::SyncPkgInfoAck, v::kSyncPkgInfo | v::kAckBit> p;
    p.server_ip = ip_;
    {
        std::lock_guard<std::mutex> lock(pkg_lock_);
        for (const auto& [id, item] : reported_pkgs_) p.pkgs.push_back(console_item(item));
    }
    relay(p);
}

}  // namespace cybs::bs

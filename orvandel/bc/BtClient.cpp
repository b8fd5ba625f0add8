/*
 * Serves the agent that asks for boot tasks, desktop shortcuts, the special package and the server
 * time, and that reports network and hardware data. Queries look the PC up by the link's address,
 * filter cache rows by its client group and answer on the link. Reports update the registry or the
 * cache and are then announced to other services; hardware data goes on only if the cache accepts
 * it. The session is only read, and the static special-package answer also serves BiClient.
 * Command ids without a case are dropped silently.
 */
#include "bc/BtClient.h"

#include <strings.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "bc/BcClient.h"
#include "dbcache/shortcut_icon.h"
#include "services/BsClientMgrService.h"
#include "services/BvClientMgrService.h"
#include "services/ClientNoticeService.h"
#include "ustd/log.h"

namespace cybs::client {

using namespace pkt::bcbs;

namespace {

// The size test settles unequal lengths first, so "PC" and "PC1" differ, and it lets one length
// bound the comparison. Bytes outside the ASCII letters must match exactly in the default C
// locale.
bool same_text_nocase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Reads a stored boot-task file whole; the Windows-form path must map into a drive folder.
bool read_boot_file(AgentContext& ctx, const std::string& windows_path, std::string& out) {
    // Without a drive map no stored path can be resolved, so each boot file counts as unreadable.
    if (ctx.drives == nullptr || windows_path.empty()) return false;
    std::string native;
    std::string reason;
    if (!ctx.drives->to_native(windows_path, &native, &reason)) {
        USTD_LOG(ustd::log::kError, "boot task file refused: %s (%s)", windows_path.c_str(), reason.c_str());
        return false;
    }
    std::ifstream in(native, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

// Needs a backslash ahead of the last dot. "D:\boot\run.bat" has its first backslash at 2 and its
// last dot at 11, giving "bat"; "run.bat" and "D:\boot\run" both give an empty text, which the
// boot-task handler treats as a failure.
std::string BtClient::boot_file_extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::string();
    const size_t slash = name.find('\\');
    if (slash == std::string::npos || slash > dot) return std::string();
    return name.substr(dot + 1);
}

void BtClient::on_packet(AgentContext& ctx, const std::shared_ptr<PacketHead>& packet) {
    switch (packet->cmd_id) {
    case kKeepAlive: BcClient::send_keep_alive_ack(link_id); break;
    case kQueryBarClientType: BcClient::on_packet_query_client_type(ctx, link_id, client_ip); break;
    case kQuerySpecialPkg:
        if (auto p = pkt::codec::packet_cast<Packet<QuerySpecialPkg, kQuerySpecialPkg>>(packet)) {
            answer_special_pkg(ctx, link_id, client_ip, game_server_ip, p->special_type, false);
        }
        break;
    case kQueryAutoRunTaskInfo: on_packet_query_autorun_task_info(ctx); break;
    case kQueryBarclientParamInfo: BcClient::on_packet_query_bc_param(ctx, link_id); break;
    case kQueryDeskTopShortCutInfo: on_packet_query_shortcut_info(ctx); break;
    case kReportNetCardSpeed: on_packet_report_net_card_speed(ctx, *packet); break;
    case kQueryServerTime: on_packet_query_server_time(); break;
    case kReportNetCardCurSpeed: on_packet_report_cur_speed(*packet); break;
    case kReportClientHardwareInfo: on_packet_report_hardware(ctx, *packet); break;
    default: break;
    }
}

// Replies on every path: result 1 with no package when the cache has none of this special type,
// otherwise 0 with the package. The init_agent flag selects log texts and the path that is logged;
// the reply is the same for both agent kinds.
void BtClient::answer_special_pkg(AgentContext& ctx, uint32_t link, uint32_t client_ip, uint32_t game_server_ip,
                                  uint32_t special_type, bool init_agent) {
    Packet<QuerySpecialPkgAck, kQuerySpecialPkg | kAckBit> ack;
    cy::dbdatacache::PkgInfo pkg;
    if (!ctx.cache->get_special_pkg_info(special_type, pkg)) {
        ack.result = 1;
        USTD_LOG(ustd::log::kError,
                 init_agent ? "BiClient::on_packet_query_specialc_pkg: %u:%s" : "on_packet_query_specialc_pkg: %u:%s",
                 special_type, ip_text(client_ip).c_str());
        static_cast<void>(send_to_agent(link, ack));
        return;
    }
    ack.result = 0;
    // False keeps the real local version even for a package the cloud deleted.
    ack.package = make_pkg_item(pkg, false);
    const std::string ds_ip = ip_text(game_server_ip);
    cybs::bs::BsClientMgrService* bs = cybs::bs::BsClientMgrService::get();
    if (bs != nullptr && bs->has_client(game_server_ip)) {
        std::string path;
        if (!bs->convert_client_path(game_server_ip, pkg.pkg_id, path)) {
            // Drops anything a failed conversion left behind. The agent then receives an empty
            // path, not the stored one, because the assignment below runs in both cases.
            path.clear();
            USTD_LOG(ustd::log::kInfo,
                     init_agent ? "BiClient::on_packet_query_special_pkg: convert_client_path failed: %u:%s"
                                : "on_packet_query_special_pkg: convert_client_path failed: %u:%s",
                     pkg.pkg_id, path.c_str());
        }
        ack.package.path = path;
        const std::string& logged = init_agent ? path : pkg.pkg_down_path;
        USTD_LOG(ustd::log::kInfo,
                 init_agent ? "BiClient::on_packet_query_special_pkg: ds_ip: %s, value: %s, pkgpath:%s"
                            : "on_packet_query_special_pkg: ds_ip: %s, value: %s, pkgpath:%s",
                 ds_ip.c_str(), logged.empty() ? "False" : "True", logged.c_str());
    } else if (init_agent) {
        USTD_LOG(ustd::log::kError, "BiClient::on_packet_query_special_pkg: ds_ip:%s not find", ds_ip.c_str());
    } else {
        USTD_LOG(ustd::log::kError, "on_packet_query_special_pkg: ds_ip:%s, pkg_path: %s", ds_ip.c_str(),
                 pkg.pkg_down_path.c_str());
    }
    static_cast<void>(send_to_agent(link, ack));
}

void BtClient::on_packet_query_autorun_task_info(AgentContext& ctx) {
    Packet<QueryAutoRunTaskInfoAck, kQueryAutoRunTaskInfo | kAckBit> ack;
    ClientManager::ClientInfo record;
    // A PC missing from the registry has no group to match, so it gets an empty task list, which
    // looks the same as having no tasks.
    if (!ctx.registry->find_client_infor_by_ip(client_ip, record)) {
        USTD_LOG(ustd::log::kError, "BtClient::on_packet_query_autorun_task_info 获取客户机信息失败");
        static_cast<void>(send_to_agent(link_id, ack));
        return;
    }
    std::vector<cy::dbdatacache::AutoRunTaskInfo> tasks;
    ctx.cache->get_autorun_task_list(tasks);
    for (const auto& t : tasks) {
        const auto& groups = t.target_client_group;
        // A task without target groups runs on no PC rather than on all. The group name must match
        // exactly, case included, unlike in the shortcut answer.
        if (groups.empty() || t.enable == 0 ||
            std::find(groups.begin(), groups.end(), record.client_group_name) == groups.end()) {
            continue;
        }
        AutoRunTaskItem e;
        e.task_id = t.auto_run_task_id;
        e.name = t.auto_run_task_name;
        e.type = t.auto_run_task_type;
        e.delay_time = t.delay_time;
        e.run_param = t.run_param;
        // Type 1 sends just a path for the agent to run. Type 2 sends the file itself: its bytes
        // in file_data and its bare extension in file_name.
        if (t.auto_run_task_type == 1) {
            e.run_file_path = t.run_file_path;
        } else if (t.auto_run_task_type == 2) {
            e.file_name = boot_file_extension(t.down_run_file_path);
            if (e.file_name.empty() || !read_boot_file(ctx, t.down_run_file_path, e.file_data)) {
                USTD_LOG(ustd::log::kError,
                         "BtClient::on_packet_query_autorun_task_info 读取下载执行的开机启动文件失败！ [autorun_id = %d]",
                         static_cast<int>(t.auto_run_task_id));
                // Leaves out this task alone; the loop goes on, so one unreadable file does not
                // cost the PC its other tasks.
                continue;
            }
        } else {
            USTD_LOG(ustd::log::kError,
                     "BtClient::on_packet_query_autorun_task_info 未知类型的开机启动任务！ [autorun_id = %d]",
                     static_cast<int>(t.auto_run_task_id));
            continue;
        }
        ack.tasks.push_back(std::move(e));
    }
    ack.reserved = 0;
    static_cast<void>(send_to_agent(link_id, ack));
}

void BtClient::on_packet_query_shortcut_info(AgentContext& ctx) {
    Packet<QueryDeskTopShortCutInfoAck, kQueryDeskTopShortCutInfo | kAckBit> ack;
    // Stays 1 until a row for the PC's group turns up, so an unregistered PC and a group without
    // rows give the same result.
    ack.result = 1;
    ClientManager::ClientInfo record;
    if (!ctx.registry->find_client_infor_by_ip(client_ip, record)) {
        static_cast<void>(send_to_agent(link_id, ack));
        return;
    }
    std::vector<cy::dbdatacache::DeskTopShortCutGroupInfo> rows;
    std::vector<cy::dbdatacache::DeskTopShortCutInfo> shortcuts;
    ctx.cache->get_desktop_shutcutandgroup_info(rows);
    ctx.cache->get_desktop_shutcut_info(shortcuts);
    // Starts with the PC's own group, but a single row for the all-clients group replaces it. If
    // the rows name groups A, B and all clients, a PC in A gets the all-clients shortcuts and not
    // those of A. This needs its own pass, since that row may come last.
    std::string group = record.client_group_name;
    for (const auto& row : rows) {
        if (same_text_nocase(row.shortcutgroup_name, kAllClientsGroup)) {
            group = kAllClientsGroup;
            break;
        }
    }
    for (const auto& row : rows) {
        if (!same_text_nocase(row.shortcutgroup_name, group)) continue;
        // Set before the shortcut is looked up: a group whose rows point at missing shortcuts
        // yields result 0 with an empty list.
        ack.result = 0;
        // shortcutgroup_id holds the id of the shortcut the row places, which makes it the join
        // key between the two lists.
        auto it = std::find_if(shortcuts.begin(), shortcuts.end(),
                               [&](const auto& s) { return s.shortcut_id == row.shortcutgroup_id; });
        if (it == shortcuts.end()) continue;
        ShortcutItem e;
        e.shortcut_id = row.shortcutgroup_id;
        e.group_value = row.shortcutgroup_pos;
        e.type = it->shortcut_type;
        e.sub_type = it->shortcut_sub_type;
        e.name = it->shortcut_name;
        e.param = it->shortcut_param;
        e.app_type = it->shortcut_app_type;
        e.app_id = it->shortcut_app_id;
        bool read = false;
        const auto id = static_cast<int32_t>(it->shortcut_id);
        // The type decides where the icon comes from and which id finds it: types 1 to 3 use the
        // shortcut id, type 3 together with the sub type, and type 4 uses the application id.
        // Other types have no reader and count as not read.
        switch (it->shortcut_type) {
        case 1: read = cy::dbdatacache::read_pkgclass_shortcut_icon(id, e.icon); break;
        case 2: read = cy::dbdatacache::read_pkg_shortcut_icon(id, e.icon); break;
        case 3: read = cy::dbdatacache::read_custom_shortcut_icon(static_cast<int32_t>(it->shortcut_sub_type), id, e.icon); break;
        case 4: read = cy::dbdatacache::read_systemtool_shortcut_icon(static_cast<int32_t>(it->shortcut_app_id), e.icon); break;
        default: break;
        }
        if (!read) {
            // Clears what a failed read may have left, then still sends the shortcut: a missing
            // icon must not remove the entry from the desktop.
            e.icon.clear();
            USTD_LOG(ustd::log::kError, "on_packet_query_shortcut_info: type=%u, sub_type=%u, id=%u, app_id=%u, name=%s",
                     it->shortcut_type, it->shortcut_sub_type, it->shortcut_id, it->shortcut_app_id,
                     it->shortcut_name.c_str());
        }
        ack.shortcuts.push_back(std::move(e));
    }
    static_cast<void>(send_to_agent(link_id, ack));
}

void BtClient::on_packet_report_net_card_speed(AgentContext& ctx, const PacketHead& packet) {
    const auto* p = pkt::codec::packet_cast<Packet<ReportNetCardSpeed, kReportNetCardSpeed>>(packet);
    if (p == nullptr || p->items.empty()) return;
    // One speed is stored per PC, so just the first item counts; the check above makes front()
    // valid.
    const NetCardSpeedItem& first = p->items.front();
    // The record changed is always that of the link's own PC, whatever address the body names.
    const bool found = ctx.registry->set_net_card_speed(client_ip, first.speed);
    // Announced when the registry knew the PC; for an unknown one nothing changed, and the report
    // is merely logged.
    if (found) {
        if (auto* notice = cs::ClientNoticeService::get()) notice->notify_client_infor_changed();
    }
    USTD_LOG(ustd::log::kInfo, "client report net card speed,ip:%s,speed:%u.", first.address.c_str(), first.speed);
}

void BtClient::on_packet_query_server_time() {
    Packet<QueryServerTimeAck, kQueryServerTime | kAckBit> ack;
    // Widened to 64 bits so that the shift by 32 is defined and the upper half survives. A time of
    // 4294967301 goes out as first 5 and second 1; until 2106 second is 0.
    const auto now = static_cast<uint64_t>(now_seconds());
    ack.first = static_cast<uint32_t>(now);
    ack.second = static_cast<uint32_t>(now >> 32);
    static_cast<void>(send_to_agent(link_id, ack));
}

void BtClient::on_packet_report_cur_speed(const PacketHead& packet) {
    const auto* p = pkt::codec::packet_cast<Packet<ReportNetCardCurSpeed, kReportNetCardCurSpeed>>(packet);
    auto* bv = cybs::bv::BvClientMgrService::get();
    if (p == nullptr || bv == nullptr) return;
    pkt::bsbv::Packet<pkt::bsbv::ReportNetCardCurSpeed, pkt::bsbv::kReportNetCardCurSpeed> out;
    out.down_speed = p->a;
    // Forwards the address text of the report itself, not the link's address, and stores nothing
    // here.
    out.client_ip = p->text;
    out.value3 = p->c;
    out.value4 = p->d;
    out.up_speed = p->b;
    bv->send_packet_to_all(out);
}

void BtClient::on_packet_report_hardware(AgentContext& ctx, const PacketHead& packet) {
    const auto* p = pkt::codec::packet_cast<Packet<ReportClientHardwareInfo, kReportClientHardwareInfo>>(packet);
    if (p == nullptr) return;
    std::vector<cy::dbdatacache::ClientHardwareItem> items;
    // The report brings a kind and a value for each item; the third field starts empty.
    for (const auto& i : p->items) items.push_back(cy::dbdatacache::ClientHardwareItem{i.kind, i.value, std::string()});
    cy::dbdatacache::ClientHardwareInfo change;
    // The cache finds the PC by the session's MAC and fills change. A false result ends the
    // handler, so nothing is announced.
    if (!ctx.cache->set_client_hardware_info(mac, items, change)) return;
    auto* bv = cybs::bv::BvClientMgrService::get();
    if (bv == nullptr) return;
    pkt::bsbv::Packet<pkt::bsbv::NotifyClientHardwareChange, pkt::bsbv::kNotifyClientHardwareChange> out;
    out.value = 0;
    out.mac = change.mac;
    // Announces the items the cache put into change, with value and new_value side by side, rather
    // than the raw report. The map key is not sent, as each item carries its own type.
    for (const auto& [kind, item] : change.items) {
        pkt::bsbv::HardwareItem h;
        h.type = item.type;
        h.value = item.value;
        h.new_value = item.new_value;
        out.items.push_back(std::move(h));
    }
    bv->send_packet_to_all(out);
}

}  // namespace cybs::client

/*
 * Serves the requests of one bar client agent: on_packet picks a handler by command id, and the
 * handler answers on the session's link or passes a report on to another service. Each list has
 * two requests, a cheap one that returns just its change stamp and one that returns the list
 * itself. Lists come as shared frames from AgentListAnswers, except that packages are built per
 * request when the PC's game server has a session, since their paths then differ by server. Send
 * results are dropped on purpose, as a handler has nothing left to do for a lost link.
 */
#include "bc/BcClient.h"

#include <array>
#include <map>
#include <vector>

#include "bc/AgentListAnswers.h"
#include "services/BsClientMgrService.h"
#include "services/CDPMgrService.h"
#include "services/LsvservertcpmgrService.h"
#include "ustd/log.h"
#include "common/peer_log.h"

namespace cybs::client {

using namespace pkt::bcbs;

namespace {

// Taken from AgentListAnswers so that the stamp of an index reply and the data_stamp inside the
// matching list come from the same counter.
constexpr uint32_t kStampLocalPkg = AgentListAnswers::kStampLocalPkg;
constexpr uint32_t kStampMenu = AgentListAnswers::kStampMenu;
constexpr uint32_t kStampMenuAssoc = AgentListAnswers::kStampMenuAssoc;
constexpr uint32_t kStampMiniMenu = AgentListAnswers::kStampMiniMenu;

// The Ack type carries the command id, so one body serves all four index requests; the caller must
// pair the type with the right stamp kind.
template <class Ack>
void send_stamp(AgentContext& ctx, uint32_t link, uint32_t kind) {
    Ack ack;
    ack.value = ctx.cache->get_data_time(kind);
    static_cast<void>(send_to_agent(link, ack));
}

}  // namespace

void BcClient::send_keep_alive_ack(uint32_t link) {
    Packet<KeepAliveAck, kKeepAlive | kAckBit> ack;
    ack.value = 0;
    static_cast<void>(send_to_agent(link, ack));
}

void BcClient::on_packet(AgentContext& ctx, const std::shared_ptr<PacketHead>& packet) {
    switch (packet->cmd_id) {
    case kKeepAlive: send_keep_alive_ack(link_id); break;
    case kGongGeInfoIndex:
        send_stamp<Packet<GongGeInfoIndexAck, kGongGeInfoIndex | kAckBit>>(ctx, link_id, kStampMiniMenu);
        break;
    case kGongGeInfo: on_packet_gong_ge_info(ctx); break;
    case kMenuInfoIndex: send_stamp<Packet<MenuInfoIndexAck, kMenuInfoIndex | kAckBit>>(ctx, link_id, kStampMenu); break;
    case kMenuInfo: on_packet_menu_info(ctx); break;
    case kMenuAssocPkgIdInfoIndex:
        send_stamp<Packet<MenuAssocPkgIdInfoIndexAck, kMenuAssocPkgIdInfoIndex | kAckBit>>(ctx, link_id,
                                                                                         kStampMenuAssoc);
        break;
    case kMenuAssocPkgIdInfo: on_packet_menu_assoc(ctx); break;
    case kPkgInfoIndex: send_stamp<Packet<PkgInfoIndexAck, kPkgInfoIndex | kAckBit>>(ctx, link_id, kStampLocalPkg); break;
    case kPkgInfo: on_packet_pkg_info_list(ctx); break;
    case kReportPkgClickedInfo: on_packet_pkg_clicked(ctx, *packet); break;
    case kReportPkgOnlineTimeInfo: on_packet_pkg_online_time(*packet); break;
    case kQueryBarClientType: on_packet_query_client_type(ctx, link_id, client_ip); break;
    case kQueryBarclientParamInfo: on_packet_query_bc_param(ctx, link_id); break;
    case kPkgSecondPathInfo: on_packet_second_path(ctx); break;
    default:
        ORV_LOG_LINK(link_id, ustd::log::kError, "未知的包(type=0x%08x, handle=0x%08x", packet->cmd_id, link_id);
        break;
    }
}

void BcClient::on_packet_gong_ge_info(AgentContext& ctx) {
    // Stands in when the context keeps no answers: the list is then encoded for this request
    // alone. The frame is held by shared pointer, so it does not depend on this local object
    // staying alive.
    AgentListAnswers answers;
    const cs::SharedAnswer answer = (ctx.answers != nullptr ? *ctx.answers : answers).gong_ge_info(*ctx.cache);
    USTD_LOG(ustd::log::kDebug, "send gong ge info to bc:%s:%u", ip_text(client_ip).c_str(),
             static_cast<unsigned>(answer.items));
    static_cast<void>(send_frame_to_agent(link_id, answer.frame));
}

void BcClient::on_packet_menu_info(AgentContext& ctx) {
    AgentListAnswers answers;
    static_cast<void>(send_frame_to_agent(
        link_id, (ctx.answers != nullptr ? *ctx.answers : answers).menu_info(*ctx.cache).frame));
}

void BcClient::on_packet_menu_assoc(AgentContext& ctx) {
    AgentListAnswers answers;
    static_cast<void>(send_frame_to_agent(
        link_id, (ctx.answers != nullptr ? *ctx.answers : answers).menu_assoc(*ctx.cache).frame));
}

void BcClient::on_packet_pkg_info_list(AgentContext& ctx) {
    cybs::bs::BsClientMgrService* bs = cybs::bs::BsClientMgrService::get();
    // Without the service or a session for this game server no path can be converted, and the
    // shared list with stored paths is sent instead.
    const bool has_session = bs != nullptr && bs->has_client(game_server_ip);
    const std::string ds_ip = ip_text(game_server_ip);
    if (!has_session) {
        // Every path as stored: the same encoded list for every agent until the list changes.
        AgentListAnswers answers;
        const cs::SharedAnswer answer = (ctx.answers != nullptr ? *ctx.answers : answers).pkg_info(*ctx.cache);
        USTD_LOG(ustd::log::kDebug, "on_packet_pkg_info_list: ds_ip: %s", ds_ip.c_str());
        ORV_LOG_LINK(link_id, ustd::log::kInfo, "send pkginfo to bc:%s:%u", ip_text(client_ip).c_str(),
                     static_cast<unsigned>(answer.items));
        static_cast<void>(send_frame_to_agent(link_id, answer.frame));
        return;
    }
    // Paths converted for this PC's game server: built for this request.
    Packet<PkgInfoAck, kPkgInfo | kAckBit> ack;
    // Read before the snapshot, for the same reason as in AgentListAnswers: a change in between
    // must not put the new stamp on the old list.
    ack.data_stamp = ctx.cache->get_data_time(AgentListAnswers::kStampLocalPkg);
    const auto list = ctx.cache->get_pkg_info_snapshot();
    ack.packages.reserve(list->size());
    for (const auto& pkg : *list) {
        // Must match the filter in encode_pkg_info, or an agent's package list would change with
        // its game server's session.
        if (pkg.pkg_specialtype == 10) continue;
        ClientPkgItem e = make_pkg_item(pkg, true);
        // Tries the conversion by package id first and the one by path alone only if that fails.
        // When both fail the package is still sent, with whatever e.path then holds, so one bad
        // path does not hide a package.
        if (!bs->convert_client_path(game_server_ip, pkg.pkg_id, e.path) &&
            !bs->convert_client_path_ex(game_server_ip, e.path)) {
            USTD_LOG(ustd::log::kDebug, "on_packet_pkg_info_list: convert_client_path_ex failed: %u:%s", pkg.pkg_id,
                     e.path.c_str());
        }
        USTD_LOG(ustd::log::kDebug, "on_packet_pkg_info_list: ds_ip: %s, value: %s, pkgpath:%s", ds_ip.c_str(),
                 e.path.empty() ? "False" : "True", e.path.c_str());
        ack.packages.push_back(std::move(e));
    }
    ORV_LOG_LINK(link_id, ustd::log::kInfo, "send pkginfo to bc:%s:%u", ip_text(client_ip).c_str(),
                 static_cast<unsigned>(ack.packages.size()));
    static_cast<void>(send_to_agent(link_id, ack));
}

void BcClient::on_packet_pkg_clicked(AgentContext& ctx, const PacketHead& packet) {
    const auto* p = pkt::codec::packet_cast<Packet<ReportPkgClickedInfo, kReportPkgClickedInfo>>(packet);
    // A body that does not cast to the expected type is dropped without a reply.
    if (p == nullptr) return;
    cybs::lsvs::PkgClickReport report;
    report.bar_id = ctx.cache->get_bar_base_info().bar_id;
    report.pkg_id = p->first;
    // Stamped with the server's clock on arrival; the agent's own clock plays no part. The 32-bit
    // field holds seconds up to early 2106.
    report.time = static_cast<uint32_t>(now_seconds());
    report.client_text = text1;
    report.mac_text = mac;
    // With no cloud service running the click is lost; nothing is queued here.
    if (auto* cloud = cybs::lsvs::LsvservertcpmgrService::get()) cloud->send_pkg_click(report);
}

void BcClient::on_packet_pkg_online_time(const PacketHead& packet) {
    const auto* p = pkt::codec::packet_cast<Packet<ReportPkgOnlineTimeInfo, kReportPkgOnlineTimeInfo>>(packet);
    if (p == nullptr) return;
    // The five values keep their order from the wire, so post_report must read them by the same
    // positions.
    const std::array<uint32_t, 5> record{p->record.v0, p->record.v1, p->record.v2, p->record.v3, p->record.v4};
    if (auto* dp = CDPMgrService::get()) dp->post_report(client_ip, text1, mac, record);
}

void BcClient::on_packet_query_client_type(AgentContext& ctx, uint32_t link, uint32_t client_ip) {
    ClientManager::ClientInfo record;
    Packet<QueryBarClientTypeAck, kQueryBarClientType | kAckBit> ack;
    // Answers 0 just for a registered PC whose client_type is 0; an unknown PC gets 1, like any
    // other type. The lookup must stand first, because record means nothing until it succeeds.
    ack.value = (ctx.registry->find_client_infor_by_ip(client_ip, record) && record.client_type == 0) ? 0 : 1;
    static_cast<void>(send_to_agent(link, ack));
}

// Kept apart from the sending so that an answer and a push carry the same content. Rows keep the
// cache's order, and an empty table gives a valid ack with no parameters.
Packet<QueryBarclientParamInfoAck, kQueryBarclientParamInfo | kAckBit> BcClient::build_bc_param_ack(AgentContext& ctx) {
    std::vector<cy::dbdatacache::BcParamInfo> rows;
    ctx.cache->get_bc_param_list(rows);
    Packet<QueryBarclientParamInfoAck, kQueryBarclientParamInfo | kAckBit> ack;
    for (const auto& r : rows) ack.params.push_back(BarclientParamItem{r.key, r.value});
    return ack;
}

void BcClient::on_packet_query_bc_param(AgentContext& ctx, uint32_t link) {
    static_cast<void>(send_to_agent(link, build_bc_param_ack(ctx)));
}

void BcClient::on_packet_second_path(AgentContext& ctx) {
    (void)ctx;
    cybs::bs::BsClientMgrService* bs = cybs::bs::BsClientMgrService::get();
    std::map<uint32_t, std::string> paths;
    // No reply at all goes out when the service, the session or the lookup is missing. A lookup
    // that succeeds with no paths still gets an empty ack, just without the log line.
    if (bs == nullptr || !bs->has_client(game_server_ip) || !bs->get_second_paths(game_server_ip, paths)) return;
    Packet<PkgSecondPathInfoAck, kPkgSecondPathInfo | kAckBit> ack;
    for (const auto& [key, path] : paths) ack.paths.push_back(PkgSecondPathItem{key, path, std::string()});
    if (!ack.paths.empty()) {
        ORV_LOG_LINK(link_id, ustd::log::kInfo, "send pkgsecondpathinfo to bc:%s:%u", ip_text(client_ip).c_str(),
                     static_cast<unsigned>(ack.paths.size()));
    }
    static_cast<void>(send_to_agent(link_id, ack));
}

}  // namespace cybs::client

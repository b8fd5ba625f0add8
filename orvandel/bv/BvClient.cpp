/*
 * Serves the requests that arrive on one console link. on_packet is the entry: it offers each
 * packet to on_packet_servers, then picks a handler by command id. The handlers written out here
 * pass the work to other subsystems, such as the cloud link, the block server and the monitor and
 * client agent services, each looked up through its get() at the time of the request and possibly
 * null. Answers go back through send, which hands them to the manager with this session's link id.
 * An answer carries the request's command id with kAckBit set.
 */
#include "bv/BvClient.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/string_util.h"
#include "bv/BvClientMgr.h"
#include "common/peer_log.h"
#include "config/LoadConfig.h"
#include "dbcache/db_data_cache.h"
#include "services/BsP2pSSNMgrService.h"
#include "services/ClientAgentConsoleService.h"
#include "services/LssservertcpmgrService.h"
#include "services/LsvservertcpmgrService.h"
#include "services/SessionQueryService.h"
#include "ustd/log.h"

namespace cybs::bv {

namespace b = pkt::bsbv;

// The manager is held by reference and used for each send, so it must outlive the session.
BvClient::BvClient(BvClientMgr& mgr, uint32_t link, std::string credential, std::string login_text)
    : mgr_(mgr), link_(link), credential_(std::move(credential)), login_text_(std::move(login_text)) {}

// The result is the manager's. The handlers in this file discard it, so an answer that could not
// be sent is neither repeated nor logged here.
bool BvClient::send(const b::PacketHead& packet) { return mgr_.send_packet(link_, packet); }

// Writes a log line and nothing else: the console gets no answer from here, so a caller that owes
// it one must send it itself.
void BvClient::not_available(const PacketPtr& p, const char* what) {
    USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] request 0x%08x needs the %s, which this server does not run", link_,
             p->cmd_id, what);
}

// The cloud link runs on a main server only; elsewhere these requests are logged and dropped.
void BvClient::on_packet_login_idc(const PacketPtr& p) {
    auto* link = cybs::lsvs::LsvservertcpmgrService::get();
    auto req = pkt::codec::packet_cast<b::Packet<b::LoginIdc, b::kLoginIdc>>(p);
    if (link == nullptr || !req) {
        not_available(p, "cloud data server link");
        return;
    }
    // The account's password travels to the cloud as lower-case hex text of its bytes.
    const std::string password = base::bytes_to_hex(req->password);
    // Kinds other than 1 and 2 are ignored without a log line. No answer is sent from here for
    // either kind, so the console does not learn the outcome through this handler.
    if (req->kind == 1) {
        link->do_login_server(req->user_name, password);
    } else if (req->kind == 2) {
        link->relogin_server(req->user_name, password);
    }
}

// The request's body is not needed, so the packet is not cast; it is passed on only for its
// command id in the log.
void BvClient::on_packet_refresh_pkg_info(const PacketPtr& p) {
    if (auto* link = cybs::lsvs::LsvservertcpmgrService::get()) {
        link->refresh_pkg_info();
    } else {
        not_available(p, "cloud data server link");
    }
}

// A console moves the block server's port for peers: relisten, then keep the port in
// config.xml (and in the package source link's node reports) and the switches in the bar parameters; a port that cannot be listened on leaves
// the block server without one and changes nothing stored.
void BvClient::on_packet_notify_p2p_nat_test_ex(const PacketPtr& p) {
    // The cast yields null when the packet is not of the expected type; such a request is dropped
    // before the block server is touched.
    auto req = pkt::codec::packet_cast<b::Packet<b::NotifyP2pNatTestEx, b::kNotifyP2pNatTestEx>>(p);
    if (!req) return;
    auto* server = cybs::bs::BsP2pSSNMgrService::get();
    if (server == nullptr) {
        not_available(p, "block server");
        return;
    }
    auto& cache = cy::dbdatacache::DbDataCache::instance();
    b::Packet<b::NotifyP2pNatTestExAck, b::kNotifyP2pNatTestEx | b::kAckBit> ack;
    // The relisten comes first because all that follows depends on it: storing or announcing the
    // port before it succeeds could leave peers directed to a port on which nothing listens.
    if (server->change_ssn_port(req->port)) {
        cybs::config::save_bsp2p_port(req->port);
        // The package source tells the cloud where peers reach this server's blocks.
        if (auto* source = cybs::lsssbs::LssservertcpmgrService::get()) source->set_block_port(req->port);
        // 0 reports success and 1, in the other branch, failure. The answer goes out before the
        // bar parameters are updated, so it confirms the port and not the stored switches.
        ack.value = 0;
        static_cast<void>(send(ack));
        // Only the switches change: the cloud account stored meanwhile stays.
        cache.update_bar_param_info([&](cy::dbdatacache::BarParamInfo& params) {
            // Only these two fields are assigned, on the record the cache passes in. Writing back
            // a whole record read earlier would overwrite whatever had changed in between.
            params.p2p_enable = req->p2p_enable;
            params.p2p_nat_type = req->p2p_nat_type;
        });
    } else {
        ack.value = 1;
        static_cast<void>(send(ack));
    }
}

void BvClient::on_packet_query_ssn_port_info(const PacketPtr& p) {
    auto* server = cybs::bs::BsP2pSSNMgrService::get();
    if (server == nullptr) {
        not_available(p, "block server");
        return;
    }
    b::Packet<b::QuerySsnPortInfoAck, b::kQuerySsnPortInfo | b::kAckBit> ack;
    // The port is asked of the running block server and not read from config.xml, so the answer
    // reflects the server's own state.
    ack.port = server->get_ssn_port();
    static_cast<void>(send(ack));
}

void BvClient::on_packet(const PacketPtr& p) {
    if (!p) return;
    // A true result means the packet has been dealt with, and the switch is skipped. A case added
    // below for a command that on_packet_servers already takes would never run.
    if (on_packet_servers(p)) return;
    switch (p->cmd_id) {
        case b::kKeepAlive: on_packet_keep_alive(p); break;
        case b::kUserInfo: on_packet_user_info(p); break;
        case b::kBarParamInfo: on_packet_bar_param_info(p); break;
        case b::kPkgInfoIndex: on_packet_pkg_info_index(p); break;
        case b::kPkgInfo: on_packet_pkg_info(p); break;
        case b::kUpdatePkgDownLoadOptionInfo: on_packet_update_pkg_down_load_option_info(p); break;
        case b::kQueryPkgDownLoadParamInfo: on_packet_query_pkg_down_load_param_info(p); break;
        case b::kUpdateLocalPkgInfo: on_packet_update_local_pkg_info(p); break;
        case b::kIdcStatusInfo: on_packet_idc_status_info(p); break;
        // Despite the handler's name this is the command that sets the bar parameters, not an
        // acknowledgement; kBarParamInfo goes to on_packet_bar_param_info above.
        case b::kSetBarParamInfo: on_packet_bar_param_info_ack(p); break;
        case b::kQueryGroupList: on_packet_query_group_list(p); break;
        case b::kQueryAutoRunTaskInfo: on_packet_query_auto_run_task_info(p); break;
        case b::kUpdateAutoRunTaskInfo: on_packet_update_auto_run_task_info(p); break;
        case b::kDeleteAutoRunTask: on_packet_delete_auto_run_task(p); break;
        case b::kQuerySpeedParamIndex: on_packet_query_speed_param_index(p); break;
        case b::kQuerySpeedParamInfo: on_packet_query_speed_param_info(p); break;
        case b::kQueryBarclientParamInfo: on_packet_query_barclient_param_info(p); break;
        case b::kModifyBarclientParamInfo: on_packet_modify_barclient_param_info(p); break;
        case b::kMenuInfo: on_packet_menu_info(p); break;
        case b::kMenuAssocPkgIdInfo: on_packet_menu_assoc_pkg_id_info(p); break;
        case b::kQueryDeskTopShortCutInfo: on_packet_query_desk_top_short_cut_info(p); break;
        case b::kUpdateDeskTopShortCutInfo: on_packet_update_desk_top_short_cut_info(p); break;
        case b::kQueryClientInfor: on_packet_query_client_infor(p); break;
        case b::kUpdateGroupInfo: on_packet_update_group_info(p); break;
        case b::kQueryPkgDownAttributeInfo: on_packet_query_pkg_down_attribute_info(p); break;
        case b::kQueryProcessSafeInfo: on_packet_query_process_safe_info(p); break;
        case b::kUpdateProcessSafeInfo: on_packet_update_process_safe_info(p); break;
        case b::kQueryClientHardwareInfo: on_packet_query_client_hardware_info(p); break;
        case b::kConfirmClientHardwareChange: on_packet_confirm_client_hardware_change(p); break;

        // Requests served by subsystems that this server build does not run yet.
        case b::kLoginIdc: on_packet_login_idc(p); break;
        // This case and the next ones depend on subsystems that may be absent. They do real work
        // as soon as the service's get() returns an object, and otherwise log the request or
        // answer with a failure.
        case b::kRefreshPkgInfo: on_packet_refresh_pkg_info(p); break;
        case b::kNotifyP2pNatTestEx:
            on_packet_notify_p2p_nat_test_ex(p);
            break;
        case b::kQuerySsnPortInfo:
            on_packet_query_ssn_port_info(p);
            break;
        case b::kQuerySessionInfo: {
            // The monitor service relays the monitor's answer later; without a monitor link the
            // failure is answered at once.
            auto req = pkt::codec::packet_cast<b::Packet<b::QuerySessionInfo, b::kQuerySessionInfo>>(p);
            if (!req) break;
            auto* monitors = cybs::bm::SessionQueryService::get();
            // True means the monitor service has taken the request over, with link_ telling it
            // which console to answer. Leaving here without an answer is needed then, or the
            // console would get a failure as well as the real result.
            if (monitors != nullptr && monitors->query_session_info(link_, req->client_ip, req->view_only)) break;
            b::Packet<b::QuerySessionInfoAck, b::kQuerySessionInfo | b::kAckBit> ack;
            // The address and the view_only flag are echoed so that the console can match the
            // failure to its query, as it may have several open for different PCs.
            ack.client_ip = req->client_ip;
            ack.result = 1;
            ack.view_only = req->view_only;
            static_cast<void>(send(ack));
            break;
        }
        case b::kClientCommd: {
            auto req = pkt::codec::packet_cast<b::Packet<b::ClientCommd, b::kClientCommd>>(p);
            if (!req) break;
            if (auto* agents = cybs::client::ClientAgentConsoleService::get()) {
                // The items are gathered into one list and handed over in a single call, in the
                // order the console sent them.
                std::vector<cybs::client::ClientAgentConsoleService::Command> cmds;
                for (const auto& it : req->items) cmds.push_back({it.client_ip, it.command});
                agents->process_client_cmd(cmds);
            } else {
                not_available(p, "client agent service");
            }
            b::Packet<b::ClientCommdAck, b::kClientCommd | b::kAckBit> ack;
            ack.value = 0;
            static_cast<void>(send(ack));
            break;
        }
        // The add command's handler is on_packet_client_infor, without "add" in its name, unlike
        // the delete and modify handlers beside it.
        case b::kAddClientInfor: on_packet_client_infor(p); break;
        case b::kDeleteClientInfors: on_packet_delete_client_infors(p); break;
        case b::kModifyClientInfor: on_packet_modify_client_infor(p); break;
        // These commands share one handler, which receives only the packet and so has to tell them
        // apart by cmd_id. A new command of this group needs its label here as well, or it ends in
        // the default branch.
        case b::kSetClientAdminInfor:
        case b::kCancelClientAdminInfor:
        case b::kQueryDiskInfors:
        case b::kImageBaseInfor:
        case b::kDeleteDiskInfor:
        case b::kModifyDiskInfor:
        case b::kDeleteSnapshotInfor:
        case b::kModifySnapshotInfor:
        case b::kDiskInfo:
        case b::kQueryClientPnpInfo:
        case b::kReloadNetCardDriver:
        case b::kCreateConfigInfor:
        case b::kCopyConfigNodeInfor:
        case b::kModifyConfigNode:
        case b::kMergeSnapshotInfor:
        case b::kMergeConfigNodeInfor:
        case b::kDeleteConfigNode:
        case b::kCancelMountDiskInfor:
        case b::kMountDiskInfor:
        case b::kQueryHardwareMonitorInfor:
        case b::kQueryNetCardInfor:
        case b::kQueryCacheInfor:
        case b::kModifyCurrentSnapshotIDInfor:
        case b::kDiskAllInfor: on_packet_diskless(p); break;
        // As with the group above, one handler takes all of these and must branch on cmd_id
        // itself.
        case b::kQueryDiskTypeInfo:
        case b::kUpdateDiskTypeInfo:
        case b::kUpdatePkgSyncOptionInfo:
        case b::kSyncPkgInfo:
        case b::kUpdatePkgDownAttributeInfo:
        case b::kSwitchMainServerInfo:
        case b::kResetCacheDataInfo:
        case b::kPkgMoveInfo:
        case b::kPkgMoveCancel: on_packet_server_link(p); break;
        case b::kNotifyP2pNatTest: on_packet_notify_p2p_nat_test(p); break;
        case b::kUpdatePkgPath: on_packet_update_pkg_path(p); break;
        case b::kUpdatePkgPathEx: on_packet_update_pkg_path_ex(p); break;
        default:
            // An unknown command is only logged, with the peer's key to show who sent it; this
            // branch neither answers nor closes the link.
            ORV_LOG_LINK(link_, ustd::log::kWarning, "未知的包(type=0x%08x, handle=0x%08x) from %s", p->cmd_id, link_,
                         ::orvandel::peer_key(link_).c_str());
            break;
    }
}

}  // namespace cybs::bv

// The server-to-server link: the listener for the secondary servers, the main-server client with
// the services its commands reach, the control-server session's role callbacks; and their ends.
#include "startup/steps/Steps.h"

#include "bs/Barserverclient.h"
#include "bs/BsClientMgr.h"
#include "config/Inicfghelper.h"
#include "cs/cs/cs_init.h"
#include "cs/cs2cs/ControlServerSession.h"
#include "down_net_tcp/TaskManager.h"
#include "down_net_tcp/TaskManagerEx.h"
#include "ds/DsClientMgr.h"
#include "pkgmove/CPkgMoveMgr.h"
#include "pkgresource/Pkgresourcemgr.h"
#include "services/BarserverclientService.h"
#include "services/BsClientMgrService.h"
#include "services/BsReportService.h"
#include "services/PkgresourcemgrExService.h"
#include "ssn/BsP2pSSNMgr.h"
#include "ustd/log.h"

namespace orvandel {

namespace {

// The main-server client with the services its commands reach; offered to the services that
// report through it. The local sync queue is reached through its service slot, set only on a
// main server once it runs; until then the client logs the commands it drops.
cybs::bs::Barserverclient& connect_main_server_client() {
    cybs::bs::Barserverclient& client = cybs::bs::Barserverclient::instance();
    cybs::bs::BarserverclientHooks hooks;
    hooks.move_packages = [](const pkt::bs2bs::PkgMoveInfo& moves) {
        cybs::pkgmovemgr::CPkgMoveMgr::instance().BulidMoveList(moves);
    };
    hooks.stop_moving = [] { cybs::pkgmovemgr::CPkgMoveMgr::instance().stop_move(); };
    hooks.reset_cache_data = [](const std::string& address, uint32_t v1, uint32_t v2, uint32_t v3) {
        pkt::bs2ds::Packet<pkt::bs2ds::ResetCacheDataInfo, pkt::bs2ds::kResetCacheDataInfo> p;
        p.address = address;
        p.value1 = v1;
        p.value2 = v2;
        p.value3 = v3;
        return cybs::ds::DsClientMgr::instance().reset_cache_data_info(p);
    };
    hooks.notify_diskless_config = [] {
        if (cs::service_entries().notify_diskless_config_to_all) cs::service_entries().notify_diskless_config_to_all();
    };
    hooks.enable_dhcp_tftp = [] { cs::enable_dhcp_tftp(); };
    // The update queue: the main server's sync options for this server.
    hooks.stop_update_pkg = [](uint32_t pkg_id) { down::Pkgresourcemgr::instance().stop_update_pkg(pkg_id); };
    hooks.start_update_pkg_from_other = [](uint32_t order_key, uint32_t pkg_id, uint32_t version,
                                           uint32_t down_status, uint32_t type) {
        down::Pkgresourcemgr::instance().start_update_pkg_from_other(order_key, pkg_id, version, down_status, type);
    };
    hooks.start_update_pkg_right_now = [](uint32_t pkg_id, uint32_t version) {
        down::Pkgresourcemgr::instance().start_update_pkg_right_now(pkg_id, version);
    };
    hooks.move_task_to_top = [](uint32_t pkg_id, bool to_top) {
        down::Pkgresourcemgr::instance().move_task_to_top(pkg_id, to_top);
    };
    // A deleted package leaves the queue and its status record, or the once-a-second report would
    // keep listing it to the main server.
    hooks.remove_task = [](uint32_t pkg_id) {
        down::Pkgresourcemgr::instance().remove_task(pkg_id);
        down::Pkgresourcemgr::instance().erase_pkg_record(pkg_id);
    };
    // The local sync queue: the main server's sync options for its own address.
    hooks.local_sync_stop = [](uint32_t pkg_id) {
        if (auto* sync = down::PkgresourcemgrExService::get()) sync->stop_update_pkg(pkg_id);
    };
    hooks.local_sync_start = [](uint32_t order_key, uint32_t pkg_id, uint32_t version, uint32_t state, bool compare) {
        if (auto* sync = down::PkgresourcemgrExService::get()) {
            sync->start_update_pkg(order_key, pkg_id, version, state, compare);
        } else {
            USTD_LOG(ustd::log::kWarning, "local sync of package %u not started: local sync queue not running", pkg_id);
        }
    };
    hooks.local_sync_start_now = [](uint32_t pkg_id) {
        if (auto* sync = down::PkgresourcemgrExService::get()) sync->start_update_pkg_now(pkg_id);
    };
    hooks.local_sync_move_to_top = [](uint32_t pkg_id, bool to_top) {
        if (auto* sync = down::PkgresourcemgrExService::get()) sync->move_task_to_top(pkg_id, to_top);
    };
    hooks.local_sync_remove = [](uint32_t pkg_id) {
        if (auto* sync = down::PkgresourcemgrExService::get()) {
            sync->remove_task(pkg_id);
            sync->erase_pkg_record(pkg_id);
        }
    };
    // A secondary server's downloads take the main server's download answers as a package
    // source's.
    // On the main server the answers are its own local syncs'.
    hooks.pkg_source_answer = [](const std::shared_ptr<pkt::lsssbs::PacketHead>& answer) {
        if (cybs::config::Inicfghelper::instance().get_type() == 1) {
            down::TaskManagerEx::instance().on_sss_packet(answer);
        } else {
            down::TaskManager::instance().on_sss_packet(answer);
        }
    };
    client.set_hooks(std::move(hooks));
    cybs::bs::BarserverclientService::set(&client);
    cybs::bs::BsReportService::set(&client);
    return client;
}

}  // namespace

namespace steps {

void add_server_listener_steps(std::vector<StartupStep>& t, ServerState& state) {
    const Phase n = Phase::kNet;
    StartupStep listener = built(
        n, "cybs::bs::BsClientMgr::start",
        [&state] {
            // Secondaries are told to fetch package blocks from this server's block server.
            cybs::bs::BsClientMgr::set_block_server_port(
                [] { return cybs::bs::BsP2pSSNMgr::instance().get_ssn_port(); });
            cybs::bs::BsClientMgr& mgr = cybs::bs::BsClientMgr::instance();
            mgr.set_idle_limit_s(state.config.net.server_idle_s);
            if (!mgr.start()) return false;
            cybs::bs::BsClientMgrService::set(&mgr);
            return true;
        },
        "bs server start failed", true);
    listener.info = "启动监听副服务器模块服务";
    t.push_back(listener);
}

void add_server_client_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
    const Phase n = Phase::kNet;
    StartupStep own_client = built(
        n, "cybs::bs::Barserverclient::start(own listener)",
        [] {
            // The main server is a client of its own listener, at the address that listener has.
            cybs::bs::Barserverclient& client = connect_main_server_client();
            return client.start(cybs::bs::BsClientMgr::instance().own_address());
        },
        "bs client start failed", true, Role::kMain);
    own_client.info = "本地服务类型为主服务器,启动链接主服务器模块服务";
    t.push_back(own_client);
    t.push_back(built(
        n, "ControlServerSession::set_bs_temp_main_callback / set_bs_agent_callback",
        [] {
            cybs::bs::Barserverclient& client = connect_main_server_client();
            // The server-link parts of the role switch: a temporary main server follows its own
            // listener, an agent MainServerIp. The client connects at the first of the two.
            businiess::cs2cs::ControlServerSession& session = businiess::cs2cs::ControlServerSession::instance();
            session.set_bs_temp_main_callback([&client] {
                USTD_LOG(ustd::log::kInfo, "启动临时主服务器服务");
                client.change_main_server(cybs::bs::BsClientMgr::instance().own_address());
            });
            session.set_bs_agent_callback([&client] {
                USTD_LOG(ustd::log::kInfo, "启动代理主服务器服务");
                client.change_main_server(cybs::config::Inicfghelper::instance().get_main_server_ip());
            });
            return true;
        },
        "", false, Role::kSecondary));
}

void add_server_link_release_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
    const Phase s = Phase::kStopNet;
    // The server-to-server link ends while the network runs and before the data cache is
    // released: no session answers and no mirrored answer is stored afterwards.
    t.push_back(built(s, "cybs::bs::Barserverclient::release", [] {
        cybs::bs::Barserverclient::release();
        return true;
    }));
    t.push_back(built(s, "cybs::bs::BsClientMgr::release", [] {
        cybs::bs::BsClientMgr::release();
        return true;
    }));
}

}  // namespace steps

}  // namespace orvandel

#include "startup/StartupTable.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/net_util.h"
#include "base/path_util.h"
#include "base/string_util.h"
#include "bc/ClientMgr.h"
#include "bm/ClientMgr.h"
#include "bs/BarServerList.h"
#include "bs/Barserverclient.h"
#include "services/BarserverclientService.h"
#include "bs/BsClientMgr.h"
#include "services/BsClientMgrService.h"
#include "services/BsReportService.h"
#include "bv/BvClientMgr.h"
#include "config/Dsinicfghelper.h"
#include "config/Inicfghelper.h"
#include "config/LoadConfig.h"
#include "config/ProcessSafeInicfghelper.h"
#include "config/exe_location.h"
#include "cs/client/client_manager.h"
#include "cs/client/commudp/ClientBootRequests.h"
#include "cs/client/commudp/CommonUdpNet.h"
#include "cs/client/dhcp/DHCPServer.h"
#include "cs/client/pnp/PNPManager.h"
#include "cs/cs/cs_init.h"
#include "cs/cs2cs/ControlServerManager.h"
#include "cs/cs2cs/ControlServerSession.h"
#include "cs/client/tftp/TFTPServer.h"
#include "cs/config/Config.h"
#include "cs/ds/ControlDisklessNet.h"
#include "cs/tool/ToolManager.h"
#include "cs/uploader/ControlUploaderNet.h"
#include "cs/public/BootFolder.h"
#include "dbcache/barclient_publish.h"
#include "dbcache/db_client_store.h"
#include "dbcache/db_data_backup.h"
#include "dbcache/db_data_cache.h"
#include "dbcache/pkg_second_path.h"
#include "diskmgr/DiskMgr.h"
#include "diskmgr/Perfmon.h"
#include "down_net_tcp/TaskManager.h"
#include "down_net_tcp/TaskManagerEx.h"
#include "downex/PkgupdatemodulehelperEx.h"
#include "natp2p/Natp2pserverhelper.h"
#include "dp/CDPMgr.h"
#include "ds/DsClientMgr.h"
#include "ibg/IbgMgr.h"
#include "lsss_net/Lssservertcpmgr.h"
#include "services/LssservertcpmgrService.h"
#include "lsvs/Datareporthelper.h"
#include "lsvs/LsvsDataSets.h"
#include "lsvs/Lsvservertcpmgr.h"
#include "lsvs/LsvsudpMgr.h"
#include "net_check/netcheckhelper.h"
#include "pkgmove/CPkgMoveMgr.h"
#include "pkgresource/Pkgresourcemgr.h"
#include "pkgresource/PkgresourcemgrEx.h"
#include "pkgresource/ServerLocalSyncEnv.h"
#include "pkgresource/ServerPkgresourceEnv.h"
#include "services/TaskManagerService.h"
#include "platform/drive_map.h"
#include "platform/ini_file.h"
#include "serverpatch/CServerpatchMgr.h"
#include "sqlite/db_api.h"
#include "ssn/BsP2pSSNMgr.h"
#include "ssn/CPkgDownCacheMgr.h"
#include "ssn/Pkgupdatemodulehelper.h"
#include "ssn/PktSpeedMgr.h"
#include "ustd/log.h"
#ifdef ORV_HAVE_USTD_NET
#include "net/login_gate.h"
#include "net/link_backlog.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"
#include "ustd/net/asio/udp/udp_pool.h"
#endif

namespace orvandel {

namespace {

// The disk manager and the server-to-server sessions ask whether a download runs for a package.
class RunningDownloads : public down::TaskManagerService {
public:
    bool has_task(uint32_t pkg_id) override { return down::TaskManager::instance().has_task(pkg_id); }
};

StartupStep step(Phase phase, const char* name, Role role = Role::kAll) {
    StartupStep s;
    s.phase = phase;
    s.name = name;
    s.role = role;
    return s;
}

// A step whose subsystem is not built yet: no function.
[[maybe_unused]] StartupStep unbuilt(Phase phase, const char* name, Role role = Role::kAll, const char* error = "",
                    const char* info = "") {
    StartupStep s = step(phase, name, role);
    s.error = error;
    s.fatal = error[0] != '\0';
    s.info = info;
    return s;
}

StartupStep built(Phase phase, const char* name, std::function<bool()> run, const char* error = "",
                  bool fatal = false, Role role = Role::kAll) {
    StartupStep s = step(phase, name, role);
    s.run = std::move(run);
    s.error = error;
    s.fatal = fatal;
    return s;
}

// The cloud links reach each other and their neighbours through these hooks; the package source
// link and the server-to-server listener are reached through their service slots (null until
// they run).
void connect_cloud_links() {
    cybs::lsvs::Lsvservertcpmgr::Hooks hooks;
    hooks.chosen_node = [] { return cybs::lsvs::LsvsudpMgr::instance().get_chosen_node(); };
    hooks.requery_gateway = [] { return cybs::ibg::IbgMgr::instance().do_requery_lsvs_list_index(); };
    hooks.report_bar_base = [] { cybs::lsvs::Datareporthelper::instance().report_bar_base_info(); };
    hooks.package_source = [](const std::string& ip, uint16_t port) {
        if (auto* lsss = cybs::lsssbs::LssservertcpmgrService::get()) lsss->do_connect_server(ip, port, true);
    };
    hooks.notify_secondaries = [] {
        if (auto* bs = cybs::bs::BsClientMgrService::get()) bs->notify_all_bar_base_info();
    };
    // The data sets behind the change stamps; never freed (the TCP workers may still deliver).
    cybs::lsvs::LsvsDataSets::Hooks set_hooks;
    set_hooks.send = [](const pkt::lsvsbsibs::PacketHead& p) {
        return cybs::lsvs::Lsvservertcpmgr::instance().send_packet(p);
    };
    set_hooks.bar_id = [] { return cy::dbdatacache::DbDataCache::instance().get_bar_base_info().bar_id; };
    set_hooks.game_option_notice = [](uint32_t stamp) {
        cybs::lsvs::Lsvservertcpmgr::instance().on_game_option_notice(stamp);
    };
    set_hooks.set_downing_peer_limit = [](uint32_t limit) { down::TaskManager::instance().set_downing_peer_limit(limit); };
    static auto* data_sets =
        new cybs::lsvs::LsvsDataSets(cy::dbdatacache::DbDataCache::instance(), std::move(set_hooks));
    hooks.stamp_answer = [](cybs::lsvs::Lsvservertcpmgr::PacketPtr& p) { data_sets->on_packet(p); };
    hooks.upload_speed = [] {
        const cybs::bs::PktSpeedMgr& speed = cybs::bs::PktSpeedMgr::instance();
        return std::make_pair(speed.get_max_upload_speed(), speed.get_upload_limit());
    };
    cybs::lsvs::Lsvservertcpmgr::instance().set_hooks(std::move(hooks));
}

// The package source link hands the downloads' answers to the download task manager and reads
// its link count, the block server's serving links (TCP links and peer sessions) and the NAT
// helper's result (polled until the register server acknowledged the report).
cybs::lsssbs::Lssservertcpmgr::Hooks package_source_hooks() {
    cybs::lsssbs::Lssservertcpmgr::Hooks hooks;
    hooks.source_packet = [](cybs::lsssbs::Lssservertcpmgr::PacketPtr& p) {
        down::TaskManager::instance().on_sss_packet(p);
    };
    hooks.down_link_count = [] { return down::TaskManager::instance().get_link_count(); };
    hooks.serving_count = [] { return cybs::bs::BsP2pSSNMgr::instance().get_finish_link_count(); };
    hooks.nat_type = [](uint32_t& type) {
        int32_t nat = -1;
        const bool done = cybs::natp2p::Natp2pserverhelper::instance().get_nat_type(nat);
        type = static_cast<uint32_t>(nat);
        return done;
    };
    hooks.set_p2p_enable = [](bool on) { down::TaskManager::instance().set_p2p_enable(on); };
    return hooks;
}

// What the local sync queue uses of the sync task manager.
down::SyncTaskHooks sync_task_hooks() {
    down::SyncTaskHooks hooks;
    auto& tasks = down::TaskManagerEx::instance();
    hooks.has_task = [&tasks](uint32_t pkg_id) { return tasks.has_task(pkg_id); };
    hooks.start_task = [&tasks](uint32_t pkg_id, const down::DownOption& option) {
        return tasks.start_task(pkg_id, option);
    };
    hooks.stop_task = [&tasks](uint32_t pkg_id) { tasks.stop_task(pkg_id); };
    hooks.pause_task = [&tasks](uint32_t pkg_id) { tasks.pause_task(pkg_id); };
    hooks.stop_lowest_task = [&tasks] { return tasks.stop_lowest_task(); };
    hooks.task_count = [&tasks] { return tasks.get_task_count(); };
    hooks.get_task_down_info = [&tasks](uint32_t pkg_id, down::DownTaskInfo& out) {
        return tasks.get_task_down_info(pkg_id, out);
    };
    hooks.get_task_version = [&tasks](uint32_t pkg_id, uint32_t& version) {
        return tasks.get_task_version(pkg_id, version);
    };
    return hooks;
}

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

// The package mover: its notices go to the main server through this server's own client (on
// the main server to its own listener, which relays them to the consoles). A package counts as
// queued while the update queue runs it or holds an update record for it that is not stopped.
void connect_package_mover() {
    cybs::pkgmovemgr::CPkgMoveMgr& mover = cybs::pkgmovemgr::CPkgMoveMgr::instance();
    cybs::pkgmovemgr::CPkgMoveMgr::Hooks hooks;
    hooks.send = [](const pkt::bs2bs::PacketHead& p) { return cybs::bs::Barserverclient::instance().send_packet(p); };
    hooks.stop_serving = [](uint32_t pkg_id) {
        cybs::bs::BsP2pSSNMgr::instance().stop_upload_pkg(pkg_id);
        CPkgDownCacheMgr::instance().remove_pkg(pkg_id);
    };
    hooks.notify_consoles = [](const cy::dbdatacache::PkgInfo& pkg) {
        cybs::bv::BvClientMgr::instance().notify_all_pkg_info_item(pkg);
    };
    hooks.report_pkg = [](const cy::dbdatacache::PkgInfo& pkg) {
        cybs::bs::Barserverclient::instance().notify_pkg_info2bs(pkg);
    };
    hooks.report_temp_pkg = [](const cy::dbdatacache::TempPkgInfo& temp) {
        cybs::bs::Barserverclient::instance().notify_pkg_info2bs(temp);
    };
    mover.set_hooks(std::move(hooks));
    mover.set_queue_check(
        [](uint32_t pkg_id) { return down::Pkgresourcemgr::instance().is_pkg_queued_or_running(pkg_id); });
    cybs::pkgmovemgr::PkgMoveService::set(&mover);
}

void add_net_steps(std::vector<StartupStep>& t, ServerState& state) {
    const Phase n = Phase::kNet;
#ifdef ORV_HAVE_USTD_NET
    t.push_back(built(
        n, "ustd::net::asio::tcp_init",
        [&state] {
            const cybs::config::NetLimitsConfig& limits = state.config.net;
            ustd::net::asio::tcp::TcpPool::set_send_queue_limit(limits.send_queue_limit);
            const cy::net::LoginLimits login{limits.login_links_per_address,   limits.login_links_total,
                                             limits.login_held_bytes,          limits.login_silent_ms,
                                             limits.logged_in_held_bytes,      limits.login_deadline_ms,
                                             limits.logged_in_links_per_address, limits.logged_in_address_bytes,
                                             limits.logged_in_idle_s};
            ustd::net::asio::tcp::TcpPool::set_descriptor_reserve(limits.descriptor_reserve);
            // Receive buffers of large frames come and go: taken from and given back to the system
            // whole, instead of staying pinned in the heap after a burst of them.
            ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
            // Every port's pool follows these.
            cy::net::LoginGate::set_default_limits(login);
            cy::net::LinkBacklog::set_limits({limits.link_queued_requests, limits.link_queued_bytes});
            return ustd::net::asio::tcp_init();
        },
        "网络模块初始化失败", true));
    t.push_back(built(
        n, "ustd::net::asio::udp_init", [] { return ustd::net::asio::udp_init(); }, "网络模块初始化失败",
        true));
#else
    t.push_back(unbuilt(n, "ustd::net::asio::tcp_init", Role::kAll, "网络模块初始化失败"));
    t.push_back(unbuilt(n, "ustd::net::asio::udp_init", Role::kAll, "网络模块初始化失败"));
#endif
    StartupStep gateway = built(
        n, "cybs::ibg::IbgMgr::start",
        [&state] {
            connect_cloud_links();
            return cybs::ibg::IbgMgr::instance().start(state.config);
        },
        "ibg init failed", true, Role::kMain);
    gateway.info = "本地服务类型为主服务器, 启动登录IDC模块的服务功能";
    t.push_back(gateway);
    t.push_back(built(
        n, "cybs::lsvs::LsvsudpMgr::start", [] { return cybs::lsvs::LsvsudpMgr::instance().start("0.0.0.0"); },
        "lsvs udp start failed", true, Role::kMain));
    t.push_back(built(
        n, "cybs::lsvs::Lsvservertcpmgr::start",
        [] {
            cybs::lsvs::Lsvservertcpmgr& link = cybs::lsvs::Lsvservertcpmgr::instance();
            if (!link.start("0.0.0.0")) return false;
            cybs::lsvs::LsvservertcpmgrService::set(&link);
            return true;
        },
        "lsvs tcp start failed", true, Role::kMain));
    t.push_back(built(
        n, "cybs::lsssbs::Lssservertcpmgr::start",
        [&state] {
            cybs::lsssbs::Lssservertcpmgr& link = cybs::lsssbs::Lssservertcpmgr::instance();
            link.set_hooks(package_source_hooks());
            if (!link.start("0.0.0.0", state.config.bsp2p_port)) return false;
            cybs::lsssbs::LssservertcpmgrService::set(&link);
            return true;
        },
        "lsss tcp start failed", true, Role::kMain));
    StartupStep secondary = step(n, "secondary server: no cloud login modules", Role::kSecondary);
    secondary.info = "本地服务类型为副服务器, 不启动登录IDC模块的服务功能";
    secondary.run = [] { return true; };
    t.push_back(secondary);
    t.push_back(built(
        n, "cybs::bs::PktSpeedMgr::init", [] { return cybs::bs::PktSpeedMgr::instance().init(); },
        "speedmgr module init failed", true));
    t.push_back(built(
        n, "down::Pkgupdatemodulehelper::start",
        [&state] {
            if (!down::Pkgupdatemodulehelper::instance().start(state.config)) return false;
            static RunningDownloads running_downloads;
            down::TaskManagerService::set(&running_downloads);
            // The package mover is made on first use; its hooks reach the services started here.
            connect_package_mover();
            return true;
        },
        "down module start failed", true));
    t.push_back(built(n, "down::Pkgupdatemodulehelper::set_p2p_enable", [] {
        const bool on = cy::dbdatacache::DbDataCache::instance().get_bar_param_info().p2p_enable == 1;
        down::Pkgupdatemodulehelper::instance().set_p2p_enable(on);
        return true;
    }));
    t.push_back(built(
        n, "down::Pkgresourcemgr::start",
        [] {
            down::Pkgresourcemgr& queue = down::Pkgresourcemgr::instance();
            queue.set_env(&down::ServerPkgresourceEnv::instance());
            queue.set_is_moving_hook(
                [](uint32_t pkg_id) { return cybs::pkgmovemgr::CPkgMoveMgr::instance().is_moving(pkg_id); });
            queue.set_patch_handover_hook([](uint32_t pkg_id) {
                // The manager is made by the first finished patch (it reads its settings then). A
                // patch refused for its digest shows in the package's update log as a failure.
                cy::bspatch::CServerpatchMgr::instance().set_refusal_report(
                    [](uint32_t id, const std::string& text) {
                        down::Pkgresourcemgr::instance().notify_pkg_update_log(down::PkgUpdateLogLine{id, 3, 0, text});
                    });
                cy::bspatch::CServerpatchMgr::hand_over(pkg_id);
            });
            down::PkgresourcemgrService::set(&queue);
            return queue.start();
        },
        "pkgresource manager module start failed", true));
    StartupStep sync_module = built(
        n, "downex::PkgupdatemodulehelperEx::start",
        [&state] {
            if (!downex::PkgupdatemodulehelperEx::instance().start(state.config)) return false;
            // The local sync queue reaches its task manager through these.
            down::ServerLocalSyncEnv::instance().set_task_hooks(sync_task_hooks());
            return true;
        },
        "local sync module start failed", true, Role::kMain);
    sync_module.info = "本地服务类型为主服务器,启动监听本地同步模块服务";
    t.push_back(sync_module);
    t.push_back(built(
        n, "down::PkgresourcemgrEx::start",
        [] {
            down::PkgresourcemgrEx& queue = down::PkgresourcemgrEx::instance();
            queue.set_env(&down::ServerLocalSyncEnv::instance(), &down::ServerLocalSyncEnv::instance());
            if (!queue.start()) return false;
            down::PkgresourcemgrExService::set(&queue);
            return true;
        },
        "local sync pkgresource manager module start failed", true, Role::kMain));
    StartupStep listener = built(
        n, "cybs::bs::BsClientMgr::start",
        [] {
            // Secondaries are told to fetch package blocks from this server's block server.
            cybs::bs::BsClientMgr::set_block_server_port(
                [] { return cybs::bs::BsP2pSSNMgr::instance().get_ssn_port(); });
            cybs::bs::BsClientMgr& mgr = cybs::bs::BsClientMgr::instance();
            if (!mgr.start()) return false;
            cybs::bs::BsClientMgrService::set(&mgr);
            return true;
        },
        "bs server start failed", true);
    listener.info = "启动监听副服务器模块服务";
    t.push_back(listener);
    t.push_back(built(
        n, "cybs::bm::ClientMgr::start", [&state] { return cybs::bm::ClientMgr::instance().start(state.config); },
        "bm start failed", true, Role::kMain));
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
    // The diskless client registry is the first part of the diskless services' start: the client
    // agent and console services reach the café's PCs through it.
    t.push_back(built(
        n, "ClientManager::init",
        [] {
            ClientManager* registry = ClientManager::instance();
            registry->set_store(std::make_shared<cy::dbdatacache::DbClientStore>(cy::dbdatacache::DbDataCache::kDbName));
            registry->set_dhcp_slots(&cs::DHCPServer::instance());
            registry->set_pnp_store(&pnp::PNPManager::instance());
            // The boot-time requests: the boot-data module over the boot folder, then the driver
            // store; a device the store learns is pushed to every console.
            static cs::ClientBootRequests* boot_requests = new cs::ClientBootRequests(
                *registry, pnp::PNPManager::instance(),
                cs::BootDataModule(cs::find_boot_folder(cybs::config::exe_dir())));
            boot_requests->set_console_push([](const std::vector<pkt::bsbv::ClientPnpItem>& devices) {
                pkt::bsbv::Packet<pkt::bsbv::NotifyClientPnpInfo,
                                  pkt::bsbv::kQueryClientPnpInfo | pkt::bsbv::kAckBit> push;
                push.items = devices;
                cybs::bv::BvClientMgr::instance().send_packet_to_all(push);
            });
            registry->set_boot_handlers(boot_requests);
            cs::ServiceEntries& entries = cs::service_entries();
            entries.common_udp_init = [](const std::string& ip, uint16_t port) {
                return net::commudp::CommonUdpNet::instance().init(ip, port);
            };
            entries.common_udp_uninit = [] { net::commudp::CommonUdpNet::instance().uninit(); };
            return registry->init();
        },
        "cs init failed.", true));
    t.push_back(built(n, "cs::init", [] { return cs::init(); }, "cs init failed.", true));
    t.push_back(built(
        n, "cybs::client::ClientMgr::start",
        [&state] { return cybs::client::ClientMgr::instance()->start(state.config); }, "bc start failed", true));
    t.push_back(built(
        n, "cybs::bv::BvClientMgr::start", [&state] { return cybs::bv::BvClientMgr::instance().start(state.config); },
        "bv start failed", true));
    StartupStep upload_cache = built(
        n, "CPkgDownCacheMgr::init", [] { return CPkgDownCacheMgr::instance().init(); },
        "初始化游戏上传缓存失败", true, Role::kMain);
    upload_cache.info = "本地服务类型为主服务器,启动游戏上传模块服务";
    t.push_back(upload_cache);
    t.push_back(built(
        n, "cybs::ds::DsClientMgr::start",
        [] {
            cs::service_entries().notify_diskless_config_to_all = [] {
                cybs::ds::DsClientMgr::instance().notify_diskless_config_to_all();
            };
            return cybs::ds::DsClientMgr::instance().start();
        },
        "ds start failed", true));
}

void add_stop_steps(std::vector<StartupStep>& t) {
    const Phase s = Phase::kStopNet;
    // The reports end first, in the reverse of their start: the game-play expiry, the adapter
    // watch and the data report send through the data-server link, which closes below.
    t.push_back(built(s, "CDPMgr::stop", [] {
        CDPMgrService::set(nullptr);
        CDPMgr::instance()->stop();
        return true;
    }));
    t.push_back(built(s, "bsnetcheck::netcheckhelper::stop", [] {
        bsnetcheck::netcheckhelper::instance().stop();
        return true;
    }));
    t.push_back(built(s, "Datareporthelper::stop", [] {
        cybs::lsvs::Datareporthelper::instance().stop();
        return true;
    }));
    // The update queues end before the downloads they start (timers killed, threads joined),
    // and the downloads before everything they use: the package source link, the main-server
    // client, the block server (whose stop would close a local sync's links and fail it), the
    // speed manager, the data cache, the database and the pools. A running download or sync is
    // cancelled without a failure or a report; its resume files stay and its record still says
    // it runs, so the next start queues it again.
    t.push_back(built(s, "down::Pkgresourcemgr::stop", [] {
        down::PkgresourcemgrService::set(nullptr);
        down::Pkgresourcemgr::instance().release_threads();
        return true;
    }));
    t.push_back(built(
        s, "down::PkgresourcemgrEx::stop",
        [] {
            down::PkgresourcemgrExService::set(nullptr);
            down::PkgresourcemgrEx::instance().release_threads();
            return true;
        },
        "", false, Role::kMain));
    t.push_back(built(s, "down::TaskManager::stop", [] {
        down::TaskManager::instance().stop();
        // The disk sampler served only the downloads.
        down::DiskBusyService::set(nullptr);
        cybs::bs::Perfmon::instance().stop();
        return true;
    }));
    t.push_back(built(
        s, "down::TaskManagerEx::stop",
        [] {
            down::TaskManagerEx::instance().stop();
            return true;
        },
        "", false, Role::kMain));
    t.push_back(built(
        s, "UdpPool::close(cybs::ibg::IbgMgr socket)",
        [] {
            cybs::ibg::IbgMgr::instance().close_socket();
            return true;
        },
        "", false, Role::kMain));
    t.push_back(built(
        s, "UdpPool::close(cybs::lsvs::LsvsudpMgr socket)",
        [] {
            cybs::lsvs::LsvsudpMgr::instance().close_socket();
            return true;
        },
        "", false, Role::kMain));
    t.push_back(built(
        s, "cybs::lsvs::Lsvsconnector::close",
        [] {
            cybs::lsvs::LsvservertcpmgrService::set(nullptr);
            cybs::lsvs::Lsvservertcpmgr::instance().close_link();
            return true;
        },
        "", false, Role::kMain));
    t.push_back(built(
        s, "cybs::lsss::Connector::close",
        [] {
            cybs::lsssbs::LssservertcpmgrService::set(nullptr);
            cybs::lsssbs::Lssservertcpmgr::instance().close_link();
            return true;
        },
        "", false, Role::kMain));
    t.push_back(built(s, "cybs::client::ClientMgr listener close_all", [] {
        cybs::client::ClientMgr::instance()->close_listener();
        return true;
    }));
    t.push_back(built(
        s, "cybs::bm::ClientMgr listener close_all",
        [] {
            cybs::bm::ClientMgr::instance().stop();
            return true;
        },
        "", false, Role::kMain));
    // The console service ends before the data cache is released: its listener closes, the
    // request it is running finishes and its task thread is joined, so no queued console
    // request writes the cache or the database during shut-down.
    t.push_back(built(s, "cybs::bv::BvClientMgr::stop", [] {
        cybs::bv::BvClientMgr::instance().stop();
        return true;
    }));
    // The block server's threads end before the links they serve are released.
    t.push_back(built(s, "cybs::bs::BsP2pSSNMgr::stop", [] {
        cybs::bs::BsP2pSSNMgr::instance().stop();
        // The peer sessions carry the block server's traffic: their timers end with it.
        cybs::natp2p::Natp2pserverhelper::instance().stop();
        return true;
    }));
    // The control-server link ends while the network runs: no further connect attempts, no
    // role switch during shut-down.
    t.push_back(built(
        s, "businiess::cs2cs::ControlServerSession::stop",
        [] {
            businiess::cs2cs::ControlServerSession::instance().stop();
            return true;
        },
        "", false, Role::kSecondary));
    t.push_back(built(
        s, "businiess::cs2cs::ControlServerManager::stop",
        [] {
            businiess::cs2cs::ControlServerManager::instance().stop();
            return true;
        },
        "", false, Role::kMain));
    // The rest of the control server ends while the network runs: its pool's timers reach the
    // TCP pool, which the release below deletes.
    t.push_back(built(s, "cs::stop", [] {
        cs::stop();
        return true;
    }));
    // A running move stops after the file it copies (removing what it made) while its notices
    // can still reach the main server; a running patch finishes.
    t.push_back(built(s, "cybs::pkgmovemgr::CPkgMoveMgr::stop", [] {
        cybs::pkgmovemgr::PkgMoveService::set(nullptr);
        cybs::pkgmovemgr::CPkgMoveMgr::instance().stop_move();
        cybs::pkgmovemgr::CPkgMoveMgr::instance().stop();
        cy::bspatch::CServerpatchMgr::instance().stop();
        return true;
    }));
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
    // The disk servers' status service ends while the network runs: its task thread answers
    // and its timer closes links through the TCP pool, which the release below deletes.
    t.push_back(built(s, "cybs::ds::DsClientMgr::release", [] {
        cybs::ds::DsClientMgr::release();
        return true;
    }));
    const Phase v = Phase::kStopServices;
    t.push_back(built(
        v, "cybs::ibg::IbgMgr::stop",
        [] {
            cybs::ibg::IbgMgr::instance().stop();
            return true;
        },
        "", false, Role::kMain));
    t.push_back(built(
        v, "cybs::lsssbs::Lssservertcpmgr::stop",
        [] {
            cybs::lsssbs::Lssservertcpmgr::instance().stop();
            return true;
        },
        "", false, Role::kMain));
    t.push_back(built(
        v, "cybs::lsvs::Lsvservertcpmgr::stop",
        [] {
            cybs::lsvs::Lsvservertcpmgr::instance().stop();
            return true;
        },
        "", false, Role::kMain));
    t.push_back(built(
        v, "cybs::lsvs::LsvsudpMgr kill_timer(1)",
        [] {
            cybs::lsvs::LsvsudpMgr::instance().kill_probe_timer();
            cybs::lsvs::LsvsudpMgr::instance().stop();
            return true;
        },
        "", false, Role::kMain));
    t.push_back(built(v, "cybs::client::ClientMgr kill_timer(1)", [] {
        cybs::client::ClientMgr::instance()->stop();
        return true;
    }));
    // The monitor manager's stop in the listener step above has already ended its timer.
    t.push_back(built(v, "cybs::bm::ClientMgr kill_timer(1)", [] { return true; }));
    // The update queues and the downloads ended with the first steps above.
    t.push_back(built(v, "cy::dbdatacache::DbDataCache::release", [] {
        cy::dbdatacache::DbDataCache::release();
        return true;
    }));
    t.push_back(built(v, "cybs::bs::PktSpeedMgr::stop", [] {
        cybs::bs::PktSpeedMgr::instance().stop();
        return true;
    }));
    t.push_back(built(v, "CPkgDownCacheMgr::stop", [] {
        CPkgDownCacheMgr::instance().stop();
        return true;
    }));
    // The TCP and UDP pools are deleted last: every service above sends, connects or closes
    // links through them from its task threads and timers until its stop.
#ifdef ORV_HAVE_USTD_NET
    t.push_back(built(v, "ustd::net::asio::tcp_release", [] {
        ustd::net::asio::tcp_release();
        return true;
    }));
    t.push_back(built(v, "ustd::net::asio::udp_release", [] {
        ustd::net::asio::udp_release();
        return true;
    }));
#else
    t.push_back(unbuilt(v, "ustd::net::asio::tcp_release"));
    t.push_back(unbuilt(v, "ustd::net::asio::udp_release"));
#endif
    // The hourly backup ends before the database closes: a copy under way is completed, not
    // cut off by the end of the process.
    t.push_back(built(Phase::kStopFinal, "cy::dbbackup::dbdatabackup::stop", [] {
        cy::dbbackup::dbdatabackup::instance().stop();
        return true;
    }));
    t.push_back(built(Phase::kStopFinal, "cybs::db::close_all", [] {
        cybs::db::close_all();
        return true;
    }));
}

#ifdef ORV_HAVE_USTD_NET
// What each service port serves, by protocol and bound port (0: the service does not listen).
struct PortUse {
    bool tcp;
    uint16_t port;
    const char* serves;
};

std::vector<PortUse> port_uses(const cybs::config::XmlConfig& config, bool main_server) {
    cybs::client::ClientMgr& agents = *cybs::client::ClientMgr::instance();
    const uint16_t block_port = cybs::bs::BsP2pSSNMgr::instance().get_ssn_port();
    std::string nat_ip;
    uint16_t nat_port = 0;
    const uint32_t nat_socket = cybs::natp2p::Natp2pserverhelper::instance().socket_id();
    if (nat_socket != 0) ustd::net::asio::udp_get_local_address(nat_socket, nat_ip, nat_port);
    std::vector<PortUse> uses = {
        {true, agents.tcp_port(), "client agents"},
        {true, cybs::bv::BvClientMgr::instance().listen_port(), "consoles"},
        {true, cybs::ds::DsClientMgr::instance().port(), "disk-server reports"},
        {true, cybs::bs::BsClientMgr::instance().port(), "servers"},
        {true, net::ctr2dls::ControlDisklessNet::instance().listening_port(), "disk servers"},
        {true, net::ctr2upd::ControlUploaderNet::instance().listening_port(), "uploaders"},
        {true, businiess::tool2bs::ToolManager::instance().port(), "tools"},
        {true, block_port, "block server"},
        {false, agents.udp_port(), "client agents"},
        {false, cs::DHCPServer::instance().port(), "DHCP"},
        {false, cs::TFTPServer::instance().port(), "TFTP"},
        {false, cs::Config::instance().common_udp_port, "boot requests"},
        {false, block_port, "block server"},
        {false, nat_port, "NAT traversal"},
    };
    if (main_server) {
        uses.push_back({true, config.bm_listen_port, "monitors"});
        // The control-server listener exists on a main server only (a secondary server's
        // session speaks the same family).
        uses.push_back({true, businiess::cs2cs::ControlServerManager::instance().port(), "control-server link"});
    }
    return uses;
}
#endif

// Every listening TCP link and every UDP socket of the network library, with what it serves.
std::vector<ReadyListener> listeners(const cybs::config::XmlConfig& config, bool main_server) {
    std::vector<ReadyListener> out;
#ifdef ORV_HAVE_USTD_NET
    const std::vector<PortUse> uses = port_uses(config, main_server);
    auto add = [&](bool tcp, const std::vector<std::pair<uint32_t, uint16_t>>& addresses) {
        for (const auto& [ip, port] : addresses) {
            ReadyListener l{tcp, ip, port, ""};
            for (const PortUse& use : uses) {
                if (use.tcp == tcp && use.port == port && port != 0) {
                    l.serves = use.serves;
                    break;
                }
            }
            out.push_back(std::move(l));
        }
    };
    add(true, ustd::net::asio::tcp::TcpPool::instance().listening_addresses());
    add(false, ustd::net::asio::udp::UdpPool::instance().bound_addresses());
#else
    (void)config;
    (void)main_server;
#endif
    return out;
}

std::string listed(const std::vector<std::string>& names) {
    if (names.empty()) return "nothing";
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i != 0) text += ", ";
        text += names[i];
    }
    return text;
}

// The last start-up step: one Info line that says the server is ready, with its role, every
// socket it listens on with its address, the boot services that do not serve and the start-up
// steps that are still not built for that role.
void add_ready_step(std::vector<StartupStep>& t, ServerState& state) {
    std::vector<std::pair<std::string, Role>> missing;
    for (const StartupStep& s : t) {
        if (!s.run && s.phase <= Phase::kReports) missing.emplace_back(s.name, s.role);
    }
    t.push_back(built(Phase::kReports, "ready", [&state, missing] {
        const bool main_server = cybs::config::Inicfghelper::instance().get_type() == 1;
        std::vector<std::string> not_built;
        for (const auto& [name, role] : missing) {
            if (role == Role::kAll || (role == Role::kMain) == main_server) not_built.push_back(name);
        }
        ustd::log::print(ustd::log::kInfo, __FILE__, __LINE__, "main", "%s",
                         ready_line(main_server, listeners(state.config, main_server),
                                    cs::boot_services_not_serving(), not_built)
                             .c_str());
        return true;
    }));
}

}  // namespace

std::string ready_line(bool main_server, const std::vector<ReadyListener>& listeners,
                       const std::vector<std::string>& not_serving, const std::vector<std::string>& not_built) {
    std::string line = main_server ? "server ready as main server" : "server ready as secondary server";
    for (const bool tcp : {true, false}) {
        std::vector<std::string> names;
        for (const ReadyListener& l : listeners) {
            if (l.tcp != tcp) continue;
            std::string name = base::format_ipv4(l.ip) + ":" + std::to_string(l.port);
            if (!l.serves.empty()) name += " (" + l.serves + ")";
            names.push_back(std::move(name));
        }
        line += std::string(tcp ? "; TCP " : "; UDP ") + listed(names);
    }
    line += "; not serving: " + listed(not_serving);
    line += "; not built: " + listed(not_built);
    return line;
}

void init_log(const cybs::config::LogConfig& log) {
    ustd::log::set_directory(log.directory.c_str());
    ustd::log::set_name(log.prefix_name.c_str());
    ustd::log::set_format(ustd::log::kFormatTime | ustd::log::kFormatThreadId);
    ustd::log::set_mask(ustd::log::kStartup | ustd::log::kShutdown | ustd::log::kInfo | ustd::log::kWarning |
                        ustd::log::kError);
    ustd::log::set_outputs(ustd::log::kOutputConsole | ustd::log::kOutputFile);
    ustd::log::set_keep_days(7);
    ustd::log::set_max_day_bytes(static_cast<uint64_t>(log.max_day_mb) << 20);
#ifdef ORV_HAVE_USTD_NET
    ustd::log::install_asio_log_hook(&ustd::net::asio::set_log_callback);
#endif
}

namespace {

// Whether a file can be created, written and removed in the database's folder (created when
// missing) and the database file, when it exists, opened for writing. Permissions alone do not
// tell: a read-only mount refuses root too, so a probe file is really written.
bool data_folder_writable(const std::string& db_path, std::string& reason) {
    const size_t slash = db_path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : db_path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = std::string("cannot create it: ") + std::strerror(errno);
        return false;
    }
    const std::string probe = folder + "/.orvandel-write-probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        reason = std::string("cannot create a file in it: ") + std::strerror(errno);
        return false;
    }
    const bool written = ::write(fd, "x", 1) == 1 && ::fsync(fd) == 0;
    const int write_errno = errno;
    ::close(fd);
    ::unlink(probe.c_str());
    if (!written) {
        reason = std::string("cannot write a file in it: ") + std::strerror(write_errno);
        return false;
    }
    const int db = ::open(db_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (db < 0 && errno != ENOENT) {
        reason = std::string("cannot open the database for writing: ") + std::strerror(errno);
        return false;
    }
    if (db >= 0) ::close(db);
    return true;
}

}  // namespace

bool init_db_module(const cybs::config::XmlConfig& config) {
    for (const cybs::config::DbConfig& db : config.dbs) {
        std::string reason;
        if (!data_folder_writable(db.path, reason)) {
            USTD_LOG(ustd::log::kError, "数据目录不可写, the server cannot store its data: %s: %s", db.path.c_str(),
                     reason.c_str());
            USTD_LOG(ustd::log::kError, "db init failed");
            return false;
        }
        if (!cybs::db::DbRegistry::instance().open(cybs::db::DbEntry{db.name, db.path})) {
            USTD_LOG(ustd::log::kError, "db init failed");
            return false;
        }
    }
    return true;
}

std::vector<StartupStep> make_startup_table(ServerState& state) {
    std::vector<StartupStep> t;
    using cybs::config::Dsinicfghelper;
    using cybs::config::Inicfghelper;
    using cybs::config::ProcessSafeInicfghelper;

    // Configuration: none of the readers fails; a missing file is logged and the defaults stay.
    const Phase c = Phase::kConfig;
    t.push_back(
        built(c, "cybs::config::LoadConfig", [&state] { return cybs::config::LoadConfig(state.config); }));
    t.push_back(built(c, "cybs::config::Inicfghelper::init_ini_cfg_data",
                      [] { return Inicfghelper::instance().init_ini_cfg_data(); }));
    t.push_back(built(c, "cybs::config::ProcessSafeInicfghelper::init_ini_cfg_data",
                      [] { return ProcessSafeInicfghelper::instance().init_ini_cfg_data(); }));
    // The configuration half of this server's entry in the server list: the server ini again and
    // disklesscfg.ini. The list itself belongs to the server-to-server link.
    t.push_back(built(c, "cybs::config::Dsinicfghelper::load (this server's entry)", [&state] {
        Inicfghelper::instance().init_ini_cfg_data();
        Dsinicfghelper::instance().init_ini_cfg_data();
        Dsinicfghelper::instance().load(state.local_diskless);
        return true;
    }));
    t.push_back(built(c, "cybs::bs::BarServerList::init_local_server_info", [] {
        cybs::bs::BarServerList::instance().init_local_server_info();
        // The data cache asks the disk manager for the drives and path checks from its start on.
        cybs::bs::DiskMgr& disks = cybs::bs::DiskMgr::instance();
        disks.set_protected_folders({cybs::config::exe_dir(), cybs::config::exe_dir() + "/data"});
        disks.set_clear_margin(Inicfghelper::instance().get_disk_keep_free_bytes(cybs::bs::DiskMgr::kDefaultClearMargin));
        disks.set_pkg_changed_callback([](const cy::dbdatacache::PkgInfo& pkg) {
            cybs::bv::BvClientMgr::instance().notify_all_pkg_info_item(pkg);
        });
        cybs::bs::DiskMgrService::set(&disks);
        return true;
    }));

    // Log, backup service, databases, data cache.
    const Phase d = Phase::kData;
    t.push_back(built(d, "init_log", [&state] {
        init_log(state.config.log);
        return true;
    }));
    t.push_back(built(d, "cy::dbbackup::dbdatabackup::start",
                      [] { return cy::dbbackup::dbdatabackup::instance().start(); }));
    t.push_back(built(
        d, "init_db_module", [&state] { return init_db_module(state.config); }, "", true));
    // The data cache's part (init_data_module).
    const size_t data_module = t.size();
    t.push_back(built(
        d, "cy::dbdatacache::DbDataCache::init",
        [&state] {
            cy::dbdatacache::DbDataCache& cache = cy::dbdatacache::DbDataCache::instance();
            cache.set_local_game_path(state.local_diskless.game_path);
            // The restart pass of init queues the updates left pending: the update queue takes
            // them from here on; its timers start with its own step.
            down::Pkgresourcemgr::instance().set_env(&down::ServerPkgresourceEnv::instance());
            down::PkgresourcemgrService::set(&down::Pkgresourcemgr::instance());
            if (!cache.init()) return false;
            // Only the server's game disks get drive folders made on demand: a path from a
            // console or the cloud on another letter never creates one.
            std::string letters;
            std::vector<std::string> entries;
            base::split_string(state.local_diskless.game_path + ";" + cache.get_bar_param_info().game_path, ";",
                               entries);
            for (const std::string& e : entries) {
                if (!e.empty()) letters.push_back(e[0]);
            }
            platform::DriveMap::instance().set_creatable_letters(letters);
            USTD_LOG(ustd::log::kInfo, "game disks of this server: %s", letters.c_str());
            return true;
        },
        "dbdata init failed", true));
    // A failed conversion is only logged; start-up goes on.
    t.push_back(built(d, "cy::dbdatacache::DbDataCache::conver_pkg_data_to_db", [] {
        const uint32_t type = static_cast<uint32_t>(Inicfghelper::instance().get_conver_type());
        if (!cy::dbdatacache::DbDataCache::instance().conver_pkg_data_to_db(type)) {
            USTD_LOG(ustd::log::kError, "dbdata conver failed:%u", type);
        }
        return true;
    }));
    // ConverType goes back to 0 on every server, whatever the conversion gave.
    t.push_back(built(d, "cybs::config::Inicfghelper::set_conver_type(0)", [] {
        Inicfghelper::instance().set_conver_type(0);
        return true;
    }));
    t.push_back(built(d, "cybs::pkgsecondpath::PkgsecondpathInfo::load", [] {
        cybs::pkgsecondpath::PkgsecondpathInfo& paths = cybs::pkgsecondpath::PkgsecondpathInfo::instance();
        paths.set_file_path(base::path_join(cybs::config::exe_dir(), "data\\pkgpath.data"));
        paths.load();
        return true;
    }));
    for (size_t i = data_module; i < t.size(); ++i) t[i].function = "init_data_module";

    t.push_back(built(
        Phase::kPublish, "cy::barclientupdate::barclientupdatehelper::process_barclient_update",
        [] {
            cy::barclientupdate::barclientupdatehelper::instance().process_barclient_update();
            return true;
        },
        "", false, Role::kMain));
    t.push_back(built(Phase::kPublish, "cybs::bs::DiskMgr::get_disk_space_list", [] {
        cybs::bs::DiskMgr::instance().get_disk_space_list();
        // The download tasks' disk-busy hook; downloads run without pauses when it cannot start.
        if (cybs::bs::Perfmon::instance().init()) down::DiskBusyService::set(&cybs::bs::Perfmon::instance());
        return true;
    }));

    add_net_steps(t, state);

    const Phase r = Phase::kReports;
    t.push_back(built(
        r, "Datareporthelper::init", [] { return cybs::lsvs::Datareporthelper::instance().init(); },
        "初始化数据上报模块失败", true));
    t.push_back(built(
        r, "bsnetcheck::netcheckhelper::start",
        [] {
            return bsnetcheck::netcheckhelper::instance().start(
                cybs::lsvs::Datareporthelper::instance().get_alarm_callback());
        },
        "初始化网卡检测模块失败", true));
    t.push_back(built(
        r, "CDPMgr::start",
        [] {
            if (!CDPMgr::instance()->start()) return false;
            CDPMgrService::set(CDPMgr::instance());
            return true;
        },
        "初始化DP模块失败", true));
    add_ready_step(t, state);

    add_stop_steps(t);
    return t;
}

}  // namespace orvandel

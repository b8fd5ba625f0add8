// The main server's cloud links (index gateway, data server over UDP and TCP, package source),
// the reports that go through them (data report, adapter watch, game-play report) and their ends.
#include "startup/steps/Steps.h"

#include "dbcache/db_data_cache.h"
#include "down_net_tcp/TaskManager.h"
#include "dp/CDPMgr.h"
#include "ibg/IbgMgr.h"
#include "lsss_net/Lssservertcpmgr.h"
#include "lsvs/Datareporthelper.h"
#include "lsvs/LsvsDataSets.h"
#include "lsvs/Lsvservertcpmgr.h"
#include "lsvs/LsvsudpMgr.h"
#include "natp2p/Natp2pserverhelper.h"
#include "net_check/netcheckhelper.h"
#include "services/BsClientMgrService.h"
#include "services/CDPMgrService.h"
#include "services/LssservertcpmgrService.h"
#include "services/LsvservertcpmgrService.h"
#include "ssn/BsP2pSSNMgr.h"
#include "ssn/PktSpeedMgr.h"

namespace orvandel {

namespace {

// The cloud links reach each other and their neighbours through these hooks; the package source
// link and the server-to-server listener are reached through their service slots (null until
// they run).
void connect_cloud_links() {
    // The hooks are filled in a local object and handed over in one move at the end, so the link
    // gets the complete set at once. This runs inside the first cloud step, ahead of the steps
    // that start the data-server links.
    cybs::lsvs::Lsvservertcpmgr::Hooks hooks;
    hooks.chosen_node = [] { return cybs::lsvs::LsvsudpMgr::instance().get_chosen_node(); };
    hooks.requery_gateway = [] { return cybs::ibg::IbgMgr::instance().do_requery_lsvs_list_index(); };
    hooks.report_bar_base = [] { cybs::lsvs::Datareporthelper::instance().report_bar_base_info(); };
    hooks.package_source = [](const std::string& ip, uint16_t port) {
        // The slot is read on each call instead of keeping a pointer. While it is null, before the
        // package source step has succeeded or after its close step, the request is dropped
        // without a connect or an error.
        if (auto* lsss = cybs::lsssbs::LssservertcpmgrService::get()) lsss->do_connect_server(ip, port, true);
    };
    hooks.notify_secondaries = [] {
        if (auto* bs = cybs::bs::BsClientMgrService::get()) bs->notify_all_bar_base_info();
    };
    // The data sets behind the change stamps; never freed (the TCP workers may still deliver).
    cybs::lsvs::LsvsDataSets::Hooks set_hooks;
    // The data sets send through the same link that delivers their answers: requests leave here,
    // and answers come back through the stamp_answer hook set below.
    set_hooks.send = [](const pkt::lsvsbsibs::PacketHead& p) {
        return cybs::lsvs::Lsvservertcpmgr::instance().send_packet(p);
    };
    set_hooks.bar_id = [] { return cy::dbdatacache::DbDataCache::instance().get_bar_base_info().bar_id; };
    set_hooks.game_option_notice = [](uint32_t stamp) {
        cybs::lsvs::Lsvservertcpmgr::instance().on_game_option_notice(stamp);
    };
    set_hooks.set_downing_peer_limit = [](uint32_t limit) { down::TaskManager::instance().set_downing_peer_limit(limit); };
    // The static pointer is initialised once, on the first pass. A repeated call would keep the
    // existing object and its hooks, and leave the newly filled set_hooks unused.
    static auto* data_sets =
        new cybs::lsvs::LsvsDataSets(cy::dbdatacache::DbDataCache::instance(), std::move(set_hooks));
    // The lambda needs no capture because data_sets has static storage, so it stays valid after
    // this function returns.
    hooks.stamp_answer = [](cybs::lsvs::Lsvservertcpmgr::PacketPtr& p) { data_sets->on_packet(p); };
    hooks.upload_speed = [] {
        // The pair holds the highest upload speed first and the upload limit second; whoever
        // unpacks it must keep that order.
        const cybs::bs::PktSpeedMgr& speed = cybs::bs::PktSpeedMgr::instance();
        return std::make_pair(speed.get_max_upload_speed(), speed.get_upload_limit());
    };
    // hooks is moved from here, so any further hook has to be assigned above this line.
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
        // The type is written even when the result is not ready. If get_nat_type leaves nat at -1,
        // the cast gives 4294967295, so the caller has to check the returned bool before using the
        // type.
        int32_t nat = -1;
        const bool done = cybs::natp2p::Natp2pserverhelper::instance().get_nat_type(nat);
        type = static_cast<uint32_t>(nat);
        return done;
    };
    hooks.set_p2p_enable = [](bool on) { down::TaskManager::instance().set_p2p_enable(on); };
    return hooks;
}

}  // namespace

namespace steps {

// This only fills the table; the links start when the lambdas run. They hold state by reference,
// so it must outlive the table. The gateway step has to stay first, because it installs the hooks
// that the data-server links use.
void add_cloud_steps(std::vector<StartupStep>& t, ServerState& state) {
    const Phase n = Phase::kNet;
    StartupStep gateway = built(
        n, "cybs::ibg::IbgMgr::start",
        [&state] {
            // The hooks are connected before the gateway starts, so an event raised during its
            // start already finds them.
            connect_cloud_links();
            return cybs::ibg::IbgMgr::instance().start(state.config);
        },
        "ibg init failed", true, Role::kMain);
    // The text is set before push_back, which stores a copy; a change to gateway after that would
    // not reach the table.
    gateway.info = "本地服务类型为主服务器, 启动登录IDC模块的服务功能";
    t.push_back(gateway);
    t.push_back(built(
        n, "cybs::lsvs::LsvsudpMgr::start", [] { return cybs::lsvs::LsvsudpMgr::instance().start("0.0.0.0"); },
        "lsvs udp start failed", true, Role::kMain));
    t.push_back(built(
        n, "cybs::lsvs::Lsvservertcpmgr::start",
        [] {
            cybs::lsvs::Lsvservertcpmgr& link = cybs::lsvs::Lsvservertcpmgr::instance();
            // A failed start returns before the slot is set, so users of the service slot find
            // null and not a link that does not run.
            if (!link.start("0.0.0.0")) return false;
            cybs::lsvs::LsvservertcpmgrService::set(&link);
            return true;
        },
        "lsvs tcp start failed", true, Role::kMain));
    t.push_back(built(
        n, "cybs::lsssbs::Lssservertcpmgr::start",
        [&state] {
            cybs::lsssbs::Lssservertcpmgr& link = cybs::lsssbs::Lssservertcpmgr::instance();
            // The hooks go in before start, so the first packet or status query after it already
            // has its handlers. Of the three links started here with an address, this one also
            // takes a port from the configuration.
            link.set_hooks(package_source_hooks());
            if (!link.start("0.0.0.0", state.config.bsp2p_port)) return false;
            cybs::lsssbs::LssservertcpmgrService::set(&link);
            return true;
        },
        "lsss tcp start failed", true, Role::kMain));
    StartupStep secondary = step(n, "secondary server: no cloud login modules", Role::kSecondary);
    secondary.info = "本地服务类型为副服务器, 不启动登录IDC模块的服务功能";
    // Nothing is started on a secondary server. The step carries the info text, and its run
    // reports success.
    secondary.run = [] { return true; };
    t.push_back(secondary);
}

// The order matters: the adapter watch takes its alarm callback from the data report, so the data
// report is initialised first.
void add_report_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
    const Phase r = Phase::kReports;
    t.push_back(built(
        r, "Datareporthelper::init", [] { return cybs::lsvs::Datareporthelper::instance().init(); },
        "初始化数据上报模块失败", true));
    t.push_back(built(
        r, "bsnetcheck::netcheckhelper::start",
        [] {
            // The callback is fetched when this step runs, not when the table is built, so it
            // comes from the data report after its init.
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
}

void add_report_stop_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
    const Phase s = Phase::kStopNet;
    // The reports end first, in the reverse of their start: the game-play expiry, the adapter
    // watch and the data report send through the data-server link, which closes below.
    t.push_back(built(s, "CDPMgr::stop", [] {
        // The slot is cleared before the stop, the reverse of the start step, so a new lookup no
        // longer finds the manager while it ends.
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
}

// Shut-down of the cloud links has two halves: here their sockets and links close in the network
// phase, and add_cloud_stop_steps stops the managers themselves in the services phase.
void add_cloud_close_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
    const Phase s = Phase::kStopNet;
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
            // Once the slot is null, the package_source hook does nothing, so a late package
            // source address cannot open a new connection while this link closes.
            cybs::lsssbs::LssservertcpmgrService::set(nullptr);
            cybs::lsssbs::Lssservertcpmgr::instance().close_link();
            return true;
        },
        "", false, Role::kMain));
}

// Each of these steps returns true whatever happens in the stop call, which is why they pass no
// failure text.
void add_cloud_stop_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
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
            // The step does more than its label says: it ends the probe timer and then stops the
            // whole UDP manager, whose socket the earlier close step has already closed.
            cybs::lsvs::LsvsudpMgr::instance().kill_probe_timer();
            cybs::lsvs::LsvsudpMgr::instance().stop();
            return true;
        },
        "", false, Role::kMain));
}

}  // namespace steps

}  // namespace orvandel

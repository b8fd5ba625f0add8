#include "cs/cs/cs_init.h"

#include <algorithm>
#include <atomic>

#include "bs/BarServerConsole.h"
#include "bs/BarServerList.h"
#include "config/Inicfghelper.h"
#include "config/exe_location.h"
#include "clients/dhcp/DHCPServer.h"
#include "clients/tftp/TFTPServer.h"
#include "services/ClientStateService.h"
#include "clients/client_manager.h"
#include "kit/Config.h"
#include "cs/cs2cs/ControlServerManager.h"
#include "cs/cs2cs/ControlServerSession.h"
#include "cs/ds/ControlDisklessNet.h"
#include "cs/ds/DisklessServerManager.h"
#include "cs/uploader/UploaderManager.h"
#include "kit/BootFolder.h"
#include "kit/TaskThreadPool.h"
#include "kit/WaitAckTaskManager.h"
#include "cs/tool/ToolManager.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace cs {

namespace {

// Whether DHCP and TFTP are meant to run (enable_dhcp_tftp called since the last disable).
std::atomic<bool> g_boot_services_wanted{false};

bool not_built(const char* name) {
    USTD_LOG(ustd::log::kInfo, "%s: not built", name);
    return true;
}

template <class Fn, class... Args>
bool start_entry(const char* name, const Fn& fn, Args&&... args) {
    if (!fn) return not_built(name);
    return fn(std::forward<Args>(args)...);
}

template <class Fn>
void stop_entry(const char* name, const Fn& fn) {
    if (!fn) {
        not_built(name);
        return;
    }
    fn();
}

// LocalServerIp, where the control services listen; a server without one listens on every
// address rather than failing its start.
std::string local_server_ip() {
    const std::string ip = cybs::config::Inicfghelper::instance().get_local_server_ip();
    return ip.empty() ? "0.0.0.0" : ip;
}

// The UDP service and the uploader and diskless-server listeners, in this order; the first
// failure is logged and ends the start (what started keeps running).
bool start_boot_listeners(const std::string& ip) {
    const Config& config = Config::instance();
    ServiceEntries& e = service_entries();
    if (!start_entry("net::commudp::CommonUdpNet::init", e.common_udp_init, ip, config.common_udp_port)) {
        USTD_LOG(ustd::log::kError, "commom udp server start failed.");
        return false;
    }
    if (!start_entry("net::ctr2upd::ControlUploaderNet::init", e.uploader_listen, ip, config.uploader_port)) {
        USTD_LOG(ustd::log::kError, "uploader server start failed.");
        return false;
    }
    if (!start_entry("net::ctr2dls::ControlDisklessNet::init", e.diskless_listen, ip, config.diskless_port)) {
        USTD_LOG(ustd::log::kError, "diskless listen server start failed.");
        return false;
    }
    return true;
}

}  // namespace

ServiceEntries& service_entries() {
    static ServiceEntries* entries = new ServiceEntries();
    return *entries;
}

bool init() {
    Config::instance().load();
    if (Config::instance().dhcp_loan_ms != 0 && ClientManager::instance() != nullptr) {
        ClientManager::instance()->set_dhcp_loan_ms(Config::instance().dhcp_loan_ms);
    }
    if (!businiess::TaskThreadPool::instance().start()) {
        USTD_LOG(ustd::log::kError, "cs task pool start failed.");
        return false;
    }
    businiess::WaitAckTaskManager::instance();  // arms its sweep on the pool
    // The client registry has started in its own earlier start-up step.
    ServiceEntries& e = service_entries();
    if (!e.dhcp_init) {
        e.dhcp_init = [](const std::string& ip) {
            const Config& c = Config::instance();
            return DHCPServer::instance().init(ip, c.dhcp_port, c.dhcp_client_port, c.dhcp_broadcast);
        };
        e.dhcp_uninit = [] { DHCPServer::instance().uninit(); };
        // A PC offered a boot file that TFTP refused cannot boot: the offer says so in the log,
        // with the reason TFTP gave.
        DHCPServer::instance().set_boot_file_refused([](const std::string& name) {
            for (const auto& [file, reason] : TFTPServer::instance().refused_reasons()) {
                if (file == name) return reason;
            }
            return std::string();
        });
    }
    if (!e.tftp_init) {
        e.tftp_init = [](const std::string& ip) {
            const uint32_t cap = Config::instance().tftp_max_transfers;
            if (cap > 0 && cap < TFTPServer::kMinTransfers) {
                USTD_LOG(ustd::log::kWarning, "ControlServer.ini TftpMaxTransfers=%u below the least of %zu: %zu used",
                         static_cast<unsigned>(cap), TFTPServer::kMinTransfers, TFTPServer::kMinTransfers);
            }
            TFTPServer::instance().set_max_transfers(
                cap > 0 ? std::max<size_t>(cap, TFTPServer::kMinTransfers) : TFTPServer::kMaxTransfers);
            return TFTPServer::instance().init(ip, Config::instance().tftp_port,
                                               find_boot_folder(cybs::config::exe_dir()));
        };
        e.tftp_uninit = [] { TFTPServer::instance().uninit(); };
    }
    if (!e.diskless_server_manager_init) {
        e.diskless_server_manager_init = [] {
            // The client registry learns of the disk servers' reports through this service, and
            // the client agent and console services reach it as the registry's notices.
            auto& manager = businiess::ctr2dls::DisklessServerManager::instance();
            static ClientStateService* clients = new ClientStateService(*ClientManager::instance(), manager);
            manager.set_client_state(clients);
            ClientNoticeService::set(clients);
            return manager.init();
        };
        e.diskless_listen = [](const std::string& ip, uint16_t port) {
            return net::ctr2dls::ControlDisklessNet::instance().init(ip, port);
        };
        e.diskless_close = [] { net::ctr2dls::ControlDisklessNet::instance().close(); };
    }
    if (!e.uploader_manager_init) {
        e.uploader_manager_init = [] { return businiess::ctr2upd::UploaderManager::instance().init(); };
        e.uploader_listen = [](const std::string& ip, uint16_t port) {
            return net::ctr2upd::ControlUploaderNet::instance().init(ip, port);
        };
        e.uploader_close = [] { net::ctr2upd::ControlUploaderNet::instance().close(); };
    }
    if (!e.control_server_manager_init) {
        e.control_server_manager_init = [](const std::string& ip, uint16_t port) {
            return businiess::cs2cs::ControlServerManager::instance().init(ip, port);
        };
    }
    if (!e.session_set_callbacks) {
        e.session_set_callbacks = [](std::function<bool()> temp_main, std::function<void()> agent) {
            businiess::cs2cs::ControlServerSession& session = businiess::cs2cs::ControlServerSession::instance();
            session.set_cs_temp_main_callback(std::move(temp_main));
            session.set_cs_agent_callback(std::move(agent));
        };
        e.session_init = [](const std::string& ip, uint16_t port) {
            return businiess::cs2cs::ControlServerSession::instance().init(ip, port);
        };
    }
    if (!start_entry("businiess::ctr2dls::DisklessServerManager::init", e.diskless_server_manager_init)) {
        USTD_LOG(ustd::log::kError, "diskless server manager init failed.");
        return false;
    }
    start_entry("businiess::ctr2upd::UploaderManager::init", e.uploader_manager_init);
    if (!businiess::tool2bs::ToolManager::instance().init(local_server_ip(), Config::instance().tool_port)) {
        USTD_LOG(ustd::log::kError, "ds tool manager init failed.");
        return false;
    }
    // The console's service switch for this server.
    cybs::bs::BarServerConsole::set_dhcp_tftp_switch([](bool enable) {
        if (enable) return enable_dhcp_tftp();
        disable_dhcp_tftp();
        return true;
    });
    if (cybs::config::Inicfghelper::instance().get_type() == 1) return main_server_cs_init();
    return unkown_server_cs_init();
}

bool main_server_cs_init() {
    cybs::bs::BarServerInfo local;
    if (cybs::bs::BarServerList::instance().get_local_server_info(local) && (local.enable_server & 1u) != 0) {
        enable_dhcp_tftp();
    }
    const std::string ip = local_server_ip();
    if (!start_boot_listeners(ip)) return false;
    if (!start_entry("businiess::cs2cs::ControlServerManager::init", service_entries().control_server_manager_init,
                     ip, Config::instance().cs_port)) {
        USTD_LOG(ustd::log::kError, "control server manager init failed,ip:%s.", ip.c_str());
        return false;
    }
    return true;
}

bool unkown_server_cs_init() {
    const std::string main_ip = cybs::config::Inicfghelper::instance().get_main_server_ip();
    ServiceEntries& e = service_entries();
    if (e.session_set_callbacks) {
        e.session_set_callbacks([] { return temp_main_server_cs_init(); }, [] { stop_temp_main_server(); });
    } else {
        not_built("businiess::cs2cs::ControlServerSession callbacks");
    }
    start_entry("businiess::cs2cs::ControlServerSession::init", e.session_init, main_ip, Config::instance().cs_port);
    return true;
}

bool temp_main_server_cs_init() {
    USTD_LOG(ustd::log::kInfo, "change to temp main server.");
    enable_dhcp_tftp(true);
    if (!start_boot_listeners(local_server_ip())) return false;
    cybs::bs::BarServerList::instance().set_local_server_state(cybs::bs::BarServerInfo::kTypeTempMain);
    stop_entry("cybs::ds::DsClientMgr::notify_diskless_config_to_all", service_entries().notify_diskless_config_to_all);
    return true;
}

void stop_temp_main_server() {
    ServiceEntries& e = service_entries();
    disable_dhcp_tftp();
    stop_entry("net::commudp::CommonUdpNet::uninit", e.common_udp_uninit);
    stop_entry("net::ctr2upd::ControlUploaderNet::close", e.uploader_close);
    stop_entry("net::ctr2dls::ControlDisklessNet::close", e.diskless_close);
    cybs::bs::BarServerList::instance().set_local_server_state(cybs::bs::BarServerInfo::kTypeSecondary);
    stop_entry("cybs::ds::DsClientMgr::notify_diskless_config_to_all", e.notify_diskless_config_to_all);
}

bool enable_dhcp_tftp(bool standing_in) {
    g_boot_services_wanted = true;
    const std::string ip = local_server_ip();
    ServiceEntries& e = service_entries();
    if (!start_entry("DHCPServer::init", e.dhcp_init, ip)) {
        USTD_LOG(ustd::log::kError, "dhcp server start failed.");
        return false;
    }
    const bool started = start_entry("TFTPServer::init", e.tftp_init, ip);
    // One line for the boot files TFTP refused (TFTP lists each at Info), saying what to do with
    // each: a missing or unreadable one is to be copied in, a too large one (it is there) to be
    // replaced by a smaller one. A secondary server standing in for the main server usually holds
    // none: the PCs boot again once the main server is back, so it is a Warning there; a server
    // meant to serve them is an Error, and a file it holds but cannot serve is one as well.
    std::string refused, absent, too_large;
    for (const auto& [file, reason] : TFTPServer::instance().refused_reasons()) {
        refused += (refused.empty() ? "" : ", ") + file + " " + reason;
        std::string& kind = reason == "too large" ? too_large : absent;
        kind += (kind.empty() ? "" : ", ") + file + " " + reason;
    }
    const std::string folder = find_boot_folder(cybs::config::exe_dir());
    const std::string where = folder.empty() ? "the boot folder beside the program" : platform::log_name(folder);
    // The folder keeps its boot files scrambled (ScrambleBootFileData.h): a plain copy is served
    // unscrambled into garbage, so the advice says so.
    const std::string scrambled = ", scrambled as that folder keeps them (a plain copy is served as garbage)";
    const std::string replace = "replace each too large one in " + where +
                                " by one under 32 MiB (65,535 blocks of 512 bytes, the most TFTP can number)";
    if (!started) {
        const std::string advice = absent.empty() ? replace
                                   : too_large.empty()
                                       ? "copy the boot files into " + where + scrambled
                                       : "copy the missing ones into " + where + scrambled + "; " + replace;
        USTD_LOG(standing_in ? ustd::log::kWarning : ustd::log::kError,
                 "TFTP not started: no boot file to serve (%s)%s; %s for diskless PCs to boot from this server",
                 refused.empty() ? "none loaded" : refused.c_str(),
                 standing_in ? " while this server stands in for the main server" : "", advice.c_str());
        return false;
    }
    if (!absent.empty()) {
        USTD_LOG(standing_in ? ustd::log::kInfo : ustd::log::kWarning,
                 "TFTP serves without the boot files %s: PCs offered one of them cannot boot; copy them into %s%s",
                 absent.c_str(), where.c_str(), scrambled.c_str());
    }
    if (!too_large.empty()) {
        USTD_LOG(standing_in ? ustd::log::kWarning : ustd::log::kError,
                 "TFTP serves without the boot files %s: PCs offered one of them cannot boot; %s", too_large.c_str(),
                 replace.c_str());
    }
    return true;
}

std::vector<std::string> boot_services_not_serving() {
    std::vector<std::string> out;
    if (!g_boot_services_wanted) return out;
    if (!DHCPServer::instance().running()) out.push_back("DHCP");
    if (!TFTPServer::instance().running()) {
        out.push_back("TFTP");
        return out;
    }
    for (const auto& [file, reason] : TFTPServer::instance().refused_reasons()) {
        out.push_back("TFTP " + file + " (" + reason + ")");
    }
    return out;
}

void stop() {
    // Nothing may run on the pool or reach a listener once the network is released: the boot
    // services and listeners close first, then the managers' timers end, and the pool's
    // workers are joined last.
    ServiceEntries& e = service_entries();
    disable_dhcp_tftp();
    if (e.common_udp_uninit) e.common_udp_uninit();
    businiess::tool2bs::ToolManager::instance().stop();
    businiess::ctr2upd::UploaderManager::instance().stop();
    net::ctr2upd::ControlUploaderNet::instance().shutdown();
    businiess::ctr2dls::DisklessServerManager::instance().stop();
    net::ctr2dls::ControlDisklessNet::instance().shutdown();
    businiess::TaskThreadPool::instance().stop();
    USTD_LOG(ustd::log::kShutdown, "control server stopped");
}

void disable_dhcp_tftp() {
    g_boot_services_wanted = false;
    ServiceEntries& e = service_entries();
    stop_entry("DHCPServer::uninit", e.dhcp_uninit);
    stop_entry("TFTPServer::uninit", e.tftp_uninit);
}

}  // namespace cs

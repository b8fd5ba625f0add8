// The ready line: the last start-up step, with every socket the server listens on.
#include "startup/steps/Steps.h"

#include "base/net_util.h"
#include "bc/ClientMgr.h"
#include "bs/BsClientMgr.h"
#include "bv/BvClientMgr.h"
#include "config/Inicfghelper.h"
#include "clients/dhcp/DHCPServer.h"
#include "clients/tftp/TFTPServer.h"
#include "kit/Config.h"
#include "cs/cs/cs_init.h"
#include "cs/cs2cs/ControlServerManager.h"
#include "cs/ds/ControlDisklessNet.h"
#include "cs/tool/ToolManager.h"
#include "cs/uploader/ControlUploaderNet.h"
#include "ds/DsClientMgr.h"
#include "ibg/IbgMgr.h"
#include "lsvs/LsvsudpMgr.h"
#include "natp2p/Natp2pserverhelper.h"
#include "ssn/BsP2pSSNMgr.h"
#include "ustd/log.h"
#ifdef ORV_HAVE_USTD_NET
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"
#include "ustd/net/asio/udp/udp_pool.h"
#endif

namespace orvandel {

namespace {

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
    // The UDP sockets on a port the system chose, by their link ids.
    auto bound_port = [](uint32_t socket) {
        std::string ip;
        uint16_t port = 0;
        if (socket != 0) ustd::net::asio::udp_get_local_address(socket, ip, port);
        return port;
    };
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
        // Towards the cloud's NAT register and session servers, and the sessions to other bar
        // servers.
        {false, bound_port(cybs::natp2p::Natp2pserverhelper::instance().socket_id()), "NAT traversal"},
    };
    if (main_server) {
        // Where the data servers are, and their speed test.
        uses.push_back({false, bound_port(cybs::ibg::IbgMgr::instance().socket_id()), "index gateway"});
        uses.push_back({false, bound_port(cybs::lsvs::LsvsudpMgr::instance().socket_id()), "data-server speed test"});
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

namespace steps {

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

}  // namespace steps

}  // namespace orvandel

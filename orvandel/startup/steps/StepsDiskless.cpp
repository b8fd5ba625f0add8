// The diskless system: the client registry with the boot-time requests, the control server, the
// disk servers' status service; and their ends.
#include "startup/steps/Steps.h"

#include "bv/BvClientMgr.h"
#include "config/exe_location.h"
#include "clients/client_manager.h"
#include "cs/commudp/ClientBootRequests.h"
#include "cs/commudp/CommonUdpNet.h"
#include "clients/dhcp/DHCPServer.h"
#include "clients/pnp/PNPManager.h"
#include "cs/cs/cs_init.h"
#include "cs/cs2cs/ControlServerManager.h"
#include "cs/cs2cs/ControlServerSession.h"
#include "kit/BootFolder.h"
#include "dbcache/db_client_store.h"
#include "dbcache/db_data_cache.h"
#include "ds/DsClientMgr.h"

namespace orvandel {

namespace steps {

void add_diskless_steps(std::vector<StartupStep>& t, ServerState& state) {
    const Phase n = Phase::kNet;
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
    t.push_back(built(
        n, "cs::init",
        [&state] {
            businiess::cs2cs::ControlServerManager::instance().set_idle_limit_s(state.config.net.server_idle_s);
            return cs::init();
        },
        "cs init failed.", true));
}

void add_disk_server_status_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
    const Phase n = Phase::kNet;
    t.push_back(built(
        n, "cybs::ds::DsClientMgr::start",
        [] {
            cs::service_entries().notify_diskless_config_to_all = [] {
                static_cast<void>(cybs::ds::DsClientMgr::instance().notify_diskless_config_to_all());
            };
            return cybs::ds::DsClientMgr::instance().start();
        },
        "ds start failed", true));
}

void add_diskless_stop_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
    const Phase s = Phase::kStopNet;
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
}

void add_disk_server_status_release_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
    const Phase s = Phase::kStopNet;
    // The disk servers' status service ends while the network runs: its task thread answers
    // and its timer closes links through the TCP pool, which the release below deletes.
    t.push_back(built(s, "cybs::ds::DsClientMgr::release", [] {
        cybs::ds::DsClientMgr::release();
        return true;
    }));
}

}  // namespace steps

}  // namespace orvandel

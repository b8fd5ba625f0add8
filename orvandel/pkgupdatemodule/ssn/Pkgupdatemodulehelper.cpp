/*
 * Wires the block server, the speed manager, the download task manager, the package cache and the
 * NAT sessions together through hooks, then starts them. Packets from TCP links and UDP sessions
 * come in through one entry per transport, and a shared table picks the module by command and
 * transport. Block traffic goes to the speed manager first and comes back through its hooks to the
 * block server or the task manager. The hooks have to be set before the modules start, which
 * start() sees to by its order of calls.
 */
#include "ssn/Pkgupdatemodulehelper.h"

#include "base/net_util.h"
#include "bs/PeerAllowList.h"
#include "dbcache/db_data_cache.h"
#include "down/IoLock.h"
#include "down_net_tcp/Linker.h"
#include "down_net_tcp/TaskManager.h"
#include "down_net_tcp/UdpTransport.h"
#include "natp2p/NatSessionLayer.h"
#include "natp2p/Natp2pserverhelper.h"
#include "natp2p/Natp2ptask.h"
#include "services/PkgMoveService.h"
#include "services/PkgresourcemgrService.h"
#include "ssn/BsP2pSSNMgr.h"
#include "ssn/CPkgDownCacheMgr.h"
#include "ssn/PktSpeedMgr.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace down {

namespace {

using namespace pkt::down;

}  // namespace

Pkgupdatemodulehelper& Pkgupdatemodulehelper::instance() {
    static Pkgupdatemodulehelper helper;
    return helper;
}

// Sets each module's hooks to call the others, so that none of them has to be started here. The
// lambdas capture references to the server and the task manager, not copies, so both objects must
// outlive every hook stored below.
void Pkgupdatemodulehelper::connect_services() {
    auto& server = cybs::bs::BsP2pSSNMgr::instance();
    auto& cache = CPkgDownCacheMgr::instance();
    auto& tasks = TaskManager::instance();

    cybs::bs::PktSpeedMgr::Hooks speed;
    // False means the link holds no task at the block server; kind is then left as the caller had
    // it.
    speed.tcp_link_kind = [&server](uint32_t link_id, uint32_t& kind) {
        std::shared_ptr<cybs::bs::pkgssntask> task;
        if (!server.get_tcp_task(link_id, task)) return false;
        kind = task->link_kind;
        return true;
    };
    speed.tcp_peer = [](uint32_t link_id, uint32_t& address) {
        uint16_t port = 0;
        return ustd::net::asio::tcp::TcpPool::instance().get_remote_address(link_id, address, port);
    };
    speed.serve_query_block = [&server](const cybs::bs::PktSpeedMgr::QueuedPacket& item) {
        return server.serve_query_block(item.link_id, item.via_udp != 0, item.packet);
    };
    // The way back for queued items that belong to downloads. A TCP item was queued with an empty
    // peer_ip (see on_recv_tcp_packet), so only the session branch passes the address on.
    speed.to_task_manager = [&tasks](const cybs::bs::PktSpeedMgr::QueuedPacket& item) {
        if (item.via_udp == 0) {
            tasks.on_tcp_packet(item.link_id, item.packet);
            return;
        }
        tasks.on_udp_packet(item.link_id, item.packet, item.peer_ip);
    };
    cybs::bs::PktSpeedMgr::instance().set_hooks(std::move(speed));

    // Peers that download the same package bind to a task through the block server's listener.
    tcp::LinkerTransport::PeerHooks peer;
    // An accepted link belongs to the block server's listener and not to the outgoing linker, so
    // its answers leave through the server and its closing goes through Listener.
    peer.accepted_send = [&server](uint32_t link_id, const PacketHead& packet) { return server.answer(link_id, packet); };
    peer.accepted_close = [](uint32_t link_id) { cybs::bsssn::Listener::close(link_id); };
    peer.accepted_adopted = [&server](uint32_t link_id) { server.adopt_downing_link(link_id); };
    peer.accepted_allow_block_set = [](uint32_t block_count) { cybs::bsssn::Listener::allow_block_set(block_count); };
    peer.session_start = [](uint32_t peer_id, uint32_t& session_id) {
        return cybs::natp2p::Natp2pserverhelper::instance().open_session(peer_id, session_id);
    };
    peer.session_release = [](uint32_t session_id) {
        cybs::natp2p::Natp2pserverhelper::instance().release_session(session_id);
    };
    // peer_address yields the address as text and also receives port, so both come from one call.
    // An ended session or text that does not parse gives false; port may have been written by
    // then, so callers should use the outputs only on true.
    peer.session_address = [](uint32_t session_id, uint32_t& ip, uint16_t& port) {
        auto session = cybs::natp2p::Natp2pserverhelper::instance().find_session(session_id);
        return session && base::parse_ipv4(session->peer_address(port), &ip);
    };
    tasks.set_peer_hooks(std::move(peer));
    tasks.set_other_packages_hook(&other_package_folders);
    tasks.set_bar_area_hook([](uint32_t& city, uint32_t& province) {
        const auto bar = cy::dbdatacache::DbDataCache::instance().get_bar_base_info();
        city = bar.bar_city_id;
        province = bar.bar_province_id;
    });

    cybs::bs::BsP2pSSNMgr::Hooks hooks;
    hooks.is_downloading = [&tasks](uint32_t pkg_id) { return tasks.has_task(pkg_id); };
    hooks.is_moving = [](uint32_t pkg_id) {
        auto* mover = cybs::pkgmovemgr::PkgMoveService::get();
        // Without a move service no package counts as moving.
        return mover != nullptr && mover->is_moving(pkg_id);
    };
    hooks.drive_busy = [](char drive) { return bs::io::IoLock::instance().is_locked(drive); };
    // The closed link is known here by its id alone; address, port and package go in as 0, unlike
    // the linker's closed callback, which passes all four.
    hooks.other_link_closed = [&tasks](uint32_t link_id) { tasks.on_link_closed(link_id, 0, 0, 0); };
    // The 0 stands for TCP, as in on_recv_tcp_packet; sessions are reported with 1 from the closed
    // callback in start_udp.
    hooks.link_closed = [](uint32_t link_id) { cybs::bs::PktSpeedMgr::instance().on_link_closed(0, link_id); };
    hooks.repair = [](const cy::dbdatacache::PkgInfo& pkg, uint32_t version, uint32_t update_type) {
        auto* queue = PkgresourcemgrService::get();
        // False also when there is no queue to take the repair, so the caller cannot tell that
        // from a refused one.
        return queue != nullptr && queue->start_repair_pkg(pkg, version, update_type);
    };
    // Packets from accepted links join the same entry as those of outgoing links, so route_of
    // decides for both.
    hooks.packet_entry = [](uint32_t link_id, std::shared_ptr<PacketHead>& packet) {
        Pkgupdatemodulehelper::instance().on_recv_tcp_packet(link_id, packet);
    };
    hooks.release_session = [](uint32_t session) { cybs::natp2p::Natp2pserverhelper::instance().release_session(session); };
    // The NAT layer forgets a session before it reports its end.
    hooks.session_open = [](uint32_t session) {
        return cybs::natp2p::Natp2pserverhelper::instance().has_session(session);
    };
    // The allow list is fetched once, while the hooks are built, and the hook keeps it; each later
    // question goes to that same list.
    hooks.sync_peer = [peers = cybs::bs::PeerAllowList::server_peers()](const std::string& ip) {
        return peers->allowed(ip);
    };
    server.set_hooks(std::move(hooks));
    // Published after set_hooks, so that whoever finds the server through the service finds it
    // with its hooks in place.
    cybs::bs::BsP2pSSNMgrService::set(&server);

    CPkgDownCacheMgr::Hooks cache_hooks;
    cache_hooks.has_sync_link = [&server] { return server.has_sync_link(); };
    cache_hooks.stop_upload_pkg = [&server](uint32_t pkg_id) { server.stop_upload_pkg(pkg_id); };
    cache.set_hooks(std::move(cache_hooks));
    PkgDownCacheMgrService::set(&cache);
}

// Stops at the first step that fails and returns false without trying the later ones. The hooks
// come first because the server and the task manager may call them as soon as they run.
bool Pkgupdatemodulehelper::start(const cybs::config::XmlConfig& config) {
    connect_services();
    if (!cybs::bs::BsP2pSSNMgr::instance().start(config)) return false;
    if (!TaskManager::instance().start()) return false;
    // Outgoing block links leave from the block server's own address, so that servers side by
    // side (127.0.0.1, .2, .3 with the same ports) tell each other apart.
    if (!config.bs_listen_ip.empty()) tcp::Linker::instance().set_local_address(config.bs_listen_ip);
    if (!start_tcp_linker()) return false;
    return start_udp(config);
}

bool Pkgupdatemodulehelper::start_tcp_linker() {
    auto& tasks = TaskManager::instance();
    auto& linker = tcp::Linker::instance();
    // The linker hands on only the commands registered here, so a new one expected on an outgoing
    // link needs an entry in this list and a case in route_of. kQueryDowningBlock stands here
    // without the ack bit too: a peer may ask for blocks over a link that this side opened.
    linker.add_packet_handler(
        {kBindDowningLink | kAckBit, kBindQueryLink | kAckBit, kBindDowningLink, kQueryBlock | kAckBit,
         kQueryDowningBlock | kAckBit, kQueryDowningBlock, kQueryIndexBlock | kAckBit,
         kReportRecvDowningBlock | kAckBit, kQueryDowningBlockSetInfo | kAckBit},
        [this](uint32_t id, tcp::Linker::PacketPtr& packet) { on_recv_tcp_packet(id, packet); });
    linker.set_closed_callback([&tasks](uint32_t id, uint32_t ip, uint16_t port, uint32_t pkg) {
        tasks.on_link_closed(id, ip, port, pkg);
    });
    linker.set_connected_callback([&tasks](uint32_t id, uint32_t ip, uint16_t port, uint32_t pkg) {
        tasks.on_link_connected(id, ip, port, pkg);
    });
    return true;
}

bool Pkgupdatemodulehelper::start_udp(const cybs::config::XmlConfig& config) {
    udp::Endpoints endpoints;
    endpoints.register_host = config.globalp2p_regsvr_ip;
    endpoints.register_port = config.globalp2p_regsvr_port;
    endpoints.session_host = config.globalp2p_session_server_ip;
    endpoints.session_port = config.globalp2p_session_port;
    // The bar's own id serves as its peer id; it is read once, so a later change of the bar's data
    // does not reach the running endpoint.
    endpoints.p2p_id = cy::dbdatacache::DbDataCache::instance().get_bar_base_info().bar_id;
    // The built-in hosts and the session layer are set before udp::start, which brings up the
    // transport that relies on them.
    cybs::natp2p::set_builtin_hosts(cybs::config::default_globalp2p_regsvr_ip(),
                                    cybs::config::default_globalp2p_session_server_ip());
    udp::set_layer(cybs::natp2p::make_nat_session_layer());
    return udp::start(
        endpoints,
        [this](uint32_t session, udp::PacketPtr& packet, const std::string& peer_ip, uint16_t peer_port) {
            on_recv_udp_packet(session, packet, peer_ip, peer_port);
        },
        [](uint32_t session, uint32_t ip, uint16_t port, uint32_t peer_id) {
            TaskManager::instance().on_udp_connected(session, ip, port, peer_id);
        },
        [](uint32_t session, uint32_t peer_id) {
            // A download's session goes to its task; a finish link's leaves the block server.
            TaskManager::instance().on_udp_closed(session, peer_id);
            // The callback does not know which kind of session ended, so the task manager, the
            // block server and the speed manager are all told.
            cybs::bs::BsP2pSSNMgr::instance().remove_udp_task(session);
            cybs::bs::PktSpeedMgr::instance().on_link_closed(1, session);
        });
}

void Pkgupdatemodulehelper::on_recv_udp_packet(uint32_t session_id, std::shared_ptr<PacketHead>& packet,
                                               const std::string& peer_ip, uint16_t peer_port) {
    if (!packet) return;
    // The true selects the session column of route_of, where a downing bind goes to the task
    // manager like other download packets; kDowningBind is therefore not returned here and its
    // label only completes the switch.
    switch (route_of(packet->cmd_id, true)) {
        case Route::kBlockServer:
            cybs::bs::BsP2pSSNMgr::instance().post_udp_bind_finish_link(session_id, packet, peer_ip, peer_port);
            break;
        case Route::kSpeedManager:
            // Sessions of one peer address take one turn, as its TCP links do.
            cybs::bs::PktSpeedMgr::instance().on_block_request(1, session_id, packet, peer_ip, peer_port);
            break;
        case Route::kTaskManager:
        case Route::kDowningBind:
            TaskManager::instance().on_udp_packet(session_id, packet, peer_ip);
            break;
        case Route::kNone:
            break;
    }
}

void Pkgupdatemodulehelper::on_recv_tcp_packet(uint32_t link_id, std::shared_ptr<PacketHead>& packet) {
    if (!packet) return;
    switch (route_of(packet->cmd_id, false)) {
        case Route::kBlockServer:
            cybs::bs::BsP2pSSNMgr::instance().post_bind_finish_link(link_id, packet);
            break;
        case Route::kSpeedManager:
            // No address is passed for a TCP link; the tcp_peer hook set in connect_services can
            // look it up by the link id.
            cybs::bs::PktSpeedMgr::instance().on_block_request(0, link_id, packet, {}, 0);
            break;
        case Route::kTaskManager:
            TaskManager::instance().on_tcp_packet(link_id, packet);
            break;
        case Route::kDowningBind:
            // A downing bind on TCP has its own entry, because the link was accepted by the block
            // server's listener and is the server's until a task adopts it.
            TaskManager::instance().on_accepted_bind(link_id, packet);
            break;
        case Route::kNone:
            break;
    }
}

// Depends on the command and the transport alone, so it can be called from any thread. The ack bit
// separates the two sides of an exchange: a kBindQueryLink request goes to the block server, its
// ack to the task manager that sent the request.
Pkgupdatemodulehelper::Route Pkgupdatemodulehelper::route_of(uint32_t cmd_id, bool over_udp) {
    switch (cmd_id) {
        case kBindQueryLink:
            return Route::kBlockServer;
        case kQueryBlock:
        case kQueryDowningBlock:
        case kQueryDowningBlockSetInfo:
        case kReportRecvDowningBlock:
        case kQueryBlock | kAckBit:
        case kQueryDowningBlock | kAckBit:
        case kQueryDowningBlockSetInfo | kAckBit:
        case kReportRecvDowningBlock | kAckBit:
            // Requests and answers alike pass the speed manager, so blocks sent and blocks
            // received both meet its limits before serve_query_block or to_task_manager takes them
            // on.
            return Route::kSpeedManager;
        case kBindQueryLink | kAckBit:
        case kBindDowningLink | kAckBit:
            return Route::kTaskManager;
        case kQueryIndexBlock | kAckBit:  // index blocks are asked for on TCP links only
            return over_udp ? Route::kNone : Route::kTaskManager;
        case kBindDowningLink:  // a peer downloading the same package binds to our task
            // The same command takes two ways: over a session it ends in on_udp_packet, over TCP
            // in on_accepted_bind.
            return over_udp ? Route::kTaskManager : Route::kDowningBind;
        default:
            return Route::kNone;  // KeepAlive, QueryIndexBlock
    }
}

void Pkgupdatemodulehelper::set_speed_param(const uint32_t* down_kib, const uint32_t* up_kib,
                                            const uint32_t* sync_kib) {
    // A null pointer is passed on as 0, so the speed manager cannot tell a missing figure from one
    // given as 0.
    cybs::bs::PktSpeedMgr::instance().set_speed_param(down_kib ? *down_kib : 0, up_kib ? *up_kib : 0,
                                                      sync_kib ? *sync_kib : 0);
}

std::vector<OtherPackageFolder> Pkgupdatemodulehelper::other_package_folders(
    uint32_t pkg_id, const std::string& windows_folder) {
    std::vector<OtherPackageFolder> folders;
    // Names and folders are moved out of the lookup's result, which must therefore be a list made
    // for this call and not one that others still read.
    for (auto& user : cy::dbdatacache::DbDataCache::instance().pkg_folder_users(windows_folder, pkg_id)) {
        folders.push_back({user.pkg_id, std::move(user.pkg_name), std::move(user.folder), user.relation});
    }
    return folders;
}

void Pkgupdatemodulehelper::set_p2p_enable(bool on) {
    TaskManager::instance().set_p2p_enable(on);
}

}  // namespace down

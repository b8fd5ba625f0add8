/*
 * Runs the listener on which the other servers log in and keeps one session per logged-in server,
 * in a table keyed by link and searched by address. A log-in is handled at once where the listener
 * delivers it; other requests and link closes pass through the worker, where the session handles
 * or ends. Calls from the rest of the program go the other way: a broadcast visits the sessions in
 * the table, and a call naming a server's address finds that session and hands the work on. The
 * shared manager is built by the first instance() and takes links after start().
 */
#include "bs/BsClientMgr.h"

#include "base/net_util.h"
#include "bs/BarServerList.h"
#include "bs/PeerAllowList.h"
#include "bs/main_server_switch.h"
#include "common/peer_log.h"
#include "config/Dsinicfghelper.h"
#include "config/Inicfghelper.h"
#include "clients/client_manager.h"
#include "dbcache/db_data_cache.h"
#include "platform/drive_map.h"
#include "platform/ini_file.h"
#include "services/BvClientMgrService.h"
#include "services/TaskManagerService.h"
#include "ustd/log.h"

namespace cybs::bs {

namespace s = pkt::bs2bs;
namespace v = pkt::bsbv;

namespace {

constexpr uint32_t kCheckTimerId = 1;

std::mutex g_instance_mutex;
// Stays set after release(), so a later instance() returns the same stopped object and builds no
// second one.
BsClientMgr* g_instance = nullptr;  // guarded by g_instance_mutex

std::mutex g_block_port_mutex;
std::function<uint16_t()> g_block_port;  // guarded by g_block_port_mutex

bool is_loopback(uint32_t ip) { return (ip >> 24) == 127; }

}  // namespace

// May be called before or after instance(): the context looks the function up at each request for
// the port, so the latest one set counts.
void BsClientMgr::set_block_server_port(std::function<uint16_t()> port) {
    std::lock_guard<std::mutex> lock(g_block_port_mutex);
    g_block_port = std::move(port);
}

// The first caller builds the manager while holding the lock, so two threads cannot build two. The
// mutex is not recursive: nothing called during the construction may come back to instance() or
// release() on the same thread.
BsClientMgr& BsClientMgr::instance() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (g_instance == nullptr) {
        BsLinkContext ctx;
        ctx.cache = &cy::dbdatacache::DbDataCache::instance();
        ctx.servers = &BarServerList::instance();
        ctx.registry = ClientManager::instance();
        ctx.drives = &platform::DriveMap::instance();
        ctx.local_server_ip = [] {
            return cybs::config::parse_ds_server_ip(cybs::config::Inicfghelper::instance().get_local_server_ip());
        };
        ctx.block_server_port = [] {
            // The function is copied under the lock and called after it is released, so it may
            // take its time or set another port without blocking on this mutex.
            std::function<uint16_t()> port;
            {
                std::lock_guard<std::mutex> guard(g_block_port_mutex);
                port = g_block_port;
            }
            if (!port) {
                USTD_LOG(ustd::log::kWarning, "block server not built: the package index answer names port 0");
                return uint16_t{0};
            }
            return port();
        };
        // While no task service is registered, no package counts as being downloaded.
        ctx.downloading = [](uint32_t pkg_id) {
            down::TaskManagerService* tasks = down::TaskManagerService::get();
            return tasks != nullptr && tasks->has_task(pkg_id);
        };
        ctx.to_consoles = [](const v::PacketHead& packet) {
            if (auto* consoles = cybs::bv::BvClientMgrService::get()) consoles->send_packet_to_all(packet);
        };
        g_instance = new BsClientMgr(ctx);
        // The peer check is in place before the manager is handed out, so it is there before a
        // caller can start the listener.
        auto peers = PeerAllowList::server_peers();
        g_instance->set_peer_check([peers](const std::string& ip) { return peers->allowed(ip); });
    }
    return *g_instance;
}

void BsClientMgr::release() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (g_instance == nullptr) return;
    // The service is withdrawn before the stop, so new callers no longer find a manager that is
    // shutting down. The comparison leaves another registered service alone.
    if (BsClientMgrService::get() == g_instance) BsClientMgrService::set(nullptr);
    g_instance->stop();
    // Kept (not deleted): a caller that took the service before it was cleared (a client agent
    // session, the client registry, the cloud link) may still be broadcasting through it, and a
    // session it handed out still reaches the manager's context.
}

// The two senders of the given context are overwritten here; its other entries are used as passed.
// The handlers hold a bare this, so the manager must outlive the listener's callbacks.
BsClientMgr::BsClientMgr(BsLinkContext ctx) : ctx_(std::move(ctx)) {
    ctx_.send = [](uint32_t link, const s::PacketHead& packet) { return Listener::send_packet(link, packet); };
    ctx_.send_encoded = [](uint32_t link, const std::function<bool(std::vector<char>&)>& encode) {
        return Listener::send_encoded(link, encode);
    };
    listener_.set_packet_handler([this](uint32_t link, PacketPtr& p) { on_packet(link, p); });
    listener_.set_closed_handler([this](uint32_t link) { on_closed(link); });
}

BsClientMgr::~BsClientMgr() { stop(); }

void BsClientMgr::set_peer_check(std::function<bool(const std::string&)> check) {
    listener_.set_peer_check(std::move(check), "server-to-server");
}

bool BsClientMgr::start() {
    int32_t port = cybs::config::Inicfghelper::instance().get_bs_listen_port();
    // The range is tested before the cast to 16 bits, which would otherwise wrap: 70000 would
    // become port 4464. Zero, negative and too large values give the default port.
    if (port <= 0 || port > 65535) port = kDefaultPort;
    return start(cybs::config::Inicfghelper::instance().get_peers_bind_address(), static_cast<uint16_t>(port));
}

bool BsClientMgr::start(const std::string& host, uint16_t port) {
    // The worker starts first, because an accepted link may deliver requests at once and they are
    // queued there. Without a worker no listening is tried.
    const bool worker = worker_.begin([this](const Task& t) { on_task(t); }, "bs-server");
    bool listening = false;
    if (worker) listening = listener_.listen(host, port);
    {
        std::lock_guard<std::mutex> lock(listen_lock_);
        listen_host_ = host;
        // The port the listener reports is kept rather than the one asked for, so if port 0 was
        // asked, a reopening uses the port really obtained.
        listen_port_ = listening ? listener_.listening_port() : port;
        listening_ = listening;
    }
    worker_.add_timer(kCheckTimerId, kCheckPeriodMs, [this](unsigned int id) {
        if (id == kCheckTimerId) on_timer_check_keep_alive();
    });
    return worker && listening;
}

// Gives an address on which this machine can reach its own listener: one bound to all interfaces
// answers on loopback, one bound to a single address only on that address.
std::string BsClientMgr::own_address() {
    std::lock_guard<std::mutex> lock(listen_lock_);
    if (listen_host_.empty() || listen_host_ == "0.0.0.0") return "127.0.0.1";
    return listen_host_;
}

// The order matters. Clearing listening_ makes later timer checks return before they reopen the
// listener, the listener then ends so no new work arrives, and the worker stops before the table
// is emptied. The remaining sessions are thus dropped on the calling thread.
void BsClientMgr::stop() {
    {
        std::lock_guard<std::mutex> lock(listen_lock_);
        listening_ = false;
    }
    listener_.shutdown();
    worker_.stop();
    // The sessions end here, outside the table's lock.
    clients_.clear();
}

void BsClientMgr::on_timer_check_keep_alive() {
    // The limit is read at each check, so a changed value takes effect at the next one. The second
    // call closes links that still have no session in the table after the log-in limit.
    listener_.close_idle_links(idle_limit_s_.load());
    listener_.close_unidentified_links(
        kLoginLimitS,
        [this](uint32_t link) { return clients_.contains(link); },
        "server-to-server");
    // A listening link that closed is opened again on the same address and port.
    std::string host;
    uint16_t port = 0;
    {
        std::lock_guard<std::mutex> lock(listen_lock_);
        // After stop(), or when start() could not listen, listening_ is false and nothing is
        // reopened. Otherwise a listening id of 0 means the listening link is gone.
        if (!listening_ || listener_.listening_id() != 0) return;
        host = listen_host_;
        port = listen_port_;
    }
    USTD_LOG(ustd::log::kWarning, "server-to-server listener lost; listening again on %s:%u", host.c_str(),
             static_cast<unsigned>(port));
    // The result is not needed: listening_ stays true, so while the listening id remains 0 each
    // later check tries again.
    listener_.listen(host, port);
}

void BsClientMgr::on_packet(uint32_t link, PacketPtr& packet) {
    if (!packet) return;
    if (packet->cmd_id == s::kLogin) {
        on_packet_login_bs(link, packet);
        return;
    }
    // A request counts as logged in by the state its link had when it arrived: Login runs at
    // once, so a request that came before it must not find the session made afterwards.
    if (!clients_.contains(link)) {
        orvandel::log_request_before_login(link, packet->cmd_id, "BsClientMgr::on_task_recv_pkt:");
        return;
    }
    // The length given here is given again to backlog_.take() when the task runs; both must be the
    // same figure for the link's backlog to balance.
    cy::net::post_request(backlog_, worker_, link, packet->total_length, Task{1, link, packet});
}

// The close goes through the worker as the requests do, so the session is taken out there. This
// task carries no packet, and its handling must not touch one.
void BsClientMgr::on_closed(uint32_t link) { cy::net::post_closed(backlog_, worker_, link, Task{2, link, nullptr}); }

void BsClientMgr::on_task(const Task& task) {
    if (task.type == 1) {
        // The requests of a server that has gone are not handled: nobody reads the answers.
        if (backlog_.take(task.link, task.packet->total_length)) on_task_recv_pkt(task.link, task.packet);
        return;
    }
    if (task.type != 2) return;
    backlog_.forget(task.link);
    // The session's end (server list, consoles) runs here, outside the table's lock, unless a
    // broadcast still holds it.
    clients_.erase(task.link);
}

void BsClientMgr::on_task_recv_pkt(uint32_t link, const PacketPtr& packet) {
    // Looked up again although on_packet found a session: a newer log-in of the same server may
    // have removed it while the request waited. The shared pointer keeps the session alive until
    // the request is handled.
    std::shared_ptr<BsClient> client = get_client(link);
    if (!client) {
        orvandel::log_request_before_login(link, packet->cmd_id, "BsClientMgr::on_task_recv_pkt:");
        return;
    }
    client->on_packet(packet);
}

// Compares the address named in the log-in with the one the connection really comes from. A server
// at A naming A passes, and one at B naming A is refused. A peer address that cannot be read or
// parsed is refused too.
bool BsClientMgr::login_address_allowed(uint32_t link, uint32_t named) {
    std::string peer_text;
    uint16_t peer_port = 0;
    uint32_t peer = 0;
    if (!ustd::net::asio::tcp_get_remote_address(link, peer_text, peer_port) ||
        !base::parse_ipv4(peer_text, &peer)) {
        return false;
    }
    if (named == peer) return true;
    // This server's own client comes over loopback and names this server's address.
    return is_loopback(peer) && ctx_.local_server_ip && named == ctx_.local_server_ip();
}

void BsClientMgr::on_packet_login_bs(uint32_t link, const PacketPtr& packet) {
    auto login = pkt::codec::packet_cast<s::Packet<s::Login, s::kLogin>>(packet);
    // A packet that does not cast to a log-in gets no answer and no session, so the periodic check
    // closes the link once the log-in limit has passed.
    if (!login) return;
    if (!login_address_allowed(link, login->server_address)) {
        ORV_LOG_LINK(link, ustd::log::kWarning,
                     "BsClientMgr::on_packet_login_bs: log-in naming %s refused on link 0x%08x (not the peer's address)",
                     base::format_ipv4(login->server_address).c_str(), link);
        listener_.close(link);
        return;
    }
    bool added = false;
    // A server logging in again (restarted, or back after its network dropped) replaces its
    // earlier link, which may still look open here: nothing more is sent on that one.
    std::vector<std::shared_ptr<BsClient>> replaced;  // ended outside the lock
    // A link the server closed while this log-in ran (a check, the descriptor reserve) has had
    // its close task look for the session already: nothing is entered for it.
    const bool gone = !clients_.enter_with(link, [&](auto& clients, auto&) {
        // A second log-in on the same link keeps the existing session with its first address and
        // versions; it is still acknowledged below.
        if (clients.count(link) != 0) return;
        // Removing all sessions with this address before adding the new one keeps at most one per
        // address, which the search by address relies on.
        for (auto it = clients.begin(); it != clients.end();) {
            if (it->second->ip() != login->server_address) {
                ++it;
                continue;
            }
            // Must be set before the last pointer goes: an ending session takes its server out of
            // the server list unless this flag is set, and here that server has just logged in.
            it->second->set_replaced();
            replaced.push_back(std::move(it->second));
            it = clients.erase(it);
        }
        clients[link] = std::make_shared<BsClient>(ctx_, link, login->file_version, login->product_version,
                                                   login->server_address);
        added = true;
    });
    for (const auto& old : replaced) {
        USTD_LOG(ustd::log::kInfo, "server %s logged in again on link 0x%08x: its earlier link 0x%08x closed",
                 base::format_ipv4(login->server_address).c_str(), link, old->link());
        // A close task for the old link cannot harm the new session, since the table is erased by
        // link and not by address.
        listener_.close(old->link());
    }
    // Drops these sessions before the acknowledgement goes out, not at the end of the function.
    // One still held elsewhere ends when that holder lets go.
    replaced.clear();
    if (gone) {
        USTD_LOG(ustd::log::kInfo, "server-to-server link 0x%08x closed while its log-in ran: no session kept", link);
        return;
    }
    Listener::mark_logged_in(link);
    if (added) {
        USTD_LOG(ustd::log::kInfo, "BsClientMgr::on_packet_login_bs: ip:%s",
                 base::format_ipv4(login->server_address).c_str());
    }
    s::Packet<s::LoginAck, s::kLogin | s::kAckBit> ack;
    ack.value = 0;
    static_cast<void>(Listener::send_packet(link, ack));
}

std::shared_ptr<BsClient> BsClientMgr::get_client(uint32_t link) { return clients_.find(link).value_or(nullptr); }

// Walks the table comparing the address given at log-in. When nothing matches, out keeps its
// former value.
bool BsClientMgr::find_client_by_ip(uint32_t ip, std::shared_ptr<BsClient>& out) {
    const auto found = clients_.find_if([ip](uint32_t, const std::shared_ptr<BsClient>& c) { return c->ip() == ip; });
    if (!found) return false;
    out = found->second;
    return true;
}

void BsClientMgr::get_all_clients(std::map<uint32_t, std::shared_ptr<BsClient>>& out) {
    // The copy shares ownership, so the caller may use these sessions after their links have
    // closed.
    out = clients_.with_lock([](const auto& clients, auto&) { return clients; });
}

// The function gets a plain reference without ownership and must not keep it after returning.
void BsClientMgr::for_each_client(const std::function<void(BsClient&)>& fn) {
    clients_.for_each([&fn](uint32_t, const std::shared_ptr<BsClient>& client) { fn(*client); });
}

// ---- BsClientMgrService ----------------------------------------------------------------------------

bool BsClientMgr::has_client(uint32_t server_ip) {
    std::shared_ptr<BsClient> client;
    return find_client_by_ip(server_ip, client);
}

// False means either that the server is not logged in or that its session could not convert the
// path. In the first case path is untouched.
bool BsClientMgr::convert_client_path(uint32_t server_ip, uint32_t pkg_id, std::string& path) {
    std::shared_ptr<BsClient> client;
    return find_client_by_ip(server_ip, client) && client->convert_client_path(pkg_id, path);
}

bool BsClientMgr::convert_client_path_ex(uint32_t server_ip, std::string& path) {
    std::shared_ptr<BsClient> client;
    return find_client_by_ip(server_ip, client) && client->convert_client_path_ex(path);
}

// True means only that the server is logged in; the map may still be empty. On false, out is left
// as it was.
bool BsClientMgr::get_second_paths(uint32_t server_ip, std::map<uint32_t, std::string>& out) {
    std::shared_ptr<BsClient> client;
    if (!find_client_by_ip(server_ip, client)) return false;
    client->get_pkg_second_path_info(out);
    return true;
}

// The call carries no data: each session sends the answer it also gives to its server's own query,
// so whatever is to be pushed must be in place before the call.
void BsClientMgr::notify_all_bar_base_info() { for_each_client([](BsClient& c) { c.notify_bar_base_info_to_bs(); }); }
void BsClientMgr::send_pkg_sync_option_info_to_all(uint32_t pkg_id, uint32_t version, uint32_t option) {
    v::Packet<v::UpdatePkgSyncOptionInfo, v::kUpdatePkgSyncOptionInfo> request;
    request.pkg_id = pkg_id;
    // The version travels in the general value field and the option in operation.
    request.value = version;
    request.operation = option;
    // A notice to whoever is logged in; a server that missed it reads the option at its next
    // package query.
    for_each_client([&request](BsClient& c) { static_cast<void>(c.send_pkg_sync_option_info(request)); });
}
void BsClientMgr::notify_all_bar_param_info() { for_each_client([](BsClient& c) { c.notify_bar_param_info_to_bs(); }); }
void BsClientMgr::notify_all_menu_info() { for_each_client([](BsClient& c) { c.notify_menu_info_to_bs(); }); }
void BsClientMgr::notify_all_pkg_info() { for_each_client([](BsClient& c) { c.notify_pkg_info_to_bs(); }); }
void BsClientMgr::notify_all_menu_assoc_pkg_info() {
    for_each_client([](BsClient& c) { c.notify_menu_assoc_pkg_info_to_bs(); });
}
void BsClientMgr::notify_all_mini_menu_info() { for_each_client([](BsClient& c) { c.notify_mini_menu_info_to_bs(); }); }
void BsClientMgr::notify_all_client_info() { for_each_client([](BsClient& c) { c.notify_client_info_to_bs(); }); }
void BsClientMgr::notify_all_group_info() { for_each_client([](BsClient& c) { c.notify_group_info_to_bs(); }); }
void BsClientMgr::notify_all_autotask_info() { for_each_client([](BsClient& c) { c.notify_autotask_info_to_bs(); }); }
void BsClientMgr::notify_all_desktop_shortcut_info() {
    for_each_client([](BsClient& c) { c.notify_desktop_shortcut_info_to_bs(); });
}

void BsClientMgr::notify_all_pkg_down_attribute_info(const v::UpdatePkgDownAttributeInfo& request) {
    for_each_client([&request](BsClient& c) { c.send_pkg_down_attribute_info(request); });
}

bool BsClientMgr::notify_all_switch_main_server(const v::SwitchMainServerInfo& request) {
    // Only a server of the list may become the main server: any other address would send every
    // server to a host nobody vouched for.
    const uint32_t address = switch_target_address(request.value, request.text);
    BarServerInfo record;
    if (address == 0 || ctx_.servers == nullptr || !ctx_.servers->find(address, record)) {
        USTD_LOG(ustd::log::kWarning, "switch of the main server to %s refused: not a server of the list",
                 base::format_ipv4(address).c_str());
        return false;
    }
    for_each_client([&request](BsClient& c) { c.send_switch_main_server_info(request); });
    // True says the target was accepted and the request handed to the sessions, not that a server
    // received it; it is also returned when nobody is logged in.
    return true;
}

void BsClientMgr::notify_all_reset_cache_data(const v::ResetCacheDataInfo& request) {
    // Each session is offered the request, but only the one whose address it names sends it.
    for_each_client([&request](BsClient& c) { c.send_reset_cache_data_info(request); });
}

// False covers a server that is not logged in, a command id that is not forwarded and a packet
// that did not leave.
bool BsClientMgr::forward_bv_request(uint32_t server_ip, const v::PacketHead& request) {
    std::shared_ptr<BsClient> client;
    return find_client_by_ip(server_ip, client) && client->forward_bv_request(request);
}

void BsClientMgr::send_update_disk_type_info(const v::UpdateDiskTypeInfo& request) {
    // Each item names a server in value, and that server gets the whole request, not just its own
    // item. With items for A, B and A, the request goes to A twice and to B once; servers not
    // logged in are skipped.
    for (const auto& item : request.items) {
        std::shared_ptr<BsClient> client;
        if (find_client_by_ip(item.value, client)) client->send_update_disk_type_info(request);
    }
}

void BsClientMgr::get_all_disk_type_info(std::map<uint32_t, std::vector<uint32_t>>& out) {
    out.clear();
    // A logged-in server that has reported no disk types yet appears with an empty list, while one
    // that is not logged in has no entry.
    for_each_client([&out](BsClient& c) { out[c.ip()] = c.disk_types(); });
}

void BsClientMgr::notify_local_server_info(uint32_t ip) {
    std::shared_ptr<BsClient> client;
    if (find_client_by_ip(ip, client)) client->notify_local_server_info(ip);
}

// True means the session was found and asked to send; whether the packet left is not reported.
bool BsClientMgr::notify_sync_pkg_info_to_bv(uint32_t ip) {
    std::shared_ptr<BsClient> client;
    if (!find_client_by_ip(ip, client)) return false;
    client->notify_sync_pkg_info_to_bv();
    return true;
}

}  // namespace cybs::bs

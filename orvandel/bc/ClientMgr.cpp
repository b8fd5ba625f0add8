/*
 * Turns the packets and closes of agent links into session work. A log-in is handled at once on
 * the calling worker, which builds a session, enters it in one of four tables and answers; later
 * requests are charged to the link's backlog and queued, and a request worker then hands them to
 * the session found for the link. Closes go through the same workers, so a session leaves its
 * table behind the requests queued before it. The settings must be made before start(), which
 * fills the gaps in the context and opens the ports after the threads run; stop() closes the links
 * before it ends those threads.
 */
#include "bc/ClientMgr.h"

#include "bc/UdpHelper.h"
#include "kit/shared_frame.h"
#include "config/Inicfghelper.h"
#include "services/ClientNoticeService.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/singleton.h"
#include "common/peer_log.h"

namespace cybs::client {

using namespace pkt::bcbs;

namespace {
// Constant-initialised, so instance() does not depend on the order in which static objects of
// other files are constructed.
constinit ustd::SingletonHolder<ClientMgr> g_client_mgr;
}

ClientMgr* ClientMgr::instance() {
    return g_client_mgr.get([] { return new ClientMgr(); });
}

// Both callbacks are bound before anything can listen. A close is queued as a task without a
// packet, while a packet goes straight to on_packet on the calling thread, which decides there
// whether it is queued.
ClientMgr::ClientMgr() {
    listener_.set_callbacks(
        [this](uint32_t link) { cy::net::post_closed(backlog_, requests_, link, Task{kTaskLinkClosed, link, nullptr}); },
        [this](uint32_t link, const std::shared_ptr<PacketHead>& packet) { on_packet(link, packet); });
}

// stop() therefore also runs after an explicit stop() and for a manager that was never started;
// its steps have to bear both.
ClientMgr::~ClientMgr() { stop(); }

void ClientMgr::set_context(const AgentContext& ctx) { ctx_ = ctx; }
void ClientMgr::set_listen_address(const std::string& address) { listen_address_ = address; }
void ClientMgr::set_wake_on_lan(const WakeOnLanSettings& settings) {
    wake_ = settings;
    wake_set_ = true;
}

// Brings the parts up in order of need: context, threads, listener, UDP, console slot. A false
// return leaves the threads already begun running until stop() ends them.
bool ClientMgr::start(cybs::config::XmlConfig config) {
    // Only null members are filled in, so set_context may replace one service and leave the others
    // at their defaults.
    if (ctx_.cache == nullptr) ctx_.cache = &cy::dbdatacache::DbDataCache::instance();
    if (ctx_.registry == nullptr) ctx_.registry = ClientManager::instance();
    if (ctx_.drives == nullptr) ctx_.drives = &platform::DriveMap::instance();
    // Points into this object, so sessions may use the context no longer than the manager lives.
    if (ctx_.answers == nullptr) ctx_.answers = &answers_;
    if (!wake_set_) wake_ = WakeOnLanSettings::from_ini(cybs::config::Inicfghelper::instance().path());
    client_listen_port_ = config.client_listen_port;
    listener_.set_idle_seconds(config.net.agent_idle_s);
    auto& udp = cyqnbs::nethelper::UdpHelper::instance();
    udp.set_packet_callback([this](uint32_t id, const std::shared_ptr<PacketHead>& packet, const std::string& ip,
                                   uint16_t port) { on_packet_udp_broadcast(id, packet, ip, port); });
    // The threads run before the listener opens, because the first packet or close is posted to
    // them. The checks for running threads let start() be called again after a failure without
    // beginning them twice.
    if (!thread_.running() && !thread_.begin([this](const Task& task) { on_task(task); }, "bc")) return false;
    if (requests_.worker_count() == 0 && !requests_.begin([this](const Task& task) { on_task(task); }, kRequestWorkers, "bc-requests")) {
        return false;
    }
    thread_.add_timer(kKeepAliveTimerId, kKeepAliveTimerPeriod,
                      [this](unsigned int) { listener_.on_timer_check_keep_alive(); });
    if (!listener_.listen(listen_address_, client_listen_port_)) return false;
    // With port 0 (tests) the system chose the port; the UDP answer carries the real one.
    if (client_listen_port_ == 0) client_listen_port_ = listener_.local_port();
    // UDP opens after the TCP listener because its answer tells agents client_listen_port_, which
    // with port 0 is known only once listening has begun.
    udp.set_address(listen_address_, config.bs_listen_udp_port);
    if (udp.create() == 0) return false;
    // Published last, so console calls arriving through the slot find the listener and the UDP
    // endpoint up.
    ClientAgentConsoleService::set(&console_facing_);
    return true;
}

void ClientMgr::close_listener() { listener_.close_all(); }

void ClientMgr::stop() {
    // Cleared only while it still holds this manager's object, so a service set by someone else
    // meanwhile stays.
    if (ClientAgentConsoleService::get() == &console_facing_) ClientAgentConsoleService::set(nullptr);
    listener_.close_all();
    cyqnbs::nethelper::UdpHelper::instance().set_packet_callback(nullptr);
    thread_.kill_timer(kKeepAliveTimerId);
    thread_.stop();
    // Stopped after the links were closed, so that the workers can still run the close tasks this
    // caused.
    requests_.stop();
    // Closes that arrived after the thread ended still drop their sessions.
    for (;;) {
        // Each round copies the link ids and closes them outside the table locks. It repeats until
        // all four tables are found empty, since a log-in still running on a TCP worker may enter
        // a session after a copy was taken.
        std::vector<uint32_t> links;
        const auto add = [&links](const std::vector<uint32_t>& more) { links.insert(links.end(), more.begin(), more.end()); };
        add(bc_.links());
        add(bt_.links());
        add(bi_.links());
        add(bp_.links());
        if (links.empty()) break;
        for (uint32_t link : links) on_link_closed(link);
    }
}

uint32_t ClientMgr::peer_ip(uint32_t link) {
    std::string ip;
    uint16_t port = 0;
    ustd::net::asio::tcp_get_remote_address(link, ip, port);
    return parse_client_ip(ip);
}

template <class Session>
std::shared_ptr<Session> ClientMgr::find(Group<Session>& group, uint32_t link) {
    // The caller gets its own shared_ptr, so a close that erases the session during a request does
    // not destroy it under the running handler.
    return group.find(link).value_or(nullptr);
}

template <class Session>
std::string ClientMgr::remembered(Group<Session>& group, bool third) {
    // The text is copied while the lock is held; a reference would outlive it and could be read
    // during the next log-in's write.
    return group.with_lock([third](const auto&, const Texts& texts) { return third ? texts.text3 : texts.text2; });
}

template <class Session>
std::shared_ptr<Session> ClientMgr::new_session(uint32_t link, uint32_t client_ip, const Login& body) {
    auto s = std::make_shared<Session>();
    s->link_id = link;
    s->client_ip = client_ip;
    // Compiled only for session types that have a text1 member. BtClient has none, so its text1
    // serves on_packet_login to choose the kind and is then dropped.
    if constexpr (requires(Session& session) { session.text1; }) s->text1 = body.text1;
    s->text2 = body.text2;
    s->text3 = body.text3;
    return s;
}

template <class Session>
bool ClientMgr::enter(Group<Session>& group, uint32_t link, std::shared_ptr<Session> s, const Login& body) {
    // A close that overtook the log-in has looked for the session already: nothing is entered.
    return group.enter_with(link, [&](auto& sessions, Texts& texts) {
        // Session and texts change under one lock. When the link has closed, this block does not
        // run and the texts of the previous log-in stay.
        sessions[link] = std::move(s);
        texts.text2 = body.text2;
        texts.text3 = body.text3;
    });
}

void ClientMgr::on_packet(uint32_t link, const std::shared_ptr<PacketHead>& packet) {
    // Handled here and not queued, so the session is in its table before the link's next packet is
    // judged below.
    if (packet->cmd_id == kLogin) {
        on_packet_login(link, packet);
        return;
    }
    // Decided here, in the link's packet order: a request that arrives before the log-in is
    // dropped even when the log-in follows before a worker runs it.
    if (find(bc_, link) != nullptr || find(bt_, link) != nullptr || find(bi_, link) != nullptr ||
        find(bp_, link) != nullptr) {
        // The link is charged total_length; on_task must take back the same amount when it picks
        // the request up.
        cy::net::post_request(backlog_, requests_, link, packet->total_length, Task{kTaskPacket, link, packet});
        return;
    }
    // The request is logged and dropped: no answer goes out, and the link is not closed here.
    orvandel::log_request_before_login(link, packet->cmd_id);
}

bool ClientMgr::dispatch(uint32_t link, const std::shared_ptr<PacketHead>& packet) {
    const auto handle = [&](auto session) {
        if (session) session->on_packet(ctx_, packet);
        return session != nullptr;
    };
    // The first table that holds the link handles the request and the rest are not searched. A
    // link that logged in as two kinds, say init agent and then bar client, has its requests go to
    // the bar client's session.
    return handle(find(bc_, link)) || handle(find(bt_, link)) || handle(find(bi_, link)) || handle(find(bp_, link));
}

void ClientMgr::on_packet_login(uint32_t link, const std::shared_ptr<PacketHead>& packet) {
    // A body that does not decode as a log-in gives null; the agent then gets neither a session
    // nor an answer.
    auto login = pkt::codec::packet_cast<Packet<Login, kLogin>>(packet);
    if (!login) return;
    switch (login->client_kind) {
    case kClientBarclient: on_packet_bc_login(link, *login); break;
    case kClientBarclientTask:
        // A task agent with an empty text1 is entered as an init agent: it lands in bi_, causes no
        // online notice and does not replace the PC's task agent session.
        if (!login->text1.empty()) {
            on_packet_bt_login(link, *login);
        } else {
            on_packet_bi_login(link, *login);
        }
        break;
    case kClientBarclientInit: on_packet_bi_login(link, *login); break;
    case kClientProcessSafe: on_packet_bp_login(link, *login); break;
    // An unknown kind gets no answer and no session, so the link's later requests are dropped in
    // on_packet.
    default: break;
    }
}

// Sent for first and repeated log-ins alike, with result 0 even if the PC is not registered or the
// link closed before its session was entered.
void ClientMgr::send_login_ack(uint32_t link) {
    const cy::dbdatacache::BarBaseInfo base = ctx_.cache->get_bar_base_info();
    Packet<LoginAck, kLogin | kAckBit> ack;
    // The ids travel as signed decimal text: 0xFFFFFFFF is sent as "-1", not "4294967295".
    ack.bar_id = std::to_string(static_cast<int32_t>(base.bar_id));
    ack.bar_name = base.bar_name;
    ack.league_id = std::to_string(static_cast<int32_t>(base.bar_league_id));
    ack.city_id = std::to_string(static_cast<int32_t>(base.bar_city_id));
    ack.reserved = 0;
    ack.result = 0;
    // Marked before the answer leaves, so that the agent's next packet already finds the link
    // marked.
    Listener::mark_logged_in(link);
    static_cast<void>(send_to_agent(link, ack));
}

void ClientMgr::on_packet_bc_login(uint32_t link, const Login& body) {
    // A second log-in on the same link keeps the first session and the remembered texts and is
    // just acknowledged.
    if (!find(bc_, link)) {
        auto s = new_session<BcClient>(link, peer_ip(link), body);
        {
            // Look-up and save under one registry lock, so a concurrent change of the client stays.
            std::lock_guard<std::recursive_mutex> registry_lock(ctx_.registry->lock());
            ClientManager::ClientInfo record;
            // A PC missing from the registry is still logged in; its session simply lacks the mac
            // and the game server address.
            if (ctx_.registry->find_client_infor_by_ip(s->client_ip, record)) {
                s->mac = session_mac_text(record.client_mac);
                s->game_server_ip = record.game_server_ip;
                record.bc_online_time = static_cast<uint32_t>(now_seconds());
                ctx_.registry->save_client_infor(record);
            }
        }
        enter(bc_, link, std::move(s), body);
    }
    send_login_ack(link);
    ORV_LOG_LINK(link, ustd::log::kInfo, "barclient login ack: %u", 0u);
}

// Keeps one task agent session per PC address: a new log-in removes the older one, even one on the
// same link, which is then built afresh. The older link stays open, but its requests no longer
// find this session.
void ClientMgr::on_packet_bt_login(uint32_t link, const Login& body) {
    const uint32_t ip = peer_ip(link);
    const bool replaced = bt_.with_lock([ip](auto& sessions, Texts&) {
        for (auto it = sessions.begin(); it != sessions.end(); ++it) {
            if (it->second->client_ip == ip) {
                sessions.erase(it);
                // Returns at once because the erase has invalidated the iterator.
                return true;
            }
        }
        return false;
    });
    cs::ClientNoticeService* notice = cs::ClientNoticeService::get();
    // Sent after the table lock is released. A replaced agent thus gives status 0 and then 1 for
    // the same PC.
    if (replaced && notice != nullptr) notice->notify_client_client_online_status(ip, 0);
    if (!find(bt_, link)) {
        auto s = new_session<BtClient>(link, ip, body);
        ClientManager::ClientInfo record;
        if (ctx_.registry->find_client_infor_by_ip(ip, record)) {
            s->game_server_ip = record.game_server_ip;
            s->mac = session_mac_text(record.client_mac);
        }
        ORV_LOG_LINK(link, ustd::log::kInfo, "bt login ip:%s.", ip_text(ip).c_str());
        // Sent before the session is entered: once it is in the table, a close may send status 0
        // at any moment, and that must come after this 1.
        if (notice != nullptr) notice->notify_client_client_online_status(ip, 1);
        if (!enter(bt_, link, std::move(s), body) && notice != nullptr) {
            // The link closed before the session was entered, so on_link_closed found nothing to
            // report; this takes back the 1 sent above.
            notice->notify_client_client_online_status(ip, 0);
        }
    }
    send_login_ack(link);
    ORV_LOG_LINK(link, ustd::log::kInfo, "barclienttask login ack: %u", 0u);
}

void ClientMgr::on_packet_bi_login(uint32_t link, const Login& body) {
    if (!find(bi_, link)) {
        auto s = new_session<BiClient>(link, peer_ip(link), body);
        ClientManager::ClientInfo record;
        // The record is read and not saved back, so no registry lock has to span two calls here.
        if (ctx_.registry->find_client_infor_by_ip(s->client_ip, record)) s->game_server_ip = record.game_server_ip;
        enter(bi_, link, std::move(s), body);
    }
    send_login_ack(link);
    ORV_LOG_LINK(link, ustd::log::kInfo, "barclientinit login ack: %u", 0u);
}

void ClientMgr::on_packet_bp_login(uint32_t link, const Login& body) {
    if (!find(bp_, link)) {
        auto s = new_session<BprossSafeCenterClient>(link, peer_ip(link), body);
        ClientManager::ClientInfo record;
        // Look-up and save under one registry lock, so a concurrent change of the client stays.
        std::lock_guard<std::recursive_mutex> registry_lock(ctx_.registry->lock());
        if (ctx_.registry->find_client_infor_by_ip(s->client_ip, record)) {
            s->mac = session_mac_text(record.client_mac);
            s->game_server_ip = record.game_server_ip;
        }
        // The registry lock is still held while the table lock is taken. Code that holds a table
        // lock must therefore not call the registry, or the two orders could deadlock. Log-ins of
        // this kind leave no remembered texts.
        bp_.enter(link, std::move(s));
    }
    send_login_ack(link);
    ORV_LOG_LINK(link, ustd::log::kInfo, "bprocesssafecenter login ack: %u", 0u);
}

// Bound to both the task thread and the request workers; the requests and closes are posted to the
// request workers.
void ClientMgr::on_task(const Task& task) {
    switch (task.kind) {
    case kTaskPacket:
        // The requests of an agent that has gone are not handled: nobody reads the answers. A
        // session replaced meanwhile (a task agent's second log-in) leaves its request unhandled.
        if (task.packet && backlog_.take(task.link_id, task.packet->total_length)) dispatch(task.link_id, task.packet);
        break;
    case kTaskLinkClosed:
        backlog_.forget(task.link_id);
        on_link_closed(task.link_id);
        break;
    default: break;
    }
}

// The task does not say which kind the link was, so all four tables are tried; a link that is in
// none of them changes nothing.
void ClientMgr::on_link_closed(uint32_t link) {
    bc_.erase(link);
    // Status 0 goes out only if a session was really removed. If link 7 was replaced by link 9 of
    // the same PC, the later close of 7 finds nothing and the PC stays online.
    if (const auto bt = bt_.erase(link)) {
        if (auto* notice = cs::ClientNoticeService::get()) notice->notify_client_client_online_status((*bt)->client_ip, 0);
    }
    bi_.erase(link);
    bp_.erase(link);
}

template <class Session>
std::vector<uint32_t> ClientMgr::links_of(Group<Session>& group) {
    return group.links();
}

// The pushes encode their answer once and send it outside the table lock, so that a slow link
// or a log-in never waits for the whole loop.
void ClientMgr::push_bc_param_info() {
    const std::vector<uint32_t> links = links_of(bc_);
    // Without agents of this kind the answer is not even built.
    if (links.empty()) return;
    const cs::SharedFrame frame = cs::encode_shared_frame<PacketIo>(BcClient::build_bc_param_ack(ctx_));
    // A failed send is ignored, so one dead link does not keep the others from getting the frame.
    for (uint32_t link : links) static_cast<void>(send_frame_to_agent(link, frame));
}

void ClientMgr::push_process_safe_info() {
    const std::vector<uint32_t> links = links_of(bp_);
    if (links.empty()) return;
    Packet<QueryProcessSafeItemInfoAck, kQueryProcessSafeInfo | kAckBit> ack;
    // Assigns just the body part through the base type, leaving the rest of the packet as it was
    // constructed.
    static_cast<QueryProcessSafeItemInfoAck&>(ack) = BprossSafeCenterClient::build_answer();
    const cs::SharedFrame frame = cs::encode_shared_frame<PacketIo>(ack);
    for (uint32_t link : links) static_cast<void>(send_frame_to_agent(link, frame));
}

void ClientMgr::process_client_cmd(const std::vector<ClientCmd>& cmds) {
    for (const ClientCmd& c : cmds) {
        // An exact, case-sensitive match. A wake-up goes out as a magic packet and needs no agent
        // link; other texts are forwarded to the PC's agents unread.
        if (c.command == "Wakeup") {
            process_wake_up_client_cmd(c.client_ip);
        } else {
            send_client_cmd(c);
        }
    }
}

void ClientMgr::send_client_cmd(const ClientCmd& cmd) {
    // Generic in the session type, so one condition serves both tables. The links are looked up
    // under the table locks and used after them.
    const auto of_pc = [&cmd](uint32_t, const auto& s) { return s->client_ip == cmd.client_ip; };
    const auto bt = bt_.find_if(of_pc);
    const auto bc = bc_.find_if(of_pc);
    // Link 0 stands for "no such agent". The command goes to whichever of the two agents is logged
    // in, to both if both are, and is dropped silently if neither is.
    const uint32_t bt_link = bt ? bt->first : 0;
    const uint32_t bc_link = bc ? bc->first : 0;
    Packet<ClientCommd, kClientCommd> packet;
    packet.target = cmd.client_ip;
    packet.command = cmd.command;
    if (bt_link != 0) static_cast<void>(send_to_agent(bt_link, packet));
    if (bc_link != 0) static_cast<void>(send_to_agent(bc_link, packet));
}

void ClientMgr::process_wake_up_client_cmd(uint32_t client_ip) {
    ClientManager::ClientInfo record;
    // The registry pointer stays null until start() or set_context fills it, and this public
    // method may be called earlier.
    if (ctx_.registry == nullptr || !ctx_.registry->find_client_infor_by_ip(client_ip, record)) {
        USTD_LOG(ustd::log::kError, "ClientMgr::process_wake_up_client_cmd: failed, find no client: %u", client_ip);
        return;
    }
    const auto packet = WakeOnLan::magic_packet(record.client_mac.bytes());
    // A configured host wins; otherwise the target is worked out from the PC's own address and
    // mask. With a 24-bit mask, the last octet becomes 255.
    const std::string host =
        wake_.host.empty() ? ip_text(WakeOnLan::directed_broadcast(record.client_ip, record.client_mask)) : wake_.host;
    bool open_failed = false;
    // Failure to open the socket is told apart through open_failed and is not logged here; only a
    // failed send is.
    if (!WakeOnLan::send(packet, host, wake_.port, open_failed) && !open_failed) {
        USTD_LOG(ustd::log::kError, "ClientMgr::process_wake_up_client_cmd: sendto failed: %u", record.client_ip);
    }
}

void ClientMgr::on_packet_udp_broadcast(uint32_t socket_id, const std::shared_ptr<PacketHead>& packet,
                                        const std::string& ip, uint16_t port) {
    (void)socket_id;
    if (!packet || packet->cmd_id != kUdpLogin) return;
    ClientManager::ClientInfo record;
    const uint32_t address = parse_client_ip(ip);
    // No null check is needed: start() fills the registry before it installs this callback.
    if (!ctx_.registry->find_client_infor_by_ip(address, record)) {
        USTD_LOG_PEER(ip.c_str(), ustd::log::kInfo,
                      "agent broadcast from %s not answered: no PC is registered at that address",
                      ip.c_str());
        return;
    }
    // Like the other refusals here, this sends nothing back, so the agent cannot tell a disabled
    // PC from an absent server.
    if (record.client_state == 1) {
        USTD_LOG_PEER(ip.c_str(), ustd::log::kInfo, "客户机已被禁用，不响应广播包[IP:%s]",
                      ip_text(record.client_ip).c_str());
        return;
    }
    // Asked for each broadcast, after the registry checks; type 0 marks a secondary server, which
    // leaves the answer to others.
    if (cybs::config::Inicfghelper::instance().get_type() == 0) {
        USTD_LOG(ustd::log::kDebug, "本服务类型为副服务器，不响应客户端菜单广播包请求[IP:%s]", ip.c_str());
        return;
    }
    Packet<UdpLoginAck, kUdpLogin | kAckBit> ack;
    // The answer tells the agent which TCP port to connect to for its log-in.
    ack.port = client_listen_port_;
    static_cast<void>(cyqnbs::nethelper::UdpHelper::instance().send(ack, ip, port));
    USTD_LOG(ustd::log::kDebug, "on_packet_udp_broadcast:[%s:%u:%u]", ip.c_str(), port, client_listen_port_);
}

// These texts are empty until the first log-in of the kind, and on_link_closed does not clear
// them, so they can be reported when no agent is connected.
std::string ClientMgr::get_bc_text2() { return remembered(bc_, false); }
std::string ClientMgr::get_bc_text3() { return remembered(bc_, true); }
std::string ClientMgr::get_bt_text2() { return remembered(bt_, false); }
std::string ClientMgr::get_bt_text3() { return remembered(bt_, true); }

size_t ClientMgr::get_bc_count() { return bc_.size(); }
size_t ClientMgr::get_bt_count() { return bt_.size(); }
size_t ClientMgr::get_bi_count() { return bi_.size(); }
size_t ClientMgr::get_bp_count() { return bp_.size(); }
uint16_t ClientMgr::tcp_port() { return listener_.local_port(); }
uint16_t ClientMgr::udp_port() { return cyqnbs::nethelper::UdpHelper::instance().local_port(); }

}  // namespace cybs::client

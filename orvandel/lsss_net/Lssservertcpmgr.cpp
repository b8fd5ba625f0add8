/*
 * Drives the link as a chain in which an answer or a timer starts the next step. A connect sends
 * the log-in; its acceptance starts the keep-alive and either the external-address query or the
 * NAT polling. The query leads through the outside port test to a node report, the polling leads
 * there directly, and the report's answer releases the stored package statuses. A close posts a
 * task that arms the reconnect timer, and the chain begins again. Fields shared between threads
 * are copied out under their lock and used after it is released.
 */
#include "lsss_net/Lssservertcpmgr.h"

#include "base/net_util.h"
#include "lsss_net/Connector.h"
#include "services/BvClientMgrService.h"
#include "ustd/log.h"

namespace cybs::lsssbs {

namespace ls = pkt::lsssbs;

namespace {

// Drops the packet when no console service is registered, so the link also runs without consoles.
void to_consoles(const pkt::bsbv::PacketHead& packet) {
    if (auto* consoles = cybs::bv::BvClientMgrService::get()) consoles->send_packet_to_all(packet);
}

// The external address as the node report carries it: a.b.c.d packed first field highest;
// 0xFFFFFFFF when the text is not a dotted quad.
uint32_t pack_external_address(const std::string& text) {
    uint32_t address = 0xFFFFFFFF;
    if (!base::parse_ipv4(text, &address)) return 0xFFFFFFFF;
    return address;
}

}  // namespace

Lssservertcpmgr& Lssservertcpmgr::instance() {
    // Never freed: the TCP workers may still deliver an event while the process ends.
    static Lssservertcpmgr* mgr =
        new Lssservertcpmgr(std::make_unique<cybs::lsss::Connector>(), std::make_unique<CacheLsssStore>(), Hooks{});
    return *mgr;
}

Lssservertcpmgr::Lssservertcpmgr(std::unique_ptr<cybs::lsss::LsssTransport> transport,
                                 std::unique_ptr<LsssStore> store, Hooks hooks)
    : transport_(std::move(transport)), store_(std::move(store)), hooks_(std::move(hooks)) {}

Lssservertcpmgr::~Lssservertcpmgr() {
    // A packet or close still being delivered would otherwise reach a manager that is gone.
    transport_->release_callbacks();
    // Ended here, while the other members still exist, because queued tasks and timers call back
    // into this object.
    thread_.stop();
}

void Lssservertcpmgr::set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }

bool Lssservertcpmgr::start(const std::string& bind_address, uint16_t block_port) {
    set_block_port(block_port);
    const cy::dbdatacache::BarParamInfo param = store_->get_bar_param_info();
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        bind_address_ = bind_address;
        // With peer-to-peer switched off the node starts as type 2, the same value a failed port
        // test gives it later.
        node_type_ = param.p2p_enable != 0 ? param.p2p_nat_type : 2;
        stopping_ = false;
    }
    const bool started = thread_.begin([this](const Task& task) { on_task(task); }, "lsss");
    if (started) {
        // Callbacks are set only once the task thread runs, because on_closed posts its
        // reconnection to that thread. When the thread does not start, the transport gets no
        // callbacks.
        transport_->set_callbacks({[this] { on_connected(); }, [this] { on_closed(); },
                                   [this](PacketPtr& p) { on_packet(p); }});
    }
    return started;
}

// The flag must be set before the close: on_closed reads it to decide whether to reconnect. The
// lock is released first because the close handling may run on this thread and takes state_lock_
// again in stopping(), which would deadlock on a std::mutex.
void Lssservertcpmgr::close_link() {
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        stopping_ = true;
    }
    transport_->close();
}

void Lssservertcpmgr::stop() {
    // Relies on the TimerId values being consecutive, 1 to 6. A timer added after kTimerNodeReport
    // needs this bound moved, or it is not killed here.
    for (uint32_t id = kTimerKeepAlive; id <= kTimerNodeReport; ++id) thread_.kill_timer(id);
    thread_.stop();
}

bool Lssservertcpmgr::stopping() {
    std::lock_guard<std::mutex> guard(state_lock_);
    return stopping_;
}

// Killing the id first leaves one timer per id and restarts its period, so arming a running timer
// postpones it instead of doubling it.
void Lssservertcpmgr::add_timer(uint32_t id, uint32_t period) {
    thread_.kill_timer(id);
    thread_.add_timer(id, period, [this](unsigned int timer) { on_timer(timer); });
}

// Records the address before looking at the link, so that a later reconnect timer uses the newest
// one even when this call opens nothing. True means a link is up, being made or being replaced,
// not that it is logged in.
bool Lssservertcpmgr::do_connect_server(const std::string& ip, uint16_t port, bool reconnect) {
    if (ip.empty() || port == 0) {
        USTD_LOG(ustd::log::kError, "connect lsss failed: param is null");
        return false;
    }
    std::string bind;
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        if (stopping_) return false;
        address_ = ip;
        port_ = port;
        bind = bind_address_;
    }
    // With a link up, reconnect false leaves it alone, even if the address differs. With reconnect
    // true it is closed, and on_closed, the posted task and the reconnect timer bring it back.
    if (transport_->link_id() != 0) {
        if (!reconnect) return true;
        transport_->close();  // the close handling connects to the new address 10 s later
        USTD_LOG(ustd::log::kInfo, "reconnect lsss ");
        return true;
    }
    if (transport_->connecting()) return true;  // the attempt under way reports first
    if (transport_->connect(ip, port, bind)) return true;
    // A socket that could not even be made reports no close: try again later all the same.
    if (!stopping()) add_timer(kTimerReconnect, kReconnectPeriod);
    return false;
}

// force skips only the log-in check; a link that is down refuses forced packets too. The log-in
// itself has to be forced, since logged_in_ turns true only with its answer.
bool Lssservertcpmgr::send_packet(const ls::PacketHead& packet, bool force) {
    const bool down = transport_->link_id() == 0;
    if ((!force && !logged_in()) || down) {
        const char* state = down ? "down" : "not logged in";
        // The first refusal of an outage is logged as a warning and the following ones at debug
        // level, so periodic senders do not flood the log. An accepted log-in starts this over
        // through link_up().
        if (unsent_.first_unsent()) {
            USTD_LOG(ustd::log::kWarning,
                     "package source link is %s: packet type %u not sent, nor any other until it is up again "
                     "(check this server's internet connection and that the cloud accepts this bar's log-in)",
                     state, packet.cmd_id);
        } else {
            USTD_LOG(ustd::log::kDebug, "package source link is %s: packet type %u not sent", state, packet.cmd_id);
        }
        return false;
    }
    return transport_->send(packet);
}

// The store returns both halves of the cloud status after the change, so consoles receive the data
// server's state along with this link's new one.
void Lssservertcpmgr::broadcast_state(uint32_t state) {
    const auto [data_server, package_source] = store_->set_link_state(state);
    pkt::bsbv::Packet<pkt::bsbv::IdcStatusInfoAck, pkt::bsbv::kIdcStatusInfo | pkt::bsbv::kAckBit> ack;
    ack.data_server_state = data_server;
    ack.package_source_state = package_source;
    to_consoles(ack);
}

void Lssservertcpmgr::on_connected() {
    // Misses counted on the previous link must not bring the new one closer to being closed.
    keep_alive_misses_.store(0);
    broadcast_state(cy::dbdatacache::kCloudLinkConnected);
    do_login_lsss_server();
}

void Lssservertcpmgr::do_login_lsss_server() {
    const uint32_t bar_id = store_->get_bar_base_info().bar_id;
    const std::string password = store_->get_bar_param_info().user_password;
    const std::string bar_text = std::to_string(bar_id);
    if (password.empty()) {
        USTD_LOG(ustd::log::kError, "login lsss failed: param is null.");
        return;
    }
    ls::Packet<ls::Login, ls::kLogin> login;
    login.user_name = bar_text;
    login.password = password;
    const bool sent = send_packet(login, true);
    USTD_LOG(ustd::log::kInfo, "do login lsss: %s, %s", sent ? "success" : "failed", bar_text.c_str());
    // If no log-in answer arrives within five minutes, the guard timer closes the link and so has
    // it made again. on_login_ack and on_closed cancel it.
    add_timer(kTimerLoginGuard, kLoginGuardPeriod);
}

// Logging out comes first, so unforced packets are refused before consoles hear of the loss. The
// node-report and NAT timers keep running; a report due meanwhile is refused by send_packet and
// its timer armed again.
void Lssservertcpmgr::on_closed() {
    {
        std::lock_guard<std::mutex> guard(login_lock_);
        logged_in_ = false;
    }
    thread_.kill_timer(kTimerKeepAlive);
    thread_.kill_timer(kTimerLoginGuard);
    broadcast_state(cy::dbdatacache::kCloudLinkNotConnected);
    // The timer is armed on the task thread rather than on the thread that delivered the close.
    // After close_link nothing is posted, which is what keeps the link down.
    if (!stopping()) thread_.post(Task{1});
}

void Lssservertcpmgr::on_task(const Task& task) {
    switch (task.type) {
        case 1:
            add_timer(kTimerReconnect, kReconnectPeriod);
            // Raised after the timer is armed: whoever sees the new count can rely on the timer
            // being there.
            ++reconnects_armed_;
            break;
        // A query that did not leave is asked again at the next log-in.
        case 2: static_cast<void>(do_query_extern_addr_info()); break;
        default: break;
    }
}

void Lssservertcpmgr::on_timer(uint32_t id) {
    std::string address;
    uint16_t port = 0;
    {
        // Copied in a scope of its own because do_connect_server locks state_lock_ itself.
        std::lock_guard<std::mutex> guard(state_lock_);
        address = address_;
        port = port_;
    }
    switch (id) {
        case kTimerKeepAlive: do_keep_alive(); break;
        case kTimerNatPoll:
        case kTimerNatRetry: check_nat_type(); break;
        case kTimerReconnect:
            // Timers repeat until killed, so the reconnect and guard timers are killed first to
            // act once. do_connect_server may arm the reconnect timer again, so killing it
            // afterwards would lose that retry.
            thread_.kill_timer(kTimerReconnect);
            do_connect_server(address, port, false);
            break;
        case kTimerLoginGuard:
            thread_.kill_timer(kTimerLoginGuard);
            do_connect_server(address, port, true);
            break;
        case kTimerNodeReport:
            static_cast<void>(do_report_node_type_info());
            break;
        default: break;
    }
}

void Lssservertcpmgr::do_keep_alive() {
    ls::Packet<ls::KeepAlive, ls::kKeepAlive> p;
    const bool sent = send_packet(p, false);
    USTD_LOG(ustd::log::kInfo, "do_keep_Alive: %u, %s", p.cmd_id, sent ? "true" : "false");
    // fetch_add returns the old count, hence the + 1: the eleventh tick in a row sees 10, makes 11
    // and closes. At 30 s a tick that is 330 s after the log-in if nothing arrives. A tick counts
    // even when its packet was not sent.
    if (keep_alive_misses_.fetch_add(1) + 1 >= kKeepAliveMissesToClose) {
        thread_.kill_timer(kTimerKeepAlive);
        transport_->close();
        keep_alive_misses_.store(0);
    }
}

void Lssservertcpmgr::on_packet(PacketPtr& packet) {
    if (!packet) return;
    // Whatever the packet type, its arrival proves the link alive, which is why the keep-alive
    // answer needs no handling of its own below.
    keep_alive_misses_.store(0);
    switch (packet->cmd_id) {
        case ls::kQueryExternalAddr | ls::kAckBit: on_query_extern_addr_ack(packet); break;
        case ls::kReportP2pNodeInfo | ls::kAckBit: on_report_node_type_info_ack(); break;
        case ls::kTestP2pNodeInfo | ls::kAckBit: on_test_p2p_node_info_ack(packet); break;
        case ls::kLogin | ls::kAckBit: on_login_ack(packet); break;
        case ls::kKeepAlive | ls::kAckBit: break;
        default:
            if (hooks_.source_packet) hooks_.source_packet(packet);
            break;
    }
}

void Lssservertcpmgr::on_login_ack(const PacketPtr& packet) {
    auto ack = pkt::codec::packet_cast<ls::Packet<ls::LoginAck, ls::kLogin | ls::kAckBit>>(packet);
    if (!ack) return;
    // The answer ends the wait for the guard, and polling or keep-alives left from an earlier
    // log-in must not run on beside the ones armed below.
    for (uint32_t id : {kTimerLoginGuard, kTimerNatPoll, kTimerKeepAlive}) thread_.kill_timer(id);
    const uint32_t code = ack->record.v0;
    {
        std::lock_guard<std::mutex> guard(login_lock_);
        logged_in_ = code == 0;
        if (logged_in_) unsent_.link_up();
    }
    if (code == 0) {
        add_timer(kTimerKeepAlive, kKeepAlivePeriod);
        // With peer-to-peer on, the node report waits for the address and the port test. With it
        // off, no port test is started here and the report waits only for the NAT type, polled
        // every second.
        if (store_->get_bar_param_info().p2p_enable != 0) {
            static_cast<void>(do_query_extern_addr_info());  // logged; asked again at the next log-in
        } else {
            add_timer(kTimerNatPoll, kNatPollPeriod);
        }
    }
    USTD_LOG(ustd::log::kInfo, "recv packet. login lsss idc errocode: %u", code);
    // The answer's code is stored and shown as the link state itself, so a refusal reaches the
    // consoles with its own code.
    broadcast_state(code);
}

bool Lssservertcpmgr::do_query_extern_addr_info() {
    ls::Packet<ls::QueryExternalAddr, ls::kQueryExternalAddr> p;
    const bool sent = send_packet(p, false);
    USTD_LOG(sent ? ustd::log::kInfo : ustd::log::kWarning, "do_query_extern_addr_info: %u, %s", p.cmd_id,
             sent ? "true" : "false (not sent)");
    return sent;
}

void Lssservertcpmgr::on_query_extern_addr_ack(const PacketPtr& packet) {
    auto ack = pkt::codec::packet_cast<ls::Packet<ls::QueryExternalAddrAck, ls::kQueryExternalAddr | ls::kAckBit>>(
        packet);
    if (!ack) return;
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        external_address_ = ack->address;
    }
    // An empty address is stored as well, replacing the earlier one, but ends the chain here,
    // since there is nothing to test.
    if (!ack->address.empty()) do_test_p2p_node_info();
}

bool Lssservertcpmgr::do_test_p2p_node_info() {
    const std::string external = external_address();
    const uint16_t block_port = get_block_port();
    // The test needs both halves of the endpoint; without a block port no packet goes out and the
    // node type stays as it was.
    if (external.empty() || block_port == 0) return false;
    ls::Packet<ls::TestP2pNodeInfo, ls::kTestP2pNodeInfo> p;
    p.address = external;
    p.port = block_port;
    const bool sent = send_packet(p, false);
    USTD_LOG(ustd::log::kInfo, "do_test_p2p_node_info:%u, %s", p.cmd_id, sent ? "true" : "false");
    return sent;
}

void Lssservertcpmgr::on_test_p2p_node_info_ack(const PacketPtr& packet) {
    auto ack = pkt::codec::packet_cast<ls::Packet<ls::TestP2pNodeInfoAck, ls::kTestP2pNodeInfo | ls::kAckBit>>(packet);
    if (!ack) return;
    const uint32_t result = ack->value;
    // Result 0 gives node type 0 and switches peer-to-peer on; any other result, say 5, gives type
    // 2 and switches it off, while consoles receive the 5 unchanged.
    const uint32_t node_type = result != 0 ? 2 : 0;
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        node_type_ = node_type;
    }
    if (hooks_.set_p2p_enable) hooks_.set_p2p_enable(result == 0);
    pkt::bsbv::Packet<pkt::bsbv::NotifyP2pNatTestAck, pkt::bsbv::kNotifyP2pNatTest | pkt::bsbv::kAckBit> note;
    note.value = result;
    to_consoles(note);
    uint32_t nat = 0;
    const bool nat_ready = hooks_.nat_type && hooks_.nat_type(nat);
    if (nat_ready) {
        std::lock_guard<std::mutex> guard(state_lock_);
        nat_type_ = nat;
    }
    // A node of type 0 is reported at once, even with its NAT type still unknown. Type 2 waits for
    // the NAT type, with check_nat_type polling each second and sending the report.
    if (node_type == 0 || nat_ready) {
        static_cast<void>(do_report_node_type_info());
    } else {
        add_timer(kTimerNatRetry, kNatPollPeriod);
    }
}

void Lssservertcpmgr::check_nat_type() {
    uint32_t nat = 0;
    if (!hooks_.nat_type || !hooks_.nat_type(nat)) return;  // not ready: the timer keeps polling
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        nat_type_ = nat;
    }
    // Both polling timers end up in this method, so both are killed whichever fired; otherwise the
    // other would send a second report.
    thread_.kill_timer(kTimerNatPoll);
    thread_.kill_timer(kTimerNatRetry);
    static_cast<void>(do_report_node_type_info());
}

bool Lssservertcpmgr::do_report_node_type_info() {
    const cy::dbdatacache::BarBaseInfo base = store_->get_bar_base_info();
    uint32_t node_type = 0;
    uint32_t nat_type = 0;
    std::string external;
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        node_type = node_type_;
        nat_type = nat_type_;
        external = external_address_;
    }
    const uint32_t serving = hooks_.serving_count ? hooks_.serving_count() : 0;
    const uint32_t downloading = hooks_.down_link_count ? hooks_.down_link_count() : 0;
    ls::Packet<ls::ReportP2pNodeInfo, ls::kReportP2pNodeInfo> p;
    p.league_id = base.bar_league_id;
    p.city_id = base.bar_city_id;
    p.province_id = base.bar_province_id;
    p.isp = static_cast<uint8_t>(base.bar_isp);
    p.node_type = static_cast<uint8_t>(node_type);
    // A NAT type still at kNatUnknown, 0xFFFFFFFF, goes out as 255 after the narrowing.
    p.nat_type = static_cast<uint8_t>(nat_type);
    p.external_address = pack_external_address(external);
    p.external_port = get_block_port();
    p.bar_id = base.bar_id;
    p.link_count = downloading + serving;
    // Only the low byte of the serving count fits: 300 serving and 5 downloading give a link_count
    // of 305 and an extra byte of 44.
    p.extra = {static_cast<uint8_t>(serving & 0xFF)};
    const bool sent = send_packet(p, false);
    USTD_LOG(ustd::log::kInfo, "do_report_node_type_info: %u, %s, node_type: %u, nat_type: %u, remote_ip:%s", p.cmd_id,
             sent ? "true" : "false", node_type, nat_type, external.c_str());
    // Armed whether or not the packet left, so a refused report is tried again ten minutes later.
    // A report sent for another reason restarts the period.
    add_timer(kTimerNodeReport, kNodeReportPeriod);
    return sent;
}

void Lssservertcpmgr::on_report_node_type_info_ack() {
    {
        std::lock_guard<std::mutex> guard(node_lock_);
        // Set before the table is copied. A status reporter does the reverse, storing first and
        // then reading the flag, so a status that finds the flag false is already in the table
        // when the copy is made. One arriving in between may be sent twice, but is not missed.
        node_reported_ = true;
    }
    static_cast<void>(do_report_pkg_down_status_from_local());
}

bool Lssservertcpmgr::do_report_pkg_down_status(uint32_t pkg_id, uint32_t version, uint32_t status) {
    {
        std::lock_guard<std::mutex> guard(table_lock_);
        // One entry per package and version, holding the latest status: reporting package 7,
        // version 3 as 1 and then as 2 leaves a single entry of 2.
        status_table_[{pkg_id, version}] = status;
    }
    // False here means stored but not sent; the status goes out with the whole table when the node
    // report is answered.
    if (!node_reported()) return false;
    ls::Packet<ls::ReportPkgStatList, ls::kReportPkgStatList> p;
    p.items.push_back({pkg_id, static_cast<uint8_t>(status), version});
    USTD_LOG(ustd::log::kDebug, "do_report_pkg_down_status: %u, %u, %u", pkg_id, version, status);
    return send_packet(p, false);
}

bool Lssservertcpmgr::do_report_pkg_down_status_from_local() {
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> copy;
    {
        std::lock_guard<std::mutex> guard(table_lock_);
        copy = status_table_;
    }
    // Nothing to report counts as success, and no empty list is sent.
    if (copy.empty()) return true;
    ls::Packet<ls::ReportPkgStatList, ls::kReportPkgStatList> p;
    for (const auto& [key, status] : copy) {
        USTD_LOG(ustd::log::kDebug, "do_report_need_pkg_down_status: %u, %u, %u", key.first, key.second, status);
        // The key orders package id and version, while the packet item puts the status between
        // them.
        p.items.push_back({key.first, static_cast<uint8_t>(status), key.second});
    }
    return send_packet(p, false);
}

uint16_t Lssservertcpmgr::get_block_port() {
    std::lock_guard<std::mutex> guard(port_lock_);
    return block_port_;
}

void Lssservertcpmgr::set_block_port(uint16_t port) {
    std::lock_guard<std::mutex> guard(port_lock_);
    block_port_ = port;
}

bool Lssservertcpmgr::logged_in() {
    std::lock_guard<std::mutex> guard(login_lock_);
    return logged_in_;
}

bool Lssservertcpmgr::node_reported() {
    std::lock_guard<std::mutex> guard(node_lock_);
    return node_reported_;
}

uint32_t Lssservertcpmgr::node_type() {
    std::lock_guard<std::mutex> guard(state_lock_);
    return node_type_;
}

std::string Lssservertcpmgr::external_address() {
    std::lock_guard<std::mutex> guard(state_lock_);
    return external_address_;
}

}  // namespace cybs::lsssbs

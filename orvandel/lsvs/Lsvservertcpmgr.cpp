/*
 * Keeps the gateway's link to the cloud data server: it connects, logs in, refreshes the data sets
 * by timer and reconnects after a close. A connection leads to on_connected, which sends the kept
 * account; an accepted answer in on_login_ack asks for the first data and arms the session timers.
 * Each reported close reaches on_closed, which arms a retry or, after repeated closes, asks the
 * gateway again. Transport events and timers share the account, log-in and counter fields under
 * state_lock_, which is released before anything is sent or a hook is called.
 */
#include "lsvs/Lsvservertcpmgr.h"

#include <strings.h>

#include "lsvs/Lsvsconnector.h"
#include "services/BvClientMgrService.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace cybs::lsvs {

namespace ls = pkt::lsvsbsibs;

namespace {

// Sends a packet whose body keeps its default values, for requests that carry nothing but their
// type. The result is send_packet's: false when there is no link or the transport did not take it.
template <class Body, uint32_t Id>
[[nodiscard]] bool send_head_only(Lsvservertcpmgr& mgr) {
    ls::Packet<Body, Id> p;
    return mgr.send_packet(p);
}

void to_consoles(const pkt::bsbv::PacketHead& packet) {
    if (auto* consoles = cybs::bv::BvClientMgrService::get()) consoles->send_packet_to_all(packet);
}

}  // namespace

Lsvservertcpmgr& Lsvservertcpmgr::instance() {
    // Never freed: the TCP workers may still deliver an event while the process ends.
    static Lsvservertcpmgr* mgr =
        new Lsvservertcpmgr(std::make_unique<Lsvsconnector>(), std::make_unique<CacheAccountStore>(), Hooks{});
    return *mgr;
}

Lsvservertcpmgr::Lsvservertcpmgr(std::unique_ptr<LsvsTransport> transport, std::unique_ptr<LsvsAccountStore> store,
                                 Hooks hooks)
    : transport_(std::move(transport)), store_(std::move(store)), hooks_(std::move(hooks)) {}

// The callbacks are released before the thread stops, because their handlers still arm and kill
// timers on that thread.
Lsvservertcpmgr::~Lsvservertcpmgr() {
    // A packet or close still being delivered would otherwise reach a manager that is gone.
    transport_->release_callbacks();
    thread_.stop();
}

// hooks_ is read without a lock from timers and packet handlers, so the hooks have to be in place
// before start; instance() begins with empty ones, and each use checks for that.
void Lsvservertcpmgr::set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }

// Loads the stored account, starts the timer thread and makes the first connection attempt.
// Without a usable node it arms the relogin timer instead, whose handler asks for the chosen node
// again. The result tells only whether the thread started, not whether a link came up.
bool Lsvservertcpmgr::start(const std::string& bind_address) {
    {
        auto [name, password] = store_->get_account();
        std::lock_guard<std::mutex> guard(state_lock_);
        bind_address_ = bind_address;
        user_name_ = std::move(name);
        password_ = std::move(password);
        stopping_ = false;
    }
    const bool started = thread_.begin([](const Task&) {}, "lsvs-tcp");
    if (started) {
        // Set after the thread has begun, since on_connected and on_closed use its timers, and
        // before the connect below, whose events would otherwise find no handler.
        transport_->set_callbacks({[this] { on_connected(); }, [this] { on_closed(); },
                                   [this](PacketPtr& p) { on_packet(p); }});
    }
    const LsvsNodeInfo node = hooks_.chosen_node ? hooks_.chosen_node() : LsvsNodeInfo{};
    if (node.empty()) {
        add_timer(kTimerRelogin, kReloginPeriod);
    } else if (!connected()) {
        USTD_LOG(ustd::log::kInfo, "start connect lsvs server: %s:%u", node.address.c_str(), node.port);
        connect_to(node);
    }
    return started;
}

void Lsvservertcpmgr::stop() {
    // The loop relies on the timer ids being consecutive from kTimerReconnect to
    // kTimerGameOptionReport; a new id has to lie within that range to be killed here.
    for (uint32_t id = kTimerReconnect; id <= kTimerGameOptionReport; ++id) thread_.kill_timer(id);
    thread_.stop();
}

void Lsvservertcpmgr::close_link() {
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        // Set before the close, so that the on_closed it causes neither arms a reconnect nor asks
        // the gateway. Only start clears it again.
        stopping_ = true;
    }
    transport_->close();
}

void Lsvservertcpmgr::add_timer(uint32_t id, uint32_t period) {
    thread_.add_timer(id, period, [this](unsigned int timer) { on_timer(timer); });
}

// Runs on each log-in answer, not when a link closes. The timers of a lost session therefore go
// on, their sends failing while there is no link, until the next answer stops them; an accepted
// log-in arms them afresh and a refused one leaves them off.
void Lsvservertcpmgr::kill_session_timers() {
    for (uint32_t id : {kTimerLoginGuard, kTimerKeepAlive, kTimerWatchdog, kTimerIndexQuery, kTimerBarBaseReport,
                        kTimerGameOptionReport}) {
        thread_.kill_timer(id);
    }
}

bool Lsvservertcpmgr::connect_to(const LsvsNodeInfo& node) {
    std::string bind;
    uint32_t closes = 0;
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        bind = bind_address_;
        // Remembered so that a failed connect can be told apart below from one whose close
        // on_closed has already counted.
        closes = close_count_;
    }
    // The retries of an outage the connector has reported are Debug.
    USTD_LOG(closes == 0 ? ustd::log::kInfo : ustd::log::kDebug, "connect lsvs server: %s:%u", node.address.c_str(),
             node.port);
    // No reconnection is armed while an attempt is under way: its close arms the one after it, so
    // a timer coming due while that close is reported cannot start a second attempt for it.
    thread_.kill_timer(kTimerReconnect);
    const bool started = transport_->connect(node.address, static_cast<uint16_t>(node.port & 0xFFFF), bind);
    bool retry = false;
    if (!started) {
        // A socket that could not even be made reports no close: try again later all the same.
        std::lock_guard<std::mutex> guard(state_lock_);
        // An unchanged count means on_closed has not run for this attempt. Had it gone from 2 to
        // 3, on_closed would already have armed the next try or asked the gateway, and nothing
        // would be left to do here.
        retry = close_count_ == closes && !stopping_;
    }
    if (retry) add_timer(kTimerReconnect, kReconnectPeriod);
    return started;
}

// Makes sure a link exists or is being made. With close_first a live link is only closed here and
// true is returned: the new attempt comes later, from the timer on_closed arms. False means there
// is no usable node or the attempt could not be started.
bool Lsvservertcpmgr::do_connect_server(bool close_first) {
    const LsvsNodeInfo node = hooks_.chosen_node ? hooks_.chosen_node() : LsvsNodeInfo{};
    if (const uint32_t link = transport_->link_id(); link != 0) {
        if (close_first) {
            USTD_LOG(ustd::log::kInfo, "[ID=0x%08x]|%s", link, __func__);
            transport_->close();
        }
        USTD_LOG(ustd::log::kInfo, "lsvs server is connected");
        return true;
    }
    if (transport_->connecting()) return true;  // the attempt under way reports first
    if (node.empty()) {
        USTD_LOG(ustd::log::kError, "connect lsvs server failed. param is null");
        return false;
    }
    return connect_to(node);
}

// Keeps the account first, then uses it as the link allows. Without a link it only connects, and
// on_connected sends the account; with one it logs in at once, or, if a log-in is still
// unanswered, leaves the new account for on_login_ack to pick up.
void Lsvservertcpmgr::do_login_server(const std::string& name, const std::string& password) {
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        user_name_ = name;
        password_ = password;
    }
    if (!connected()) {
        do_connect_server(false);
        return;
    }
    log_in_on_link();
}

void Lsvservertcpmgr::log_in_on_link() {
    ls::Packet<ls::Login, ls::kLogin> login;
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        // Before on_connected, or beside an unanswered log-in, the kept account is sent later.
        if (!link_up_ || login_unanswered_) return;
        login.user_name = user_name_;
        login.password = password_;
        if (!login.user_name.empty() && !login.password.empty()) {
            // Marked under the same lock as the check above, so two threads cannot both send a
            // Login. The copies of the sent name and password let on_login_ack see whether the
            // kept account has changed since.
            login_unanswered_ = true;
            login_sent_name_ = login.user_name;
            login_sent_password_ = login.password;
        }
    }
    if (login.user_name.empty() || login.password.empty()) {
        USTD_LOG(ustd::log::kError, "login lsvs failed. name or password is invalid");
        return;
    }
    if (send_packet(login)) {
        add_timer(kTimerLoginGuard, kLoginGuardPeriod);
        return;
    }
    // Not sent (a link going down, or a Login too large to encode): no answer will come.
    std::lock_guard<std::mutex> guard(state_lock_);
    // Left set, this flag would make every later log_in_on_link on this link return without
    // sending.
    login_unanswered_ = false;
}

// Unlike do_login_server, this drops a live link rather than logging in on it. The close leads
// through on_closed to a reconnect, and on_connected then sends the account kept here.
void Lsvservertcpmgr::relogin_server(const std::string& name, const std::string& password) {
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        user_name_ = name;
        password_ = password;
    }
    if (const uint32_t link = transport_->link_id(); link != 0) {
        USTD_LOG(ustd::log::kInfo, "[ID=0x%08x]|%s", link, __func__);
        transport_->close();
        return;
    }
    do_connect_server(false);
}

bool Lsvservertcpmgr::send_packet(const ls::PacketHead& packet) {
    const uint32_t link = transport_->link_id();
    if (link == 0) {
        // The first packet refused during an outage gets the warning and the following ones go to
        // Debug, since the session timers keep trying to send while the link is down.
        if (unsent_.first_unsent()) {
            USTD_LOG(ustd::log::kWarning,
                     "cloud data server link is down: packet type %u not sent, nor any other until it is up again "
                     "(check this server's internet connection and the cloud address, idc in config.xml)",
                     packet.cmd_id);
        } else {
            USTD_LOG(ustd::log::kDebug, "cloud data server link is down: packet type %u not sent", packet.cmd_id);
        }
        return false;
    }
    USTD_LOG(ustd::log::kDebug, "[ID=0x%08x]|(packet.type=0x%08x, size=%u)", link, packet.cmd_id,
             packet.total_length);
    return transport_->send(packet);
}

void Lsvservertcpmgr::on_connected() {
    unsent_.link_up();
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        // The count covers closes since the last successful connection, so a link that came up
        // gets the full number of retries again.
        close_count_ = 0;
        // Must be set before log_in_on_link below, which returns without sending while it is
        // false. login_unanswered_ is cleared with it because a Login sent on an earlier link gets
        // no answer on this one.
        link_up_ = true;
        login_unanswered_ = false;
    }
    thread_.kill_timer(kTimerReconnect);
    set_state_and_broadcast(cy::dbdatacache::kCloudLinkConnected);
    log_in_on_link();
}

void Lsvservertcpmgr::on_closed() {
    uint32_t count = 0;
    bool stopping = false;
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        count = ++close_count_;
        stopping = stopping_;
        link_up_ = false;
        login_unanswered_ = false;
    }
    thread_.kill_timer(kTimerReconnect);
    if (!stopping) {
        // Failed attempts count as well, as the connector reports them as closes. If the limit
        // were 3, closes 1 and 2 would arm the timer, and the third and later ones would go to the
        // gateway hook until a connection resets the count.
        if (count < kClosesBeforeRequery) {
            add_timer(kTimerReconnect, kReconnectPeriod);
        } else if (hooks_.requery_gateway) {
            hooks_.requery_gateway();
        }
    }
    set_state_and_broadcast(cy::dbdatacache::kCloudLinkNotConnected);
    USTD_LOG(count == 1 ? ustd::log::kInfo : ustd::log::kDebug, "lsvs server link is closed: connect count %u", count);
}

// Stores the data server's state and tells all consoles. The store hands back the package source's
// state along with it, because the console packet carries both.
void Lsvservertcpmgr::set_state_and_broadcast(uint32_t state) {
    const auto [data_server, package_source] = store_->set_link_state(state);
    pkt::bsbv::Packet<pkt::bsbv::IdcStatusInfoAck, pkt::bsbv::kIdcStatusInfo | pkt::bsbv::kAckBit> ack;
    ack.data_server_state = data_server;
    ack.package_source_state = package_source;
    to_consoles(ack);
}

void Lsvservertcpmgr::broadcast_login_ack(uint32_t code) {
    pkt::bsbv::Packet<pkt::bsbv::LoginIdcAck, pkt::bsbv::kLoginIdc | pkt::bsbv::kAckBit> ack;
    ack.code = code;
    to_consoles(ack);
}

void Lsvservertcpmgr::on_packet(PacketPtr& packet) {
    if (!packet) return;
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        // Any packet counts as a sign of life, even a type ignored below; on_watchdog measures
        // silence from this time.
        last_recv_ms_ = ustd::Clock::steady_ms();
    }
    switch (packet->cmd_id) {
        case ls::kLogin | ls::kAckBit:
            if (auto ack = pkt::codec::packet_cast<ls::Packet<ls::LoginAck, ls::kLogin | ls::kAckBit>>(packet)) {
                on_login_ack(ack->result);
            }
            break;
        case ls::kUserInfo | ls::kAckBit: on_user_info_ack(packet); break;
        case ls::kLsssNodeInfo | ls::kAckBit: on_lsss_node_info_ack(packet); break;
        case ls::kKeepAlive | ls::kAckBit:
            USTD_LOG(ustd::log::kDebug, "recv packet. Type: %u", packet->cmd_id);
            break;
        // These go unparsed to the stamp_answer hook. All but 0x00000105 have the top bit set:
        // 0x8000000b, for instance, is type 0x0b with that bit. A data-set type missing from this
        // list falls to default and is dropped.
        case 0x80000004: case 0x80000005: case 0x80000006: case 0x80000008: case 0x80000009: case 0x8000000a:
        case 0x8000000b: case 0x80000014: case 0x80000015: case 0x80000016: case 0x80000017: case 0x80000019:
        case 0x8000001a: case 0x8000001b: case 0x80000100: case 0x80000101: case 0x80000108: case 0x80000109:
        case 0x00000105:
            if (hooks_.stamp_answer) hooks_.stamp_answer(packet);
            break;
        default: break;  // report answers and everything else
    }
}

void Lsvservertcpmgr::on_login_ack(uint32_t code) {
    // A refusal puts the stored account back; read before the lock, which guards no store call.
    std::pair<std::string, std::string> stored;
    if (code != 0) stored = store_->get_account();
    bool superseded = false;
    std::pair<std::string, std::string> answered;
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        // Example: account A is sent, then a console asks for B. do_login_server keeps B but sends
        // nothing, as A is unanswered. When A's answer arrives, B differs from the sent copy, so
        // the answer is set aside and B is sent, whether A was accepted or not.
        superseded = login_unanswered_ && (user_name_ != login_sent_name_ || password_ != login_sent_password_);
        // The account this answer is about: the one sent, or the kept one for an answer nobody asked.
        answered = login_unanswered_ ? std::pair{login_sent_name_, login_sent_password_}
                                     : std::pair{user_name_, password_};
        // Cleared before log_in_on_link is called below, which would otherwise take the old log-in
        // as still open and send nothing.
        login_unanswered_ = false;
        if (!superseded && code != 0) {
            // Under the same lock as the answer, so that a console's account kept meanwhile stays.
            user_name_ = std::move(stored.first);
            password_ = std::move(stored.second);
        }
    }
    kill_session_timers();
    if (superseded) {
        // A console asked for another account meanwhile: this answer is not its answer.
        USTD_LOG(ustd::log::kInfo, "recv packet. login lsvs idc errocode: %u, logging in with the new account", code);
        log_in_on_link();
        return;
    }
    if (code == 0) {
        // Stores the account the answer is about, not the one kept now, which a console may have
        // replaced since the lock was released.
        save_login_param(answered.first, answered.second);
        // A link that takes no packet is closing: its reconnect logs in again and asks again.
        static_cast<void>(send_head_only<ls::UserInfo, ls::kUserInfo>(*this));
        static_cast<void>(send_head_only<ls::KeepAlive, ls::kKeepAlive>(*this));
        static_cast<void>(do_query_index_info());
        static_cast<void>(do_report_local_game_option_time(0));
        // The session timers start only after an accepted log-in. The requests above were sent
        // directly so that the first data need not wait for a timer period.
        add_timer(kTimerKeepAlive, kKeepAlivePeriod);
        add_timer(kTimerWatchdog, kWatchdogPeriod);
        add_timer(kTimerIndexQuery, kIndexQueryPeriod);
        add_timer(kTimerBarBaseReport, kBarBaseReportPeriod);
        add_timer(kTimerGameOptionReport, kGameOptionReportPeriod);
    }
    // The answer's code itself is stored as the link state, so consoles get a refusal both as the
    // state and as the log-in answer.
    set_state_and_broadcast(code);
    broadcast_login_ack(code);
    USTD_LOG(ustd::log::kInfo, "recv packet. login lsvs idc errocode: %u", code);
}

// Calls set_account only when the name or password differs from the stored one, so the usual
// reconnect with the same account writes nothing. A failed write is logged and the session goes
// on.
void Lsvservertcpmgr::save_login_param(const std::string& name, const std::string& password) {
    const auto [stored_name, stored_password] = store_->get_account();
    if (strcasecmp(name.c_str(), stored_name.c_str()) != 0 ||
        strcasecmp(password.c_str(), stored_password.c_str()) != 0) {
        if (!store_->set_account(name, password)) {
            USTD_LOG(ustd::log::kError, "lsvs login: the account could not be stored in the bar parameters");
        }
    }
}

// Stores the bar's base record and passes it to the consoles, then asks for the package source's
// node, whose answer arrives in on_lsss_node_info_ack. The record is stored before the secondaries
// are notified, so a hook that reads the store finds the new values.
void Lsvservertcpmgr::on_user_info_ack(const PacketPtr& packet) {
    auto ack = pkt::codec::packet_cast<ls::Packet<ls::UserInfoAck, ls::kUserInfo | ls::kAckBit>>(packet);
    if (!ack) return;
    cy::dbdatacache::BarBaseInfo info;
    info.bar_id = ack->bar_id;
    info.bar_name = ack->bar_name;
    info.bar_alliance_name = ack->alliance_name;
    info.bar_alliance_telenum = ack->alliance_phone;
    info.bar_province_id = ack->province_id;
    info.bar_city_id = ack->city_id;
    info.bar_league_id = ack->league_id;
    // The clock gives milliseconds and the store takes whole seconds: 12999 ms becomes 12.
    store_->set_bar_base_info(info, static_cast<uint32_t>(ustd::Clock::wall_ms() / 1000));
    if (auto* consoles = cybs::bv::BvClientMgrService::get()) consoles->notify_all_user_info(info);
    USTD_LOG(ustd::log::kInfo, "bar user info:barid:%u", info.bar_id);
    // Asked again after the log-in of the reconnect when the link is closing.
    static_cast<void>(send_head_only<ls::LsssNodeInfo, ls::kLsssNodeInfo>(*this));
    if (hooks_.notify_secondaries) hooks_.notify_secondaries();
}

void Lsvservertcpmgr::on_lsss_node_info_ack(const PacketPtr& packet) {
    auto ack = pkt::codec::packet_cast<ls::Packet<ls::LsssNodeInfoAck, ls::kLsssNodeInfo | ls::kAckBit>>(packet);
    if (!ack) return;
    USTD_LOG(ustd::log::kInfo, "recv packet. Type: %u", packet->cmd_id);
    if (hooks_.package_source) hooks_.package_source(ack->node.address, static_cast<uint16_t>(ack->node.port & 0xFFFF));
}

void Lsvservertcpmgr::on_timer(uint32_t id) {
    switch (id) {
        case kTimerReconnect: do_connect_server(false); break;
        case kTimerRelogin: {
            const auto [name, password] = account();
            relogin_server(name, password);
            break;
        }
        case kTimerKeepAlive:  // one not sent: the watchdog ends a link that stays silent
            static_cast<void>(send_head_only<ls::KeepAlive, ls::kKeepAlive>(*this));
            break;
        case kTimerWatchdog: on_watchdog(); break;
        case kTimerIndexQuery:
            static_cast<void>(do_query_index_info());
            break;
        case kTimerBarBaseReport:
            if (hooks_.report_bar_base) hooks_.report_bar_base();
            break;
        case kTimerLoginGuard:
            // Killed before the close, so the guard acts once for each Login sent; the log-in
            // after the reconnect arms it again.
            thread_.kill_timer(kTimerLoginGuard);
            do_connect_server(true);
            break;
        case kTimerGameOptionReport:
            static_cast<void>(do_report_local_game_option_time(0));
            break;
        default: break;
    }
}

// Closes a link that has been silent for kSilentChecksToClose checks in a row. One check that
// finds a recent packet sets the count back to 0, so silent checks do not add up across a session
// that still receives.
void Lsvservertcpmgr::on_watchdog() {
    bool close = false;
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        if (ustd::Clock::steady_ms() - last_recv_ms_ < kSilenceLimitMs) {
            silence_count_ = 0;
        } else if (++silence_count_ >= kSilentChecksToClose) {
            close = true;
        }
    }
    const uint32_t link = transport_->link_id();
    // Asked outside the lock and only when a close is due. Unread bytes count as a fresh packet,
    // and the full number of silent checks has to pass again before the next close.
    if (close && link != 0 && ustd::net::asio::tcp::TcpPool::instance().has_unread_bytes(link)) {
        // The server's bytes wait unread in the socket: it spoke, this side has not read them yet.
        std::lock_guard<std::mutex> guard(state_lock_);
        last_recv_ms_ = ustd::Clock::steady_ms();
        silence_count_ = 0;
        close = false;
    }
    if (close) {
        USTD_LOG(ustd::log::kWarning, "lsvs server silent for %u checks, link closed", kSilentChecksToClose);
        transport_->close();
    }
}

// Asks for the index of each data set; the answers go through on_packet to the stamp_answer hook.
// The result is true only if all six queries were sent, and the upload speed report at the end
// does not affect it.
bool Lsvservertcpmgr::do_query_index_info() {
    bool ok = send_head_only<ls::MenuInfoIndex, ls::kMenuInfoIndex>(*this);
    // The send stands left of && on purpose: with ok first, one failed query would keep the
    // remaining ones from being sent.
    ok = send_head_only<ls::MiniMenuIndex, ls::kMiniMenuIndex>(*this) && ok;
    ok = send_head_only<ls::MenuAssocPkgIdInfoIndex, ls::kMenuAssocPkgIdInfoIndex>(*this) && ok;
    ok = send_head_only<ls::PkgInfoIndex, ls::kPkgInfoIndex>(*this) && ok;
    ok = send_head_only<ls::QuerySpeedSetIndex, ls::kQuerySpeedSetIndex>(*this) && ok;
    ok = send_head_only<ls::P2pUploadParamInfoIndex, ls::kP2pUploadParamInfoIndex>(*this) && ok;
    static_cast<void>(do_report_upload_speed_info());
    return ok;
}

// One not sent is asked again with the next index query.
void Lsvservertcpmgr::refresh_pkg_info() {
    static_cast<void>(send_head_only<ls::PkgInfoIndex, ls::kPkgInfoIndex>(*this));
}

uint32_t Lsvservertcpmgr::close_count() {
    std::lock_guard<std::mutex> guard(state_lock_);
    return close_count_;
}

uint32_t Lsvservertcpmgr::silence_count() {
    std::lock_guard<std::mutex> guard(state_lock_);
    return silence_count_;
}

// Copies both values under one lock, so the name and password returned belong to the same account
// even while a console is changing it.
std::pair<std::string, std::string> Lsvservertcpmgr::account() {
    std::lock_guard<std::mutex> guard(state_lock_);
    return {user_name_, password_};
}

}  // namespace cybs::lsvs

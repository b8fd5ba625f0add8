/*
 * Serves console links over TCP, from log-in to broadcast. The listener's callbacks lead into
 * on_packet, which settles the two log-in commands on the calling thread and posts the other
 * requests of known sessions to the task thread, where on_task passes them to the link's BvClient.
 * The session table ties these paths together: log-ins enter it, close tasks remove from it, and
 * broadcasts read their recipients from it. Lists sent to consoles come from data cache snapshots,
 * encoded into frames that several links can share. The thread must run before the listener does,
 * and stop takes things down with the sessions last.
 */
#include "bv/BvClientMgr.h"

#include <strings.h>

#include <cstdlib>

#include "base/file_version.h"
#include "base/module_path.h"
#include "base/net_util.h"
#include "bv/BvClient.h"
#include "common/peer_log.h"
#include "config/Inicfghelper.h"
#include "clients/client_manager.h"
#include "clients/client_wire_records.h"
#include "services/BsClientMgrService.h"
#include "services/ClientNoticeService.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace cybs::bv {

namespace {

// The two timer ids share one task thread, so they must stay different from each other.
constexpr uint32_t kLoginTimer = 1;
constexpr uint32_t kClientListTimer = 2;
constexpr uint32_t kResultOk = 0;
constexpr uint32_t kResultRefused = 1;
constexpr uint32_t kResultNotMain = 103;

// Letter case is ignored. The size test matters because strcasecmp stops at a zero byte: "abc" and
// "abc\0x" (sizes 3 and 5) compare equal there, and only the sizes tell them apart.
bool equal_no_case(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0 && a.size() == b.size(); }

}  // namespace

// Initialisation of a function-local static runs once, even when several threads make the first
// call together.
BvClientMgr& BvClientMgr::instance() {
    // Never destroyed: completion threads may still call in while the process exits.
    static BvClientMgr* mgr = new BvClientMgr;
    return *mgr;
}

BvClientMgr::BvClientMgr() {
    // Both handlers are set at construction, before any listen call, so no link can be accepted
    // without them. They capture this, which is why the destructor has to stop the listener.
    listener_.set_close_callback([this](uint32_t link) { on_link_closed(link); });
    listener_.set_packet_callback(
        [this](uint32_t link, Listener::PacketPtr& packet) { on_packet(link, packet); });
}

BvClientMgr::~BvClientMgr() { stop(); }

cy::dbdatacache::DbDataCache& BvClientMgr::cache() {
    return cache_ != nullptr ? *cache_ : cy::dbdatacache::DbDataCache::instance();
}

// _Exit ends the process without running static destructors or atexit handlers, so other threads
// do not meet half-destroyed globals. A replaced exit function may return, so callers must not
// rely on this call ending the process.
void BvClientMgr::exit_process(int code) {
    if (exit_fn_) {
        exit_fn_(code);
        return;
    }
    std::_Exit(code);
}

bool BvClientMgr::start(const cybs::config::XmlConfig& config) {
    // A configured port of 0 means the default here, so the "any free port" meaning of 0 is
    // reachable only through the overload that takes a host and port.
    const uint16_t port =
        config.barview_listen_port != 0 ? config.barview_listen_port : cybs::config::kDefaultBarviewListenPort;
    return start("0.0.0.0", port);
}

bool BvClientMgr::start(const std::string& host, uint16_t port) {
    // Filled in only when empty, so a folder chosen with set_program_dir before the start is kept.
    if (program_dir_.empty()) program_dir_ = base::get_module_dir();
    // The thread starts before the listener, because the first packets may post work to it at
    // once. If listen fails the thread keeps running, and a second start then skips this block,
    // adds no second timer and only tries to listen again.
    if (!thread_.running()) {
        if (!thread_.begin([this](const Task& t) { on_task(t); }, "bv")) return false;
        thread_.add_timer(kLoginTimer, limits_.check_period_ms, [this](unsigned int id) { on_timer_check_login(id); });
    }
    if (!listener_.listen(host, port)) return false;
    // An operator's console, once logged in, is never closed to make room near the descriptor limit.
    ustd::net::asio::tcp::TcpPool::instance().exempt_logged_in_links(listener_.listen_id());
    // The slot is filled only after listen has succeeded, so a failed start does not offer this
    // broadcaster to other services.
    BvClientMgrService::set(&broadcaster_);
    warn_remote_login_setting();
    return true;
}

void BvClientMgr::warn_remote_login_setting() {
    const cy::dbdatacache::BarParamInfo param = cache().get_bar_param_info();
    // This pair of settings contradicts itself: check_password refuses on the empty password
    // before it looks at the switch, so the switch has no effect until a password is set.
    if (param.bv_remote_login != 0 && param.user_local_password.empty()) {
        USTD_LOG(ustd::log::kWarning,
                 "bv_remote_login is on but user_local_password is empty: remote consoles are refused until a "
                 "console password is set");
    }
}

void BvClientMgr::stop() {
    // Cleared only if the slot still holds this object's broadcaster, so stopping one service does
    // not remove what another has put there. It goes first, so that services looking up the slot
    // from now on no longer find this object.
    if (BvClientMgrService::get() == &broadcaster_) BvClientMgrService::set(nullptr);
    // The links go before the thread that handles their tasks, and the sessions are cleared only
    // once that thread, which uses them, has been stopped.
    listener_.shutdown();
    thread_.stop();
    sessions_.clear();
}

bool BvClientMgr::send_packet(uint32_t link, const pkt::bsbv::PacketHead& packet) {
    return Listener::send_packet(link, packet);
}

void BvClientMgr::send_packet_to_all(const pkt::bsbv::PacketHead& packet) {
    // Saves encoding a packet nobody would receive. The test is only a shortcut: send_frame_to_all
    // reads the links again.
    if (sessions_.empty()) return;
    send_frame_to_all(cs::encode_shared_frame<pkt::bsbv::PacketIo>(packet));
}

bool BvClientMgr::send_frame(uint32_t link, const cs::SharedFrame& frame) {
    return cs::send_shared_frame<Listener>(link, frame);
}

void BvClientMgr::send_frame_to_all(const cs::SharedFrame& frame) {
    if (!frame) return;
    // Taken before the link list is read, so that two broadcasts reach every console in the
    // same order; the sessions stay free for log-ins and closes meanwhile.
    std::lock_guard<std::mutex> order(broadcast_lock_);
    const std::vector<uint32_t> links = sessions_.links();
    // A link may close after the list was copied, so a failed send is ignored and the remaining
    // consoles still get the frame.
    for (uint32_t link : links) static_cast<void>(send_frame(link, frame));
}

cs::SharedFrame BvClientMgr::pkg_info_frame() {
    // The same snapshot is both the key of the cached answer and the source of the encoding, so
    // the stored frame belongs to exactly the list it is filed under. Reading the cache again
    // inside the lambda could file newer data under an older key.
    auto list = cache().get_pkg_info_snapshot();
    return pkg_answer_
        .get({list}, 0,
             [&] {
                 pkt::bsbv::Packet<pkt::bsbv::PkgInfoAck, pkt::bsbv::kPkgInfo | pkt::bsbv::kAckBit> ack;
                 fill_pkg_info_ack(*list, ack);
                 // The count is that of the items sent, after fill_pkg_info_ack has left some out,
                 // and not the length of the snapshot.
                 return cs::SharedAnswer{cs::encode_shared_frame<pkt::bsbv::PacketIo>(ack), ack.pkgs.size()};
             })
        .frame;
}

cs::SharedFrame BvClientMgr::menu_info_frame() {
    auto list = cache().get_menu_info_snapshot();
    return menu_answer_
        .get({list}, 0,
             [&] {
                 pkt::bsbv::Packet<pkt::bsbv::MenuInfoAck, pkt::bsbv::kMenuInfo | pkt::bsbv::kAckBit> ack;
                 fill_menu_info_ack(*list, ack);
                 return cs::SharedAnswer{cs::encode_shared_frame<pkt::bsbv::PacketIo>(ack), ack.menus.size()};
             })
        .frame;
}

cs::SharedFrame BvClientMgr::menu_assoc_frame() {
    auto menus = cache().get_menu_info_snapshot();
    auto assoc = cache().get_menu_assoc_snapshot();
    // Both snapshots form the key, since the pairs depend on both lists: a change of the menus
    // alone must lead to a new frame too.
    return menu_assoc_answer_
        .get({menus, assoc}, 0,
             [&] {
                 pkt::bsbv::Packet<pkt::bsbv::MenuAssocPkgIdInfoAck,
                                   pkt::bsbv::kMenuAssocPkgIdInfo | pkt::bsbv::kAckBit>
                     ack;
                 fill_menu_assoc_ack(*menus, *assoc, ack);
                 return cs::SharedAnswer{cs::encode_shared_frame<pkt::bsbv::PacketIo>(ack), ack.items.size()};
             })
        .frame;
}

pkt::bsbv::PkgInfoItem to_pkg_item(const cy::dbdatacache::PkgInfo& pkg) {
    pkt::bsbv::PkgInfoItem it;
    it.pkg_id = pkg.pkg_id;
    it.pkg_name = pkg.pkg_name;
    it.pkg_type = pkg.pkg_type;
    it.pkg_run_param = pkg.pkg_run_param;
    it.pkg_specialtype = pkg.pkg_specialtype;
    it.pkg_run_exe = pkg.pkg_run_exe;
    it.pkg_main_exe = pkg.pkg_main_exe;
    it.pkg_idc_version = pkg.pkg_idc_version;
    // The mark replaces the local version only; the cloud version above is sent as stored. A
    // package with local version 12 and its delete status set goes out as 0xFFFFFFFF, and as 12
    // again once the status is cleared.
    it.pkg_local_version = pkg.pkg_idc_delete_status ? 0xFFFFFFFFu : pkg.pkg_local_version;
    it.change_time = pkg.pkg_idc_time;
    it.pkg_size = pkg.pkg_size;
    it.pkg_globaldp = pkg.pkg_globaldp;
    it.pkg_localdp = pkg.pkg_localdp;
    it.pkg_assoc_id = pkg.pkg_assoc_id;
    it.pkg_down_status = pkg.pkg_down_status;
    it.pkg_alias = pkg.pkg_alias;
    it.pkg_down_path = pkg.pkg_down_path;
    it.pkg_source = pkg.pkg_source;
    return it;
}

pkt::bsbv::MenuInfoItem to_menu_item(const cy::dbdatacache::MenuInfo& menu) {
    pkt::bsbv::MenuInfoItem it;
    it.menu_id = menu.menu_id;
    it.menu_name = menu.menu_name;
    it.menu_order = menu.menu_order;
    it.menu_open_type = menu.menu_open_type;
    it.menu_run_param = menu.menu_run_param;
    it.menu_image_type = menu.menu_image_type;
    it.image_path = menu.menu_image;  // the image file's bytes travel in this counted text
    it.menu_opt_time = menu.menu_opt_time;
    return it;
}

// Builds a separate answer on every call, without the cached frame. It shares fill_pkg_info_ack
// with pkg_info_frame, so both give the same rows for the same list; a change of the selection
// belongs in that function.
void build_pkg_info_ack(cy::dbdatacache::DbDataCache& cache, pkt::bsbv::PkgInfoAck& out) {
    fill_pkg_info_ack(*cache.get_pkg_info_snapshot(), out);
}

void fill_pkg_info_ack(const std::vector<cy::dbdatacache::PkgInfo>& list, pkt::bsbv::PkgInfoAck& out) {
    // Cleared first, so an answer object that is used again does not keep old rows. The reserve is
    // an upper bound: 5 packages of which one has type 2 reserve 5 places and fill 4.
    out.pkgs.clear();
    out.pkgs.reserve(list.size());
    for (const auto& pkg : list) {
        // notify_all_pkg_info_item makes the same test; the two must agree, or a single-item
        // notice would show a package that the full list hides.
        if (pkg.pkg_type == 2) continue;  // never shown to consoles
        out.pkgs.push_back(to_pkg_item(pkg));
    }
}

void build_menu_info_ack(cy::dbdatacache::DbDataCache& cache, pkt::bsbv::MenuInfoAck& out) {
    fill_menu_info_ack(*cache.get_menu_info_snapshot(), out);
}

void fill_menu_info_ack(const std::vector<cy::dbdatacache::MenuInfo>& list, pkt::bsbv::MenuInfoAck& out) {
    out.menus.clear();
    out.menus.reserve(list.size());
    for (const auto& m : list) out.menus.push_back(to_menu_item(m));
}

void build_menu_assoc_ack(cy::dbdatacache::DbDataCache& cache, pkt::bsbv::MenuAssocPkgIdInfoAck& out) {
    fill_menu_assoc_ack(*cache.get_menu_info_snapshot(), *cache.get_menu_assoc_snapshot(), out);
}

void fill_menu_assoc_ack(const std::vector<cy::dbdatacache::MenuInfo>& menus,
                         const cy::dbdatacache::DbDataCache::MenuAssocMap& assoc,
                         pkt::bsbv::MenuAssocPkgIdInfoAck& out) {
    // The menu list sets the order and the selection. With menus 3, 1 and associations 1 -> {10,
    // 11}, 3 -> {12}, 7 -> {13}, the packages go out as 12, 10, 11: menu 7 is not in the list, so
    // its entry is left out, and a menu without associations adds nothing.
    out.items.clear();
    for (const auto& m : menus) {
        auto it = assoc.find(m.menu_id);
        if (it == assoc.end()) continue;
        for (const auto& a : it->second) out.items.push_back({a.menu_id, a.pkg_id});
    }
}

void BvClientMgr::notify_all_pkg_info() {
    // Tested before the frame is asked for, so a change of the data costs no encoding while no
    // console is logged in.
    if (sessions_.empty()) return;
    send_frame_to_all(pkg_info_frame());
}

void BvClientMgr::notify_all_menu_info() {
    if (sessions_.empty()) return;
    send_frame_to_all(menu_info_frame());
}

void BvClientMgr::notify_all_menu_assoc_pkg_info() {
    if (sessions_.empty()) return;
    send_frame_to_all(menu_assoc_frame());
}

void BvClientMgr::notify_all_pkg_info_item(const cy::dbdatacache::PkgInfo& pkg) {
    if (pkg.pkg_type == 2) return;
    pkt::bsbv::Packet<pkt::bsbv::PkgInfoItem, pkt::bsbv::kPkgInfoItem> notice;
    // The cast assigns only the item part, so the rest of the packet keeps what its own type set
    // up.
    static_cast<pkt::bsbv::PkgInfoItem&>(notice) = to_pkg_item(pkg);
    send_packet_to_all(notice);
}

void BvClientMgr::notify_all_user_info(const cy::dbdatacache::BarBaseInfo& info) {
    // Sent unasked, yet with the command and ack bit of an answer, so a console receives pushed
    // and requested data in the same form.
    pkt::bsbv::Packet<pkt::bsbv::UserInfoAck, pkt::bsbv::kUserInfo | pkt::bsbv::kAckBit> ack;
    ack.bar_id = info.bar_id;
    ack.bar_name = info.bar_name;
    ack.bar_alliance_name = info.bar_alliance_name;
    ack.bar_alliance_telenum = info.bar_alliance_telenum;
    send_packet_to_all(ack);
}

void BvClientMgr::notify_all_idc_status(uint32_t data_server_state, uint32_t package_source_state) {
    pkt::bsbv::Packet<pkt::bsbv::IdcStatusInfoAck, pkt::bsbv::kIdcStatusInfo | pkt::bsbv::kAckBit> ack;
    ack.data_server_state = data_server_state;
    ack.package_source_state = package_source_state;
    send_packet_to_all(ack);
}

void BvClientMgr::notify_all_pkg_update_log(PkgUpdateLog record) {
    // The record is taken by value so that its two strings can be moved into the notice instead of
    // copied.
    send_packet_to_all(pkg_update_log_notice(std::move(record)));
}

pkt::bsbv::Packet<pkt::bsbv::NotifyPkgUpdateLogInfo, pkt::bsbv::kNotifyPkgUpdateLogInfo>
BvClientMgr::pkg_update_log_notice(PkgUpdateLog record) {
    // Wire order, as the console reads it: package id, 0, 0, the code, the bytes high then low,
    // the reason, a second text (empty, or a note's package name).
    pkt::bsbv::Packet<pkt::bsbv::NotifyPkgUpdateLogInfo, pkt::bsbv::kNotifyPkgUpdateLogInfo> notice;
    notice.pkg_id = record.pkg_id;
    notice.value2 = 0;
    notice.value3 = 0;
    notice.kind = record.code;
    notice.bytes_to_download = record.bytes;
    notice.reason = std::move(record.text);
    notice.text = std::move(record.pkg_name);
    return notice;
}

// When the link has no session, out is left as it was. On success the caller shares ownership, so
// the session stays alive in its hands even if the close task removes it from the table meanwhile.
bool BvClientMgr::find_session(uint32_t link, std::shared_ptr<BvClient>& out) {
    auto found = sessions_.find(link);
    if (!found) return false;
    out = std::move(*found);
    return true;
}

size_t BvClientMgr::failed_login_links() {
    return sessions_.with_lock([](const auto&, const FailedLogins& failed) { return failed.size(); });
}

size_t BvClientMgr::session_count() { return sessions_.size(); }

namespace {

// Enters a session, forgetting the link's refused log-ins; an existing session of the link stays.
auto session_entry(uint32_t link, std::shared_ptr<BvClient>& session) {
    // The session is captured by reference, so the returned function must run before the caller's
    // variable goes out of scope; both callers use it at once. Forgetting the refusals and
    // entering the session happen in one step under the table's lock, so a link is not seen with
    // both.
    return [link, &session](auto& sessions, auto& failed) {
        failed.erase(link);
        sessions.emplace(link, std::move(session));
    };
}

}  // namespace

bool BvClientMgr::add_session(uint32_t link, std::shared_ptr<BvClient> session) {
    // A link the server closed while its log-in ran has had its close task already: nothing is
    // entered for it.
    if (!sessions_.enter_with(link, session_entry(link, session))) {
        USTD_LOG(ustd::log::kInfo, "[ID=0x%08x] console link closed while its log-in ran: no session kept", link);
        return false;
    }
    return true;
}

void BvClientMgr::add_session_for_test(uint32_t link) {
    auto session = std::make_shared<BvClient>(*this, link, "", "test");
    // Uses with_lock where add_session uses enter_with, so the entry does not depend on the link
    // being open; a test can pass a number with no connection behind it.
    sessions_.with_lock(session_entry(link, session));
}

void BvClientMgr::remove_session(uint32_t link) {
    // The session and the refusal count go in one call, so a closed link leaves neither behind.
    sessions_.erase(link, [link](FailedLogins& failed) { failed.erase(link); });
}

void BvClientMgr::on_packet(uint32_t link, std::shared_ptr<pkt::bsbv::PacketHead>& packet) {
    switch (packet->cmd_id) {
        case pkt::bsbv::kLoginBs:
            on_packet_login_bs(link, packet);
            break;
        case pkt::bsbv::kLoginBsEx:
            on_packet_login_bs_ex(link, packet);
            break;
        default: {
            // Decided here, in the link's packet order: a request that arrives before the
            // log-in is dropped even when the log-in follows before the task thread runs.
            std::shared_ptr<BvClient> session;
            if (!find_session(link, session)) {
                orvandel::log_request_before_login(link, packet->cmd_id);
                return;
            }
            if (packet->cmd_id == pkt::bsbv::kQueryClientInfor) {
                // Its answer goes to every console: a request waiting already answers this one too.
                // Queued as the service's own work, so that the requester's close does not drop it.
                if (!client_list_waiting_.exchange(true)) post_task(Task{kTaskClientList, 0, nullptr});
                return;
            }
            // The packet's total_length is charged to the link here, and on_task gives the same
            // figure back through take; the two must stay equal or the link's backlog count
            // drifts.
            cy::net::post_request(backlog_, thread_, link, packet->total_length, Task{kTaskPacket, link, packet});
            break;
        }
    }
}

void BvClientMgr::on_link_closed(uint32_t link) {
    // The session is removed later, on the task thread, so for a short time after a close the
    // table can still list the link. Broadcasts cope with that by ignoring failed sends.
    cy::net::post_closed(backlog_, thread_, link, Task{kTaskClosed, link, nullptr});
}

void BvClientMgr::post_task(Task task) { thread_.post(std::move(task)); }

void BvClientMgr::on_task(const Task& task) {
    switch (task.type) {
        case kTaskPacket:
            // The requests of a console that has gone are not handled: nobody reads the answers.
            if (task.packet && !backlog_.take(task.link, task.packet->total_length)) break;
            on_task_recv_pkt(task.link, task.packet);
            break;
        case kTaskClosed:
            backlog_.forget(task.link);
            remove_session(task.link);
            break;
        case kTaskClientList:
            on_client_list_requested();
            break;
        default:
            break;
    }
}

void BvClientMgr::on_task_recv_pkt(uint32_t link, const std::shared_ptr<pkt::bsbv::PacketHead>& packet) {
    if (!packet) return;
    std::shared_ptr<BvClient> session;
    // Looked up again although on_packet has done so: the session may have gone while the task
    // waited, and on_task can also be called directly. The local pointer keeps the session alive
    // until its handler returns.
    if (!find_session(link, session)) {
        orvandel::log_request_before_login(link, packet->cmd_id);
        return;
    }
    session->on_packet(packet);
}

void BvClientMgr::on_client_list_requested() {
    const uint32_t interval = limits_.client_list_interval_ms;
    // Unsigned subtraction stays right when the tick counter wraps: built at 0xFFFFFF00 and now at
    // 0x64 gives 0x164, that is 356 ms. With an interval of 1000 the timer is then set for the
    // remaining 644 ms.
    const uint32_t since = ustd::Clock::tick_count() - client_list_built_at_;
    // The flag is needed because the stored tick starts at 0, which would otherwise pass for a
    // build at tick 0. An interval of 0 makes the comparison false, so each request task builds at
    // once.
    if (client_list_built_ && since < interval) {
        // Requests that come meanwhile find the build due and merge into it.
        thread_.add_timer(kClientListTimer, interval - since, [this](unsigned int id) {
            // Timers repeat, as the log-in check relies on, so this one is removed on its first
            // run to build only once.
            thread_.kill_timer(id);
            build_client_list();
        });
        return;
    }
    build_client_list();
}

void BvClientMgr::build_client_list() {
    // Cleared first: a request from now on reads the registry after this build.
    client_list_waiting_.store(false);
    client_list_built_ = true;
    // Taken before the push, so the interval runs from the start of one build to the start of the
    // next. Direct calls of push_client_list do not set it and so do not delay a console's
    // request.
    client_list_built_at_ = ustd::Clock::tick_count();
    push_client_list();
}

void BvClientMgr::push_client_list() {
    // The registry's owner pushes the list to the consoles and the secondary servers; without
    // it the consoles still get the list from the registry.
    if (auto* notice = cs::ClientNoticeService::get()) {
        notice->notify_client_infor_changed();
        return;
    }
    std::vector<ClientManager::ClientInfo> clients;
    ClientManager::instance()->get_all_client_infor(clients);
    pkt::bsbv::Packet<pkt::bsbv::ClientInforList, pkt::bsbv::kQueryClientInfor | pkt::bsbv::kAckBit> list;
    static_cast<pkt::bsbv::ClientInforList&>(list) = cs::to_console_list(clients);
    send_packet_to_all(list);
    // The fallback above reaches only consoles; the secondary servers are told through their own
    // service, if one is registered.
    if (auto* link = cybs::bs::BsClientMgrService::get()) link->notify_all_client_info();
}

bool BvClientMgr::is_local_link(uint32_t link, std::string& peer_ip) {
    uint16_t port = 0;
    // An unreadable peer counts as remote, so it has to pass the password rule.
    if (!ustd::net::asio::tcp_get_remote_address(link, peer_ip, port)) return false;
    // Loopback is tested first, which spares listing the machine's addresses. Ignoring case lets
    // IPv6 text match whichever case its hex digits have.
    if (equal_no_case(peer_ip, "127.0.0.1")) return true;
    std::vector<std::string> own;
    if (!base::get_local_ips(own)) return false;
    for (const auto& ip : own) {
        if (equal_no_case(peer_ip, ip)) return true;
    }
    return false;
}

bool BvClientMgr::check_password(bool is_local, const std::string& password, uint32_t link,
                                 const std::string& peer_ip) {
    if (is_local) return true;
    // One copy of the settings serves all three tests, so a change made meanwhile cannot mix old
    // and new values within a decision.
    const cy::dbdatacache::BarParamInfo param = cache().get_bar_param_info();
    // An empty console password never admits a remote console, whatever the switch says.
    if (param.user_local_password.empty()) {
        USTD_LOG_PEER(peer_ip.c_str(), ustd::log::kWarning,
                      "[ID=0x%08x] console log-in from %s refused: no console password is set", link, peer_ip.c_str());
        return false;
    }
    if (param.bv_remote_login == 0) {
        USTD_LOG_PEER(peer_ip.c_str(), ustd::log::kWarning,
                      "[ID=0x%08x] console log-in from %s refused: remote log-in is off", link, peer_ip.c_str());
        return false;
    }
    if (!equal_no_case(password, param.user_local_password)) {
        USTD_LOG_PEER(peer_ip.c_str(), ustd::log::kWarning, "[ID=0x%08x] console log-in from %s refused: wrong password",
                      link, peer_ip.c_str());
        return false;
    }
    return true;
}

bool BvClientMgr::login_allowed(const std::string& peer_ip, uint32_t link) {
    bool first = false;
    // first tells whether this is the first attempt turned away in the current second, so a burst
    // of attempts writes one warning instead of one per try.
    if (throttle_.allowed(peer_ip, limits_.failed_logins_per_second, first)) return true;
    if (first) {
        USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] console log-ins from %s refused for this second: too many failed",
                 link, peer_ip.c_str());
    }
    return false;
}

void BvClientMgr::count_failed_login(const std::string& peer_ip) { throttle_.count_refused(peer_ip); }

void BvClientMgr::login_refused(uint32_t link) {
    // Decided under the table's lock but carried out after it is released, so the close does not
    // run while the sessions are locked.
    bool close_it = false;
    // Counted only while the link is open: a close that came first took back nothing.
    sessions_.enter_with(link, [&](const auto& sessions, FailedLogins& failed) {
        if (sessions.count(link) != 0) return;  // a logged-in link keeps its session
        // A new entry starts at 0. With a limit of 3, the first and second refusals leave the link
        // open and the third closes it; a limit of 0 turns closing off.
        const uint32_t n = ++failed[link];
        close_it = limits_.max_failed_logins != 0 && n >= limits_.max_failed_logins;
    });
    if (close_it) {
        ORV_LOG_LINK(link, ustd::log::kWarning, "[ID=0x%08x] too many refused console log-ins, link closed", link);
        Listener::close(link);
    }
}

void BvClientMgr::on_packet_login_bs(uint32_t link, const std::shared_ptr<pkt::bsbv::PacketHead>& packet) {
    auto req = pkt::codec::packet_cast<pkt::bsbv::Packet<pkt::bsbv::LoginBs, pkt::bsbv::kLoginBs>>(packet);
    if (!req) return;
    pkt::bsbv::Packet<pkt::bsbv::LoginBsAck, pkt::bsbv::kLoginBs | pkt::bsbv::kAckBit> ack;
    std::string peer_ip;
    const bool local = is_local_link(link, peer_ip);
    ack.is_local = local ? 1 : 0;
    // The throttle comes first and short-circuits, so the password is not compared for an address
    // over its limit. Such an attempt still takes the refusal path below and is counted there.
    bool ok = login_allowed(peer_ip, link) && check_password(local, req->password, link, peer_ip);
    // The version matters only when get_type() is 0, and it is tested after the password, for
    // local consoles as well.
    if (ok && !equal_no_case(req->version, "1.1.1") && cybs::config::Inicfghelper::instance().get_type() == 0) {
        ORV_LOG_LINK(link, ustd::log::kWarning, "[ID=0x%08x] console log-in refused: version %s", link,
                     req->version.c_str());
        ok = false;
    }
    if (!ok) {
        ack.result = kResultRefused;
        count_failed_login(peer_ip);  // counted before the answer: the peer's next try must see it
        static_cast<void>(send_packet(link, ack));
        // Runs after the answer is sent, because it may close the link.
        login_refused(link);
        return;
    }
    // The session is entered before the success answer: a console may send its next request as
    // soon as it reads the answer, and on_packet drops requests of links without a session.
    if (!add_session(link, std::make_shared<BvClient>(*this, link, req->password, req->version))) return;
    Listener::mark_logged_in(link);
    ack.result = kResultOk;
    static_cast<void>(send_packet(link, ack));
}

void BvClientMgr::on_packet_login_bs_ex(uint32_t link, const std::shared_ptr<pkt::bsbv::PacketHead>& packet) {
    auto req = pkt::codec::packet_cast<pkt::bsbv::Packet<pkt::bsbv::LoginBsEx, pkt::bsbv::kLoginBsEx>>(packet);
    if (!req) return;
    pkt::bsbv::Packet<pkt::bsbv::LoginBsExAck, pkt::bsbv::kLoginBsEx | pkt::bsbv::kAckBit> ack;
    std::string peer_ip;
    const bool local = is_local_link(link, peer_ip);
    ack.is_local = local ? 1 : 0;
    const std::string exe = base::get_module_file_name();
    // Filled in before the checks, so the refusals below carry the versions as well.
    ack.product_version = base::get_product_version(exe);
    ack.file_version = base::get_file_version(exe);
    // This log-in needs get_type() to be 1. The refusal counts towards closing the link through
    // login_refused but not against the peer's address, since no password was judged.
    if (cybs::config::Inicfghelper::instance().get_type() != 1) {
        ack.result = kResultNotMain;
        static_cast<void>(send_packet(link, ack));
        login_refused(link);
        return;
    }
    if (!login_allowed(peer_ip, link) || !check_password(local, req->password, link, peer_ip)) {
        ack.result = kResultRefused;
        count_failed_login(peer_ip);  // counted before the answer: the peer's next try must see it
        static_cast<void>(send_packet(link, ack));
        login_refused(link);
        return;
    }
    // The address text the console names is kept for the log only; the peer address decided.
    if (!add_session(link, std::make_shared<BvClient>(*this, link, req->password, req->address))) return;
    Listener::mark_logged_in(link);
    ack.result = kResultOk;
    static_cast<void>(send_packet(link, ack));
}

void BvClientMgr::on_timer_check_login(uint32_t) {
    // A timeout of 0 turns the check off. Otherwise a link closes at the first check after its
    // time is up: with 60 s and a check every 5000 ms, about 60 to 65 s after it was accepted.
    if (limits_.login_timeout_s == 0) return;
    for (uint32_t link : listener_.links_older_than(static_cast<int64_t>(limits_.login_timeout_s))) {
        if (sessions_.contains(link)) continue;  // logged-in consoles are never closed for idleness
        ORV_LOG_LINK(link, ustd::log::kInfo, "[ID=0x%08x] console did not log in in time, link closed", link);
        Listener::close(link);
    }
}

}  // namespace cybs::bv

/*
 * Links this server to the main server as a client: it connects, logs in, pulls the main server's
 * data and reports its own state back. A timer starts each connection attempt, the connected
 * callback sends the log-in, and a positive answer starts the keep-alive and package timers and
 * the first round of reports and queries. Incoming packets are posted to the task thread, which
 * picks a handler by command id, while package deletions run on a second thread. A lost link, or
 * too many unanswered keep-alives, clears the logged-in state and arms the connect timer again for
 * as long as the client is started.
 */
#include "bs/Barserverclient.h"

#include <cstdlib>

#include "base/file_version.h"
#include "base/module_path.h"
#include "base/net_util.h"
#include "bs/BarServerList.h"
#include "bs/BsLinkContext.h"
#include "config/Dsinicfghelper.h"
#include "config/Inicfghelper.h"
#include "clients/client_manager.h"
#include "dbcache/db_data_cache.h"
#include "dbcache/pkg_second_path.h"
#include "platform/ini_file.h"
#include "ustd/log.h"

namespace cybs::bs {

namespace s = pkt::bs2bs;
namespace dc = cy::dbdatacache;

namespace {

std::mutex g_instance_mutex;
Barserverclient* g_instance = nullptr;  // guarded by g_instance_mutex

// Read from the ini helper at each call, in the numeric form that the packets carry.
uint32_t local_server_address() {
    return cybs::config::parse_ds_server_ip(cybs::config::Inicfghelper::instance().get_local_server_ip());
}

// Gives the packet with its typed body. Callers test the pointer before they use it, so a packet
// that does not fit its command id is dropped.
template <class Body, uint32_t Id>
std::shared_ptr<s::Packet<Body, Id>> as(const std::shared_ptr<s::PacketHead>& p) {
    return pkt::codec::packet_cast<s::Packet<Body, Id>>(p);
}

// The main server's server-to-server port (orvandel.ini Bslistenport, 8890 when not a port).
uint16_t main_server_port() {
    const int32_t port = cybs::config::Inicfghelper::instance().get_bs_listen_port();
    // 65535 is accepted, while 0, -1 and 65536 give 8890. The range test must come before the
    // cast, which would turn 65536 into 0.
    return port <= 0 || port > 65535 ? 8890 : static_cast<uint16_t>(port);
}

}  // namespace

// Creates the client on first use, under the lock, so that two threads cannot make two. It is not
// started here; that takes start or change_main_server.
Barserverclient& Barserverclient::instance() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (g_instance == nullptr) {
        g_instance = new Barserverclient(dc::DbDataCache::instance(), BarServerList::instance(),
                                         ClientManager::instance(), base::get_module_dir());
        // The bind address is read once, at creation, whereas the main server's port is read again
        // for each attempt.
        g_instance->set_bind_address(cybs::config::Inicfghelper::instance().get_peers_bind_address());
    }
    return *g_instance;
}

// The two service pointers are cleared first, and only where they still point at this client, so
// new callers no longer find it when its threads stop. g_instance keeps its value, so a later
// instance() returns the same stopped object.
void Barserverclient::release() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (g_instance == nullptr) return;
    if (BarserverclientService::get() == g_instance) BarserverclientService::set(nullptr);
    if (BsReportService::get() == g_instance) BsReportService::set(nullptr);
    g_instance->stop();
    // Kept (not deleted): a late caller on another thread may still hold the reference.
}

Barserverclient::Barserverclient(dc::DbDataCache& cache, BarServerList& servers, ClientManager* registry,
                                 std::string program_dir)
    : cache_(cache), servers_(servers), registry_(registry), program_dir_(std::move(program_dir)) {
    // std::_Exit ends the process at once, without running destructors or atexit handlers.
    exit_ = [](int code) { std::_Exit(code); };
    // The callbacks capture this, so the connector must be shut down before the client's members
    // go; the destructor does that through stop.
    connector_.on_connected_callback = [this] { do_login_main_server(); };
    connector_.on_closed_callback = [this] { on_link_closed(); };
    connector_.on_packet_callback = [this](const std::shared_ptr<s::PacketHead>& p) { on_packet(p); };
}

Barserverclient::~Barserverclient() { stop(); }

// Arms the first attempt instead of making it, so true means that the threads run and not that a
// link exists. Threads already running are kept, which lets a call be repeated after the second
// thread failed to begin.
bool Barserverclient::start(const std::string& ip) {
    {
        // Stored before the timer is armed, because the timer's callback reads it.
        std::lock_guard<std::mutex> lock(main_lock_);
        main_server_ip_ = ip;
    }
    if (!task_thread_.running() && !task_thread_.begin([this](const Task& t) { on_task_recv_pkt(t); }, "bs-client")) return false;
    if (!delete_thread_.running() && !delete_thread_.begin([this](const Task& t) { on_task_delete_pkg(t); }, "bs-delete")) {
        return false;
    }
    task_thread_.add_timer(kConnectTimer, kConnectMs, [this](unsigned int) { do_connect_main_server(); });
    started_.store(true);
    return true;
}

// Before the client is started this is the same as start. Afterwards the threads stay up and only
// the link is renewed.
bool Barserverclient::change_main_server(const std::string& ip) {
    if (!started_.load()) return start(ip);
    {
        std::lock_guard<std::mutex> lock(main_lock_);
        main_server_ip_ = ip;
    }
    // A new address starts afresh: its first failure is an outage of its own.
    failed_links_.store(0);
    if (connector_.link() == 0) {
        // No link to close: the connect timer makes the next attempt at the new address.
        task_thread_.add_timer(kConnectTimer, kConnectMs, [this](unsigned int) { do_connect_main_server(); });
    } else {
        // Closed on purpose: no outage.
        connector_.close_link();
        // relink is called instead of on_link_closed, which would count a failure and log a
        // warning for a link closed by choice.
        relink();
    }
    return true;
}

// started_ goes false first, so a relink that follows arms no new attempt. The threads stop last,
// when the connector no longer delivers packets to post to them.
void Barserverclient::stop() {
    started_.store(false);
    // No callback reaches the client once shutdown returns; the link then closes unreported.
    connector_.shutdown();
    connector_.close_link();
    task_thread_.stop();
    delete_thread_.stop();
}

bool Barserverclient::has_timer(uint32_t id) { return task_thread_.timers().contains(id); }

// Makes one attempt per arming: the timer is killed first, and a failed attempt or a closed link
// arms it again through relink.
void Barserverclient::do_connect_main_server() {
    task_thread_.kill_timer(kConnectTimer);
    // A link may have come up since the timer was armed; a second one is not opened beside it.
    if (connector_.link() != 0) return;
    std::string ip;
    {
        // The address is copied so that main_lock_ is not held while connecting, and
        // change_main_server need not wait for the attempt.
        std::lock_guard<std::mutex> lock(main_lock_);
        ip = main_server_ip_;
    }
    if (!connector_.connect(ip, main_server_port(), bind_address_)) {
        // A link that could not even be made is tried again like one that closed.
        on_link_closed();
    }
}

// Common path for a refused attempt, a closed link and a keep-alive time-out.
void Barserverclient::on_link_closed() {
    relink();
    // Counted once the next attempt is armed: a caller that saw the count may move the clock.
    // The first failure since the last answered log-in starts an outage: one line for it, the
    // refused attempts after it are logged at Debug by the connector.
    if (failed_links_++ != 0 || !started_.load()) return;
    std::string ip;
    {
        std::lock_guard<std::mutex> lock(main_lock_);
        ip = main_server_ip_;
    }
    USTD_LOG(ustd::log::kWarning,
             "link to the main server's server-to-server listener at %s:%u lost or refused; linking again every "
             "%u s (check that the main server runs, that this server reaches that port and that the main server "
             "admits this server's address)",
             ip.c_str(), static_cast<unsigned>(main_server_port()), static_cast<unsigned>(kConnectMs / 1000));
}

// Both periodic senders are stopped because they need a logged-in link; the next accepted log-in
// arms them again. In a stopped client no new attempt is armed.
void Barserverclient::relink() {
    logged_in_.store(false);
    task_thread_.kill_timer(kKeepAliveTimer);
    task_thread_.kill_timer(kQueryPkgTimer);
    if (started_.load()) {
        task_thread_.add_timer(kConnectTimer, kConnectMs, [this](unsigned int) { do_connect_main_server(); });
    }
}

// Called by the connector once the link is up. Sending proves nothing yet: logged_in_ and the
// periodic timers wait for the LoginAck, which arrives through the task thread.
void Barserverclient::do_login_main_server() {
    task_thread_.kill_timer(kConnectTimer);
    s::Packet<s::Login, s::kLogin> login;
    const std::string exe = base::get_module_file_name();
    login.file_version = base::get_file_version(exe);
    login.product_version = base::get_product_version(exe);
    login.server_address = local_server_address();
    static_cast<void>(connector_.send(login));
}

// Does no handling in the connector's callback. Packets are worked on by the task thread, so a
// slow handler does not hold up the receiving side.
void Barserverclient::on_packet(const std::shared_ptr<s::PacketHead>& packet) {
    USTD_LOG(ustd::log::kDebug, "recv lsss packet: %u", packet->cmd_id);
    task_thread_.post(Task{1, packet});
}

// Sends a request whose body keeps its default values. The answer comes back later under the same
// id with kAckBit set and is handled in on_task_recv_pkt. An id outside this list sends nothing
// and gives false.
bool Barserverclient::send_query(uint32_t cmd_id) {
    switch (cmd_id) {
        case s::kKeepAlive: return connector_.send(s::Packet<s::KeepAlive, s::kKeepAlive>());
        case s::kMiniMenuInfo: return connector_.send(s::Packet<s::MiniMenuInfo, s::kMiniMenuInfo>());
        case s::kMenuInfo: return connector_.send(s::Packet<s::MenuInfo, s::kMenuInfo>());
        case s::kMenuAssocPkgIdInfo: return connector_.send(s::Packet<s::MenuAssocPkgIdInfo, s::kMenuAssocPkgIdInfo>());
        case s::kPkgInfo: return connector_.send(s::Packet<s::PkgInfo, s::kPkgInfo>());
        case s::kUserInfo: return connector_.send(s::Packet<s::UserInfo, s::kUserInfo>());
        case s::kBarParamInfo: return connector_.send(s::Packet<s::BarParamInfo, s::kBarParamInfo>());
        case s::kQueryClientInfo: return connector_.send(s::Packet<s::QueryClientInfo, s::kQueryClientInfo>());
        case s::kQueryGroupList: return connector_.send(s::Packet<s::QueryGroupList, s::kQueryGroupList>());
        case s::kQuerySpeedSet: return connector_.send(s::Packet<s::QuerySpeedSet, s::kQuerySpeedSet>());
        case s::kQueryAutoRunTaskInfo:
            return connector_.send(s::Packet<s::QueryAutoRunTaskInfo, s::kQueryAutoRunTaskInfo>());
        case s::kQueryDeskTopShortCutInfo:
            return connector_.send(s::Packet<s::QueryDeskTopShortCutInfo, s::kQueryDeskTopShortCutInfo>());
        default: return false;
    }
}

// Counts keep-alives sent since the last answer. With a limit of n, n of them go out unanswered
// and the next call closes the link.
void Barserverclient::do_keep_alive() {
    if (keep_alive_count_.load() >= kMaxUnansweredKeepAlives) {
        USTD_LOG(ustd::log::kInfo, "Barserverclient::do_keep_alive time out:%u", keep_alive_count_.load());
        // Cleared here so that the next link does not start at the limit and get closed by its
        // first keep-alive.
        keep_alive_count_.store(0);
        connector_.close_link();
        on_link_closed();
        return;
    }
    static_cast<void>(send_query(s::kKeepAlive));
    // Counted even if the send failed, so a link that can no longer send also reaches the limit.
    ++keep_alive_count_;
}

// Value 0 means accepted. With any other value logged_in_ stays false, no timers are armed and
// nothing is reported or queried.
void Barserverclient::on_packet_login_server_ack(const s::LoginAck& ack) {
    if (ack.value != 0) {
        USTD_LOG(ustd::log::kError, "Barserverclient::on_packet_login_server_ack login failed: %u", ack.value);
        return;
    }
    // Cleared here and not when the link comes up: a main server that accepts links but drops them
    // before answering the log-in would otherwise cause a warning at each attempt.
    failed_links_.store(0);
    logged_in_.store(true);
    task_thread_.add_timer(kKeepAliveTimer, kKeepAliveMs, [this](unsigned int) { do_keep_alive(); });
    task_thread_.add_timer(kQueryPkgTimer, kQueryPkgMs,
                           [this](unsigned int) { static_cast<void>(send_query(s::kPkgInfo)); });
    // Type 1 is BarServerInfo::kTypeMain. Such a server asks for the package list and sends two
    // reports, but does not pull menus, settings or clients. Types 0 and 2 go on to the full round
    // below.
    if (cybs::config::Inicfghelper::instance().get_type() == 1) {
        USTD_LOG(ustd::log::kInfo, "Barserverclient::on_packet_login_server_ack login success: %u", 0u);
        static_cast<void>(send_query(s::kPkgInfo));
        // Called directly so that the first keep-alive goes out now instead of one timer period
        // later.
        do_keep_alive();
        // Reports of a link that is closing: the next log-in reports again.
        static_cast<void>(report_pkg_second_path_info());
        static_cast<void>(report_disk_type_info());
        return;
    }
    // This server's own record goes out ahead of the queries. The send results are dropped for the
    // same reason as above: the whole round runs again after the next log-in.
    static_cast<void>(report_local_server_info_now());
    static_cast<void>(report_pkg_second_path_info());
    static_cast<void>(report_disk_type_info());
    static_cast<void>(send_query(s::kUserInfo));
    static_cast<void>(send_query(s::kBarParamInfo));
    static_cast<void>(send_query(s::kQuerySpeedSet));
    static_cast<void>(send_query(s::kPkgInfo));
    // This query travels inside the common envelope, so it is sent here and has no case in
    // send_query.
    static_cast<void>(
        send_common_packet(s::Packet<s::QueryPkgDownAttributeInfo, s::kQueryPkgDownAttributeInfo>()));
    static_cast<void>(send_query(s::kMenuInfo));
    static_cast<void>(send_query(s::kMenuAssocPkgIdInfo));
    static_cast<void>(send_query(s::kMiniMenuInfo));
    static_cast<void>(send_query(s::kQueryClientInfo));
    static_cast<void>(send_query(s::kQueryGroupList));
    do_keep_alive();
    static_cast<void>(send_query(s::kQueryAutoRunTaskInfo));
    static_cast<void>(send_query(s::kQueryDeskTopShortCutInfo));
}

// Runs on the task thread. Ids without kAckBit are orders and notices from the main server, ids
// with it are answers to this client's own requests.
void Barserverclient::on_task_recv_pkt(const Task& task) {
    const auto& p = task.packet;
    if (!p) return;
    switch (p->cmd_id) {
        case s::kPkgMoveInfo:
            if (auto b = as<s::PkgMoveInfo, s::kPkgMoveInfo>(p)) {
                if (hooks_.move_packages) {
                    hooks_.move_packages(*b);
                } else {
                    USTD_LOG(ustd::log::kWarning, "package move from the main server dropped: package mover not built");
                }
            }
            break;
        case s::kPkgMoveStop:
            // Without a package mover there is nothing to stop, so the order is passed over
            // quietly.
            if (hooks_.stop_moving) hooks_.stop_moving();
            break;
        case s::kUpdatePkgSyncOptionInfo:
            if (auto b = as<s::UpdatePkgSyncOptionInfo, s::kUpdatePkgSyncOptionInfo>(p)) {
                // Both main roles, types 1 and 2, take the _ex path and a secondary server, type
                // 0, takes the plain one. The shared packet is passed along with the body, so a
                // handler can keep the body alive beyond this call without copying it.
                if (cybs::config::Inicfghelper::instance().get_type() != 0) {
                    on_packet_recv_pkg_sync_option_info_ex(*b, p);
                } else {
                    on_packet_recv_pkg_sync_option_info(*b, p);
                }
            }
            break;
        case s::kCommonPacket:
            // An envelope for packets without a case of their own here; its handler looks at what
            // is inside.
            if (auto b = as<s::CommonPacket, s::kCommonPacket>(p)) on_packet_recv_notify_common_info(*b);
            break;
        case s::kNotifyLocalServerInfo:
            if (auto b = as<s::NotifyLocalServerInfo, s::kNotifyLocalServerInfo>(p)) {
                on_packet_recv_notify_local_server_info(*b);
            }
            break;
        case s::kLogin | s::kAckBit:
            if (auto b = as<s::LoginAck, s::kLogin | s::kAckBit>(p)) on_packet_login_server_ack(*b);
            break;
        // One answer clears the whole count, so keep-alives lost before it no longer matter.
        case s::kKeepAlive | s::kAckBit: keep_alive_count_.store(0); break;
        case s::kMiniMenuInfo | s::kAckBit:
            if (auto b = as<s::MiniMenuInfoAck, s::kMiniMenuInfo | s::kAckBit>(p)) on_packet_recv_mini_menu_info_ack(*b);
            break;
        case s::kMenuInfo | s::kAckBit:
            if (auto b = as<s::MenuInfoAck, s::kMenuInfo | s::kAckBit>(p)) on_packet_recv_menu_info_ack(*b);
            break;
        case s::kMenuAssocPkgIdInfo | s::kAckBit:
            if (auto b = as<s::MenuAssocPkgIdInfoAck, s::kMenuAssocPkgIdInfo | s::kAckBit>(p)) {
                on_packet_recv_menu_assoc_pkg_info_ack(*b);
            }
            break;
        case s::kPkgInfo | s::kAckBit:
            if (auto b = as<s::PkgInfoAck, s::kPkgInfo | s::kAckBit>(p)) on_packet_recv_pkg_info_ack(*b);
            break;
        case s::kUserInfo | s::kAckBit:
            if (auto b = as<s::UserInfoAck, s::kUserInfo | s::kAckBit>(p)) on_packet_recv_bar_base_info_ack(*b);
            break;
        case s::kBarParamInfo | s::kAckBit:
            if (auto b = as<s::BarParamInfoAck, s::kBarParamInfo | s::kAckBit>(p)) on_packet_recv_bar_param_info_ack(*b);
            break;
        case s::kQueryClientInfo | s::kAckBit:
            if (auto b = as<s::QueryClientInforAck, s::kQueryClientInfo | s::kAckBit>(p)) {
                on_packet_recv_client_info_ack(*b);
            }
            break;
        case s::kQueryGroupList | s::kAckBit:
            if (auto b = as<s::QueryGroupListAck, s::kQueryGroupList | s::kAckBit>(p)) {
                on_packet_recv_client_group_info_ack(*b);
            }
            break;
        case s::kQueryPkgDownInfo | s::kAckBit:
            if (auto b = as<s::QueryPkgDownInfoAck, s::kQueryPkgDownInfo | s::kAckBit>(p)) {
                on_packet_recv_pkg_down_info_ack(*b);
            }
            break;
        case s::kQuerySpeedSet | s::kAckBit:
            if (auto b = as<s::QuerySpeedSetAck, s::kQuerySpeedSet | s::kAckBit>(p)) {
                on_packet_recv_down_speed_info_ack(*b);
            }
            break;
        case s::kQueryAutoRunTaskInfo | s::kAckBit:
            if (auto b = as<s::QueryAutoRunTaskInfoAck, s::kQueryAutoRunTaskInfo | s::kAckBit>(p)) {
                on_packet_recv_bar_task_info_ack(*b);
            }
            break;
        case s::kQueryDeskTopShortCutInfo | s::kAckBit:
            if (auto b = as<s::QueryDeskTopShortCutInfoAck, s::kQueryDeskTopShortCutInfo | s::kAckBit>(p)) {
                on_packet_recv_bar_shortcut_info_ack(*b);
            }
            break;
        // An unknown id is ignored; on_packet has already logged it at Debug.
        default: break;
    }
}

// Runs on the deletion thread, so a long deletion does not delay the packets and keep-alives of
// the task thread. Task type 2 selects the plain form and type 3 the _ex form; both carry the same
// packet body.
void Barserverclient::on_task_delete_pkg(const Task& task) {
    auto b = as<s::UpdatePkgSyncOptionInfo, s::kUpdatePkgSyncOptionInfo>(task.packet);
    if (!b) return;
    if (task.type == 2) process_delete_pkg(*b);
    if (task.type == 3) process_delete_pkg_ex(*b);
}

// ---- senders ------------------------------------------------------------------------------------

bool Barserverclient::send_packet(const s::PacketHead& packet) { return connector_.send(packet); }

// Packs a whole packet into a CommonPacket and sends that. If packing fails, the inner id is
// logged and nothing is sent.
bool Barserverclient::send_common_packet(const s::PacketHead& inner) {
    s::Packet<s::CommonPacket, s::kCommonPacket> envelope;
    if (!s::wrap_common_packet(inner, envelope)) {
        USTD_LOG(ustd::log::kError, "Barserverclient::send_common_packet:type:%u", inner.cmd_id);
        return false;
    }
    return connector_.send(envelope);
}

// Builds the inner packet from two plain words. The acknowledgement of ResetCacheDataInfo is the
// one type it can build; another type is logged and dropped, and the caller gets no result.
void Barserverclient::send_common_packet(uint32_t sub_type, uint32_t first, uint32_t second) {
    if (sub_type != (s::kResetCacheDataInfo | s::kAckBit)) {
        USTD_LOG(ustd::log::kError, "Barserverclient::send_common_packet:type:%u", sub_type);
        return;
    }
    s::Packet<s::ResetCacheDataInfoAck, s::kResetCacheDataInfo | s::kAckBit> ack;
    ack.first = first;
    ack.second = second;
    static_cast<void>(send_common_packet(ack));
}

bool Barserverclient::report_local_server_info_now() {
    // Works on a copy, so the list's mutex is not held while sending.
    BarServerInfo local;
    servers_.get_local_server_info(local);
    s::Packet<s::ReportLocalServerInfo, s::kReportLocalServerInfo> p;
    p.address = local.ip;
    p.computer_name = local.name;
    // Despite its name, drives carries the addresses under which this server offers its services,
    // in list order and without their counts.
    for (const ServerIpInfo& e : local.server_ip_list) p.drives.push_back(e.ip);
    p.text1 = local.disk_path;
    p.text2 = local.game_path;
    p.text3 = local.temp_data_path;
    p.value1 = local.auto_allocate_cache;
    p.value2 = local.system_cache_size;
    p.value3 = local.cache_size;
    p.enable_flag = local.enable_server;
    p.type = local.type;
    p.state = local.server_state;
    return connector_.send(p);
}

// Sends the complete list each time, and sends the packet for an empty list too.
bool Barserverclient::report_pkg_second_path_info() {
    std::vector<cybs::pkgsecondpath::PkgSecondPathItem> items;
    cybs::pkgsecondpath::PkgsecondpathInfo::instance().get_pkg_second_path_list(items);
    s::Packet<s::ReportPkgSecondPathInfo, s::kReportPkgSecondPathInfo> p;
    for (const auto& i : items) p.paths.push_back(pkt::bcbs::PkgSecondPathItem{i.pkg_id, i.path, std::string()});
    return connector_.send(p);
}

bool Barserverclient::report_disk_type_info() {
    std::vector<char> letters;
    cybs::config::Inicfghelper::instance().get_ssd_disk_list(letters);
    s::Packet<s::ReportDiskTypeInfo, s::kReportDiskTypeInfo> p;
    // Passing through unsigned char avoids sign extension: 'D' becomes 68, and a char of 0xC4
    // becomes 196 instead of 0xFFFFFFC4 where char is signed.
    for (char c : letters) p.drives.push_back(static_cast<uint32_t>(static_cast<unsigned char>(c)));
    return send_common_packet(p);
}

namespace {
// A package as this server reports it: a package the cloud withdrew shows local version
// 0xFFFFFFFF.
s::PkgInfoItem report_item(const dc::PkgInfo& pkg) {
    s::PkgInfoItem i = to_wire_pkg_item(pkg);
    // Changes the outgoing copy; the package record passed in keeps its real version.
    if (pkg.pkg_idc_delete_status) i.local_version = 0xFFFFFFFFu;
    return i;
}
}  // namespace

bool Barserverclient::report_pkg_info2bs(const dc::PkgInfo& pkg) {
    s::Packet<s::PkgInfoItem, s::kPkgInfoItem> p;
    // Assigning through the body's base class fills the package fields and leaves the packet head,
    // with its command id, as constructed.
    static_cast<s::PkgInfoItem&>(p) = report_item(pkg);
    return connector_.send(p);
}

// Joins two sources: path and state come from the temporary record, everything else from the
// cached package. A package missing from the cache is logged and gives false.
bool Barserverclient::notify_pkg_info2bs_temp(const dc::TempPkgInfo& temp, bool zero_local_version) {
    dc::PkgInfo pkg;
    if (!cache_.get_pkg_info(temp.pkg_id, pkg)) {
        USTD_LOG(ustd::log::kError, "notify pkg info to bs failed:%u", temp.pkg_id);
        return false;
    }
    // Packages of type 2 are not reported on this path, and the false result comes without a log
    // line.
    if (pkg.pkg_type == 2) return false;
    s::Packet<s::PkgInfoItem, s::kPkgInfoItem> p;
    static_cast<s::PkgInfoItem&>(p) = report_item(pkg);
    // Replaces the version that report_item chose: 0 when the caller asks for it, otherwise the
    // cached local version.
    p.local_version = zero_local_version ? 0 : pkg.pkg_local_version;
    p.down_path = temp.pkg_path;
    p.down_status = temp.pkg_state;
    return connector_.send(p);
}

bool Barserverclient::notify_pkg_update_info2bs(uint32_t pkg_id, uint32_t code, uint64_t bytes,
                                                const std::string& text) {
    s::Packet<s::NotifyPkgUpdateLogInfo, s::kNotifyPkgUpdateLogInfo> p;
    p.values[0] = pkg_id;
    p.values[1] = 1;
    p.values[2] = local_server_address();
    p.values[3] = code;
    // The 64-bit count is split into two words, high word first: 5368709120 bytes (5 GiB) gives 1
    // here and 1073741824 in the next word.
    p.values[4] = static_cast<uint32_t>(bytes >> 32);
    p.values[5] = static_cast<uint32_t>(bytes & 0xFFFFFFFFu);
    p.text1 = text;
    return send_common_packet(p);
}

// Goes out under the answer id of QueryPkgSyncParamInfo, as a packet of its own and not in the
// common envelope. An empty task list is sent as well.
bool Barserverclient::send_pkg_sync_progress(const std::vector<pkt::bs2bs::PkgSyncParamItem>& tasks) {
    s::Packet<s::QueryPkgSyncParamInfoAck, s::kQueryPkgSyncParamInfo | s::kAckBit> p;
    p.tasks = tasks;
    return connector_.send(p);
}

// The result speaks for the send alone. The answer arrives later on the task thread and goes to
// on_packet_recv_pkg_down_info_ack.
bool Barserverclient::do_query_pkg_down_info(uint32_t pkg_id, uint32_t version, uint32_t third) {
    s::Packet<s::QueryPkgDownInfo, s::kQueryPkgDownInfo> p;
    p.pkg_id = pkg_id;
    p.version = version;
    p.third = third;
    return connector_.send(p);
}

}  // namespace cybs::bs

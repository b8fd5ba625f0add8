/*
 * Serves the links of disk servers, from log-in to close. The listener hands packets to on_packet,
 * which runs a log-in at once and queues every other request, counted in backlog_, for the task
 * thread. There on_task handles requests and closes, answering from the server's settings or
 * passing states and acknowledgements on to the main server. clients_ decides who is logged in: a
 * link without a session gets no request handled and is closed by the timer after the limit.
 */
#include "ds/DsClientMgr.h"

#include <vector>

#include "base/net_util.h"
#include "bs/BarServerInfo.h"
#include "bs/BarServerList.h"
#include "bs/PeerAllowList.h"
#include "common/peer_log.h"
#include "config/Dsinicfghelper.h"
#include "config/Inicfghelper.h"
#include "services/BsReportService.h"
#include "ustd/log.h"

namespace cybs::ds {

namespace d = pkt::bs2ds;

namespace {

constexpr uint32_t kCheckTimerId = 1;
constexpr uint32_t kCacheResetAckSubType = 0x80000020;

std::mutex g_instance_mutex;
DsClientMgr* g_instance = nullptr;  // guarded by g_instance_mutex

// Read from the ini at each call, so a changed address shows in the next configuration sent.
uint32_t local_address() {
    return cybs::config::parse_ds_server_ip(cybs::config::Inicfghelper::instance().get_local_server_ip());
}

}  // namespace

DsClientMgr& DsClientMgr::instance() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (g_instance == nullptr) {
        g_instance = new DsClientMgr(cybs::bs::BarServerList::instance());
        auto peers = cybs::bs::PeerAllowList::server_peers();
        // Set while the instance lock is held, so no caller can get the manager and start it
        // without its peer check. The lambda keeps its own hold on the list.
        g_instance->set_peer_check([peers](const std::string& ip) { return peers->allowed(ip); });
    }
    return *g_instance;
}

void DsClientMgr::release() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (g_instance == nullptr) return;
    g_instance->stop();
    // Kept (not deleted): the main-server client's cache resets and the control server's
    // configuration push may still hold the manager, and instance() must not make a new one.
}

DsClientMgr::DsClientMgr(cybs::bs::BarServerList& servers) : servers_(servers) {
    // The handlers capture this, so the listener must be shut down before the manager goes; the
    // destructor does so through stop().
    listener_.set_packet_handler([this](uint32_t link, PacketPtr& p) { on_packet(link, p); });
    listener_.set_closed_handler([this](uint32_t link) { on_closed(link); });
}

DsClientMgr::~DsClientMgr() { stop(); }

void DsClientMgr::set_peer_check(std::function<bool(const std::string&)> check) {
    listener_.set_peer_check(std::move(check), "disk server");
}

bool DsClientMgr::start() {
    int32_t port = cybs::config::Inicfghelper::instance().get_ds_listen_port();
    // Checked before the cast to 16 bits, which would turn 70000 into 4464. Zero, negative and too
    // large values all fall back to 8809.
    if (port <= 0 || port > 65535) port = 8809;
    return start("0.0.0.0", static_cast<uint16_t>(port));
}

bool DsClientMgr::start(const std::string& host, uint16_t port) {
    // The task thread starts before the listener, so a packet that arrives at once has a thread to
    // run on.
    if (!thread_.begin([this](const Task& t) { on_task(t); }, "ds")) return false;
    if (!listener_.listen(host, port)) return false;
    thread_.add_timer(kCheckTimerId, kCheckPeriodMs, [this](unsigned int) { close_links_without_login(); });
    return true;
}

void DsClientMgr::stop() {
    // The order matters: first no new packets come in, then the running task ends, and only then
    // are the sessions that tasks use dropped.
    listener_.shutdown();
    thread_.stop();
    clients_.clear();  // the sessions end here, outside the table's lock
}

void DsClientMgr::on_packet(uint32_t link, PacketPtr& packet) {
    if (!packet) return;
    if (packet->cmd_id == d::kLogin) {
        on_packet_login(link, packet);
        return;
    }
    // A request is judged by whether its link had logged in when it arrived: the log-in runs at
    // once, so a request queued before it must not find the session made afterwards.
    if (!clients_.contains(link)) {
        orvandel::log_request_before_login(link, packet->cmd_id);
        return;
    }
    // The packet's length is charged to its link here, and on_task takes the same length off again
    // when the request's turn comes.
    cy::net::post_request(backlog_, thread_, link, packet->total_length, Task{0, link, packet});
}

// Only posts a task, so a session normally ends on the task thread and not while one of its
// requests is being handled there.
void DsClientMgr::on_closed(uint32_t link) { cy::net::post_closed(backlog_, thread_, link, Task{1, link, nullptr}); }

void DsClientMgr::on_task(const Task& task) {
    // Every kind other than 0 is handled as a close. A close carries no packet, so task.packet may
    // be read only inside this branch.
    if (task.kind == 0) {
        // The reports of a disk server that has gone are not handled.
        if (backlog_.take(task.link, task.packet->total_length)) on_task_recv_pkt(task.link, task.packet);
        return;
    }
    backlog_.forget(task.link);
    // The session's end (state 3, report) runs here, outside the table's lock.
    clients_.erase(task.link);
}

void DsClientMgr::on_packet_login(uint32_t link, const PacketPtr& packet) {
    auto login = pkt::codec::packet_cast<d::Packet<d::Login, d::kLogin>>(packet);
    if (!login) return;
    // A link the server closed while its log-in ran has had its close task already: nothing is
    // entered for it.
    const bool open = clients_.enter_with(link, [&](auto& clients, auto&) {
        // A second log-in on the same link keeps the first session. Replacing it would destroy the
        // old one, whose end sets this server's state to not reported.
        if (clients.count(link) != 0) return;
        const std::string ip = cybs::config::Inicfghelper::instance().get_local_server_ip();
        clients[link] = std::make_shared<DsClient>(servers_, link, cybs::config::parse_ds_server_ip(ip), login->text2,
                                                   login->text3);
        USTD_LOG(ustd::log::kInfo, "BsClientMgr::on_packet_login_bs: ip:%s", ip.c_str());
    });
    if (!open) {
        USTD_LOG(ustd::log::kInfo, "[ID=0x%08x] disk-server link closed while its log-in ran: no session kept", link);
        return;
    }
    // The session is in the table before the acknowledgement leaves, so a request sent in reply to
    // it passes the check in on_packet.
    Listener::mark_logged_in(link);
    d::Packet<d::LoginAck, d::kLogin | d::kAckBit> ack;
    static_cast<void>(Listener::send_packet(link, ack));
}

void DsClientMgr::on_task_recv_pkt(uint32_t link, const PacketPtr& packet) {
    // A copy of the shared pointer, so the session lives until this request is done. It is checked
    // again because it may have gone while the request waited.
    const std::shared_ptr<DsClient> client = clients_.find(link).value_or(nullptr);
    if (!client) {
        orvandel::log_request_before_login(link, packet->cmd_id);
        return;
    }
    switch (packet->cmd_id) {
        case d::kReportDisklessState: {
            auto report = pkt::codec::packet_cast<d::Packet<d::ReportDisklessState, d::kReportDisklessState>>(packet);
            if (!report) return;
            // An error is only logged: the record keeps its former state and the main server is
            // told nothing.
            if (report->error != 0) {
                USTD_LOG(ustd::log::kError, "ds server state error:%s", report->error_text.c_str());
                return;
            }
            // The packet only says that all is well; the state that is recorded comes from this
            // server's own configuration. It is stored before the report is made.
            const int32_t state = cybs::config::Inicfghelper::instance().get_server_state();
            servers_.set_server_state(client->address(), static_cast<uint32_t>(state));
            report_local_server_info();
            return;
        }
        case d::kQueryDisklessConfig:
            static_cast<void>(Listener::send_packet(link, make_diskless_config()));
            return;
        case d::kResetCacheDataInfo | d::kAckBit: {
            auto ack = pkt::codec::packet_cast<d::Packet<d::ResetCacheDataInfoAck, d::kResetCacheDataInfo | d::kAckBit>>(
                packet);
            if (!ack) return;
            if (cybs::bs::BsReportService* main = cybs::bs::BsReportService::get()) {
                // The two values of the acknowledgement are passed on unchanged. Without the
                // service they are dropped with a log line.
                main->send_common_packet(kCacheResetAckSubType, ack->value1, ack->value2);
            } else {
                USTD_LOG(ustd::log::kInfo, "cybs::bs::Barserverclient::send_common_packet: not built");
            }
            return;
        }
        // Unknown commands are ignored without an answer, and the link stays open.
        default: return;
    }
}

// Built afresh from the server's record and the ini at each call, both for a single query and for
// the push to all.
d::Packet<d::DisklessConfigInfor, d::kQueryDisklessConfig | d::kAckBit> DsClientMgr::make_diskless_config() {
    d::Packet<d::DisklessConfigInfor, d::kQueryDisklessConfig | d::kAckBit> p;
    cybs::bs::BarServerInfo local;
    servers_.get_local_server_info(local);
    p.auto_allocate_cache = local.auto_allocate_cache;
    for (const cybs::bs::ServerIpInfo& e : local.server_ip_list) p.server_addresses.push_back(e.ip);
    p.cache_size = local.cache_size;
    p.game_path = local.game_path;
    p.system_cache_size = local.system_cache_size;
    p.disk_path = local.disk_path;
    p.server_address = local_address();
    // A temporary main server names itself as the main server, so both address fields are then
    // equal; any other type gives the main server from the ini.
    p.main_address = local.type == cybs::bs::BarServerInfo::kTypeTempMain
                         ? p.server_address
                         : cybs::config::parse_ds_server_ip(cybs::config::Inicfghelper::instance().get_main_server_ip());
    p.temp_data_path = local.temp_data_path;
    return p;
}

bool DsClientMgr::notify_diskless_config_to_all() {
    // Built once, before the table's lock is taken, so every link gets the same settings and the
    // lock is held only for the sends.
    const auto config = make_diskless_config();
    clients_.for_each([&config](uint32_t link, const auto&) { static_cast<void>(Listener::send_packet(link, config)); });
    return true;
}

bool DsClientMgr::reset_cache_data_info(const d::Packet<d::ResetCacheDataInfo, d::kResetCacheDataInfo>& packet) {
    // The text is parsed the same way as the address stored at log-in, so the two can be compared
    // as numbers. Only the first session that matches gets the request; with no match the result
    // is false.
    const uint32_t address = cybs::config::parse_ds_server_ip(packet.address);
    return clients_.with_lock([&](const auto& clients, auto&) {
        for (const auto& [link, client] : clients) {
            if (client->address() == address) {
                // True only when the request left: the main server's log tells a reset that
                // reached its disk server from one that did not.
                return Listener::send_packet(link, packet);
            }
        }
        return false;
    });
}

void DsClientMgr::close_links_without_login() {
    // Having a session is what counts as identified. The check runs every 10 s against a limit of
    // 60 s, so a silent link may last up to about 70 s.
    listener_.close_unidentified_links(
        kLoginLimitS,
        [this](uint32_t link) { return clients_.contains(link); },
        "disk server");
}

}  // namespace cybs::ds

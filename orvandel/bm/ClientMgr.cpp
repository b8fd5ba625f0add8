#include "bm/ClientMgr.h"

#include "base/net_util.h"
#include "bv/Listener.h"
#include "common/peer_log.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"

namespace cybs::bm {

namespace b = pkt::bmbs;

ClientMgr& ClientMgr::instance() {
    // Never destroyed: completion threads may still call in while the process exits.
    static ClientMgr* mgr = new ClientMgr;
    return *mgr;
}

ClientMgr::ClientMgr() {
    set_close_callback([this](uint32_t link) { on_link_closed(link); });
    set_packet_callback([this](uint32_t link, PacketPtr& packet) { handle_packet(link, packet); });
    console_send_ = [](uint32_t link, const pkt::bsbv::PacketHead& p) {
        return cybs::bv::Listener::send_packet(link, p);
    };
}

ClientMgr::~ClientMgr() { stop(); }

bool ClientMgr::start(const cybs::config::XmlConfig& config) {
    port_ = config.bm_listen_port != 0 ? config.bm_listen_port : cybs::config::kDefaultBmListenPort;
    return start("0.0.0.0", port_);
}

bool ClientMgr::start(const std::string& host, uint16_t port) {
    if (!thread_.running()) {
        if (!thread_.begin([](const Task&) {}, "bm")) return false;
        thread_.add_timer(kKeepAliveTimer, kKeepAlivePeriodMs,
                          [this](unsigned int id) { on_timer_check_keep_alive(id); });
    }
    if (!listen(host, port)) return false;
    port_ = local_port();
    SessionQueryService::set(this);
    return true;
}

void ClientMgr::stop() {
    if (SessionQueryService::get() == this) SessionQueryService::set(nullptr);
    shutdown();
    thread_.kill_timer(kKeepAliveTimer);
    thread_.stop();
}

bool ClientMgr::set_client_link(uint32_t link, uint32_t address) {
    // A close that came first found nothing, and the PC would stay mapped to a dead link until
    // its monitor logs in again: nothing is entered for it.
    return clients_.enter_with(link, [link, address](auto& links, auto&) {
        // A PC logging in again on another link is reached on the new one from now on.
        std::erase_if(links, [&](const auto& entry) { return entry.second == address && entry.first != link; });
        links[link] = address;
    });
}

void ClientMgr::enter_client_link_for_test(uint32_t link, uint32_t address) {
    clients_.with_lock([link, address](auto& links, auto&) {
        std::erase_if(links, [&](const auto& entry) { return entry.second == address; });
        links[link] = address;
    });
}

bool ClientMgr::find_client_link(uint32_t address, uint32_t& link) {
    const auto found = clients_.find_if([address](uint32_t, uint32_t a) { return a == address; });
    if (!found) return false;
    link = found->first;
    return true;
}

size_t ClientMgr::pending_query_count() {
    std::lock_guard<std::mutex> g(lock_);
    return pending_.size();
}

bool ClientMgr::query_session_info(uint32_t console_link, uint32_t client_ip, uint32_t request_word) {
    uint32_t link = 0;
    if (!find_client_link(client_ip, link)) return false;
    // Pending before the send, so that an answer that comes at once finds it; taken back when
    // the query did not leave (by its own number: an equal entry may be another console's wait).
    uint64_t number = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        number = ++last_number_;
        pending_.push_back(Pending{console_link, client_ip, request_word, number});
        if (pending_.size() > kMaxPendingQueries) pending_.pop_front();
    }
    b::Packet<b::QuerySessionInfo, b::kQuerySessionInfo> q;
    q.console_link = console_link;
    q.request_value = request_word;
    if (send_packet(link, q)) return true;
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->number == number) {
            pending_.erase(it);
            break;
        }
    }
    return false;
}

uint32_t ClientMgr::peer_address(uint32_t link, const char* fail_text) {
    std::string ip;
    uint16_t port = 0;
    uint32_t address = 0xFFFFFFFF;
    if (!ustd::net::asio::tcp_get_remote_address(link, ip, port)) {
        USTD_LOG(ustd::log::kError, "%s", fail_text);
        return address;
    }
    base::parse_ipv4(ip, &address);
    return address;
}

void ClientMgr::handle_packet(uint32_t link, PacketPtr& packet) {
    switch (packet->cmd_id) {
        case b::kLogin: on_packet_login(link); break;
        case b::kQuerySessionInfoAck: on_packet_query_session_info_ack(link, packet); break;
        default: break;  // keep-alives only renew the link's time
    }
}

void ClientMgr::on_link_closed(uint32_t link) { clients_.erase(link); }

void ClientMgr::on_packet_login(uint32_t link) {
    const uint32_t address = peer_address(link, "BM获取客户机IP失败");
    if (!set_client_link(link, address)) return;
    mark_logged_in(link);
    b::Packet<b::LoginAck, b::kLoginAck> ack;
    ack.result = 0;
    static_cast<void>(send_packet(link, ack));
}

void ClientMgr::on_packet_query_session_info_ack(uint32_t link, const PacketPtr& packet) {
    auto ack = pkt::codec::packet_cast<b::Packet<b::QuerySessionInfoAck, b::kQuerySessionInfoAck>>(packet);
    if (!ack) return;
    const uint32_t address = peer_address(link, "on_packet_query_session_info_ack:获取客户机IP失败");
    bool matched = false;
    {
        // Only a console that asked this PC with this request word gets the answer, once.
        std::lock_guard<std::mutex> g(lock_);
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->console_link == ack->console_link && it->client_ip == address &&
                it->request_word == ack->request_value) {
                pending_.erase(it);
                matched = true;
                break;
            }
        }
    }
    if (!matched) {
        ORV_LOG_LINK(link, ustd::log::kWarning,
                     "[ID=0x%08x] monitor answer for console link 0x%08x without a pending query dropped", link,
                     ack->console_link);
        return;
    }
    pkt::bsbv::Packet<pkt::bsbv::QuerySessionInfoAck, pkt::bsbv::kQuerySessionInfo | pkt::bsbv::kAckBit> out;
    out.password = ack->text;
    out.value = ack->value_a;
    out.client_ip = address;
    out.result = 0;
    out.view_only = ack->request_value;
    if (console_send_) console_send_(ack->console_link, out);
}

}  // namespace cybs::bm

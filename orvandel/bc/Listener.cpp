#include "bc/Listener.h"

#include <string>

#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"

namespace cybs::client {

int64_t now_seconds() { return ustd::Clock::wall_ms() / 1000; }

// Accepts and closes are logged at Debug; every close is logged and reported, the listening
// link's included. Before its log-in a link may announce no more than kLoginMaxBody bytes.
// An agent's log-in carries no credential: the logged-in links of one address are capped. Any
// bytes keep a link from being idle.
Listener::Listener()
    : Base({.max_body_length = kMaxBody,
            .packet_function = "on_packet",
            .link_log_level = ustd::log::kDebug,
            .report_every_close = true,
            .login_max_body = kLoginMaxBody,
            .after_login = cy::net::LoginGate::AfterLogin::kCapped,
            .bytes_keep_alive = true}) {}

void Listener::set_callbacks(ClosedCallback closed, PacketCallback packet) {
    set_closed_handler(std::move(closed));
    if (packet) {
        set_packet_handler(std::move(packet));
    } else {
        set_packet_handler(nullptr);
    }
}

uint16_t Listener::local_port() {
    const uint32_t id = listening_id();
    std::string ip;
    uint16_t port = 0;
    if (id != 0) ustd::net::asio::tcp_get_local_address(id, ip, port);
    return port;
}

}  // namespace cybs::client

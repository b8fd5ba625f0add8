#pragma once
// The disk servers' control link: the ctr2dls family over the diskless TCP transport (mark
// 0xFDFD). It accepts disk-server links from allowed peers only, keeps them until they close,
// hands every decoded packet to the diskless-server manager and tells it when a link closes.
// Until a link has logged in its peer may announce only small bodies (the log-in is one u32);
// links not logged in count in a pool of their own. Garbage closes its link. Framework
// callbacks on TCP workers; see Listener. init and close: the start-up thread or the role
// switch; never from inside a callback.
#include <string>

#include "kit/listener_impl.h"
#include "ctr2dls/ctr2dls_packet_io.h"
#include "diskless_net_framework/tcp_framework.h"
#include "net/login_gate.h"

namespace net::ctr2dls {

using ControlDisklessTransport = cy::net::diskless::TcpFramework<pkt::ctr2dls::PacketHead, pkt::ctr2dls::PacketIo, 2>;

class ControlDisklessNet
    : public ::Listener<pkt::ctr2dls::PacketHead, pkt::ctr2dls::PacketIo, 2, ControlDisklessTransport> {
public:
    using Base = ::Listener<pkt::ctr2dls::PacketHead, pkt::ctr2dls::PacketIo, 2, ControlDisklessTransport>;
    // A logged-in disk server's largest message, its disk and snapshot list, with ample room.
    static constexpr uint32_t kMaxBody = 8u * 1024u * 1024u;
    static constexpr uint32_t kLoginMaxBody = 256;

    // The server's listener, checking peers with the server list's allow-list.
    static ControlDisklessNet& instance();

    ControlDisklessNet()
        : Base({.max_body_length = kMaxBody,
                .packet_function = "net::ctr2dls::ControlDisklessNet::on_packet",
                .link_log_level = ustd::log::kDebug,
                .login_max_body = kLoginMaxBody,
                .login_gate = &gate()}) {}

    // Listens on ip:port (0: a free port); false (logged) when it cannot.
    bool init(const std::string& ip, uint16_t port) {
        USTD_LOG(ustd::log::kInfo, "control diskless net init ip:%s,port:%u.", ip.c_str(), static_cast<unsigned>(port));
        if (listening_id() != 0) return true;  // listening already (a switch tried again)
        return listen(ip, port);
    }
    // Closes the listening link and every disk-server link; each close reaches the closed handler.
    void close() { close_all(); }

private:
    static cy::net::LoginGate& gate() {
        static cy::net::LoginGate* g = new cy::net::LoginGate();
        return *g;
    }
};

}  // namespace net::ctr2dls

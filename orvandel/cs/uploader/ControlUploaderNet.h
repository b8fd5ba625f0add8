#pragma once
// The uploaders' link: the ctr2upd family over the diskless TCP transport (mark 0xFDFD). Until a
// link has logged in its peer may announce only small bodies; links not logged in count in a
// pool of their own. Garbage closes its link. Framework callbacks on TCP workers; see Listener.
// init and close: the start-up thread or the role switch; never from inside a callback.
#include <string>

#include "kit/listener_impl.h"
#include "ctr2upd/ctr2upd_packet_io.h"
#include "diskless_net_framework/tcp_framework.h"
#include "net/login_gate.h"

namespace net::ctr2upd {

using ControlUploaderTransport = cy::net::diskless::TcpFramework<pkt::ctr2upd::PacketHead, pkt::ctr2upd::PacketIo, 0>;

class ControlUploaderNet
    : public ::Listener<pkt::ctr2upd::PacketHead, pkt::ctr2upd::PacketIo, 0, ControlUploaderTransport> {
public:
    using Base = ::Listener<pkt::ctr2upd::PacketHead, pkt::ctr2upd::PacketIo, 0, ControlUploaderTransport>;
    // An image commit is a list of 272-byte records; a few thousand is more than any uploader sends.
    static constexpr uint32_t kMaxBody = 1u << 20;
    static constexpr uint32_t kLoginMaxBody = 64;

    static ControlUploaderNet& instance();

    ControlUploaderNet()
        : Base({.max_body_length = kMaxBody,
                .packet_function = "net::ctr2upd::ControlUploaderNet::on_packet",
                .link_log_level = ustd::log::kDebug,
                .login_max_body = kLoginMaxBody,
                .login_gate = &gate()}) {}

    bool init(const std::string& ip, uint16_t port) {
        USTD_LOG(ustd::log::kInfo, "control uploader net init ip:%s,port:%u.", ip.c_str(), static_cast<unsigned>(port));
        if (listening_id() != 0) return true;  // listening already (a switch tried again)
        return listen(ip, port);
    }
    // Closes the listening link and every uploader link (the return to the agent role).
    void close() { close_all(); }

private:
    static cy::net::LoginGate& gate() {
        static cy::net::LoginGate* g = new cy::net::LoginGate();
        return *g;
    }
};

}  // namespace net::ctr2upd

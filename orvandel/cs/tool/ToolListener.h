#pragma once
// The tool listener: the tool family over the diskless TCP transport (mark 0xFDFD). Garbage
// closes its link. Framework callbacks on TCP workers; see Listener.
#include "kit/listener_impl.h"
#include "diskless_net_framework/tcp_framework.h"
#include "tool2bs/tool2bs_packet_io.h"

namespace net::tool2bs {

using ToolTransport = cy::net::diskless::TcpFramework<pkt::tool2bs::PacketHead, pkt::tool2bs::PacketIo, 0>;

class Listener : public ::Listener<pkt::tool2bs::PacketHead, pkt::tool2bs::PacketIo, 0, ToolTransport> {
public:
    using Base = ::Listener<pkt::tool2bs::PacketHead, pkt::tool2bs::PacketIo, 0, ToolTransport>;
    // Tool packets carry a head and at most a short text.
    static constexpr uint32_t kMaxToolBody = 4096;

    // Links not logged in count in the port's own pool (capped per address and in total); a
    // tool's log-in carries no credential, so logged-in links are capped per address too. Any
    // bytes, keep-alive frames too, keep a link from being idle.
    Listener()
        : Base({.max_body_length = kMaxToolBody,
                .packet_function = "net::tool2bs::Listener::on_packet",
                .link_log_level = ustd::log::kDebug,
                .login_max_body = kMaxToolBody,
                .after_login = cy::net::LoginGate::AfterLogin::kCapped,
                .bytes_keep_alive = true}) {}
    ~Listener() override { this->detach(); }
};

}  // namespace net::tool2bs

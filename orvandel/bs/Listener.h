#pragma once
// The server-to-server listener: pkt::bs2bs over the general TCP transport (mark 0xF0F0). A link
// from a peer outside the allow-list is closed at once (set_peer_check with "server-to-server");
// garbage closes its link. Framework callbacks on TCP workers; see ::Listener for the other
// methods.
#include "bs2bs/bs2bs_packet_io.h"
#include "kit/listener_impl.h"

namespace cybs::bs {

class Listener : public ::Listener<pkt::bs2bs::PacketHead, pkt::bs2bs::PacketIo, 1> {
public:
    using Base = ::Listener<pkt::bs2bs::PacketHead, pkt::bs2bs::PacketIo, 1>;
    // Reports of a secondary server are small; its package report is a few hundred items.
    static constexpr uint32_t kMaxBody = 4u * 1024u * 1024u;
    // Before its log-in a link may announce no more than this: the log-in is an address and two
    // version texts.
    static constexpr uint32_t kLoginMaxBody = 4096;

    Listener()
        : Base({.max_body_length = kMaxBody,
                .packet_function = "cybs::bs::Listener::on_packet",
                .link_log_level = ustd::log::kTrace,
                .login_max_body = kLoginMaxBody}) {}
};

}  // namespace cybs::bs

#pragma once
// The diskless-server status listener: the bs2ds family over the general TCP transport (mark
// 0xF0F0). Garbage closes its link, and so does a peer outside the allow-list. Framework
// callbacks on TCP workers; see Listener.
#include "bs2ds/bs2ds_packet_io.h"
#include "kit/listener_impl.h"

namespace cybs::ds {

class Listener : public ::Listener<pkt::bs2ds::PacketHead, pkt::bs2ds::PacketIo, 0> {
public:
    using Base = ::Listener<pkt::bs2ds::PacketHead, pkt::bs2ds::PacketIo, 0>;
    // The largest status message is the configuration answer: a few texts and addresses.
    static constexpr uint32_t kMaxStatusBody = 64u * 1024u;

    // Links not logged in count in the port's own pool (capped per address and in total).
    Listener()
        : Base({.max_body_length = kMaxStatusBody,
                .packet_function = "cybs::ds::Listener::on_packet",
                .link_log_level = ustd::log::kTrace,
                .login_max_body = kMaxStatusBody}) {}
};

}  // namespace cybs::ds

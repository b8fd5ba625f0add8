#pragma once
// The server-to-server listener: pkt::bs2bs over the general TCP transport (mark 0xF0F0). A link
// from a peer outside the allow-list is closed at once; garbage closes its link. Framework
// callbacks on TCP workers; see ::Listener for the other methods.
#include <functional>
#include <string>

#include "bs2bs/bs2bs_packet_io.h"
#include "cs/public/listener_impl.h"

namespace cybs::bs {

class Listener : public ::Listener<pkt::bs2bs::PacketHead, pkt::bs2bs::PacketIo, 1> {
public:
    using Base = ::Listener<pkt::bs2bs::PacketHead, pkt::bs2bs::PacketIo, 1>;
    // Reports of a secondary server are small; its package report is a few hundred items.
    static constexpr uint32_t kMaxBody = 4u * 1024u * 1024u;

    Listener() : Base({kMaxBody, "cybs::bs::Listener::on_packet", ustd::log::kTrace, false}) {}

    // Decides whether a peer address may keep its link; set before listen.
    void set_peer_check(std::function<bool(const std::string&)> check) { peer_check_ = std::move(check); }

    void on_accepted(uint32_t listening_id, uint32_t new_id) override {
        Base::on_accepted(listening_id, new_id);
        std::string ip;
        uint16_t port = 0;
        ustd::net::asio::tcp_get_remote_address(new_id, ip, port);
        if (peer_check_ && !peer_check_(ip)) {
            USTD_LOG_PEER(ip.c_str(), ustd::log::kWarning,
                          "[ID=0x%08x] server-to-server link from %s refused: not an allowed peer", new_id,
                          ip.c_str());
            close(new_id);
        }
    }

private:
    std::function<bool(const std::string&)> peer_check_;
};

}  // namespace cybs::bs

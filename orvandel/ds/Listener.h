#pragma once
// The diskless-server status listener: the bs2ds family over the general TCP transport (mark
// 0xF0F0). Garbage closes its link, and so does a peer outside the allow-list. Framework
// callbacks on TCP workers; see Listener.
#include <functional>
#include <string>

#include "bs2ds/bs2ds_packet_io.h"
#include "cs/public/listener_impl.h"

namespace cybs::ds {

class Listener : public ::Listener<pkt::bs2ds::PacketHead, pkt::bs2ds::PacketIo, 0> {
public:
    using Base = ::Listener<pkt::bs2ds::PacketHead, pkt::bs2ds::PacketIo, 0>;
    // The largest status message is the configuration answer: a few texts and addresses.
    static constexpr uint32_t kMaxStatusBody = 64u * 1024u;

    Listener() : Base({kMaxStatusBody, "cybs::ds::Listener::on_packet", ustd::log::kTrace, false}) {}

    // Decides whether a peer address may keep its link; set before listen.
    void set_peer_check(std::function<bool(const std::string&)> check) { peer_check_ = std::move(check); }

    void on_accepted(uint32_t listening_id, uint32_t new_id) override {
        Base::on_accepted(listening_id, new_id);
        std::string ip;
        uint16_t port = 0;
        ustd::net::asio::tcp_get_remote_address(new_id, ip, port);
        if (peer_check_ && !peer_check_(ip)) {
            USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] disk server link from %s refused: not an allowed peer", new_id,
                     ip.c_str());
            close(new_id);
        }
    }

private:
    std::function<bool(const std::string&)> peer_check_;
};

}  // namespace cybs::ds

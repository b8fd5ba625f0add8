/*
 * Carries block transfer packets over whichever session layer is installed, keeping that layer and
 * the packet callback in one process-wide state behind a mutex. Outgoing packets are encoded,
 * framed and given to the layer; incoming datagrams are cut back into frames, decoded and given to
 * the callback. Start, send and receive copy what they need under the lock and call it after the
 * release, so a layer or callback may call back in here without a deadlock. The layer has to be
 * installed before start, which is the only place that starts it.
 */
#include "down_net_tcp/UdpTransport.h"

#include <mutex>

#include "net/net_head.h"
#include "ustd/log.h"

namespace down::udp {

namespace {

struct State {
    std::mutex mutex;
    std::shared_ptr<NatSessionLayer> layer;  // guarded by mutex
    PacketCallback on_packet;                // guarded by mutex
};

State& state() {
    static State* s = new State;  // callbacks may arrive while the process exits
    return *s;
}

}  // namespace

void set_layer(std::shared_ptr<NatSessionLayer> layer) {
    std::lock_guard<std::mutex> guard(state().mutex);
    state().layer = std::move(layer);
}

bool start(const Endpoints& endpoints, PacketCallback on_packet, ConnectedCallback on_connected,
           ClosedCallback on_closed) {
    std::shared_ptr<NatSessionLayer> layer;
    {
        // The callback is stored before the layer starts, so a datagram that arrives during
        // layer->start already finds it.
        std::lock_guard<std::mutex> guard(state().mutex);
        state().on_packet = std::move(on_packet);
        layer = state().layer;
    }
    if (!layer) {
        USTD_LOG(ustd::log::kInfo, "down udp: no NAT traversal layer; sessions are not available");
        return true;
    }
    layer->start(endpoints, &on_datagram, std::move(on_connected), std::move(on_closed));
    return true;
}

[[nodiscard]] bool send_packet(uint32_t session_id, const pkt::down::PacketHead& packet) {
    std::vector<char> body;
    if (!pkt::down::PacketIo::write(packet, body)) return false;
    cy::net::NetFrame frame;
    frame.mark = cy::net::kMarkGeneral;
    frame.body = std::move(body);
    std::vector<char> bytes;
    if (!cy::net::pack_frame(bytes, frame)) return false;
    std::shared_ptr<NatSessionLayer> layer;
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        layer = state().layer;
    }
    // The copied pointer keeps the layer alive through the send even if set_layer replaces it
    // meanwhile.
    return layer && layer->send(session_id, bytes);
}

void on_datagram(uint32_t session_id, const char* data, uint32_t length, const std::string& peer_ip,
                 uint16_t peer_port) {
    PacketCallback callback;
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        callback = state().on_packet;
    }
    uint32_t pos = 0;
    // Two frames with bodies of 20 and 8 bytes make 52 bytes: pos goes 0, 12, 32, 44, 52 and the
    // loop ends. Frames before a bad one have already been delivered.
    while (pos < length) {
        cy::net::NetFrame frame;
        PacketPtr packet;
        if (!cy::net::unpack_frame(data, length, pos, frame) ||
            !pkt::down::PacketIo::read(frame.body.data(), static_cast<uint32_t>(frame.body.size()), packet)) {
            USTD_LOG_PEER(peer_ip.c_str(), ustd::log::kWarning, "[ID=0x%08x] read nm packet exception from %s:%u, size=%u",
                          session_id, peer_ip.c_str(), static_cast<unsigned>(peer_port), length);
            return;
        }
        pos += frame.length;  // unpack_frame leaves pos after the head
        if (callback) callback(session_id, packet, peer_ip, peer_port);
    }
}

}  // namespace down::udp

/*
 * Joins the download module's session interface to the process-wide helper. Connection, data and
 * close events come back through the wrapped callbacks given at start, while sending goes to the
 * helper by session id. Start has to come before the first send, because whichever call comes
 * first creates the helper, and its bind address is fixed from then on.
 */
#include "natp2p/NatSessionLayer.h"

#include "natp2p/Natp2pserverhelper.h"

namespace cybs::natp2p {

namespace {

class HelperLayer : public down::udp::NatSessionLayer {
public:
    bool start(const down::udp::Endpoints& endpoints, DatagramCallback on_datagram,
               down::udp::ConnectedCallback on_connected, down::udp::ClosedCallback on_closed) override {
        return cybs::natp2p::start(
            endpoints.p2p_id, endpoints.register_port, endpoints.session_port,
            [on_connected](uint32_t session, uint32_t peer_id, uint32_t port, uint32_t ip) {
                // The helper gives peer, port, ip; the transport's callback takes ip, port, peer,
                // with the port narrowed to 16 bits.
                if (on_connected) on_connected(session, ip, static_cast<uint16_t>(port), peer_id);
            },
            [on_datagram](uint32_t session, const char* bytes, uint32_t n, const std::string& ip, uint16_t port) {
                if (on_datagram) on_datagram(session, bytes, n, ip, port);
            },
            [on_closed](uint32_t session, uint32_t peer_id) {
                if (on_closed) on_closed(session, peer_id);
            },
            endpoints.local_host, endpoints.register_host, endpoints.session_host);
    }
    [[nodiscard]] bool send(uint32_t session_id, const std::vector<char>& bytes) override {
        return send_data(session_id, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
};

}  // namespace

std::shared_ptr<down::udp::NatSessionLayer> make_nat_session_layer() { return std::make_shared<HelperLayer>(); }

}  // namespace cybs::natp2p

/*
 * Adapts the process-wide listener to the transport interface of the peer sessions. It holds
 * nothing but the bind address; sockets and their routes live in the listener, so destroying a
 * transport closes none of them and each socket needs its own close call.
 */
#include "natp2p/Listener.h"
#include "natp2p/P2pTransport.h"
#include "ustd/net/asio/asio.h"

namespace cybs::natp2p {

namespace {

class ListenerTransport : public P2pTransport {
public:
    explicit ListenerTransport(std::string bind_address) : bind_address_(std::move(bind_address)) {}

    uint32_t create(Receive receive) override {
        return net_p2p_client::Listener::instance().create(
            bind_address_, 0,
            [receive = std::move(receive)](uint32_t socket, P2pPacketPtr& packet, const char* ip, uint16_t port) {
                receive(socket, packet, ip, port);
            });
    }
    [[nodiscard]] bool send(uint32_t socket, const pkt::net_p2p::PacketHead& packet, const std::string& host,
                            uint16_t port) override {
        if (host.empty()) return false;
        return net_p2p_client::Listener::send_packet(socket, packet, host, port);
    }
    void close(uint32_t socket) override { net_p2p_client::Listener::instance().close_socket(socket); }
    uint16_t local_port(uint32_t socket) override {
        std::string ip;
        uint16_t port = 0;
        // 0 stands for a failed look-up, since a bound socket never has that port.
        return ustd::net::asio::udp_get_local_address(socket, ip, port) ? port : 0;
    }

private:
    const std::string bind_address_;
};

}  // namespace

std::shared_ptr<P2pTransport> make_listener_transport(const std::string& bind_address) {
    return std::make_shared<ListenerTransport>(bind_address);
}

}  // namespace cybs::natp2p

#pragma once
// How the NAT layer reaches the network: sockets made, packets sent and sockets closed. The
// server uses the one listener (ListenerTransport); tests put a relay of their own in its place.
// Every operation may be called on any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net_p2p/net_p2p_packet_io.h"

namespace cybs::natp2p {

using P2pPacketPtr = std::shared_ptr<pkt::net_p2p::PacketHead>;

class P2pTransport {
public:
    // Receipt of one packet on a socket of this transport.
    using Receive = std::function<void(uint32_t socket, P2pPacketPtr& packet, const std::string& ip, uint16_t port)>;
    virtual ~P2pTransport() = default;
    // A new socket whose packets go to receive; 0 on failure.
    virtual uint32_t create(Receive receive) = 0;
    [[nodiscard]] virtual bool send(uint32_t socket, const pkt::net_p2p::PacketHead& packet,
                                    const std::string& host, uint16_t port) = 0;
    virtual void close(uint32_t socket) = 0;
    // The socket's local port; 0 when unknown.
    virtual uint16_t local_port(uint32_t socket) = 0;
};

// The listener's sockets, bound to bind_address with a free port.
std::shared_ptr<P2pTransport> make_listener_transport(const std::string& bind_address);

}  // namespace cybs::natp2p

#pragma once
// The one UDP listener of the NAT layer: every socket of the layer (the helper's own and one
// per peer session) is made here and every packet it receives goes to the packet callback
// registered with that socket, or to the listener's default packet callback. Raw datagrams are
// not used; an undecodable datagram is dropped and the socket stays open.
//
// Threads: create, send_packet, close and the setters on any thread; the callbacks run on UDP
// workers (closed: on the thread that closed the socket).
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "net/udp_framework.h"
#include "net_p2p/net_p2p_packet_io.h"

namespace net_p2p_client {

using Framework = cy::net::UdpP2pFramework<pkt::net_p2p::PacketHead, pkt::net_p2p::PacketIo, 0>;

class Listener : public Framework {
public:
    using PacketPtr = Framework::PacketPtr;
    using ClosedFn = std::function<void(uint32_t socket)>;
    using PacketFn = std::function<void(uint32_t socket, PacketPtr& packet, const char* ip, uint16_t port)>;
    using RawFn = std::function<void(uint32_t socket, const char* data, uint32_t n, const char* ip, uint16_t port)>;

    static Listener& instance();
    ~Listener() override;

    void set_closed_callback(ClosedFn fn);
    void set_packet_callback(PacketFn fn);
    void set_raw_callback(RawFn fn);
    // A socket bound to bind_address:port whose packets go to on_packet (the default callback
    // when empty); 0 on failure.
    uint32_t create(const std::string& bind_address, uint16_t port, PacketFn on_packet = {});
    void close_socket(uint32_t socket);

    void on_closed(uint32_t socket) override;
    void on_packet(uint32_t socket, PacketPtr& packet, const char* ip, uint16_t port) override;
    void on_raw_datagram(uint32_t socket, const char* data, uint32_t n, const char* ip, uint16_t port) override;
    void on_unknown_packet(uint32_t, std::vector<char>&) override {}

private:
    Listener() = default;
    std::mutex mutex_;
    ClosedFn closed_;                       // guarded by mutex_
    PacketFn packet_;                       // guarded by mutex_
    RawFn raw_;                             // guarded by mutex_
    std::map<uint32_t, PacketFn> routes_;   // socket -> its packet callback; guarded by mutex_
};

}  // namespace net_p2p_client

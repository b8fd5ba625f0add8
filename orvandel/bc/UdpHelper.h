#pragma once
// cyqnbs::nethelper::UdpHelper: the client agent service's UDP endpoint. Agents that do not
// know their server send a framed UdpLogin here; the packet callback (bound by ClientMgr)
// answers with the TCP port. One socket, created once at start; answers are unicast.
//
// Threads: on_packet runs on UDP workers (several at once); the setters run before create()
// on the start-up thread; send_packet from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bcbs/bcbs_packet_io.h"
#include "net/udp_framework.h"

namespace cyqnbs::nethelper {

class UdpHelper : public cy::net::UdpFramework<pkt::bcbs::PacketHead, pkt::bcbs::PacketIo, 0> {
public:
    using PacketCallback =
        std::function<void(uint32_t, const std::shared_ptr<pkt::bcbs::PacketHead>&, const std::string&, uint16_t)>;
    using ClosedCallback = std::function<void(uint32_t)>;

    // The process's endpoint, created on first call. Any thread.
    static UdpHelper& instance();

    void set_packet_callback(PacketCallback callback);
    void set_closed_callback(ClosedCallback callback);
    void set_address(const std::string& address, uint16_t port);

    // Creates the socket on the set address and port; its id (0 on failure).
    uint32_t create();
    uint32_t socket_id();
    // The socket's local port (0 without a socket).
    uint16_t local_port();
    // Sends one framed packet from the socket; true when handed over.
    [[nodiscard]] bool send(const pkt::bcbs::PacketHead& packet, const std::string& host, uint16_t port);

    void on_closed(uint32_t id) override;
    void on_packet(uint32_t id, PacketPtr& packet, const char* ip, uint16_t port) override;

private:
    UdpHelper() = default;
    ~UdpHelper() override;

    std::mutex lock_;
    uint32_t socket_id_ = 0;         // guarded by lock_
    PacketCallback packet_callback_;  // guarded by lock_
    ClosedCallback closed_callback_;  // guarded by lock_
    std::string address_ = "0.0.0.0";  // guarded by lock_
    uint16_t port_ = 0;               // guarded by lock_
};

}  // namespace cyqnbs::nethelper

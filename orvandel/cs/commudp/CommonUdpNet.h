#pragma once
// The one endpoint of the diskless clients' UDP protocol (pkt::commudp, one bare packet per
// datagram) on LocalServerIp and common_udp_port. The socket is the wildcard address tied to the
// interface holding LocalServerIp, so a booting PC's discover from 0.0.0.0 to 255.255.255.255
// arrives, and broadcast answers leave there. Each decoded packet goes to the handler the client
// registry registered for its command id; an id without one is dropped.
//
// Threads: handlers run on the UDP pool's threads, several at once. The handler table is filled
// before init and only read afterwards (no lock). init and uninit run on the start-up thread or
// the thread of a role switch. An undecodable datagram is logged through the sender's log budget;
// its hex dump is limited to kDumpsPerSecond a second (a count of those left out follows).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "commudp/commudp_packet_io.h"
#include "diskless_net_framework/udp_framework.h"

namespace net::commudp {

class CommonUdpNet
    : public cy::net::diskless::UdpFramework<pkt::commudp::PacketHead, pkt::commudp::PacketIo, 0> {
public:
    using PacketPtr = std::shared_ptr<pkt::commudp::PacketHead>;
    using Handler = std::function<void(uint32_t link, const PacketPtr& packet, const std::string& address, uint16_t port)>;
    static constexpr uint32_t kDumpsPerSecond = 5;

    static CommonUdpNet& instance();

    // Start-up thread, before init: the handler of a command id (replaces an earlier one).
    void set_handler(uint32_t cmd_id, Handler handler);
    // Opens the socket; false (logged) when the pool gives none.
    bool init(const std::string& ip, uint16_t port);
    void uninit();
    bool running() const { return socket_id_.load() != 0; }
    uint32_t socket_id() const { return socket_id_.load(); }

    [[nodiscard]] bool send_packet(uint32_t link, const pkt::commudp::PacketHead& packet,
                                   const std::string& address, uint16_t port);
    [[nodiscard]] bool send_packet_to(uint32_t link, const pkt::commudp::PacketHead& packet, uint16_t port,
                                      bool broadcast, const std::string& address);
    [[nodiscard]] static bool reply_packet(uint32_t link, const pkt::commudp::PacketHead& packet,
                                           uint16_t port, bool broadcast, const std::string& address);
    // The broadcast target (255.255.255.255; tests in a namespace may keep it, loopback tests
    // set their own). Start-up thread only.
    void set_broadcast_address(const std::string& address) { broadcast_address_ = address; }

    void on_closed(uint32_t id) override;
    void on_packet(uint32_t id, PacketPtr& packet, const char* ip, uint16_t port) override;
    void on_unknown_packet(uint32_t id, std::vector<char>& bytes) override;
    void on_recv(uint32_t id, const char* data, uint32_t count, const char* ip, uint16_t port) override;

    CommonUdpNet() = default;
    ~CommonUdpNet() override { detach(); }

private:
    std::map<uint32_t, Handler> handlers_;  // filled before init, then read only
    std::atomic<uint32_t> socket_id_{0};
    std::string broadcast_address_ = "255.255.255.255";  // set before init
    std::mutex dump_lock_;
    int64_t dump_second_ = 0;     // guarded by dump_lock_
    uint32_t dumps_in_second_ = 0;  // guarded by dump_lock_
    uint32_t dumps_left_out_ = 0;   // guarded by dump_lock_
};

}  // namespace net::commudp

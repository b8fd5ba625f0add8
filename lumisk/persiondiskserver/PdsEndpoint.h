#pragma once
// Where the personal-disk server is, as far as the console knows: the broadcast target of the
// discovery and the server's address and TCP port from its UDP answer. The broadcast address,
// the UDP port, the local address to bind and the log-in token are console settings (tests
// point the broadcast at loopback or into their own network namespaces). Any thread.
#include <cstdint>
#include <mutex>
#include <string>

#include "client2pds/client2pds_packet_io.h"

namespace cy::bv {

class PdsEndpoint {
public:
    static constexpr uint16_t kDefaultUdpPort = 8818;
    static constexpr uint16_t kDefaultTcpPort = 8819;

    struct Settings {
        std::string broadcast_address = "255.255.255.255";
        uint16_t udp_port = 0;  // 0: 8818
        std::string bind_address = "0.0.0.0";
        std::string token = pkt::client2pds::kDefaultLoginToken;  // never logged
    };

    static PdsEndpoint& instance();

    void set_settings(const Settings& settings);
    std::string broadcast_address();
    std::string bind_address();
    std::string token();
    // The broadcast port; 0 becomes 8818 and is stored back.
    uint16_t udp_port();

    // The answer of a discovery: the sender's address and the announced TCP port.
    void set_server(const std::string& ip, uint16_t tcp_port);
    std::string get_pds_ip();
    // The server's TCP port; 0 becomes 8819 and is stored back.
    uint16_t pds_port();

private:
    std::mutex lock_;
    Settings settings_;  // guarded by lock_
    std::string pds_ip_;  // guarded by lock_
    uint16_t pds_port_ = 0;  // guarded by lock_
};

}  // namespace cy::bv

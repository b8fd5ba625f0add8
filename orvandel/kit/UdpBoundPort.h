#pragma once
// The port a pool UDP socket is bound to (servers bound to port 0 in tests report theirs).
#include <cstdint>
#include <string>

#include "ustd/net/asio/asio.h"

namespace cs {

// 0 for no socket or one the pool no longer holds. Any thread.
inline uint16_t udp_bound_port(uint32_t socket_id) {
    std::string ip;
    uint16_t port = 0;
    if (socket_id == 0 || !ustd::net::asio::udp_get_local_address(socket_id, ip, port)) return 0;
    return port;
}

}  // namespace cs

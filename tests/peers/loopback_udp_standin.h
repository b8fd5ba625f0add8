#pragma once
// The socket part every UDP stand-in shares: one socket bound on 127.0.0.1, started and stopped by
// the test. Each stand-in calls detach() and stop() in its own destructor, before its members go.
#include <cstdint>
#include <string>

#include "net/udp_framework.h"
#include "ustd/net/asio/asio.h"

namespace peers {

template <class Head, class Io, int Workers>
class LoopbackUdpStandin : public cy::net::UdpFramework<Head, Io, Workers> {
public:
    // Binds 127.0.0.1 at `wanted` (0: a free one); the port, 0 on failure.
    uint16_t start(uint16_t wanted = 0) {
        link_ = this->udp_create("127.0.0.1", wanted);
        if (link_ == 0) return 0;
        std::string ip;
        uint16_t port = 0;
        ustd::net::asio::udp_get_local_address(link_, ip, port);
        return port;
    }
    void stop() {
        if (link_ != 0) this->close(link_);
        link_ = 0;
    }

protected:
    uint32_t link_ = 0;
};

}  // namespace peers

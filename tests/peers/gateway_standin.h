#pragma once
// A stand-in for the cloud's index gateway over UDP on loopback: answers Index with IndexAck
// (the list index it is given) and LsvsList with LsvsListInfoAck (the data servers it is given).
// Written from the gateway protocol; one live object per process.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "bsgif/bsgif_packet_io.h"
#include "net/udp_framework.h"

namespace peers {

class GatewayStandin : public cy::net::UdpFramework<pkt::bsgif::PacketHead, pkt::bsgif::PacketIo, 5> {
public:
    GatewayStandin(uint32_t index, std::vector<pkt::bsgif::SvrNodeInfo> servers);
    ~GatewayStandin() override;
    // Binds 127.0.0.1 at `port` (0: a free one); the port, 0 on failure.
    uint16_t start(uint16_t port = 0);
    void stop();
    uint32_t index_queries() const { return index_queries_; }
    uint32_t list_queries() const { return list_queries_; }

protected:
    void on_closed(uint32_t) override {}
    void on_packet(uint32_t id, PacketPtr& packet, const char* ip, uint16_t port) override;

private:
    uint32_t index_;
    std::vector<pkt::bsgif::SvrNodeInfo> servers_;
    uint32_t link_ = 0;
    std::atomic<uint32_t> index_queries_{0};
    std::atomic<uint32_t> list_queries_{0};
};

}  // namespace peers

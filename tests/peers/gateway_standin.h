#pragma once
// A stand-in for the cloud's index gateway over UDP on loopback: answers Index with IndexAck
// (the list index it is given) and LsvsList with LsvsListInfoAck (the data servers it is given).
// Written from the gateway protocol; one live object per process.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "bsgif/bsgif_packet_io.h"
#include "peers/loopback_udp_standin.h"

namespace peers {

class GatewayStandin : public LoopbackUdpStandin<pkt::bsgif::PacketHead, pkt::bsgif::PacketIo, 5> {
public:
    GatewayStandin(uint32_t index, std::vector<pkt::bsgif::SvrNodeInfo> servers);
    ~GatewayStandin() override;
    uint32_t index_queries() const { return index_queries_; }
    uint32_t list_queries() const { return list_queries_; }

protected:
    void on_closed(uint32_t) override {}
    void on_packet(uint32_t id, PacketPtr& packet, const char* ip, uint16_t port) override;

private:
    uint32_t index_;
    std::vector<pkt::bsgif::SvrNodeInfo> servers_;
    std::atomic<uint32_t> index_queries_{0};
    std::atomic<uint32_t> list_queries_{0};
};

}  // namespace peers

#pragma once
// A link to a peer bar server that holds the finished version: binds with BindQueryLink (bind
// mode 2), then keeps `window` QueryBlock requests in flight, every answer asking one more.
// TcpFinishlink and UdpFinishlink are its two transports.
//
// Threads: send_bind on the connected event's thread; everything else on the task thread.
#include <cstdint>
#include <memory>

#include "down/PeerLink.h"

namespace down {

class Finishlink : public PeerLink {
public:
    static constexpr uint32_t kBindMode = 2;

    Finishlink(PeerVia via, SsnLinkTask* task, LinkTransport* transport, uint32_t ip, uint16_t port,
               uint32_t peer_id, uint32_t pkg_id, uint32_t version, uint32_t window);

    uint32_t window() const { return window_; }
    void send_bind();
    // True for BindQueryLinkAck and QueryBlockAck.
    bool on_packet(const std::shared_ptr<pkt::down::PacketHead>& packet);
    void ask_blocks(uint32_t n) override;

private:
    void on_recv_bind_ack_pkt(const pkt::down::BindQueryLinkAck& ack);
    void on_recv_query_block_ack_pkt(const pkt::down::QueryBlockAck& ack, uint32_t length);

    SsnLinkTask* const task_;
    const uint32_t window_;
};

class TcpFinishlink : public Finishlink {
public:
    TcpFinishlink(SsnLinkTask* task, LinkTransport* transport, uint32_t ip, uint16_t port, uint32_t peer_id,
                  uint32_t pkg_id, uint32_t version, uint32_t window)
        : Finishlink(PeerVia::kTcp, task, transport, ip, port, peer_id, pkg_id, version, window) {}
};

class UdpFinishlink : public Finishlink {
public:
    static constexpr uint32_t kWindow = 4;
    UdpFinishlink(SsnLinkTask* task, LinkTransport* transport, uint32_t ip, uint16_t port, uint32_t peer_id,
                  uint32_t pkg_id, uint32_t version)
        : Finishlink(PeerVia::kUdp, task, transport, ip, port, peer_id, pkg_id, version, kWindow) {}
};

}  // namespace down

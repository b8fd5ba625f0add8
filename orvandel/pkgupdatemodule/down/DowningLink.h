#pragma once
// A link to a peer bar server that downloads the same version at the same time. Both sides tell
// each other which blocks they hold (QueryDowningBlockSetInfoAck), ask each other for blocks
// they lack (QueryDowningBlock, within a credit that starts at 4), serve the blocks they hold
// and report newly received ones (ReportRecvDowningBlockAck). An outgoing link binds with
// BindDowningLink; an accepted one was bound by the peer. TcpDowningLink and UdpDowningLink are
// its two transports.
//
// Threads: send_bind on the connected event's thread; packets, asking, reports and the
// silence check on the task thread. The request state (credit, the peer's set, the last block
// asked) is guarded by state_mutex_ all the same, so a report or check from another caller
// cannot tear it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "down/CPkgBlockBitSet.h"
#include "down/PeerLink.h"
#include "down/PeerLinkTask.h"

namespace down {

class DowningLink : public PeerLink {
public:
    static constexpr uint32_t kBindType = 2;
    static constexpr int32_t kStartCredit = 4;
    static constexpr int64_t kPeerAskSeconds = 30;  // a block another link asked this recently is skipped

    DowningLink(PeerVia via, PeerLinkTask* task, LinkTransport* transport, uint32_t ip, uint16_t port,
                uint32_t peer_id, uint32_t pkg_id, uint32_t version, bool accepted);

    void send_bind();
    // TCP: every packet counts as handled; UDP: the five packets of the exchange.
    bool on_packet(const std::shared_ptr<pkt::down::PacketHead>& packet);
    void ask_blocks(uint32_t n) override;
    // Sends this task's whole block set.
    void send_block_set();
    // ReportRecvDowningBlockAck with blocks this task received; only once the peer's set is known.
    [[nodiscard]] bool report(const std::vector<uint32_t>& blocks);

    bool peer_set_known() const;
    int32_t credit() const;
    void set_credit(int32_t credit);  // tests
    bool peer_holds(uint32_t block) const;
    uint32_t last_asked() const;

private:
    void on_bind_ack(const pkt::down::BindDowningLinkAck& ack);
    void on_block_set(const pkt::down::QueryDowningBlockSetInfoAck& set);
    void on_query_block(const pkt::down::QueryDowningBlock& query);
    void on_block_ack(const pkt::down::QueryDowningBlockAck& ack, uint32_t length);
    void on_report(const pkt::down::ReportRecvDowningBlockAck& report);
    // Under state_mutex_.
    uint32_t pick_locked(int64_t now);
    bool ask_locked(uint32_t block, int64_t now);
    void ask_blocks_locked(uint32_t n);

    PeerLinkTask* const task_;
    mutable std::mutex state_mutex_;
    bool peer_set_known_ = false;      // guarded by state_mutex_
    CPkgBlockBitSet peer_blocks_;      // guarded by state_mutex_; set = the peer holds it
    int32_t credit_ = kStartCredit;    // guarded by state_mutex_
    uint32_t last_asked_ = kNoBlock;   // guarded by state_mutex_
};

class TcpDowningLink : public DowningLink {
public:
    TcpDowningLink(PeerLinkTask* task, LinkTransport* transport, uint32_t ip, uint16_t port, uint32_t peer_id,
                   uint32_t pkg_id, uint32_t version, bool accepted)
        : DowningLink(PeerVia::kTcp, task, transport, ip, port, peer_id, pkg_id, version, accepted) {}
};

class UdpDowningLink : public DowningLink {
public:
    UdpDowningLink(PeerLinkTask* task, LinkTransport* transport, uint32_t ip, uint16_t port, uint32_t peer_id,
                   uint32_t pkg_id, uint32_t version, bool accepted)
        : DowningLink(PeerVia::kUdp, task, transport, ip, port, peer_id, pkg_id, version, accepted) {}
};

}  // namespace down

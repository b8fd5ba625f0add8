#pragma once
// The links of one download task to peer bar servers that hold the finished version:
// TcpFinishLinkMgr and UdpFinishlinkMgr, PeerLinkMgr over finish links (Finishlink). Peers do
// not bind to this task here.
#include <cstdint>
#include <memory>

#include "down/Finishlink.h"
#include "down/LinkReport.h"
#include "down/PeerLinkMgr.h"

namespace down {

// What finish links are among the peer links (PeerLinkMgr).
struct FinishPeers {
    using Link = Finishlink;
    using Task = SsnLinkTask;
    static constexpr bool kTakesBinds = false;
    static constexpr uint32_t kHistoryTcp = 2;
    static constexpr uint32_t kHistoryUdp = 4;
    // The history records no bytes sent: a finish link only asks.
    static constexpr bool kHistoryCountsSent = false;
    static uint32_t report_kind(PeerVia via) { return via == PeerVia::kTcp ? kReportKindTcpFinish : kReportKindUdpFinish; }
    static bool report_merges_live(PeerVia via) { return via == PeerVia::kUdp; }
    static bool suits_tcp(const PeerNode& peer) { return PeerOrder::suits_tcp_finish(peer); }
    // A link to a listed peer; the task's first TCP link keeps 4 requests in flight, the others 1.
    static std::shared_ptr<Link> outgoing(PeerVia via, Task* task, LinkTransport* transport, const PeerNode& peer,
                                          uint32_t pkg_id, uint32_t version, bool first) {
        if (via == PeerVia::kTcp) {
            return std::make_shared<TcpFinishlink>(task, transport, peer.external_address, peer.external_port,
                                                   peer.bar_id, pkg_id, version, first ? 4 : 1);
        }
        return std::make_shared<UdpFinishlink>(task, transport, peer.external_address, peer.external_port, peer.bar_id,
                                               pkg_id, version);
    }
};

using FinishLinkMgr = PeerLinkMgr<FinishPeers>;

class TcpFinishLinkMgr : public FinishLinkMgr {
public:
    TcpFinishLinkMgr(SsnLinkTask* task, LinkTransport* transport) : FinishLinkMgr(PeerVia::kTcp, task, transport) {}
};

class UdpFinishlinkMgr : public FinishLinkMgr {
public:
    UdpFinishlinkMgr(SsnLinkTask* task, LinkTransport* transport) : FinishLinkMgr(PeerVia::kUdp, task, transport) {}
};

}  // namespace down

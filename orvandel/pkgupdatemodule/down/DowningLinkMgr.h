#pragma once
// The links of one download task to peer bar servers that download the same version:
// TcpDowningLinkMgr (outgoing links of the download linker and links the peers opened to this
// server's block server) and UdpDowningLinkMgr (NAT traversal sessions), PeerLinkMgr over
// downing links (DowningLink). Peers bind to this task here.
#include <cstdint>
#include <memory>

#include "down/DowningLink.h"
#include "down/LinkReport.h"
#include "down/PeerLinkMgr.h"

namespace down {

// What downing links are among the peer links (PeerLinkMgr).
struct DowningPeers {
    using Link = DowningLink;
    using Task = PeerLinkTask;
    static constexpr bool kTakesBinds = true;
    static constexpr uint32_t kHistoryTcp = 1;
    static constexpr uint32_t kHistoryUdp = 3;
    static constexpr bool kHistoryCountsSent = true;  // a downing link serves blocks too
    static uint32_t report_kind(PeerVia) { return kReportKindDowning; }
    static bool report_merges_live(PeerVia) { return true; }
    static bool suits_tcp(const PeerNode& peer) { return PeerOrder::suits_tcp_downing(peer); }
    static std::shared_ptr<Link> outgoing(PeerVia via, Task* task, LinkTransport* transport, const PeerNode& peer,
                                          uint32_t pkg_id, uint32_t version, bool) {
        return make(via, task, transport, peer.external_address, peer.external_port, peer.bar_id, pkg_id, version,
                    false);
    }
    // A link a peer opened and bound to this task.
    static std::shared_ptr<Link> accepted(PeerVia via, Task* task, LinkTransport* transport, uint32_t ip, uint16_t port,
                                          uint32_t pkg_id, uint32_t version) {
        return make(via, task, transport, ip, port, 0, pkg_id, version, true);
    }

private:
    static std::shared_ptr<Link> make(PeerVia via, Task* task, LinkTransport* transport, uint32_t ip, uint16_t port,
                                      uint32_t peer_id, uint32_t pkg_id, uint32_t version, bool accepted) {
        if (via == PeerVia::kTcp) {
            return std::make_shared<TcpDowningLink>(task, transport, ip, port, peer_id, pkg_id, version, accepted);
        }
        return std::make_shared<UdpDowningLink>(task, transport, ip, port, peer_id, pkg_id, version, accepted);
    }
};

using DowningLinkMgr = PeerLinkMgr<DowningPeers>;

class TcpDowningLinkMgr : public DowningLinkMgr {
public:
    TcpDowningLinkMgr(PeerLinkTask* task, LinkTransport* transport) : DowningLinkMgr(PeerVia::kTcp, task, transport) {}
};

class UdpDowningLinkMgr : public DowningLinkMgr {
public:
    UdpDowningLinkMgr(PeerLinkTask* task, LinkTransport* transport) : DowningLinkMgr(PeerVia::kUdp, task, transport) {}
};

}  // namespace down

#pragma once
// The links of one download task to peer bar servers that hold the finished version, over one
// transport: TcpFinishLinkMgr (the download linker, keyed by port and address) and
// UdpFinishlinkMgr (NAT traversal sessions, keyed by the peer's P2P id). open keeps the
// suitable peers of a list, orders them (PeerOrder) and links to them up to 64 links.
//
// Threads: open, on_packet and check_links on the task thread; on_connected on a completion
// thread (TCP) or the NAT layer's thread (UDP); on_closed on the download manager's thread;
// close_all on the manager's callers' threads. The tables lock themselves (PeerLinkTable).
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "down/Finishlink.h"
#include "down/PeerLinkTable.h"
#include "down/PeerOrder.h"
#include "down/SessionRetry.h"

namespace down {

class FinishLinkMgr {
public:
    static constexpr uint32_t kLimit = 64;

    FinishLinkMgr(PeerVia via, SsnLinkTask* task, LinkTransport* transport);
    virtual ~FinishLinkMgr() = default;

    // Before open: the ordering's random source and the bar's own city and province.
    void set_random(PeerRandom random) { random_ = std::move(random); }
    void set_bar_area(uint32_t city, uint32_t province) {
        city_ = city;
        province_ = province;
    }

    void open(const std::vector<PeerNode>& peers, uint32_t pkg_id, uint32_t version);
    bool on_connected(uint32_t id, uint32_t ip, uint16_t port, uint32_t peer_id = 0);
    bool on_packet(uint32_t id, const std::shared_ptr<pkt::down::PacketHead>& packet);
    // TCP: (link id, port, ip); UDP: (session id, peer id). A session that ended before it
    // formed makes its peer due to be asked again (SessionRetry).
    bool on_closed(uint32_t id, uint16_t port, uint32_t ip, uint32_t peer_id = 0);
    // True once after on_closed made a peer due: the task then runs retry_sessions shortly.
    bool take_retry_due() { return retry_due_.exchange(false); }
    // Asks again for a session to each peer due of the last list. Task thread.
    void retry_sessions(uint32_t pkg_id, uint32_t version);
    // need_more: fewer than a quarter of the limit are connected.
    void check_links(bool& need_more);
    void close_all();

    size_t get_link_count() const { return table_.size_b(); }
    size_t get_source_count() const { return table_.size_a(); }
    const std::vector<PeerNode>& candidates() const { return candidates_; }  // task thread
    std::vector<LinkHistory> get_history() const { return table_.history(); }
    // Link report: live links and the history merged by address. Any thread.
    void get_link_info(std::vector<LinkHistory>& out) const;
    std::shared_ptr<Finishlink> find_link(uint32_t id) const { return table_.find_b(id); }

private:
    using Key = PeerLinkTable<Finishlink>::Key;
    Key key_of(uint32_t ip, uint16_t port, uint32_t peer_id) const;
    bool suits(const PeerNode& peer) const;
    void link_peer(const PeerNode& peer, uint32_t pkg_id, uint32_t version);  // task thread

    const PeerVia via_;
    SsnLinkTask* const task_;
    LinkTransport* const transport_;
    PeerRandom random_ = PeerOrder::system_random();
    uint32_t city_ = 0;
    uint32_t province_ = 0;
    bool first_link_ = true;               // task thread
    std::vector<PeerNode> candidates_;     // task thread
    PeerLinkTable<Finishlink> table_;
    SessionRetry retry_;
    std::atomic<bool> retry_due_{false};
};

class TcpFinishLinkMgr : public FinishLinkMgr {
public:
    TcpFinishLinkMgr(SsnLinkTask* task, LinkTransport* transport) : FinishLinkMgr(PeerVia::kTcp, task, transport) {}
};

class UdpFinishlinkMgr : public FinishLinkMgr {
public:
    UdpFinishlinkMgr(SsnLinkTask* task, LinkTransport* transport) : FinishLinkMgr(PeerVia::kUdp, task, transport) {}
};

}  // namespace down

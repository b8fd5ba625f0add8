#pragma once
// PeerLinkMgr<Peers>: the links of one download task to peer bar servers of one kind, over one
// transport (TCP: the download linker, keyed by port and address; UDP: NAT traversal sessions,
// keyed by the peer's P2P id). open keeps the suitable peers of a list, orders them (PeerOrder)
// and links to them up to the limit (64 unless set_limit says otherwise). Peers says what the
// kinds differ in (FinishPeers in FinishLinkMgr.h, DowningPeers in DowningLinkMgr.h): the link
// class, the task, the report and history kinds, which peers suit, and whether peers bind to
// this task (kTakesBinds).
//
// Where peers bind to this task, a BindDowningLink on a link no table knows is such a bind
// (accepted TCP links live in both maps, accepted UDP ones only by session id); a peer gets one
// link: a second bind from an address already linked is closed (TCP) or refused (UDP), and no
// bind is accepted once the limit is reached.
//
// Threads: open, on_packet, check_links and report_recv_blocks on the task thread; on_connected
// on a completion thread (TCP) or the NAT layer's thread (UDP); on_closed on the download
// manager's thread; close_all and set_limit on the manager's callers' threads. The tables lock
// themselves (PeerLinkTable).
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "down/PeerLink.h"
#include "down/PeerLinkTable.h"
#include "down/PeerOrder.h"
#include "down/SessionRetry.h"

namespace down {

template <class Peers>
class PeerLinkMgr {
public:
    using Link = typename Peers::Link;
    using Task = typename Peers::Task;
    static constexpr uint32_t kDefaultLimit = 64;

    PeerLinkMgr(PeerVia via, Task* task, LinkTransport* transport);
    virtual ~PeerLinkMgr() = default;

    // Before open: the ordering's random source and the bar's own city and province.
    void set_random(PeerRandom random) { random_ = std::move(random); }
    void set_bar_area(uint32_t city, uint32_t province) {
        city_ = city;
        province_ = province;
    }
    // The TCP downing manager's limit follows the download manager's setting. Any thread.
    void set_limit(uint32_t limit) { limit_.store(limit); }
    uint32_t limit() const { return limit_.load(); }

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
    // Tells every link whose peer sent its set the blocks this task received lately (TCP only).
    void report_recv_blocks(const std::vector<uint32_t>& blocks)
        requires Peers::kTakesBinds;

    size_t get_link_count() const { return table_.size_b(); }
    size_t get_source_count() const { return table_.size_a(); }
    // Links whose peer's block set this task has taken: a report reaches only those. Any thread.
    size_t peer_sets_known() const
        requires Peers::kTakesBinds;
    const std::vector<PeerNode>& candidates() const { return candidates_; }  // task thread
    std::vector<LinkHistory> get_history() const { return table_.history(); }
    // Link report: live links and the history merged by address. Any thread.
    void get_link_info(std::vector<LinkHistory>& out) const;
    std::shared_ptr<Link> find_link(uint32_t id) const { return table_.find_b(id); }

private:
    using Key = typename PeerLinkTable<Link>::Key;
    Key key_of(uint32_t ip, uint16_t port, uint32_t peer_id) const;
    bool address_linked(uint32_t ip) const;
    std::shared_ptr<Link> yield_to_incoming(uint32_t id, uint32_t ip);
    size_t sources_besides(const Link* given_up) const;
    bool suits(const PeerNode& peer) const;
    void link_peer(const PeerNode& peer, uint32_t pkg_id, uint32_t version);  // task thread
    void on_incoming_bind(uint32_t id, const pkt::down::BindDowningLink& bind)
        requires Peers::kTakesBinds;

    const PeerVia via_;
    Task* const task_;
    LinkTransport* const transport_;
    std::atomic<uint32_t> limit_{kDefaultLimit};
    PeerRandom random_ = PeerOrder::system_random();
    uint32_t city_ = 0;
    uint32_t province_ = 0;
    bool first_link_ = true;            // task thread
    std::vector<PeerNode> candidates_;  // task thread
    PeerLinkTable<Link> table_;
    SessionRetry retry_;
    std::atomic<bool> retry_due_{false};
};

}  // namespace down

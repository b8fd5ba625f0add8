/*
 * Picks, opens and retires one download's links to peers that hold the finished version, over TCP
 * connections or UDP sessions as via_ says. A link goes into map A under its peer's key when it is
 * tried, and into map B under its connection id once on_connected accepts it. From then on
 * on_packet routes by that id, and on_closed takes the link out and turns its totals into a
 * history record for get_link_info. Map A keeps a peer from being tried twice, while the size of
 * map B is what counts against kLimit.
 */
#include "down/FinishLinkMgr.h"

#include "base/net_util.h"
#include "down/LinkReport.h"
#include "ustd/log.h"

namespace down {

namespace {
// These are the values of LinkHistory::kind for closed links; append_link_records overwrites them
// with the report's own kind.
constexpr uint32_t kHistoryTcp = 2;
constexpr uint32_t kHistoryUdp = 4;
}  // namespace

FinishLinkMgr::FinishLinkMgr(PeerVia via, SsnLinkTask* task, LinkTransport* transport)
    : via_(via), task_(task), transport_(transport) {}

// TCP peers are told apart by port and address, so two servers behind one address stay separate. A
// UDP session goes by the peer id alone, because its address may change when it forms.
FinishLinkMgr::Key FinishLinkMgr::key_of(uint32_t ip, uint16_t port, uint32_t peer_id) const {
    return via_ == PeerVia::kTcp ? Key{port, ip} : Key{peer_id, 0};
}

bool FinishLinkMgr::suits(const PeerNode& peer) const {
    const bool fits = via_ == PeerVia::kTcp ? PeerOrder::suits_tcp_finish(peer) : PeerOrder::suits_udp(peer);
    return fits && !table_.find_a(key_of(peer.external_address, peer.external_port, peer.bar_id));
}

void FinishLinkMgr::open(const std::vector<PeerNode>& peers, uint32_t pkg_id, uint32_t version) {
    std::vector<PeerNode> suitable;
    for (const auto& peer : peers) {
        if (suits(peer)) suitable.push_back(peer);
    }
    candidates_ = PeerOrder::order(suitable, kLimit, city_, province_, random_);
    if (via_ == PeerVia::kUdp) retry_.new_list();
    for (const auto& peer : candidates_) {
        // Counts connected links only; the attempts just started by this loop are in map A and do
        // not count yet.
        if (table_.size_b() >= kLimit) break;
        link_peer(peer, pkg_id, version);
    }
}

void FinishLinkMgr::retry_sessions(uint32_t pkg_id, uint32_t version) {
    // The callback gives false once kLimit links are connected. A peer that no longer suits, for
    // example one already in map A, is passed over with true.
    retry_.ask_again(candidates_, [&](const PeerNode& peer) {
        if (table_.size_b() >= kLimit) return false;
        if (suits(peer)) link_peer(peer, pkg_id, version);
        return true;
    });
}

void FinishLinkMgr::link_peer(const PeerNode& peer, uint32_t pkg_id, uint32_t version) {
    const Key key = key_of(peer.external_address, peer.external_port, peer.bar_id);
    // open() filtered the list before any of its peers was inserted, so a peer listed twice is
    // caught only here.
    if (table_.find_a(key)) return;
    if (via_ == PeerVia::kTcp) {
        auto link = std::make_shared<TcpFinishlink>(task_, transport_, peer.external_address, peer.external_port,
                                                    peer.bar_id, pkg_id, version, first_link_ ? 4 : 1);
        first_link_ = false;
        // Registered with the download manager before it connects, so an early connected
        // event finds its task.
        const uint32_t link_id = transport_->create_link();
        table_.insert_a(key, link);
        if (link_id == 0) {
            USTD_LOG(ustd::log::kError, "down module log: create link failed: %s:%u",
                     base::format_ipv4(peer.external_address).c_str(), peer.external_port);
            return;  // stays in map A without a connection: the peer is left out
        }
        // on_connected turns down a TCP link whose stored id differs from the event's, so the id
        // has to be set before connect.
        link->set_id(link_id);
        transport_->bind_link(link_id, pkg_id);
        transport_->connect(link_id, peer.external_address, peer.external_port, pkg_id);
        return;
    }
    auto link = std::make_shared<UdpFinishlink>(task_, transport_, peer.external_address, peer.external_port,
                                                peer.bar_id, pkg_id, version);
    table_.insert_a(key, link);  // also when no session starts: the peer is left out
    uint32_t session = 0;
    if (transport_->start_session(peer.bar_id, session) && session != 0) {
        link->set_id(session);
        transport_->bind_session(session, pkg_id);
    }
}

bool FinishLinkMgr::on_connected(uint32_t id, uint32_t ip, uint16_t port, uint32_t peer_id) {
    auto link = table_.find_a(key_of(ip, port, peer_id));
    // Id 0 means no connection, so it can never be accepted as one.
    if (!link || id == 0) return false;
    // A session may connect before its start returned the id to the link.
    if (link->id() != id && !(via_ == PeerVia::kUdp && link->id() == 0)) return false;
    link->set_id(id);
    // The session may have formed on another address than the listed one; logs and history use the
    // one that worked.
    if (via_ == PeerVia::kUdp) link->set_address(ip, port);
    table_.insert_b(id, link);
    // Sent only after the link is in map B, since on_packet finds the link for the answer there.
    link->send_bind();
    return true;
}

bool FinishLinkMgr::on_packet(uint32_t id, const std::shared_ptr<pkt::down::PacketHead>& packet) {
    auto link = table_.find_b(id);
    return link && link->on_packet(packet);
}

void FinishLinkMgr::get_link_info(std::vector<LinkHistory>& out) const {
    append_link_records(out, table_.history(), table_.live_records(PeerLink::now_seconds()), via_ == PeerVia::kTcp ? kReportKindTcpFinish : kReportKindUdpFinish, via_ == PeerVia::kUdp);
}

bool FinishLinkMgr::on_closed(uint32_t id, uint16_t port, uint32_t ip, uint32_t peer_id) {
    if (auto link = table_.take_b(id)) {
        link->set_id(0);
        Key key = key_of(ip, port, peer_id);
        // A TCP close may arrive without an address; the link's own then gives the key it was
        // stored under.
        if (via_ == PeerVia::kTcp && ip == 0 && port == 0) key = key_of(link->ip(), link->port(), 0);
        if (via_ == PeerVia::kUdp) key = key_of(0, 0, link->peer_id());
        table_.erase_a(key, link.get());
        const uint32_t now = PeerLink::now_seconds();
        // Bytes become whole KiB with the rest dropped: 1,500,000 bytes are recorded as 1464.
        table_.add_history({link->peer_id(), link->ip(), via_ == PeerVia::kTcp ? kHistoryTcp : kHistoryUdp,
                            link->seconds_bound(now), static_cast<uint32_t>(link->recv_bytes() >> 10), 0});
        return true;
    }
    // Closed before it connected: only the link of that very id leaves map A.
    auto link = table_.find_a(key_of(ip, port, peer_id));
    // A late close of an earlier connection to the same peer carries another id and must not
    // remove the present link.
    if (!link || link->id() != id) return false;
    link->set_id(0);
    if (!table_.erase_a(key_of(ip, port, peer_id), link.get())) return false;
    // Only a session that had an id and closed before connecting counts as not formed; TCP links
    // are not asked again.
    if (via_ == PeerVia::kUdp && id != 0 && retry_.not_formed(link->peer_id())) retry_due_ = true;
    return true;
}

void FinishLinkMgr::check_links(bool& need_more) {
    const uint32_t now = PeerLink::now_seconds();
    for (const auto& [id, link] : table_.links_b()) link->check(now);
    // Asks for more peers below a quarter of the limit: with a kLimit of 20 that would be 4 links
    // or fewer.
    need_more = table_.size_b() < kLimit / 4;
}

void FinishLinkMgr::close_all() {
    // Walks map A, not B, so that links still connecting are dropped too.
    for (const auto& link : table_.links_a()) link->drop();
}

}  // namespace down

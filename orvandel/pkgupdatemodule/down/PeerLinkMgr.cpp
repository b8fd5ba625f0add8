#include "down/PeerLinkMgr.h"

#include "base/net_util.h"
#include "down/DowningLinkMgr.h"
#include "down/FinishLinkMgr.h"
#include "down/LinkReport.h"
#include "ustd/log.h"

namespace down {

using namespace pkt::down;

template <class Peers>
PeerLinkMgr<Peers>::PeerLinkMgr(PeerVia via, Task* task, LinkTransport* transport)
    : via_(via), task_(task), transport_(transport) {}

template <class Peers>
typename PeerLinkMgr<Peers>::Key PeerLinkMgr<Peers>::key_of(uint32_t ip, uint16_t port, uint32_t peer_id) const {
    return via_ == PeerVia::kTcp ? Key{port, ip} : Key{peer_id, 0};
}

template <class Peers>
bool PeerLinkMgr<Peers>::address_linked(uint32_t ip) const {
    if (table_.any_a([ip](const Key&, const Link& link) { return link.ip() == ip; })) return true;
    // Accepted UDP links live in map B alone.
    for (const auto& [id, link] : table_.links_b()) {
        if (link->ip() == ip) return true;
    }
    return false;
}

// Two servers that find each other in their lists link to each other at the same moment; if each
// refused the other's bind for its own link, which the other refuses as well, neither would keep
// a link. While our own link to that address still waits for its bind answer, the link opened by
// the lower address is kept on both sides: we give ours up when the peer's address is the lower.
// Returns the link given up, or null.
template <class Peers>
std::shared_ptr<typename Peers::Link> PeerLinkMgr<Peers>::yield_to_incoming(uint32_t id, uint32_t ip) {
    uint32_t own = 0;
    if (!transport_->local_address(id, own) || own <= ip) return nullptr;
    std::shared_ptr<Link> pending;
    for (const auto& link : table_.links_a()) {
        if (link->ip() != ip) continue;
        if (link->accepted() || link->bound()) return nullptr;
        pending = link;
    }
    if (!pending) return nullptr;
    USTD_LOG(ustd::log::kInfo, "down file log: downing peer %s links to us at the same time: ours 0x%08x closed",
             base::format_ipv4(ip).c_str(), pending->id());
    if (pending->id() != 0) transport_->close(pending->id());
    return pending;
}

// The TCP sources held besides a link given up, whether or not its close removed it already.
template <class Peers>
size_t PeerLinkMgr<Peers>::sources_besides(const Link* given_up) const {
    size_t held = 0;
    for (const auto& link : table_.links_a()) {
        if (link.get() != given_up) ++held;
    }
    return held;
}

template <class Peers>
bool PeerLinkMgr<Peers>::suits(const PeerNode& peer) const {
    if (via_ == PeerVia::kUdp) return PeerOrder::suits_udp(peer) && !table_.find_a(key_of(0, 0, peer.bar_id));
    if (!Peers::suits_tcp(peer)) return false;
    // A link a peer opened to this task is keyed by its own port: any link to the address counts.
    if constexpr (Peers::kTakesBinds) return !address_linked(peer.external_address);
    return !table_.find_a(key_of(peer.external_address, peer.external_port, peer.bar_id));
}

template <class Peers>
void PeerLinkMgr<Peers>::open(const std::vector<PeerNode>& peers, uint32_t pkg_id, uint32_t version) {
    std::vector<PeerNode> suitable;
    for (const auto& peer : peers) {
        if (suits(peer)) suitable.push_back(peer);
    }
    const uint32_t limit = limit_.load();
    candidates_ = PeerOrder::order(suitable, limit, city_, province_, random_);
    if (via_ == PeerVia::kUdp) retry_.new_list();
    for (const auto& peer : candidates_) {
        if (table_.size_b() >= limit) break;
        link_peer(peer, pkg_id, version);
    }
}

template <class Peers>
void PeerLinkMgr<Peers>::retry_sessions(uint32_t pkg_id, uint32_t version) {
    retry_.ask_again(candidates_, [&](const PeerNode& peer) {
        if (table_.size_b() >= limit_.load()) return false;
        if (suits(peer)) link_peer(peer, pkg_id, version);
        return true;
    });
}

template <class Peers>
void PeerLinkMgr<Peers>::link_peer(const PeerNode& peer, uint32_t pkg_id, uint32_t version) {
    const Key key = key_of(peer.external_address, peer.external_port, peer.bar_id);
    if (table_.find_a(key)) return;
    auto link = Peers::outgoing(via_, task_, transport_, peer, pkg_id, version, via_ == PeerVia::kTcp && first_link_);
    if (via_ == PeerVia::kTcp) {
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
        link->set_id(link_id);
        transport_->bind_link(link_id, pkg_id);
        transport_->connect(link_id, peer.external_address, peer.external_port, pkg_id);
        return;
    }
    table_.insert_a(key, link);  // also when no session starts: the peer is left out
    uint32_t session = 0;
    if (transport_->start_session(peer.bar_id, session) && session != 0) {
        link->set_id(session);
        transport_->bind_session(session, pkg_id);
    }
}

template <class Peers>
bool PeerLinkMgr<Peers>::on_connected(uint32_t id, uint32_t ip, uint16_t port, uint32_t peer_id) {
    auto link = table_.find_a(key_of(ip, port, peer_id));
    if (!link || link->accepted() || id == 0) return false;
    // A session may connect before its start returned the id to the link.
    if (link->id() != id && !(via_ == PeerVia::kUdp && link->id() == 0)) return false;
    link->set_id(id);
    if (via_ == PeerVia::kUdp) link->set_address(ip, port);
    table_.insert_b(id, link);
    link->send_bind();
    return true;
}

template <class Peers>
bool PeerLinkMgr<Peers>::on_packet(uint32_t id, const std::shared_ptr<PacketHead>& packet) {
    if (auto link = table_.find_b(id)) return link->on_packet(packet);
    if constexpr (Peers::kTakesBinds) {
        if (auto* bind = pkt::codec::packet_cast<Packet<BindDowningLink, kBindDowningLink>>(*packet)) {
            on_incoming_bind(id, *bind);
            return true;
        }
    }
    return false;
}

template <class Peers>
void PeerLinkMgr<Peers>::on_incoming_bind(uint32_t id, const BindDowningLink& bind)
    requires Peers::kTakesBinds
{
    // Constrained, and also guarded: some compilers instantiate every member of an explicitly
    // instantiated class, whatever its constraints.
    if constexpr (Peers::kTakesBinds) {
        uint32_t ip = 0;
        uint16_t port = 0;
        const bool tcp = via_ == PeerVia::kTcp;
        if (!(tcp ? transport_->remote_address(id, ip, port) : transport_->session_address(id, ip, port))) {
            USTD_LOG(ustd::log::kWarning, "down file log: downing bind without a remote address: 0x%08x", id);
            if (tcp) {
                transport_->close_accepted(id);
            } else {
                transport_->release_session(id);
            }
            return;
        }
        bool linked = address_linked(ip);
        // Ours is given up only for a bind that will be taken. Its close comes on another thread and
        // may come at any moment of this: the peer refusing ours is what closes it when the peer's
        // address is the lower. Once it is gone nothing links us to that address any more.
        std::shared_ptr<Link> given_up;
        if (linked && tcp && table_.size_a() <= limit_.load() && bind.link_kind == DowningLink::kBindType &&
            task_->process_bind_downing_link_pkt(bind.pkg_id, bind.version)) {
            given_up = yield_to_incoming(id, ip);
            linked = !given_up && address_linked(ip);
        }
        if (linked && tcp) {
            USTD_LOG(ustd::log::kInfo, "down file log: downing peer %s already linked: 0x%08x closed",
                     base::format_ipv4(ip).c_str(), id);
            transport_->close_accepted(id);
            return;
        }
        uint32_t result = bind.link_kind == DowningLink::kBindType &&
                                  task_->process_bind_downing_link_pkt(bind.pkg_id, bind.version)
                              ? 0
                              : 1;
        // TCP counts its sources (outgoing and accepted links); UDP its live sessions, where the
        // accepted ones are.
        const size_t held = tcp ? sources_besides(given_up.get()) : table_.size_b();
        if (held >= limit_.load() || linked) result = 1;
        Packet<BindDowningLinkAck, kBindDowningLink | kAckBit> ack;
        ack.result = result;
        if (result != 0) {
            // The link stays the block server's (or the session its layer's).
            if (tcp) {
                static_cast<void>(transport_->send_accepted(id, ack));
            } else {
                static_cast<void>(transport_->send_session(id, ack));
            }
            return;
        }
        // Adopted before the answer goes out: the peer's set follows the answer at once and must
        // find its link routed to this task.
        std::shared_ptr<Link> link = Peers::accepted(via_, task_, transport_, ip, port, bind.pkg_id, bind.version);
        link->set_id(id);
        table_.insert_b(id, link);
        if (tcp) {
            table_.insert_a(key_of(ip, port, 0), link);
            transport_->adopt_accepted(id, bind.pkg_id);
        } else {
            transport_->bind_session(id, bind.pkg_id);
        }
        if (!link->send(ack)) link->drop();  // its close removes it again
    }
}

template <class Peers>
size_t PeerLinkMgr<Peers>::peer_sets_known() const
    requires Peers::kTakesBinds
{
    // Constrained, and also guarded: some compilers instantiate every member of an explicitly
    // instantiated class, whatever its constraints.
    if constexpr (Peers::kTakesBinds) {
        size_t known = 0;
        for (const auto& [id, link] : table_.links_b()) known += link->peer_set_known() ? 1 : 0;
        return known;
    }
    return 0;
}

template <class Peers>
void PeerLinkMgr<Peers>::get_link_info(std::vector<LinkHistory>& out) const {
    append_link_records(out, table_.history(), table_.live_records(PeerLink::now_seconds()), Peers::report_kind(via_),
                        Peers::report_merges_live(via_));
}

template <class Peers>
bool PeerLinkMgr<Peers>::on_closed(uint32_t id, uint16_t port, uint32_t ip, uint32_t peer_id) {
    if (auto link = table_.take_b(id)) {
        link->set_id(0);
        Key key = key_of(ip, port, peer_id);
        if (via_ == PeerVia::kTcp && ip == 0 && port == 0) key = key_of(link->ip(), link->port(), 0);
        if (via_ == PeerVia::kUdp) key = key_of(0, 0, link->peer_id());
        table_.erase_a(key, link.get());
        const uint32_t now = PeerLink::now_seconds();
        const uint32_t sent_kb = Peers::kHistoryCountsSent ? static_cast<uint32_t>(link->sent_bytes() >> 10) : 0;
        table_.add_history({link->peer_id(), link->ip(), via_ == PeerVia::kTcp ? Peers::kHistoryTcp : Peers::kHistoryUdp,
                            link->seconds_bound(now), static_cast<uint32_t>(link->recv_bytes() >> 10), sent_kb});
        return true;
    }
    auto link = table_.find_a(key_of(ip, port, peer_id));
    // Closed before it connected: only the link of that very id leaves map A.
    if (!link || link->id() != id || id == 0) return false;
    link->set_id(0);
    if (!table_.erase_a(key_of(ip, port, peer_id), link.get())) return false;
    // A session that ended before it formed: its peer is asked again shortly.
    if (via_ == PeerVia::kUdp && retry_.not_formed(link->peer_id())) retry_due_ = true;
    return true;
}

template <class Peers>
void PeerLinkMgr<Peers>::check_links(bool& need_more) {
    const uint32_t now = PeerLink::now_seconds();
    for (const auto& [id, link] : table_.links_b()) link->check(now);
    need_more = table_.size_b() < limit_.load() / 4;
}

template <class Peers>
void PeerLinkMgr<Peers>::close_all() {
    // Where peers bind, the TCP links dropped are the connected ones, the accepted among them.
    if (Peers::kTakesBinds && via_ == PeerVia::kTcp) {
        for (const auto& [id, link] : table_.links_b()) link->drop();
        return;
    }
    for (const auto& link : table_.links_a()) link->drop();
}

template <class Peers>
void PeerLinkMgr<Peers>::report_recv_blocks(const std::vector<uint32_t>& blocks)
    requires Peers::kTakesBinds
{
    // Constrained, and also guarded: some compilers instantiate every member of an explicitly
    // instantiated class, whatever its constraints.
    if constexpr (Peers::kTakesBinds) {
        if (blocks.empty() || via_ != PeerVia::kTcp) return;
        for (const auto& [id, link] : table_.links_b()) static_cast<void>(link->report(blocks));
    }
}

template class PeerLinkMgr<FinishPeers>;
template class PeerLinkMgr<DowningPeers>;

}  // namespace down

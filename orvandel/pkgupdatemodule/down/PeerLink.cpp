/*
 * Judges how long a peer link has been silent and routes its sends and closes. check measures the
 * time since the last receive against a limit chosen by bind state and transport, then drops the
 * link or asks for more blocks. drop and send pick the transport call from via_ and accepted_, and
 * do nothing while the id is 0.
 */
#include "down/PeerLink.h"

#include "down/SteadySeconds.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace down {

namespace {

bool unread_bytes(uint32_t link) {
    return link != 0 && ustd::net::asio::tcp::TcpPool::instance().has_unread_bytes(link);
}

}  // namespace

PeerLink::PeerLink(PeerVia via, LinkTransport* transport, uint32_t ip, uint16_t port, uint32_t peer_id,
                   uint32_t pkg_id, uint32_t version, bool accepted)
    : transport_(transport), via_(via), accepted_(accepted), ip_(ip), port_(port), peer_id_(peer_id),
      pkg_id_(pkg_id), version_(version), recv_time_(now_seconds()) {
    // Bound from the start, so check applies the 180 second limit, not the 300 of an unbound TCP
    // link.
    if (accepted) bound_.store(true);
}

uint32_t PeerLink::now_seconds() { return steady_seconds(); }

void PeerLink::check(uint32_t now) {
    const uint32_t silent = seconds_since(recv_time(), now);
    if (silent == 0) return;
    if (bound()) {
        if (silent > kBoundSilence) {
            // The peer's bytes waiting unread in the socket: it spoke, this side has not read them yet.
            if (via_ == PeerVia::kTcp && unread_bytes(id())) {
                touch();
                return;
            }
            drop();
        } else if (silent > kNudgeSilence) {
            // Asked again at each check from 61 to 180 silent seconds, as nothing here resets the
            // receive time.
            ask_blocks(kNudgeBlocks);
        }
        return;
    }
    if (silent > (via_ == PeerVia::kTcp ? kTcpUnboundSilence : kUdpUnboundSilence)) drop();
}

void PeerLink::drop() {
    // Read once, since another thread may clear the id between test and call.
    // PeerLinkMgr::on_closed clears it, not drop.
    const uint32_t id = this->id();
    if (id == 0) return;
    if (via_ == PeerVia::kUdp) {
        transport_->release_session(id);
    } else if (accepted_) {
        transport_->close_accepted(id);
    } else {
        transport_->close(id);
    }
}

bool PeerLink::send(const pkt::down::PacketHead& packet) {
    const uint32_t id = this->id();
    if (id == 0) return false;
    if (via_ == PeerVia::kUdp) return transport_->send_session(id, packet);
    return accepted_ ? transport_->send_accepted(id, packet) : transport_->send(id, packet);
}

uint32_t PeerLink::seconds_bound(uint32_t now) const {
    const uint32_t at = bind_time();
    return at == 0 ? 0 : seconds_since(at, now);
}

}  // namespace down

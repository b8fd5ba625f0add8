/*
 * Routes each link operation to the layer that owns that kind of link: outgoing links go to the
 * linker instance, accepted links and the NAT sessions' start, release and address go through the
 * peer hooks, and session packets go straight to down::udp. A caller creates an outgoing link,
 * binds it to its package and only then connects it, so that the connected event already finds an
 * owner.
 */
#include "down_net_tcp/LinkerTransport.h"

#include "base/net_util.h"
#include "down_net_tcp/Linker.h"
#include "down_net_tcp/UdpTransport.h"
#include "ustd/net/asio/asio.h"

namespace down::tcp {

void LinkerTransport::set_peer_hooks(PeerHooks hooks) {
    std::lock_guard<std::mutex> guard(mutex_);
    hooks_ = std::move(hooks);
}

// Returns a copy, so a hook runs without mutex_ held and stays alive even if set_peer_hooks
// replaces the set during the call.
LinkerTransport::PeerHooks LinkerTransport::hooks() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return hooks_;
}

LinkerBase& LinkerTransport::linker() const { return linker_ != nullptr ? linker_() : Linker::instance(); }

uint32_t LinkerTransport::create_link() { return linker().create_link(); }

void LinkerTransport::bind_link(uint32_t link_id, uint32_t pkg_id) {
    if (bind_) bind_(link_id, pkg_id);
}

// The braces fill ConnectContext in its field order (ip, port, pkg_id, link_id), which differs
// from the parameter order here.
bool LinkerTransport::connect(uint32_t link_id, uint32_t ip, uint16_t port, uint32_t pkg_id) {
    return linker().connect_ex({ip, port, pkg_id, link_id});
}

bool LinkerTransport::send(uint32_t link_id, const pkt::down::PacketHead& packet) {
    return linker().send_link(link_id, packet);
}

bool LinkerTransport::send_block_queries(uint32_t link_id, const std::vector<uint32_t>& blocks) {
    return linker().send_block_queries(link_id, blocks);
}

void LinkerTransport::close(uint32_t link_id) { linker().close_link(link_id); }

// Raises the limit on both sides, since the peer sending a large block set may be on a link opened
// from here or on one the block server accepted.
void LinkerTransport::allow_block_set(uint32_t block_count) {
    linker().allow_block_set(block_count);
    const PeerHooks h = hooks();
    if (h.accepted_allow_block_set) h.accepted_allow_block_set(block_count);
}

bool LinkerTransport::send_accepted(uint32_t link_id, const pkt::down::PacketHead& packet) {
    const PeerHooks h = hooks();
    return h.accepted_send && h.accepted_send(link_id, packet);
}

void LinkerTransport::close_accepted(uint32_t link_id) {
    const PeerHooks h = hooks();
    if (h.accepted_close) h.accepted_close(link_id);
}

// False when the address cannot be read or is not IPv4 text; use ip and port only after true, as
// port can be filled in before the parse fails.
bool LinkerTransport::remote_address(uint32_t link_id, uint32_t& ip, uint16_t& port) {
    std::string text;
    return ustd::net::asio::tcp_get_remote_address(link_id, text, port) && base::parse_ipv4(text, &ip);
}

bool LinkerTransport::local_address(uint32_t link_id, uint32_t& ip) {
    std::string text;
    uint16_t port = 0;
    return ustd::net::asio::tcp_get_local_address(link_id, text, port) && base::parse_ipv4(text, &ip);
}

void LinkerTransport::adopt_accepted(uint32_t link_id, uint32_t pkg_id) {
    if (adopt_) adopt_(link_id, pkg_id);
    const PeerHooks h = hooks();
    if (h.accepted_adopted) h.accepted_adopted(link_id);
}

bool LinkerTransport::start_session(uint32_t peer_id, uint32_t& session_id) {
    const PeerHooks h = hooks();
    return h.session_start && h.session_start(peer_id, session_id);
}

void LinkerTransport::release_session(uint32_t session_id) {
    const PeerHooks h = hooks();
    if (h.session_release) h.session_release(session_id);
}

bool LinkerTransport::session_address(uint32_t session_id, uint32_t& ip, uint16_t& port) {
    const PeerHooks h = hooks();
    return h.session_address && h.session_address(session_id, ip, port);
}

bool LinkerTransport::send_session(uint32_t session_id, const pkt::down::PacketHead& packet) {
    return udp::send_packet(session_id, packet);
}

void LinkerTransport::bind_session(uint32_t session_id, uint32_t pkg_id) {
    if (bind_session_) bind_session_(session_id, pkg_id);
}

}  // namespace down::tcp

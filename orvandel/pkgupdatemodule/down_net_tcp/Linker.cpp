/*
 * Opens outgoing TCP links and turns their events into calls on registered callbacks and packet
 * handlers. A connect files a context (address, port, package id) under the link id; the connected
 * event reads it and the closed event takes it out, so both callbacks can name the package.
 * Packets go by command id. Callbacks run with calls_gate_ held shared and their setters take it
 * exclusively: once a setter returns, the callback it replaced is no longer running, and a
 * callback must not call such a setter on its own linker.
 */
#include "down_net_tcp/Linker.h"

#include <cerrno>

#include "base/net_util.h"
#include "net/hex_dump.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/singleton.h"

namespace down::tcp {

namespace {
template <int N>
constinit ustd::SingletonHolder<BasicLinker<N>> g_linker;
}

template <int N>
BasicLinker<N>& BasicLinker<N>::instance() {
    return *g_linker<N>.get([] { return new BasicLinker<N>(); });
}

template <int N>
BasicLinker<N>::~BasicLinker() {
    // Must happen here: a base destructor would run only after this class's maps and mutexes are
    // gone.
    this->detach();
}

template <int N>
void BasicLinker<N>::add_packet_handler(const std::vector<uint32_t>& cmd_ids, const Handler& handler) {
    // An empty handler is ignored, so a registered id can be given a new handler but not removed
    // this way.
    if (!handler) return;
    std::unique_lock<std::shared_mutex> gate(calls_gate_);
    std::lock_guard<std::mutex> guard(handlers_mutex_);
    for (uint32_t id : cmd_ids) handlers_[id] = handler;
}

template <int N>
void BasicLinker<N>::set_connected_callback(LinkCallback callback) {
    std::unique_lock<std::shared_mutex> gate(calls_gate_);
    std::lock_guard<std::mutex> guard(handlers_mutex_);
    connected_ = std::move(callback);
}

template <int N>
void BasicLinker<N>::set_closed_callback(LinkCallback callback) {
    std::unique_lock<std::shared_mutex> gate(calls_gate_);
    std::lock_guard<std::mutex> guard(handlers_mutex_);
    closed_ = std::move(callback);
}

template <int N>
void BasicLinker<N>::set_local_address(std::string host) {
    std::lock_guard<std::mutex> guard(handlers_mutex_);
    local_host_ = std::move(host);
}

template <int N>
uint32_t BasicLinker<N>::create_link() {
    std::string host;
    {
        std::lock_guard<std::mutex> guard(handlers_mutex_);
        host = local_host_;
    }
    // Port 0 lets the system pick; handlers_mutex_ is already released, so creating the link holds
    // up no dispatch.
    return this->tcp_create(host, 0);
}

template <int N>
bool BasicLinker<N>::start_connect(const ConnectContext& context) {
    {
        // Filed before connecting: the connected event may arrive on another thread before
        // tcp_connect returns, and on_connected closes a link it finds no context for.
        std::lock_guard<std::mutex> guard(contexts_mutex_);
        contexts_[context.link_id] = context;
    }
    if (!ustd::net::asio::tcp_connect(context.link_id, base::format_ipv4(context.ip), context.port)) {
        USTD_LOG(ustd::log::kError, "connect %s:%u failed, errno=%d.", base::format_ipv4(context.ip).c_str(),
                 static_cast<unsigned>(context.port), errno);
        close(context.link_id);  // the closed event reports the context
        return false;
    }
    return true;
}

template <int N>
bool BasicLinker<N>::connect(uint32_t ip, uint16_t port, uint32_t pkg_id, uint32_t* link_id) {
    USTD_LOG(ustd::log::kInfo, "ip=%s:%u...", base::format_ipv4(ip).c_str(), static_cast<unsigned>(port));
    const uint32_t id = create_link();
    if (id == 0) {
        USTD_LOG(ustd::log::kError, "create local port failed, errno=%d.", errno);
        return false;
    }
    // Set before connecting, so the caller has the id even when the connect fails; when no link
    // could be made it is left untouched.
    if (link_id) *link_id = id;
    return start_connect({ip, port, pkg_id, id});
}

template <int N>
bool BasicLinker<N>::connect_ex(const ConnectContext& context) {
    USTD_LOG(ustd::log::kInfo, "ip=%s:%u...", base::format_ipv4(context.ip).c_str(), static_cast<unsigned>(context.port));
    if (context.link_id == 0) {
        USTD_LOG(ustd::log::kError, "create local port failed, errno=%d.", errno);
        return false;
    }
    return start_connect(context);
}

template <int N>
bool BasicLinker<N>::find_context(uint32_t id, bool erase, ConnectContext* out) {
    std::lock_guard<std::mutex> guard(contexts_mutex_);
    auto it = contexts_.find(id);
    if (it == contexts_.end()) return false;
    *out = it->second;
    // Lookup and removal share one lock, so of two closed events for one id only the first finds a
    // context.
    if (erase) contexts_.erase(it);
    return true;
}

template <int N>
void BasicLinker<N>::allow_block_set(uint32_t block_count) {
    const uint64_t set_frame = pkt::down::downing_peer_frame_body(block_count);
    std::lock_guard<std::mutex> guard(contexts_mutex_);
    // The limit only grows: after a package whose frames need 9000 bytes, one needing 2000 changes
    // nothing.
    if (set_frame <= max_body_) return;
    max_body_ = static_cast<uint32_t>(set_frame);
    this->set_max_body_length(max_body_);
}

template <int N>
bool BasicLinker<N>::send_block_queries(uint32_t link_id, const std::vector<uint32_t>& blocks) {
    if (!Framework::has_mixer(link_id)) return false;
    // Each request in its own frame, as send_packet frames it; the frames go out together.
    thread_local std::vector<char> frames;
    thread_local std::vector<char> body;
    frames.clear();
    for (uint32_t block : blocks) {
        pkt::down::Packet<pkt::down::QueryBlock, pkt::down::kQueryBlock> query;
        query.block_index = block;
        body.clear();
        // Nothing has been sent yet, so one request that cannot be written drops the whole batch.
        if (!pkt::down::PacketIo::write(query, body)) return false;
        cy::net::NetHead head;
        head.mark = cy::net::GeneralFramePolicy::kSendMark;
        head.length = static_cast<uint32_t>(body.size());
        head.checksum = head.length;
        // With 100 bytes already framed, this head starts at offset 100 and its body at 100 +
        // kNetHeadSize.
        const size_t at = frames.size();
        frames.resize(at + cy::net::kNetHeadSize);
        cy::net::put_net_head(frames.data() + at, head);
        frames.insert(frames.end(), body.begin(), body.end());
    }
    if (frames.empty()) return true;
    return ustd::net::asio::tcp::TcpPool::instance().send(link_id, frames.data(), static_cast<uint32_t>(frames.size()));
}

template <int N>
size_t BasicLinker<N>::context_count() const {
    std::lock_guard<std::mutex> guard(contexts_mutex_);
    return contexts_.size();
}

template <int N>
void BasicLinker<N>::on_connected(uint32_t id) {
    ConnectContext context;
    // Read without erasing, as the closed event still needs the context.
    if (!find_context(id, false, &context)) {
        close(id);
        return;
    }
    std::shared_lock<std::shared_mutex> gate(calls_gate_);
    LinkCallback callback;
    {
        std::lock_guard<std::mutex> guard(handlers_mutex_);
        // Copied so that the callback runs without handlers_mutex_, which create_link also takes.
        callback = connected_;
    }
    if (callback) callback(id, context.ip, context.port, context.pkg_id);
}

template <int N>
void BasicLinker<N>::on_closed(uint32_t id) {
    std::shared_lock<std::shared_mutex> gate(calls_gate_);
    LinkCallback callback;
    {
        std::lock_guard<std::mutex> guard(handlers_mutex_);
        callback = closed_;
    }
    USTD_LOG(ustd::log::kTrace, "[ID=0x%08x] on_closed, left_link_number=%lu", id, 0ul);
    ConnectContext context;
    // Erased even when no callback is set, or contexts of closed links would pile up.
    const bool found = find_context(id, true, &context);
    if (callback && found) callback(id, context.ip, context.port, context.pkg_id);
}

template <int N>
void BasicLinker<N>::on_packet(uint32_t id, PacketPtr& packet) {
    // Answered ahead of the gate and the lookup, so a handler registered for this id is never
    // called.
    if (packet->cmd_id == pkt::down::kKeepAlive) {
        pkt::down::Packet<pkt::down::KeepAliveAck, pkt::down::kKeepAlive | pkt::down::kAckBit> ack;
        static_cast<void>(send_packet(id, ack));
        return;
    }
    std::shared_lock<std::shared_mutex> gate(calls_gate_);
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(handlers_mutex_);
        auto it = handlers_.find(packet->cmd_id);
        if (it != handlers_.end()) handler = it->second;
    }
    if (!handler) {
        const std::string peer = cy::net::link_peer(id);
        USTD_LOG_PEER(peer.c_str(), ustd::log::kWarning, "[ID=0x%08x]|packet.type=0x%08x invalid, from %s", id,
                      packet->cmd_id, peer.c_str());
        return;
    }
    handler(id, packet);
}

// The member bodies are defined in this file, so another N needs its own line here or it fails to
// link.
template class BasicLinker<0>;
template class BasicLinker<1>;

}  // namespace down::tcp

#include "ssn/Listener.h"

#include <algorithm>
#include <cstdint>

#include "ssn/seen_by_thread.h"
#include "ustd/claimants.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/net/asio/tcp/edge_armed.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace cybs::bsssn {

namespace {
std::mutex g_frame_mutex;
uint64_t g_frame_allowed = Listener::kMaxBody;  // guarded by g_frame_mutex

// The largest frame body allowed so far: the limit is the framework's, shared by every listener,
// so a listener made later (the block server started again) keeps what downloads allowed.
uint32_t frame_allowed() {
    std::lock_guard<std::mutex> guard(g_frame_mutex);
    return static_cast<uint32_t>(std::min<uint64_t>(g_frame_allowed, UINT32_MAX));
}
}  // namespace

// A link leaves the pool of links not bound only once it is bound, and its place stays in its
// address's share: one address cannot hold more links bound or not than that share.
Listener::Listener() : UploadFramework(frame_allowed()) {
    SeenLinkTimes::changed();
    gate().set_after_login(cy::net::LoginGate::AfterLogin::kShared);
}

void Listener::allow_block_set(uint32_t block_count) {
    const uint64_t body = pkt::down::downing_peer_frame_body(block_count);
    std::lock_guard<std::mutex> guard(g_frame_mutex);
    if (body <= g_frame_allowed) return;
    g_frame_allowed = body;
    set_max_body_length(static_cast<uint32_t>(std::min<uint64_t>(body, UINT32_MAX)));
}

Listener::~Listener() {
    detach();
    SeenLinkTimes::changed();
}

void Listener::set_handlers(std::function<void(uint32_t, uint32_t)> accepted,
                            std::function<void(uint32_t)> closed,
                            std::function<void(uint32_t, PacketPtr&)> packet) {
    accepted_handler_ = std::move(accepted);
    closed_handler_ = std::move(closed);
    packet_handler_ = std::move(packet);
}

cy::net::LoginGate& Listener::gate() {
    // Its clients are other bar servers and the café's own, as those of the tables behind it.
    static cy::net::LoginGate* g =
        new cy::net::LoginGate(cy::net::LoginGate::Kind::kLogin, ustd::Counting::kServers);
    return *g;
}

int64_t Listener::now_seconds() {
    return ustd::Clock::steady_seconds();
}

bool Listener::listen(const std::string& ip, uint16_t port, uint16_t* bound) {
    const uint32_t id = UploadFramework::listen(ip, port, bound);
    if (id != 0) {
        const cy::net::LoginLimits limits = gate().limits();
        auto& pool = ustd::net::asio::tcp::TcpPool::instance();
        pool.set_silent_limit(id, limits.silent_ms);
        pool.set_login_deadline(id, limits.deadline_ms);
        // A peer asks one block at a time: its link stays armed, no system call arms it per block.
        ustd::net::asio::tcp::keep_accepted_links_armed(id);
    }
    std::lock_guard<std::mutex> guard(mutex_);
    listen_link_id_ = id;
    return id != 0;
}

uint32_t Listener::listen_link_id() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return listen_link_id_;
}

size_t Listener::link_count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return link_times_.size();
}

void Listener::on_accepted(uint32_t listening_id, uint32_t new_id) {
    // Idle links of one address must not fill the table for everyone (logged by the gate).
    if (!gate_link(new_id, kMaxBody, gate())) {
        close(new_id);
        return;
    }
    size_t count = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        count = link_times_.size();
        if (count < kMaxLinks) {
            auto& at = link_times_[new_id];
            if (at) at->retire();
            at = std::make_shared<LastPacket>(now_seconds());
        }
    }
    if (count >= kMaxLinks) {
        const std::string peer = cy::net::link_peer(new_id);
        USTD_LOG_SERVER_PEER(peer.c_str(), ustd::log::kWarning,
                             "[ID=0x%08x]| too many links (%lu): 0x%08x from %s closed", listening_id,
                             static_cast<unsigned long>(count), new_id, peer.c_str());
        close(new_id);
        return;
    }
    USTD_LOG(ustd::log::kTrace, "[ID=0x%08x]| accept new link, ID=0x%08x, total_link_number=%lu.",
             listening_id, new_id, static_cast<unsigned long>(count + 1));
    if (accepted_handler_) accepted_handler_(listening_id, new_id);
}

void Listener::on_closed(uint32_t id) {
    size_t left = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (id == listen_link_id_) {
            listen_link_id_ = 0;
            return;
        }
        auto it = link_times_.find(id);
        if (it == link_times_.end()) return;  // refused at accept: never handed on
        it->second->retire();
        link_times_.erase(it);
        left = link_times_.size();
    }
    USTD_LOG(ustd::log::kTrace, "[ID=0x%08x] on_closed, left_link_number=%lu.", id,
             static_cast<unsigned long>(left));
    if (closed_handler_) closed_handler_(id);
}

std::shared_ptr<Listener::LastPacket> Listener::last_packet(uint32_t id) const {
    std::shared_ptr<LastPacket> at;
    if (SeenLinkTimes::find(this, id, at)) return at;
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = link_times_.find(id);
    if (it == link_times_.end()) return nullptr;
    SeenLinkTimes::keep(this, id, it->second);
    return it->second;
}

void Listener::on_packet(uint32_t id, PacketPtr& packet) {
    {
        const std::shared_ptr<LastPacket> at = last_packet(id);
        if (!at) {
            // Closed meanwhile (the idle check, its peer): the rest of its last receive is dropped.
            USTD_LOG(ustd::log::kDebug, "[ID=0x%08x]|linker not exists", id);
            return;
        }
        // Written when the second changed only: a link's line is not written at every block.
        const int64_t now = now_seconds();
        if (at->at.load(std::memory_order_relaxed) != now) at->at.store(now, std::memory_order_relaxed);
    }
    if (packet_handler_) {
        packet_handler_(id, packet);
    } else {
        USTD_LOG(ustd::log::kInfo, "[ID=0x%08x]|packet.type=%d invalid", id,
                 static_cast<int>(packet->cmd_id));
    }
}

void Listener::on_timer_check_keep_alive(uint32_t) {
    const int64_t now = now_seconds();
    std::vector<uint32_t> idle;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& [id, at] : link_times_) {
            if (now - at->at.load(std::memory_order_relaxed) > kIdleSeconds) idle.push_back(id);
        }
    }
    for (uint32_t id : idle) {
        // Bytes waiting unread: the peer spoke, the server has not read it yet.
        if (ustd::net::asio::tcp::TcpPool::instance().has_unread_bytes(id)) {
            std::lock_guard<std::mutex> guard(mutex_);
            auto it = link_times_.find(id);
            if (it != link_times_.end()) it->second->at.store(now, std::memory_order_relaxed);
            continue;
        }
        USTD_LOG(ustd::log::kTrace, "[ID=0x%08x]close timeout link...", id);
        close(id);
    }
}

void Listener::close_all() {
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (listen_link_id_ != 0) ids.push_back(listen_link_id_);
        for (const auto& [id, at] : link_times_) ids.push_back(id);
    }
    for (uint32_t id : ids) close(id);
}

}  // namespace cybs::bsssn

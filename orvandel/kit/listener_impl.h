#pragma once
// Listener<Head, Io, N, Transport>: the listening side of one TCP packet family, over the general
// transport (mark 0xF0F0) or the diskless one (cy::net::diskless::TcpFramework, mark 0xFDFD). It listens on one
// address, keeps the accepted links with their accept time and the time of their last packet
// (both on the steady clock: a step of the calendar ends and keeps no link), hands every decoded
// packet of a known link to one packet handler and every closed link to one closed handler. The
// services derive from it, pick their log levels and body limit through Settings, and choose
// their own idle limits.
//
// Threads: the framework callbacks (on_*) run on TCP workers; the handlers are set before
// listen; the other public methods may be called from any thread, shutdown never from inside a
// callback.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/RefusedPeerLog.h"
#include "net/tcp_framework.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

template <class Head, class Io, int N, class Transport = cy::net::TcpFramework<Head, Io, N>>
class Listener : public Transport {
public:
    using Framework = Transport;
    using PacketPtr = typename Framework::PacketPtr;
    using ClosedHandler = std::function<void(uint32_t)>;
    using PacketHandler = std::function<void(uint32_t, PacketPtr&)>;

    // Written with named fields at every construction (`.login_max_body = ...`): several fields
    // share a type, and a list by position hides which limit is which.
    struct Settings {
        uint32_t max_body_length = cy::net::GeneralFramePolicy::kMaxBodyLength;
        // Function name shown by the log line of every packet.
        const char* packet_function = "on_packet";
        // Level of the accept and close log lines.
        uint32_t link_log_level = ustd::log::kDebug;
        // true: the close of the listening link is logged too, and any other closed id reaches
        // the closed handler even when it was already forgotten. false: only the close of a
        // link still in the table is logged and reported.
        bool report_every_close = false;
        // Non-zero: the family has a log-in. Accepted links count as not logged in (capped per
        // source address and in total, see cy::net::LoginGate) and may announce bodies of at
        // most this many bytes until the service calls mark_logged_in.
        uint32_t login_max_body = 0;
        // The pool those links count in; null: a pool of this listener's own (one per port), so
        // that idle links on one port never lock out the peers of another. Accepted links that
        // send nothing within the pool's silent_ms, or have not logged in within its deadline_ms
        // whatever they sent, are closed.
        cy::net::LoginGate* login_gate = nullptr;
        // What the pool does with a link's place once it has logged in: a port whose log-in
        // carries no credential keeps its logged-in links capped per address (kCapped).
        cy::net::LoginGate::AfterLogin after_login = cy::net::LoginGate::AfterLogin::kLeave;
        // true: any bytes received (keep-alive frames, a part of a long frame) keep a link from
        // being idle for close_idle_links; false: only whole packets do.
        bool bytes_keep_alive = false;
    };

    explicit Listener(const Settings& settings) : Framework(settings.max_body_length), settings_(settings) {
        // Logged-in links of a port with a log-in buffer within one budget together.
        if (settings_.login_max_body != 0) {
            Framework::set_logged_in_budget(&logged_in_budget());
            login_gate().set_after_login(settings_.after_login);
        }
    }
    ~Listener() override { this->detach(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void set_closed_handler(ClosedHandler handler) {
        std::lock_guard<std::mutex> guard(lock_);
        closed_handler_ = std::move(handler);
    }
    void set_packet_handler(PacketHandler handler) {
        std::lock_guard<std::mutex> guard(lock_);
        packet_handler_ = std::move(handler);
    }
    // Decides whether a peer address (dotted text) may keep its link; `what` names the peers in
    // the refusal's log line (a peer's first refusal, then a count of the rest once a minute,
    // orvandel::RefusedPeerLog). Set before listen; none: every peer is taken.
    void set_peer_check(std::function<bool(const std::string&)> check, const char* what) {
        peer_check_ = std::move(check);
        peer_what_ = what;
    }

    // Creates the listening link on host:port (port 0: a free port); false (logged) on failure.
    bool listen(const std::string& host, uint16_t port) {
        uint16_t bound = 0;
        const uint32_t id = Framework::listen(host, port, &bound);
        if (id == 0) return false;
        if (settings_.login_max_body != 0) {
            const cy::net::LoginLimits limits = login_gate().limits();
            auto& pool = ustd::net::asio::tcp::TcpPool::instance();
            pool.set_silent_limit(id, limits.silent_ms);
            pool.set_login_deadline(id, limits.deadline_ms);
        }
        std::lock_guard<std::mutex> guard(lock_);
        listening_id_ = id;
        listening_port_ = bound;
        return true;
    }

    // The listening link, 0 when none.
    uint32_t listening_id() const {
        std::lock_guard<std::mutex> guard(lock_);
        return listening_id_;
    }
    // The port listen() bound; 0 before listen and after shutdown.
    uint16_t listening_port() const {
        std::lock_guard<std::mutex> guard(lock_);
        return listening_port_;
    }
    // Number of accepted links still open.
    size_t link_count() const {
        std::lock_guard<std::mutex> guard(lock_);
        return links_.size();
    }
    // Ids of links accepted at least age_s seconds ago (0: every link), on the steady clock.
    std::vector<uint32_t> links_older_than(int64_t age_s) const {
        const int64_t now = now_s();
        std::vector<uint32_t> out;
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& [id, times] : links_) {
            if (now - times.accepted >= age_s) out.push_back(id);
        }
        return out;
    }

    // Closes every link whose last packet (or accept) lies more than limit_s seconds back, unless
    // its peer's bytes wait unread in the socket: the server paused its receive or has not come to
    // it, and a peer is not closed for the server's own delay; such a link counts as heard now.
    void close_idle_links(int64_t limit_s) {
        const int64_t now = now_s();
        std::vector<uint32_t> idle;
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (const auto& [id, times] : links_) {
                if (now - times.last > limit_s) idle.push_back(id);
            }
        }
        for (uint32_t id : idle) {
            if (ustd::net::asio::tcp::TcpPool::instance().has_unread_bytes(id)) {
                touch(id);
                continue;
            }
            USTD_LOG(ustd::log::kDebug, "[ID=0x%08x]close timeout link...", id);
            Framework::close(id);
        }
    }

    // Takes bytes received on a link as a sign of life (keep-alive frames give no packet, a long
    // frame none until its end), for close_idle_links. Any thread.
    void touch(uint32_t id) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = links_.find(id);
        if (it != links_.end()) it->second.last = now_s();
    }

    // Closes every link accepted more than limit_s seconds ago that `identified` does not accept
    // (a peer that has not logged in in time). Returns the closed ids.
    std::vector<uint32_t> close_unidentified_links(int64_t limit_s, const std::function<bool(uint32_t)>& identified,
                                                   const char* what) {
        std::vector<uint32_t> silent;
        for (uint32_t id : links_older_than(limit_s + 1)) {
            if (!identified(id)) silent.push_back(id);
        }
        for (uint32_t id : silent) {
            USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] %s link without log-in closed", id, what);
            Framework::close(id);
        }
        return silent;
    }

    // Closes the listening link and every accepted link; each close goes through on_closed as
    // usual (and so reaches the closed handler).
    void close_all() {
        std::vector<uint32_t> ids;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (listening_id_ != 0) ids.push_back(listening_id_);
            for (const auto& [id, times] : links_) ids.push_back(id);
        }
        for (uint32_t id : ids) Framework::close(id);
    }

    // Stops callbacks reaching this object, forgets every link and closes the listening link and
    // every accepted link; the refusals of peers not yet counted in the log are. Never from inside
    // a callback.
    void shutdown() {
        this->detach();
        for (const auto& line : refused_.take_owed()) log_refusal(line, 0);
        uint32_t listening = 0;
        std::vector<uint32_t> ids;
        {
            std::lock_guard<std::mutex> guard(lock_);
            listening = listening_id_;
            listening_id_ = 0;
            listening_port_ = 0;
            for (const auto& [id, times] : links_) ids.push_back(id);
            links_.clear();
        }
        if (listening != 0) Framework::close(listening);
        for (uint32_t id : ids) Framework::close(id);
    }

    // The peer of the link logged in: it gets the family's full limits. Any thread.
    static void mark_logged_in(uint32_t id) { Framework::mark_logged_in(id); }

    void on_accepted(uint32_t listening_id, uint32_t new_id) override {
        if (settings_.login_max_body != 0 && !Framework::gate_link(new_id, settings_.login_max_body, login_gate())) {
            Framework::close(new_id);
            return;
        }
        size_t total = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            const int64_t now = now_s();
            links_[new_id] = LinkTimes{now, now};
            total = links_.size();
        }
        std::string ip;
        uint16_t port = 0;
        ustd::net::asio::tcp_get_remote_address(new_id, ip, port);
        USTD_LOG(settings_.link_log_level,
                 "[ID=0x%08x]| accept new link, ID=0x%08x, from %s:%d total_link_number=%lu.", listening_id, new_id,
                 ip.c_str(), static_cast<int>(port), static_cast<unsigned long>(total));
        if (peer_check_ && !peer_check_(ip)) {
            // A refused server links again every few seconds: its first refusal is told, the
            // rest are counted.
            for (const auto& line : refused_.refused(ip, ustd::Clock::steady_ms())) log_refusal(line, new_id);
            Framework::close(new_id);
        }
    }

    void on_closed(uint32_t id) override {
        ClosedHandler handler;
        size_t left = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (id == listening_id_) {
                listening_id_ = 0;
                if (!settings_.report_every_close) return;
            } else {
                if (links_.erase(id) == 0 && !settings_.report_every_close) return;
                handler = closed_handler_;
            }
            left = links_.size();
        }
        USTD_LOG(settings_.link_log_level, "[ID=0x%08x] on_closed, left_link_number=%lu.", id,
                 static_cast<unsigned long>(left));
        if (handler) handler(id);
    }

    void on_packet(uint32_t id, PacketPtr& packet) override {
        USTD_LOG(ustd::log::kDebug, "[ID=0x%08x]|%s(packet.type=0x%08x, size=%u)", id, settings_.packet_function,
                 packet->cmd_id, packet->total_length);
        PacketHandler handler;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = links_.find(id);
            if (it == links_.end()) {
                // Closed meanwhile (a check, its peer): the rest of its last receive is dropped.
                USTD_LOG(ustd::log::kDebug, "[ID=0x%08x]|linker not exists", id);
                return;
            }
            it->second.last = now_s();
            handler = packet_handler_;
        }
        if (handler) {
            handler(id, packet);
        } else {
            USTD_LOG(ustd::log::kInfo, "[ID=0x%08x]|packet.type=%d invalid", id, static_cast<int>(packet->cmd_id));
        }
    }

    // With bytes_keep_alive, any bytes received are a sign of life.
    void on_recv(uint32_t id, const char* data, uint32_t count) override {
        if (settings_.bytes_keep_alive && count != 0) touch(id);
        Framework::on_recv(id, data, count);
    }

    // Data that is no packet of this family: the framework logs it within the peer's budget and
    // closes the link.

private:
    void log_refusal(const orvandel::RefusedPeerLog::Line& line, uint32_t id) const {
        const char* peer = line.peer.c_str();
        if (line.kind == orvandel::RefusedPeerLog::Line::Kind::kBegins) {
            USTD_LOG_PEER(
                peer, ustd::log::kWarning,
                "[ID=0x%08x] %s link from %s refused: not an allowed peer (orvandel.ini [Peers] Allow "
                "admits it); its further links are counted",
                id, peer_what_, peer);
        } else {
            USTD_LOG_PEER(peer, ustd::log::kInfo,
                          "%s links from %s refused %llu more times in %lld s (not an allowed peer)",
                          peer_what_, peer, static_cast<unsigned long long>(line.count),
                          static_cast<long long>(line.seconds));
        }
    }

    // Seconds on the steady clock (drivable in tests): the idle and log-in limits are durations.
    static int64_t now_s() { return ustd::Clock::steady_seconds(); }

    static cy::net::LoginGate& logged_in_budget() {
        static cy::net::LoginGate* budget = new cy::net::LoginGate(cy::net::LoginGate::Kind::kBudget);
        return *budget;
    }
    cy::net::LoginGate& login_gate() const {
        if (settings_.login_gate != nullptr) return *settings_.login_gate;
        // One per instantiation, that is per port; never destroyed: links may close at exit.
        static cy::net::LoginGate* own = new cy::net::LoginGate;
        return *own;
    }

    struct LinkTimes {
        int64_t accepted = 0;
        int64_t last = 0;  // accept or last packet
    };

    const Settings settings_;
    mutable std::mutex lock_;
    uint32_t listening_id_ = 0;           // guarded by lock_
    uint16_t listening_port_ = 0;         // guarded by lock_
    std::map<uint32_t, LinkTimes> links_;  // guarded by lock_
    ClosedHandler closed_handler_;         // guarded by lock_
    PacketHandler packet_handler_;         // guarded by lock_
    std::function<bool(const std::string&)> peer_check_;  // set before listen
    const char* peer_what_ = "";                           // set before listen
    orvandel::RefusedPeerLog refused_;                     // the peers peer_check_ refused
};

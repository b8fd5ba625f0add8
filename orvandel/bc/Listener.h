#pragma once
// cybs::client::Listener: the TCP listener of the client agent service. It keeps the time of
// the last packet of every accepted link, hands decoded packets to the manager's packet
// callback and link closes to its closed callback, and closes links that stayed silent for
// more than a minute (the manager's idle-check timer calls on_timer_check_keep_alive).
//
// Threads: the framework callbacks run on TCP workers; on_timer_check_keep_alive on the
// manager's task thread; set_callbacks before listen; close_all and listen from the start-up
// or shut-down thread.
#include <cstdint>
#include <functional>
#include <memory>

#include "bc/AgentContext.h"
#include "bcbs/bcbs_packet_io.h"
#include "cs/public/listener_impl.h"

namespace cybs::client {

class Listener : public ::Listener<pkt::bcbs::PacketHead, pkt::bcbs::PacketIo, 0> {
public:
    using Base = ::Listener<pkt::bcbs::PacketHead, pkt::bcbs::PacketIo, 0>;
    using ClosedCallback = std::function<void(uint32_t)>;
    using PacketCallback = std::function<void(uint32_t, const std::shared_ptr<pkt::bcbs::PacketHead>&)>;

    // A link is closed once its last packet lies more than this many seconds in the past.
    static constexpr int64_t kIdleSeconds = 60;
    // Largest body a link may announce before its log-in: the agents' log-in and requests are
    // far smaller.
    static constexpr uint32_t kLoginMaxBody = 64u * 1024u;
    // Largest body a logged-in agent may announce: its largest message (a hardware or network-card
    // report, a few KiB) with ample room.
    static constexpr uint32_t kMaxBody = 1024u * 1024u;

    Listener();
    // Stops the callbacks before this object's part goes: a close arriving during destruction
    // must not reach a half-destroyed listener.
    ~Listener() override { detach(); }

    void set_callbacks(ClosedCallback closed, PacketCallback packet);

    // The listening link's local port (0 when not listening).
    uint16_t local_port();

    // Closes every link silent for more than kIdleSeconds on the service clock.
    void on_timer_check_keep_alive() { close_idle_links(kIdleSeconds); }

    // Inherited: listen, listening_id, close_all (every close is reported to the closed
    // callback, the listening link's close is logged too), link_count and the framework
    // callbacks.
};

}  // namespace cybs::client

#pragma once
// cybs::client::Listener: the TCP listener of the client agent service. It keeps the time of
// the last bytes received on every accepted link, hands decoded packets to the manager's packet
// callback and link closes to its closed callback, and closes links that stayed silent for
// more than a minute (the manager's idle-check timer calls on_timer_check_keep_alive). An agent
// sending one long frame slowly is not silent.
//
// Threads: the framework callbacks run on TCP workers; on_timer_check_keep_alive on the
// manager's task thread; set_callbacks before listen; close_all and listen from the start-up
// or shut-down thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "bc/AgentContext.h"
#include "bcbs/bcbs_packet_io.h"
#include "kit/listener_impl.h"

namespace cybs::client {

class Listener : public ::Listener<pkt::bcbs::PacketHead, pkt::bcbs::PacketIo, 0> {
public:
    using Base = ::Listener<pkt::bcbs::PacketHead, pkt::bcbs::PacketIo, 0>;
    using ClosedCallback = std::function<void(uint32_t)>;
    using PacketCallback = std::function<void(uint32_t, const std::shared_ptr<pkt::bcbs::PacketHead>&)>;

    // A link is closed once the last bytes it sent lie more than this many seconds in the past
    // (config.xml's <net><agent_idle_s>).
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

    // Sets the idle limit in seconds (0: kIdleSeconds). Before listen.
    void set_idle_seconds(int64_t seconds) { idle_s_.store(seconds > 0 ? seconds : kIdleSeconds); }
    // Closes every link silent for more than the idle limit on the service clock.
    void on_timer_check_keep_alive() { close_idle_links(idle_s_.load()); }

    // Inherited: listen, listening_id, close_all (every close is reported to the closed
    // callback, the listening link's close is logged too), link_count and the framework
    // callbacks.

private:
    std::atomic<int64_t> idle_s_{kIdleSeconds};
};

}  // namespace cybs::client

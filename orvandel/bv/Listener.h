#pragma once
// The console listener: the console family bound to the TCP transport. It keeps the time of
// every accepted link (accept or last packet) and hands closes and decoded packets to the
// console service through two callbacks set before listening.
#include <cstdint>
#include <functional>

#include "bsbv/bsbv_packet_io.h"
#include "kit/listener_impl.h"

namespace cybs::bv {

class Listener : public ::Listener<pkt::bsbv::PacketHead, pkt::bsbv::PacketIo, 0> {
public:
    using Base = ::Listener<pkt::bsbv::PacketHead, pkt::bsbv::PacketIo, 0>;
    using CloseCallback = std::function<void(uint32_t)>;
    using PacketCallback = std::function<void(uint32_t, PacketPtr&)>;

    // Consoles send small requests; the largest bodies (package and shortcut lists) stay far
    // below this.
    static constexpr uint32_t kMaxConsoleBody = 8u * 1024u * 1024u;
    // Before its log-in a console link may announce no more than this (the log-in bodies are
    // far smaller).
    static constexpr uint32_t kLoginMaxBody = 64u * 1024u;

    // The console port's own pool of links not logged in: idle links on the agent and monitor
    // ports never lock an operator out. Any thread.
    static cy::net::LoginGate& login_gate();

    Listener();

    // Set both before listen(). Owner's thread.
    void set_close_callback(CloseCallback cb) { set_closed_handler(std::move(cb)); }
    void set_packet_callback(PacketCallback cb) { set_packet_handler(std::move(cb)); }

    // The port actually listened on; 0 when not listening.
    uint16_t local_port() const { return listening_port(); }
    uint32_t listen_id() const { return listening_id(); }

    // Inherited: listen (any thread, once), links_older_than, link_count, shutdown (stops
    // callbacks and closes every link; owner's thread, never from a callback) and the
    // framework callbacks.
};

// Seconds since 1970 on the process clock (drivable in tests): for times stored or sent, never for a
// duration.
int64_t now_seconds();

}  // namespace cybs::bv

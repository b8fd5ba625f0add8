#pragma once
// The monitor listener: the monitor family bound to the TCP transport. It keeps the time of
// the last packet of every accepted link and closes links silent for longer than the
// keep-alive limit.
#include <cstdint>
#include <functional>

#include "bmbs/bmbs_packet_io.h"
#include "kit/listener_impl.h"

namespace cybs::bm {

class Listener : public ::Listener<pkt::bmbs::PacketHead, pkt::bmbs::PacketIo, 0> {
public:
    using Base = ::Listener<pkt::bmbs::PacketHead, pkt::bmbs::PacketIo, 0>;
    using CloseCallback = std::function<void(uint32_t)>;
    using PacketCallback = std::function<void(uint32_t, PacketPtr&)>;

    // Monitor packets are a few dozen bytes.
    static constexpr uint32_t kMaxMonitorBody = 64u * 1024u;
    static constexpr int64_t kSilentLimitS = 60;

    Listener();

    void set_close_callback(CloseCallback cb) { set_closed_handler(std::move(cb)); }
    void set_packet_callback(PacketCallback cb) { set_packet_handler(std::move(cb)); }

    // The port actually listened on; 0 when not listening.
    uint16_t local_port() const { return listening_port(); }

    // Closes every link whose last packet is more than kSilentLimitS seconds old.
    void on_timer_check_keep_alive(uint32_t) { close_idle_links(kSilentLimitS); }

    // Inherited: listen (any thread, once), link_count, shutdown (stops callbacks and closes
    // the listening link and every accepted link; owner's thread) and the framework callbacks.
};

}  // namespace cybs::bm

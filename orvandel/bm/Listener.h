#pragma once
// The monitor listener: the monitor family bound to the TCP transport. It keeps the time of
// the last packet of every accepted link and closes links silent for longer than the
// keep-alive limit.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bmbs/bmbs_packet_io.h"
#include "net/tcp_framework.h"

namespace cybs::bm {

class Listener : public cy::net::TcpFramework<pkt::bmbs::PacketHead, pkt::bmbs::PacketIo, 0> {
public:
    using Base = cy::net::TcpFramework<pkt::bmbs::PacketHead, pkt::bmbs::PacketIo, 0>;
    using CloseCallback = std::function<void(uint32_t)>;
    using PacketCallback = std::function<void(uint32_t, PacketPtr&)>;

    // Monitor packets are a few dozen bytes.
    static constexpr uint32_t kMaxMonitorBody = 64u * 1024u;
    static constexpr int64_t kSilentLimitS = 60;

    Listener();
    ~Listener() override;

    void set_close_callback(CloseCallback cb) { close_cb_ = std::move(cb); }
    void set_packet_callback(PacketCallback cb) { packet_cb_ = std::move(cb); }

    // Listening link at host:port (0: a free port). Any thread, once.
    bool listen(const std::string& host, uint16_t port);
    uint16_t local_port() const;
    size_t link_count();

    // Closes every link whose last packet is more than kSilentLimitS seconds old.
    void on_timer_check_keep_alive(uint32_t timer_id);
    // Stops callbacks and closes the listening link and every accepted link. Owner's thread.
    void shutdown();

    void on_accepted(uint32_t listening_id, uint32_t new_id) override;
    void on_closed(uint32_t id) override;
    void on_packet(uint32_t id, PacketPtr& packet) override;
    void on_unknown_packet(uint32_t id, std::vector<char>& bytes) override;

private:
    mutable std::mutex lock_;
    uint32_t listen_id_ = 0;             // guarded by lock_
    uint16_t listen_port_ = 0;           // guarded by lock_
    std::map<uint32_t, int64_t> links_;  // last packet, seconds since 1970; guarded by lock_
    CloseCallback close_cb_;
    PacketCallback packet_cb_;
};

}  // namespace cybs::bm

#pragma once
// The console listener: the console family bound to the TCP transport. It keeps the time of
// every accepted link (accept or last packet) and hands closes and decoded packets to the
// console service through two callbacks set before listening.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "net/tcp_framework.h"

namespace cybs::bv {

class Listener : public cy::net::TcpFramework<pkt::bsbv::PacketHead, pkt::bsbv::PacketIo, 0> {
public:
    using Base = cy::net::TcpFramework<pkt::bsbv::PacketHead, pkt::bsbv::PacketIo, 0>;
    using CloseCallback = std::function<void(uint32_t)>;
    using PacketCallback = std::function<void(uint32_t, PacketPtr&)>;

    // Consoles send small requests; the largest bodies (package and shortcut lists) stay far
    // below this.
    static constexpr uint32_t kMaxConsoleBody = 8u * 1024u * 1024u;

    Listener();
    ~Listener() override;

    // Set both before listen(). Owner's thread.
    void set_close_callback(CloseCallback cb) { close_cb_ = std::move(cb); }
    void set_packet_callback(PacketCallback cb) { packet_cb_ = std::move(cb); }

    // Creates the listening link at host:port (port 0: a free one). Any thread, once.
    bool listen(const std::string& host, uint16_t port);
    // The port actually listened on; 0 when not listening.
    uint16_t local_port() const;
    uint32_t listen_id() const;

    // Ids of links accepted at or before `before` (seconds since 1970). Any thread.
    std::vector<uint32_t> links_accepted_before(int64_t before);
    size_t link_count();

    // Stops callbacks reaching this object and closes the listening link and every accepted
    // link. Owner's thread, never from a callback.
    void shutdown();

    void on_accepted(uint32_t listening_id, uint32_t new_id) override;
    void on_closed(uint32_t id) override;
    void on_packet(uint32_t id, PacketPtr& packet) override;
    void on_unknown_packet(uint32_t id, std::vector<char>& bytes) override;

private:
    mutable std::mutex lock_;
    uint32_t listen_id_ = 0;            // guarded by lock_
    uint16_t listen_port_ = 0;          // guarded by lock_
    struct LinkTimes {
        int64_t accepted = 0;
        int64_t last = 0;  // accept or last packet
    };
    std::map<uint32_t, LinkTimes> links_;  // guarded by lock_
    CloseCallback close_cb_;
    PacketCallback packet_cb_;
};

// Seconds since 1970 on the process clock (drivable in tests).
int64_t now_seconds();

}  // namespace cybs::bv

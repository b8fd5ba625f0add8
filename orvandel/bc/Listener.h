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
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bc/AgentContext.h"
#include "bcbs/bcbs_packet_io.h"
#include "net/tcp_framework.h"

namespace cybs::client {

class Listener : public cy::net::TcpFramework<pkt::bcbs::PacketHead, pkt::bcbs::PacketIo, 0> {
public:
    using Base = cy::net::TcpFramework<pkt::bcbs::PacketHead, pkt::bcbs::PacketIo, 0>;
    using ClosedCallback = std::function<void(uint32_t)>;
    using PacketCallback = std::function<void(uint32_t, const std::shared_ptr<pkt::bcbs::PacketHead>&)>;

    // A link is closed once its last packet lies more than this many seconds in the past.
    static constexpr int64_t kIdleSeconds = 60;

    Listener() = default;
    ~Listener() override;

    void set_callbacks(ClosedCallback closed, PacketCallback packet);

    // Creates the listening link on address:port (port 0: a free port) and starts listening;
    // false (logged) on failure.
    bool listen(const std::string& address, uint16_t port);
    // The listening link (0 when none) and its local port.
    uint32_t listening_id();
    uint16_t local_port();

    // Closes the listening link and every accepted link (shut-down).
    void close_all();
    // Closes every link silent for more than kIdleSeconds on the service clock.
    void on_timer_check_keep_alive();
    // Number of accepted links still open.
    size_t link_count();

    void on_accepted(uint32_t listening_id, uint32_t new_id) override;
    void on_closed(uint32_t id) override;
    void on_packet(uint32_t id, PacketPtr& packet) override;
    void on_unknown_packet(uint32_t id, std::vector<char>& bytes) override;

private:
    std::mutex lock_;
    uint32_t listening_id_ = 0;               // guarded by lock_
    std::map<uint32_t, int64_t> last_packet_;  // link -> seconds since 1970; guarded by lock_
    ClosedCallback closed_callback_;          // guarded by lock_
    PacketCallback packet_callback_;          // guarded by lock_
};

}  // namespace cybs::client

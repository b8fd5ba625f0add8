#pragma once
// The block server's TCP listener: accepts the pkt::down links that peers open to this server
// (finish links and downing links), keeps the time of each link's last packet, closes links
// silent for more than 300 s, and hands every decoded packet to the download module's entry.
// Accepted links are capped, per source address too (loopback apart), bound ones included; a link
// that sends nothing within a few seconds, or is not bound within the log-in deadline whatever it
// sent, is closed (the owner calls mark_logged_in at the bind); a body over the family's limit
// closes its link at the head. At the gate's full pool of links not bound, who gives way counts
// the clients as the block server's tables do, as servers (ustd::Counting::kServers): every
// address of the own subnets one claimant, registered or not; 127.0.0.1, the privileged peers and
// each address outside the subnets alone.
//
// Threads: the framework callbacks on TCP completion threads; listen, the keep-alive check and
// the counters from any thread. One lock guards the listening link and the link table.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "down/down_packet_io.h"
#include "net/tcp_framework.h"
#include "ssn/seen_by_thread.h"

namespace cybs::bsssn {

using UploadFramework = cy::net::TcpFrameworkForUpload<pkt::down::PacketHead, pkt::down::PacketIo, 0>;

class Listener : public UploadFramework {
public:
    static constexpr int64_t kIdleSeconds = 300;
    static constexpr size_t kMaxLinks = 1024;
    // The longest frame a peer sends: a block answer on a downing link.
    static constexpr uint32_t kMaxBody = 16 + 1 + 4 + 4 + 4 + pkt::down::kMaxBlockBytes;

    Listener();
    ~Listener() override;

    // Before listen. Start-up thread.
    void set_handlers(std::function<void(uint32_t listen_id, uint32_t link_id)> accepted,
                      std::function<void(uint32_t link_id)> closed,
                      std::function<void(uint32_t link_id, PacketPtr& packet)> packet);
    // bound: the port actually bound (tests listen on 0).
    bool listen(const std::string& ip, uint16_t port, uint16_t* bound = nullptr);
    uint32_t listen_link_id() const;
    bool listening() const { return listen_link_id() != 0; }
    // A download of a package of block_count blocks serves downing peers: links accepted from
    // now on carry their block sets and reports of that many blocks. Any thread.
    static void allow_block_set(uint32_t block_count);
    // Closes links silent for more than 300 s.
    void on_timer_check_keep_alive(uint32_t timer_id);
    // Closes the listening link and every accepted one.
    void close_all();
    // No callback reaches the handlers from now on; waits for those in flight. The owner calls it
    // first when it goes, before the members the handlers touch are destroyed. Never from a callback.
    void stop_callbacks() { detach(); }
    size_t link_count() const;

    void on_accepted(uint32_t listening_id, uint32_t new_id) override;
    void on_closed(uint32_t id) override;
    void on_packet(uint32_t id, PacketPtr& packet) override;
    // Data that is no packet of the family: the framework's line names the peer within its log
    // budget, and the link is closed.

private:
    // Seconds on the steady clock: the idle check must not follow a step of the calendar.
    static int64_t now_seconds();
    // Links that have sent no packet yet, per address and in total (never destroyed).
    static cy::net::LoginGate& gate();

    // The steady second of a link's last packet: written by the thread handing on its packets,
    // which keeps it from the first packet on (no table lock per packet), read by the idle check.
    struct LastPacket : SeenEntry {
        explicit LastPacket(int64_t second) : at(second) {}
        std::atomic<int64_t> at;
    };
    // The links' last-packet times as the threads handing on their packets found them.
    struct LinkTimesTag {};
    using SeenLinkTimes = SeenByThread<LinkTimesTag, uint32_t, LastPacket>;
    // The link's entry, also one this thread kept; null when the link is not in the table.
    std::shared_ptr<LastPacket> last_packet(uint32_t id) const;

    mutable std::mutex mutex_;
    uint32_t listen_link_id_ = 0;                                   // guarded by mutex_
    std::map<uint32_t, std::shared_ptr<LastPacket>> link_times_;  // guarded by mutex_
    std::function<void(uint32_t, uint32_t)> accepted_handler_;
    std::function<void(uint32_t)> closed_handler_;
    std::function<void(uint32_t, PacketPtr&)> packet_handler_;
};

}  // namespace cybs::bsssn

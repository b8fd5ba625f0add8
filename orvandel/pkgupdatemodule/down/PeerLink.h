#pragma once
// What every link to a peer bar server shares, over TCP (a link id of the download linker, or
// of the block server's listener for a link the peer opened) or over UDP (a session of the NAT
// traversal layer): its address, the peer's P2P id, its bind and receive times, its counters
// and the silence rules.
//
// Threads: the id is written on the task thread and cleared on the download manager's; the bind
// time on the connected event's thread; everything else on the task thread. The shared fields
// are atomics so any thread may read them.
#include <atomic>
#include <cstdint>

#include "down/SsnLinkTask.h"

namespace down {

enum class PeerVia : uint8_t { kTcp, kUdp };

class PeerLink {
public:
    static constexpr uint32_t kBoundSilence = 180;    // bound and silent longer: closed
    static constexpr uint32_t kNudgeSilence = 60;     // bound and silent longer: asked 4 more
    static constexpr uint32_t kNudgeBlocks = 4;
    static constexpr uint32_t kTcpUnboundSilence = 300;
    static constexpr uint32_t kUdpUnboundSilence = 60;

    PeerLink(PeerVia via, LinkTransport* transport, uint32_t ip, uint16_t port, uint32_t peer_id,
             uint32_t pkg_id, uint32_t version, bool accepted = false);
    virtual ~PeerLink() = default;
    PeerLink(const PeerLink&) = delete;
    PeerLink& operator=(const PeerLink&) = delete;

    PeerVia via() const { return via_; }
    bool accepted() const { return accepted_; }
    uint32_t ip() const { return ip_.load(); }
    uint16_t port() const { return port_.load(); }
    void set_address(uint32_t ip, uint16_t port) {
        ip_.store(ip);
        port_.store(port);
    }
    uint32_t peer_id() const { return peer_id_; }
    uint32_t pkg_id() const { return pkg_id_; }
    uint32_t version() const { return version_; }
    uint32_t id() const { return id_.load(); }
    void set_id(uint32_t id) { id_.store(id); }
    bool bound() const { return bound_.load(); }
    uint32_t bind_time() const { return bind_time_.load(); }
    uint32_t recv_time() const { return recv_time_.load(); }
    uint64_t recv_bytes() const { return recv_bytes_.load(); }
    uint64_t sent_bytes() const { return sent_bytes_.load(); }

    // Asks n more blocks (as far as the link's own rules allow).
    virtual void ask_blocks(uint32_t n) = 0;
    // The silence rules at `now` (seconds): close or release, or ask more.
    void check(uint32_t now);
    // Closes the TCP link (the linker's, or the listener's when accepted) or releases the session.
    void drop();
    // Sends on the link's own way; false when it did not go out.
    [[nodiscard]] bool send(const pkt::down::PacketHead& packet);
    // Seconds since the bind request, 0 when none was sent.
    uint32_t seconds_bound(uint32_t now) const;

    // Seconds on the steady clock: the silence and bind times of the links.
    static uint32_t now_seconds();

protected:
    void touch() { recv_time_.store(now_seconds()); }
    void mark_bind_sent() { bind_time_.store(now_seconds()); }
    void set_bound() { bound_.store(true); }

    LinkTransport* const transport_;
    std::atomic<uint64_t> recv_bytes_{0};
    std::atomic<uint64_t> sent_bytes_{0};

private:
    const PeerVia via_;
    const bool accepted_;
    std::atomic<uint32_t> ip_;
    std::atomic<uint16_t> port_;
    const uint32_t peer_id_;
    const uint32_t pkg_id_;
    const uint32_t version_;
    std::atomic<uint32_t> id_{0};
    std::atomic<bool> bound_{false};
    std::atomic<uint32_t> bind_time_{0};
    std::atomic<uint32_t> recv_time_;
};

}  // namespace down

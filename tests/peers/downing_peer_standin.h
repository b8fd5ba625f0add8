#pragma once
// A stand-in bar server that downloads the same package version, for tests of the downing-peer
// links: written from the block transfer protocol. Each listener (or outgoing link) is one peer
// with its own behaviour: the blocks it holds (served from a package folder), the block count
// it claims, and whether it asks the blocks the other side reports and checks them against the
// index. It answers BindDowningLink with 0, answers a block set with its own, and can later
// announce blocks it "received" with ReportRecvDowningBlockAck. One live object per process.
// Not on support::FramedStandin, which holds one link read on the caller's thread: its peers
// listen and connect at once, each with links of its own, answer binds, sets and asks from the
// network library's workers as they arrive, and announce blocks on them from the test's thread.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "down/down_packet_io.h"
#include "net/tcp_framework.h"
#include "peers/local_block_source.h"

namespace peers {

class DowningPeerStandin : public cy::net::TcpFramework<pkt::down::PacketHead, pkt::down::PacketIo, 8> {
public:
    struct Behaviour {
        std::set<uint32_t> held;      // blocks served and claimed in the set
        int64_t claimed_count = -1;   // the block count of its set; -1: the index's
        bool ask_reported = false;    // asks every reported block it lacks and checks the answer
        uint32_t ask_limit = 1000000;  // at most this many asks in all
    };
    struct Counters {
        uint32_t binds = 0;
        uint32_t sets_received = 0;
        uint32_t served = 0;        // blocks sent
        uint32_t verified = 0;      // asked blocks that came back equal to the index's CRC
        uint32_t bad = 0;           // asked blocks that did not
        uint32_t reports = 0;       // reports received
        uint32_t closed = 0;        // links of this peer closed
        uint32_t bind_result = 0xFFFFFFFF;  // the last bind answer on an outgoing link
    };

    explicit DowningPeerStandin(LocalBlockSource source);
    ~DowningPeerStandin() override;

    // A peer listening on a loopback address at a free port; 0 on failure.
    uint16_t listen_peer(const Behaviour& behaviour, const std::string& host = "127.0.0.1");
    // A peer that links to a server's block port and binds to the package with BindDowningLink.
    bool connect_peer(const std::string& host, uint16_t port, uint32_t pkg_id, uint32_t version,
                      const Behaviour& behaviour, const std::string& local_host = "127.0.0.1");
    // The peer "received" these blocks: it holds them now and reports them on its links.
    void announce(size_t peer, const std::vector<uint32_t>& blocks);
    // The peer asks this block on its links now, whatever its behaviour; a good answer counts
    // as verified.
    void ask_now(size_t peer, uint32_t block);
    Counters counters(size_t peer) const;
    void stop();

protected:
    void on_accepted(uint32_t listening_id, uint32_t new_id) override;
    void on_connected(uint32_t id) override;
    void on_closed(uint32_t id) override;
    void on_packet(uint32_t id, PacketPtr& packet) override;

private:
    struct Peer {
        Behaviour behaviour;
        Counters counters;
        uint32_t listen_id = 0;
        uint32_t pkg_id = 0, version = 0;  // outgoing: what it binds to
        uint32_t asked = 0;
    };
    void send_set(uint32_t id, const Peer& peer);
    void ask(uint32_t id, Peer& peer, uint32_t block);
    std::vector<uint32_t> links_of_locked(size_t peer) const;

    LocalBlockSource source_;
    mutable std::mutex mutex_;
    std::vector<Peer> peers_;                 // guarded by mutex_
    std::map<uint32_t, size_t> link_peer_;    // link -> peer; guarded by mutex_
    std::set<uint32_t> links_;                // guarded by mutex_
};

}  // namespace peers

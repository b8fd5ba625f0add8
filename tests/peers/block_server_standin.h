#pragma once
// A stand-in block server for download tests: listens on loopback, accepts BindQueryLink (or
// refuses it), answers QueryBlock with the block read from a package folder, KeepAlive with
// KeepAliveAck. It can corrupt chosen blocks, to prove that a bad block is refused and fetched
// elsewhere. Written from the block transfer protocol; one live object per process.
// Not on support::FramedStandin, which holds one link read on the caller's thread: a download
// links to this server from several of its fetch links at once (on two listeners in some tests)
// and waits for answers the stand-in sends from the network library's workers as requests arrive.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "down/down_packet_io.h"
#include "net/tcp_framework.h"
#include "peers/local_block_source.h"

namespace peers {

class BlockServerStandin : public cy::net::TcpFramework<pkt::down::PacketHead, pkt::down::PacketIo, 7> {
public:
    explicit BlockServerStandin(LocalBlockSource source);
    ~BlockServerStandin() override;

    // Listens on 127.0.0.1 at a free port; 0 on failure. May be called again for a second
    // listener: corrupt blocks are corrupted only on connections of the first.
    uint16_t start();
    void stop();
    void set_refuse_binds(bool refuse) { refuse_binds_ = refuse; }
    // Blocks whose first byte is flipped in every answer.
    void corrupt_block(uint32_t block);
    // Blocks answered with result 1 (not served) and no data.
    void refuse_block(uint32_t block);
    // Answers sent, the same block asked twice counted twice.
    uint32_t blocks_served() const { return served_; }
    // Distinct blocks answered.
    size_t distinct_blocks_served() const;
    // Starts a round: blocks_served_this_round() counts the answers on the links accepted from
    // now on alone. A link's last requests may still be answered after its close was seen (its
    // events may be taken by two workers at once), so a count taken once the links closed is
    // not final; a round leaves the earlier links out.
    void begin_round();
    uint32_t blocks_served_this_round() const;
    // Answers no block request once this many distinct blocks were answered (-1: no limit).
    void set_serve_limit(int64_t blocks) { serve_limit_ = blocks; }
    // Sends a KeepAlive after each bind answer and counts the answers.
    void set_send_keepalive(bool on) { send_keepalive_ = on; }
    uint32_t keepalive_acks() const { return keepalive_acks_; }
    // Answers each bind with a frame announcing a body of this many bytes (0: off).
    void set_oversized_answer(uint32_t body_bytes) { oversized_ = body_bytes; }
    // The bind mode of every BindQueryLink and the block of every QueryBlock, in arrival order;
    // the links open now.
    std::vector<uint32_t> bind_modes() const;
    std::vector<uint32_t> asked_blocks() const;
    size_t open_links() const;

protected:
    void on_accepted(uint32_t listening_id, uint32_t new_id) override;
    void on_closed(uint32_t id) override;
    void on_packet(uint32_t id, PacketPtr& packet) override;

private:
    LocalBlockSource source_;
    std::vector<uint32_t> listen_ids_;
    std::atomic<bool> send_keepalive_{false};
    std::atomic<uint32_t> keepalive_acks_{0};
    std::atomic<uint32_t> oversized_{0};
    std::atomic<bool> refuse_binds_{false};
    std::atomic<uint32_t> served_{0};
    std::atomic<int64_t> serve_limit_{-1};
    mutable std::mutex mutex_;
    std::vector<uint32_t> bind_modes_;   // guarded by mutex_
    std::vector<uint32_t> asked_;        // guarded by mutex_
    std::set<uint32_t> links_;           // guarded by mutex_
    std::set<uint32_t> corrupt_;         // guarded by mutex_
    std::set<uint32_t> refused_;         // guarded by mutex_
    std::set<uint32_t> distinct_;        // blocks answered; guarded by mutex_
    std::set<uint32_t> first_listener_;  // accepted links of the first listener; guarded by mutex_
    std::set<uint32_t> round_links_;     // links accepted in this round; guarded by mutex_
    uint32_t round_served_ = 0;          // answers on them; guarded by mutex_
};

}  // namespace peers

#pragma once
// One block server (address and port) of a download and the TCP connections the task keeps to
// it. Each connection binds with BindQueryLink, then keeps `window` requests in flight: every
// answer asks one more. Index mode asks index blocks, data mode data blocks.
//
// Threads: ensure_links, packets and check_links run on the task thread, send_bind on a
// completion thread, remove_link on the download manager's thread; the connection list, times
// and counters are guarded by mutex_.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "down/SsnLinkTask.h"

namespace down {

class SsnLink {
public:
    // Seconds after which a connection without an answer is closed ("more than" this).
    static constexpr uint32_t kSilenceSeconds = 120;

    SsnLink(uint8_t mode, SsnLinkTask* task, LinkTransport* transport, uint32_t ip, uint16_t port,
            uint32_t want_links, bool from_bs, uint32_t pkg_id, uint32_t version);

    void set_window(uint32_t window) { window_ = window; }
    uint32_t window() const { return window_; }
    // Before the first connection.
    void set_silence_seconds(uint32_t seconds) { silence_seconds_ = seconds; }
    uint32_t ip() const { return ip_; }
    uint16_t port() const { return port_; }
    uint32_t want_links() const { return want_links_; }
    size_t link_count() const;
    // Whether this server's connections include the link (made by ensure_links). Any thread.
    bool owns(uint32_t link_id) const;
    uint64_t recv_bytes() const;

    // Opens connections until want_links are open or being opened.
    void ensure_links();
    void send_bind(uint32_t link_id);
    void ask_blocks(uint32_t link_id, uint32_t n);
    // Sends the block requests held while the task took several answers in a row. Task thread.
    void flush_asks();
    // True when the packet is one of the three answers a block server gives.
    bool on_packet(uint32_t link_id, const std::shared_ptr<pkt::down::PacketHead>& packet);
    // Forgets a closed connection: bytes received on it and seconds since its bind come back.
    size_t remove_link(uint32_t link_id, uint32_t* bind_time, uint64_t* link_bytes);
    // The same figures of a live connection (0 for what it does not have yet). Any thread.
    void link_stats(uint32_t link_id, uint32_t* bind_time, uint64_t* link_bytes) const;
    // Closes connections silent for more than kSilenceSeconds.
    void check_links();

private:
    void on_recv_bind_ack_pkt(uint32_t link_id, const pkt::down::BindQueryLinkAck& ack);
    void on_recv_query_block_ack_pkt(uint32_t link_id, const pkt::down::QueryBlockAck& ack, uint32_t length);
    void on_recv_query_index_block_ack_pkt(uint32_t link_id, const pkt::down::QueryIndexBlockAck& ack,
                                           uint32_t length);
    void after_answer(uint32_t link_id, uint32_t result, bool data_block);
    void count_bytes(uint32_t link_id, uint32_t length);

    const uint8_t mode_;  // 1 index blocks, 0 data blocks
    SsnLinkTask* const task_;
    LinkTransport* const transport_;
    const uint32_t ip_;
    const uint16_t port_;
    const uint32_t want_links_;
    uint32_t window_ = 4;
    uint32_t silence_seconds_ = kSilenceSeconds;
    const bool from_bs_;
    const uint32_t pkg_id_;
    const uint32_t version_;

    // Block requests held for one send, by connection (task thread only). A connection sends
    // its own once it holds kHeldAsks, so the server is never left without work for long.
    static constexpr size_t kHeldAsks = 8;
    std::map<uint32_t, std::vector<uint32_t>> held_asks_;
    void send_held(uint32_t link_id, std::vector<uint32_t>& blocks);

    mutable std::mutex mutex_;
    std::list<uint32_t> links_;                  // guarded by mutex_
    uint64_t recv_bytes_ = 0;                    // guarded by mutex_
    // Steady seconds (down::steady_seconds) of each connection's last answer and of its bind.
    std::map<uint32_t, uint32_t> recv_time_;     // guarded by mutex_
    std::map<uint32_t, uint32_t> bind_time_;     // guarded by mutex_
    std::map<uint32_t, uint64_t> link_bytes_;    // guarded by mutex_
};

}  // namespace down

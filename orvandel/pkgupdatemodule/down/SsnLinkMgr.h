#pragma once
// The block-server links of one download task: one SsnLink per server (map A, by port and
// address) and the live connections (map B, by link id). Mode 1 fetches index blocks, mode 0
// data blocks. The first server a manager ever opens gets the larger window (kMainServerWindow
// from the main bar server, else 4); every later one gets 1.
//
// Threads: open, on_packet and check_links on the task thread; on_connected on a completion
// thread; on_closed on the download manager's thread. Maps A and B and the history each have
// their own lock; links are called after the map lock is released.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "down/LinkReport.h"
#include "down/SsnLink.h"

namespace down {

// A source of the package source's or the main server's list.
struct SsnSource {
    uint32_t ip = 0;  // host order
    uint16_t port = 0;
};

class SsnLinkMgr {
public:
    // The address never linked to: 192.168.1.14.
    static constexpr uint32_t kSkipAddress = (192u << 24) | (168u << 16) | (1u << 8) | 14u;
    // Requests each connection to the café's main server keeps in flight. Enough that its
    // connections keep the server busy while this task's thread waits for a processor on a busy
    // machine, and that the task finds answers waiting when it runs (one wake-up takes several);
    // 8 left the sync stalling for every slow wake-up. The server queues up to 256 a link.
    static constexpr uint32_t kMainServerWindow = 32;

    SsnLinkMgr(uint8_t mode, SsnLinkTask* task, LinkTransport* transport);

    // Task thread.
    void open(const std::vector<SsnSource>& sources, uint32_t pkg_id, uint32_t version, uint32_t want_links,
              bool from_bs);
    // Completion thread.
    bool on_connected(uint32_t link_id, uint32_t ip, uint16_t port);
    // Task thread.
    bool on_packet(uint32_t link_id, const std::shared_ptr<pkt::down::PacketHead>& packet);
    // Download manager's thread.
    bool on_closed(uint32_t link_id, uint16_t port, uint32_t ip);
    // Task thread (60 s timer).
    void check_links();
    void close_all();
    // Sends what every server's connections hold of block requests (SsnLinkTask::holds_asks).
    // Task thread.
    void flush_asks();
    // Any thread.
    size_t get_link_count() const;
    size_t get_source_count() const;
    std::shared_ptr<SsnLink> find_source(uint32_t ip, uint16_t port) const;
    std::vector<LinkHistory> get_history() const;
    void add_link_history(const LinkHistory& record);
    // Link report: the live connections merged by address into the history. Any thread.
    void get_link_info(std::vector<LinkHistory>& out) const;
    // Seconds of silence after which a connection is closed (SsnLink::kSilenceSeconds unless
    // set; a local sync uses 60). Before the first open.
    void set_silence_seconds(uint32_t seconds) { silence_seconds_ = seconds; }

private:
    using Key = std::pair<uint16_t, uint32_t>;  // (port, address)
    static LinkHistory source_record(uint32_t ip, uint32_t bind_time, uint64_t bytes, uint32_t now);

    const uint8_t mode_;
    SsnLinkTask* const task_;
    LinkTransport* const transport_;
    uint32_t silence_seconds_ = SsnLink::kSilenceSeconds;
    bool first_link_ = true;  // task thread only

    mutable std::mutex mutex_a_;
    std::map<Key, std::shared_ptr<SsnLink>> sources_;  // map A, guarded by mutex_a_
    mutable std::mutex mutex_b_;
    std::map<uint32_t, std::shared_ptr<SsnLink>> links_;  // map B, guarded by mutex_b_
    mutable std::mutex mutex_h_;
    std::vector<LinkHistory> history_;  // one record per address; guarded by mutex_h_
};

}  // namespace down

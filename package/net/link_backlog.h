#pragma once
// The requests of each link that wait on a service's task thread. A link whose waiting requests
// reach the count or byte limit is no longer read (its peer's further sends wait in the system's
// buffers) until they have drained to half of both limits; the requests of a link that closed
// are dropped when their turn comes instead of being handled. One peer that pipelines requests
// faster than they are handled thus holds at most about one limit of them.
//
// Threads: add on the link's completion thread, take on the task thread, closed on any thread;
// the limits may be set from any thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace cy::net {

struct BacklogLimits {
    uint32_t requests = 256;              // requests of one link waiting to be handled
    uint64_t bytes = uint64_t{16} << 20;  // their bodies' bytes
};

class LinkBacklog {
public:
    // The limits every backlog applies from now on (config.xml's <net>). Any thread.
    static void set_limits(const BacklogLimits& limits);
    static BacklogLimits limits();

    // One more request of `link`, of `bytes` bytes, is about to be posted. Completion thread.
    void add(uint32_t link, uint64_t bytes);
    // The task thread takes a request of `link` added before: false when the link has closed
    // meanwhile (the request is to be dropped).
    bool take(uint32_t link, uint64_t bytes);
    // The link closed: its requests still waiting are dropped. Any thread.
    void closed(uint32_t link);
    // Requests of `link` waiting now (tests and diagnostics). Any thread.
    uint32_t waiting(uint32_t link) const;

private:
    struct Entry {
        uint32_t requests = 0;
        uint64_t bytes = 0;
        bool paused = false;  // receiving stopped by this backlog
        bool closed = false;
    };
    mutable std::mutex lock_;                      // guards links_; held while pausing or resuming a link
    std::unordered_map<uint32_t, Entry> links_;  // links with requests waiting
};

}  // namespace cy::net

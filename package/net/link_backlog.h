#pragma once
// The requests of each link that wait on a service's task thread. A link whose waiting requests
// reach the count or byte limit is no longer read (its peer's further sends wait in the system's
// buffers, and the transport keeps back the rest of the receive at hand) until they have drained
// to half of both limits (the pause is the backlog's own: see ReceivePause); each pause logs one line naming the link, within the peer's log budget
// and at most one per link in kPauseLogPeriodMs (with the pauses since). The requests of a link
// that closed are dropped: post_closed drops those still queued at once, and one the task thread
// had already taken is not handled. An owner that drops requests it added for another reason (its
// thread ended before it came to them) takes each of them all the same, so that the link is read
// again once they are gone. One peer that pipelines requests faster than they are handled
// thus holds at most one limit of them, and the links' requests take turns on the task thread.
//
// Threads: add on the link's completion thread, take and forget on the task thread, closed on
// any thread; the limits may be set from any thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "ustd/claimants.h"
#include "ustd/log_repeats.h"

namespace cy::net {

struct BacklogLimits {
    uint32_t requests = 256;              // requests of one link waiting to be handled
    uint64_t bytes = uint64_t{16} << 20;  // their bodies' bytes
};

class LinkBacklog {
public:
    // peers: how the links' peers count in the log's budget (ustd/claimants.h): kServers for the
    // links of other bar servers.
    explicit LinkBacklog(ustd::Counting peers = ustd::Counting::kPcs) : peers_(peers) {}

    // The limits every backlog applies from now on (config.xml's <net>). Any thread.
    static void set_limits(const BacklogLimits& limits);
    static BacklogLimits limits();

    // One more request of `link`, of `bytes` bytes, is about to be posted. Completion thread.
    void add(uint32_t link, uint64_t bytes);
    // The task thread takes a request of `link` added before (or its owner drops it): false when
    // the link has closed meanwhile (the request is to be dropped).
    bool take(uint32_t link, uint64_t bytes);
    // The link closed: its requests still waiting are not to be handled (the owner drops them
    // from its queue). Returns whether the backlog still knows the link (an owner's forget has
    // something to do); false: no request of it waits or is being taken. Any thread.
    bool closed(uint32_t link);
    // The owner's close task ran: the link is forgotten. Task thread.
    void forget(uint32_t link);
    // Requests of `link` waiting now (tests and diagnostics). Any thread.
    uint32_t waiting(uint32_t link) const;

    static constexpr int64_t kPauseLogPeriodMs = 10000;

private:
    struct Entry {
        uint32_t requests = 0;
        uint64_t bytes = 0;
        bool paused = false;  // receiving stopped by this backlog
        bool closed = false;
    };
    // The pause line is due for the link: returns the pauses it stands for (0: not due). lock_ held.
    uint32_t pause_log_due(uint32_t link);

    const ustd::Counting peers_;
    mutable std::mutex lock_;                      // guards the maps; held while pausing or resuming a link
    std::unordered_map<uint32_t, Entry> links_;  // links with requests waiting
    std::unordered_map<uint32_t, ustd::log::Repeats> pause_logs_;  // links that paused, until forgotten
};

// A request of `link` for the owner's task thread: counted in the backlog, queued under the
// link's key so that the links take turns. Completion thread.
template <class Thread, class Task>
void post_request(LinkBacklog& backlog, Thread& thread, uint32_t link, uint64_t bytes, Task task) {
    backlog.add(link, bytes);
    thread.post(link, std::move(task));
}

// The link closed: its waiting requests are dropped at once and `task` (the owner's close task,
// which calls forget) is queued behind what the task thread already took. Any thread.
template <class Thread, class Task>
void post_closed(LinkBacklog& backlog, Thread& thread, uint32_t link, Task task) {
    backlog.closed(link);
    thread.drop(link);
    thread.post(link, std::move(task));
}

}  // namespace cy::net

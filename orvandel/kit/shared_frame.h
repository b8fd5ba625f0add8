#pragma once
// Answers encoded once and queued on many links without a copy. A SharedFrame holds the whole
// general frame (head and body) of one packet; CachedFrame keeps the last one a service built
// (with its item count) together with the read-only lists it came from, and builds again only when one of them is
// another object or the change stamp differs.
//
// Threads: every function may be called from any thread.
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/frame_policy.h"
#include "net/net_head.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace cs {

using SharedFrame = std::shared_ptr<const std::string>;

// One encoded list answer and the number of list items it carries (for log lines).
struct SharedAnswer {
    SharedFrame frame;
    size_t items = 0;
};

// The frame the general TCP transport sends for `packet`; null when it does not encode.
template <class Io, class Head>
SharedFrame encode_shared_frame(const Head& packet) {
    std::vector<char> body;
    if (!Io::write(packet, body)) return nullptr;
    if (body.size() > 0xFFFFFFFFu - cy::net::kNetHeadSize) return nullptr;
    cy::net::NetHead head;
    head.mark = cy::net::GeneralFramePolicy::kSendMark;
    head.length = static_cast<uint32_t>(body.size());
    head.checksum = head.length;
    auto frame = std::make_shared<std::string>(cy::net::kNetHeadSize + body.size(), '\0');
    cy::net::put_net_head(frame->data(), head);
    if (!body.empty()) std::memcpy(frame->data() + cy::net::kNetHeadSize, body.data(), body.size());
    return frame;
}

// Queues the frame on a link of Framework by reference; false when the frame is null or the
// link is not (or no longer) one of Framework's.
template <class Framework>
[[nodiscard]] bool send_shared_frame(uint32_t link, const SharedFrame& frame) {
    if (!frame || !Framework::get_mixer(link)) return false;
    return ustd::net::asio::tcp::TcpPool::instance().send_shared(link, frame);
}

class CachedFrame {
public:
    static constexpr size_t kTrimAfterBytes = 1u << 20;

    // The read-only lists an answer is made from; compared by identity.
    using Sources = std::vector<std::shared_ptr<const void>>;

    // The answer of the last call when sources and stamp are the same; otherwise build()'s,
    // which is kept (one without a frame is not). build() runs under this object's lock, so
    // callers that arrive together wait for one build instead of building it each.
    SharedAnswer get(const Sources& sources, uint32_t stamp, const std::function<SharedAnswer()>& build) {
        std::lock_guard<std::mutex> guard(lock_);
        if (answer_.frame && stamp == stamp_ && same(sources)) return answer_;
        SharedAnswer fresh = build();
        if (fresh.frame) {
            answer_ = fresh;
            sources_ = sources;
            stamp_ = stamp;
            // Building a big list leaves as much again in freed temporaries; give it back to
            // the system instead of keeping it in the allocator's free lists.
            if (fresh.frame->size() >= kTrimAfterBytes) ::malloc_trim(0);
        }
        return fresh;
    }

    // Forgets the kept frame (its memory goes with the last link that still sends it).
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        answer_ = SharedAnswer{};
        sources_.clear();
    }

private:
    bool same(const Sources& sources) const {
        if (sources.size() != sources_.size()) return false;
        for (size_t i = 0; i < sources.size(); ++i) {
            if (sources[i].get() != sources_[i].get()) return false;
        }
        return true;
    }

    std::mutex lock_;
    SharedAnswer answer_;  // guarded by lock_
    Sources sources_;    // guarded by lock_; held so that no new list can reuse an address
    uint32_t stamp_ = 0;  // guarded by lock_
};

}  // namespace cs

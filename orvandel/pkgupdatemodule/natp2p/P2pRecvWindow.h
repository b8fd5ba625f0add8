#pragma once
// The receive side of one session's fragments: held in number order until the gap before them
// is filled; the highest number received without a gap is the acknowledgement. Fragments more
// than max_ahead past it are refused, so a peer cannot make it hold more.
//
// Threads: any; one lock. The session feeds it one packet at a time.
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "natp2p/P2pSendWindow.h"

namespace cybs::natp2p {

class P2pRecvWindow {
public:
    enum class Accept { kAccepted, kDuplicate, kTooFarAhead };

    P2pRecvWindow(uint32_t ack_after, uint32_t max_ahead) : ack_after_(ack_after), max_ahead_(max_ahead) {}

    // Holds the fragment; ack_now is set when this was the (ack_after + 1)-th accepted since the
    // last forced acknowledgement.
    Accept accept(const FragmentPtr& fragment, bool& ack_now);
    // The next held fragment the acknowledgement covers, or null.
    FragmentPtr pop_ready();
    uint32_t acked() const;
    size_t held() const;
    // Numbers to ask again: walking the held fragments with an expected number that starts one
    // past the first held, each held fragment whose number differs lists the expected one.
    std::vector<uint32_t> resend_list() const;
    void clear();

private:
    const uint32_t ack_after_;
    const uint32_t max_ahead_;
    mutable std::mutex mutex_;
    std::map<uint32_t, FragmentPtr> held_;  // guarded by mutex_
    uint32_t acked_ = 0;                    // guarded by mutex_
    uint32_t accepted_ = 0;                 // since the last forced acknowledgement; mutex_
};

}  // namespace cybs::natp2p

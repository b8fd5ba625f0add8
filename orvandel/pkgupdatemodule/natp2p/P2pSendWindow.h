#pragma once
// The fragments of one session in flight: made from the send buffer, numbered from 1, each
// with the CRC-32 of its data, at most window + 1 at a time; freed by acknowledgements and
// resent on request (listed numbers, else the first in flight, and every 16th time all).
//
// Threads: any (the sender pumps, a UDP worker acknowledges, the session timer resends); one
// recursive lock, held while fragments are made and sent (the buffer's lock is taken inside).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "natp2p/P2pSendBuffer.h"
#include "net_p2p/net_p2p_packet_io.h"

namespace cybs::natp2p {

using FragmentPacket = pkt::net_p2p::Packet<pkt::net_p2p::Fragment, pkt::net_p2p::kFragment>;
using FragmentPtr = std::shared_ptr<FragmentPacket>;

class P2pSendWindow {
public:
    static constexpr uint32_t kResendAllAfter = 16;
    using SendFn = std::function<void(const FragmentPacket&)>;

    P2pSendWindow(P2pSendBuffer& buffer, SendFn send, uint32_t window, uint32_t fragment_size);

    // Sends what the window allows of the buffer (a record was added to an empty buffer).
    void pump();
    // A peer's acknowledgement up to a: false when it was stale (the caller then looks at the
    // resend list); otherwise frees what it covers and fills the window.
    bool on_ack(uint32_t a);
    // The resend list of an acknowledgement that on_ack found stale.
    void on_nack(const std::vector<uint32_t>& list);

    uint32_t in_flight() const;
    uint32_t first_in_flight() const;  // 0 when none
    uint32_t last_number() const;
    uint32_t stale_count() const;
    uint32_t resend_first_count() const;

private:
    bool make_fragment(FragmentPtr& out);
    void fill_locked();

    P2pSendBuffer& buffer_;
    const SendFn send_;
    const uint32_t window_;
    const uint32_t fragment_size_;
    mutable std::recursive_mutex mutex_;
    // Numbers in flight are consecutive: made in order, freed from the front.
    std::deque<FragmentPtr> flight_;  // guarded by mutex_
    uint32_t last_number_ = 0;        // guarded by mutex_
    uint32_t stale_ = 0;              // guarded by mutex_
    uint32_t resend_first_ = 0;       // guarded by mutex_
};

}  // namespace cybs::natp2p

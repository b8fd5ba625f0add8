#pragma once
// The answer to a BindDowningLink this server will not take: no download of that package runs
// here, or the one it named ended before it came to the bind. The peer hears it now rather than
// at its time-out.
#include "down/down_packet_io.h"

namespace down {

inline const pkt::down::PacketHead& downing_bind_refusal() {
    static const auto* ack = [] {
        auto* a = new pkt::down::Packet<pkt::down::BindDowningLinkAck, pkt::down::kBindDowningLink | pkt::down::kAckBit>;
        a->result = 1;
        return a;
    }();  // never destroyed: a task may end while the process exits
    return *ack;
}

}  // namespace down

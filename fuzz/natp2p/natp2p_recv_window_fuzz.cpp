// The receive window: fragments of any numbers, in any order, repeated. It holds no more than
// its cap ahead of the gap, the acknowledgement only grows, and what it hands on comes in
// number order without gaps.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "natp2p/P2pParam.h"
#include "natp2p/P2pRecvWindow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const cybs::natp2p::P2pParam& p = cybs::natp2p::P2pParam::instance();
    cybs::natp2p::P2pRecvWindow window(p.ack_after, p.max_ahead);
    uint32_t last_acked = 0;
    uint32_t next_out = 1;
    for (size_t i = 0; i + 2 <= size; i += 2) {
        auto fragment = std::make_shared<cybs::natp2p::FragmentPacket>();
        // Numbers near the acknowledgement, and now and then far past it.
        const uint32_t offset = data[i + 1] & 0x80 ? (uint32_t{data[i]} << 8 | data[i + 1]) : data[i] % 40;
        fragment->sequence = window.acked() + offset;
        fragment->data.assign(1, static_cast<char>(data[i]));
        bool ack_now = false;
        window.accept(fragment, ack_now);
        if (window.held() > p.max_ahead || window.acked() < last_acked) std::abort();
        last_acked = window.acked();
        while (auto ready = window.pop_ready()) {
            if (ready->sequence != next_out) std::abort();
            ++next_out;
        }
        (void)window.resend_list();
    }
    return 0;
}

#pragma once
// The download linker is process-wide: once a test's task manager is done, the test waits (at
// most ten seconds) for the manager's links to close and then points the linker's callbacks
// and packet handlers at nothing, so no late event reaches a manager that is gone.
#include <chrono>
#include <thread>

#include "down_net_tcp/Linker.h"

namespace down_test {

inline void detach_linker_from_manager() {
    auto& linker = down::tcp::Linker::instance();
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         linker.context_count() != 0 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::yield();
    }
    linker.set_connected_callback({});
    linker.set_closed_callback({});
    linker.add_packet_handler(
        {pkt::down::kBindQueryLink | pkt::down::kAckBit, pkt::down::kQueryBlock | pkt::down::kAckBit,
         pkt::down::kQueryIndexBlock | pkt::down::kAckBit, pkt::down::kBindDowningLink | pkt::down::kAckBit,
         pkt::down::kQueryDowningBlock, pkt::down::kQueryDowningBlock | pkt::down::kAckBit,
         pkt::down::kQueryDowningBlockSetInfo | pkt::down::kAckBit,
         pkt::down::kReportRecvDowningBlock | pkt::down::kAckBit},
        [](uint32_t, down::tcp::Linker::PacketPtr&) {});
}

}  // namespace down_test

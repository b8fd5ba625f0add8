#include "support/eventually.h"

#include <algorithm>
#include <thread>

namespace support {

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds within,
                std::chrono::milliseconds longest_pause) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    // Short at first, since most conditions hold within milliseconds; capped so a condition that
    // takes seconds is seen soon after it holds without spinning a loaded machine.
    std::chrono::milliseconds pause(1);
    for (;;) {
        if (holds()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return holds();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, longest_pause);
    }
}

}  // namespace support

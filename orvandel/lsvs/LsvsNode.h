#pragma once
// The cloud's data servers (lsvs nodes) as the gateway lists them and the speed test probes them.
#include <cstdint>
#include <string>

namespace cybs::lsvs {

// A data server's address as the link connects to it; empty when the address is empty or the
// port is 0.
struct LsvsNodeInfo {
    uint32_t port = 0;
    uint32_t load = 0;
    uint32_t group = 0;
    std::string name;
    std::string address;  // dotted IPv4

    bool empty() const { return address.empty() || port == 0; }
};

// One node of the speed test's list: the gateway's item and the probe counters.
struct LsvsNode {
    uint32_t last_probe = 0;  // tick count (ms) of the last probe or answer; 0: never probed
    uint32_t answers = 0;
    uint32_t pending = 0;     // probes sent and not answered yet
    LsvsNodeInfo info;
};

}  // namespace cybs::lsvs

#pragma once
// The machine's IPv4 adapters as one list: name, kind, first address and mask, hardware address
// and the gateway of the interface's default route. Built from getifaddrs, SIOCGIFHWADDR, the
// wireless-extension ioctl (and sysfs) and the kernel's route table, all of the caller's network
// namespace. Never logs. Any thread.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class AdapterKind { kEthernet, kWireless, kLoopback, kOther };

struct Ipv4Adapter {
    std::string name;
    AdapterKind kind = AdapterKind::kOther;
    uint32_t ip = 0;       // host order, first dotted number in the top byte
    uint32_t mask = 0;     // host order
    uint32_t gateway = 0;  // host order; 0 when the interface has no default route
    std::array<uint8_t, 8> hardware{};  // the first hardware_length bytes are the address
    uint32_t hardware_length = 0;
};

// One entry per interface that has an IPv4 address (its first one), in the kernel's interface
// order. false when the interface list cannot be read.
bool list_ipv4_adapters(std::vector<Ipv4Adapter>& out);

// Parses the text of /proc/net/route: the gateway of the first default route (destination 0,
// flag RTF_GATEWAY) of each interface, host order. Exposed for tests.
void parse_default_gateways(const std::string& route_table,
                            std::vector<std::pair<std::string, uint32_t>>& out);

}  // namespace platform

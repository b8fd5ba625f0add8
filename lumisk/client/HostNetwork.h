#pragma once
// The console machine's own address settings, which the client editors offer as defaults: its
// primary adapter's address and gateway and its DNS servers. Read once per editor; tests hand
// the editors fixed values instead. Any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumisk::client {

struct HostNetwork {
    uint32_t address = 0;
    uint32_t gateway = 0;
    std::vector<std::string> dns;  // dotted IPv4, in the order the system lists them
};

HostNetwork ReadHostNetwork();
// The IPv4 "nameserver" entries of a resolv.conf text, without loopback addresses.
std::vector<std::string> ParseNameservers(std::string_view resolv_conf);

}  // namespace lumisk::client

#pragma once
// What the DHCP server asks the client registry for every request, and the two look-up slots
// through which the registry answers. The DHCP server implements DhcpLookupSlots; the registry
// fills the slots at its start. Tests plug a fake to call the look-ups directly.
#include <cstdint>
#include <functional>

// The answer a look-up fills; all numbers in host byte order, every field zero at the start of
// each request.
struct DHCPGetDiscoverInfo {
    uint32_t client_ip = 0;    // yiaddr; 0 = none
    uint32_t gateway = 0;      // option 3
    uint32_t subnet_mask = 0;  // option 1
    char boot_file[260] = {};  // NUL-terminated boot file name
    uint32_t dns[2] = {};      // option 6
    uint32_t reserved = 0;     // filled by no look-up
};

namespace cs::dhcp {

// (pointer to the card's six MAC bytes, answer) -> result of the look-up.
using DhcpLookup = std::function<int(const uint8_t* mac, DHCPGetDiscoverInfo& answer)>;

// The DHCP server's two callback slots. Start-up thread only, before the server runs.
class DhcpLookupSlots {
public:
    virtual ~DhcpLookupSlots() = default;
    // Known-card look-up: 0 unknown, 1 answer, 2 known but not to be answered.
    virtual void set_find_ip_info(DhcpLookup lookup) = 0;
    // Free-address look-up: 1 when a free address was reserved for the card, else none.
    virtual void set_find_free_ip_info(DhcpLookup lookup) = 0;
    // Known-card look-up of a REQUEST, as set_find_ip_info: the card takes up what it was offered.
    virtual void set_find_request_ip_info(DhcpLookup lookup) = 0;
};

}  // namespace cs::dhcp

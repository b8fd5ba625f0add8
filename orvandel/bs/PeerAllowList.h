#pragma once
// Which addresses may open a server-to-server or disk-server link: loopback, this machine's own
// addresses, the addresses of the server list (each record's address and its ServerIP entries),
// and the allow-list of orvandel.ini, section Peers, key Allow (";"-separated "a.b.c.d" or
// "a.b.c.d/bits"). Without that key the subnets of this machine's up interfaces are allowed, so
// a café's LAN works as it is. Any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "bs/BarServerList.h"

namespace cybs::bs {

struct Subnet {
    uint32_t address = 0;  // host order
    uint32_t mask = 0;
    bool holds(uint32_t ip) const { return (ip & mask) == (address & mask); }
};

// "a.b.c.d" or "a.b.c.d/n" (0 <= n <= 32); false for anything else.
bool parse_subnet(const std::string& text, Subnet& out);

class PeerAllowList {
public:
    // The list of orvandel.ini (or the interfaces' subnets) with this machine's addresses.
    PeerAllowList(BarServerList& servers, const std::string& server_ini_path);
    // A given list (tests): subnets and own addresses as given.
    PeerAllowList(BarServerList& servers, std::vector<Subnet> allowed, std::vector<uint32_t> own);

    // ip: host order.
    bool allowed(uint32_t ip);
    bool allowed(const std::string& dotted);

private:
    BarServerList& servers_;
    std::vector<Subnet> allowed_;
    std::vector<uint32_t> own_;
};

}  // namespace cybs::bs

#pragma once
// Which addresses are the café's own servers, the privileged peers (server-to-server, disk-server
// status and control links, local-sync binds on the block server): loopback (127.0.0.1), this
// machine's own addresses, the server list's addresses (each record's address, which for a
// secondary is the address its link comes from, and the local record's ServerIP entries; the
// cards a secondary reports admit nobody), and the allow-list of orvandel.ini, section Peers, key Allow
// (";"-separated "a.b.c.d" or "a.b.c.d/bits"; empty by default). The customers' PCs share the server's
// subnet, so the subnet alone admits nobody here; on_cafe_lan adds the subnets of this machine's up
// interfaces for the services the café's PCs may use (uploaders). Any thread.
#include <cstdint>
#include <memory>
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

// Names the setting that admits a refused peer, for the refusal's log line.
inline constexpr const char* kPeersAllowSetting = "orvandel.ini [Peers] Allow";

class PeerAllowList {
public:
    // The server's list over the process-wide server list and orvandel.ini, made on the first call.
    static std::shared_ptr<PeerAllowList> server_peers();

    // The list of orvandel.ini with this machine's addresses and subnets.
    PeerAllowList(BarServerList& servers, const std::string& server_ini_path);
    // A given list (tests): subnets, own addresses and LAN subnets as given.
    PeerAllowList(BarServerList& servers, std::vector<Subnet> allowed, std::vector<uint32_t> own,
                  std::vector<Subnet> lan = {});

    // A privileged peer. ip: host order.
    bool allowed(uint32_t ip);
    bool allowed(const std::string& dotted);
    // An address of the Allow key alone (admitted by the operator by address).
    bool in_allow_setting(uint32_t ip) const;
    // A privileged peer or an address of the subnets of this machine's up interfaces.
    bool on_cafe_lan(uint32_t ip);
    bool on_cafe_lan(const std::string& dotted);

private:
    BarServerList& servers_;
    std::vector<Subnet> allowed_;
    std::vector<uint32_t> own_;
    std::vector<Subnet> lan_;
};

}  // namespace cybs::bs

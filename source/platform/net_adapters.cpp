/*
 * Lists the IPv4 interfaces of a Linux host with their addresses, default gateway, hardware
 * address and kind. list_ipv4_adapters walks the result of getifaddrs, matches gateways by
 * interface name from the kernel's route table, and asks for the hardware type by ioctl on a
 * socket that sends nothing. IP addresses are given in host byte order.
 */
#include "platform/net_adapters.h"

// <net/if.h> before the kernel headers, which then skip their own copy of its definitions.
#include <net/if.h>
#include <net/route.h>
#include <linux/if_arp.h>
#include <linux/wireless.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace platform {
namespace {

// Gives 0 for a null address, such as an absent netmask, and for any family but IPv4.
uint32_t host_order(const sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_INET) return 0;
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

// Tries the wireless extensions ioctl first; a driver that does not answer it can still be known
// by its phy80211 entry in sysfs.
bool is_wireless(int fd, const char* name) {
    iwreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
    if (::ioctl(fd, SIOCGIWNAME, &request) == 0) return true;
    std::ifstream probe(std::string("/sys/class/net/") + name + "/phy80211/name");
    return probe.good();
}

}  // namespace

// Appends to out and keeps the first default route of each interface; lines that do not parse are
// skipped.
void parse_default_gateways(const std::string& route_table,
                            std::vector<std::pair<std::string, uint32_t>>& out) {
    std::istringstream lines(route_table);
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string destination;
        std::string gateway;
        std::string flags;
        if (!(fields >> name >> destination >> gateway >> flags)) continue;
        unsigned long dest = 0;
        unsigned long gw = 0;
        unsigned long flag_bits = 0;
        try {
            dest = std::stoul(destination, nullptr, 16);
            gw = std::stoul(gateway, nullptr, 16);
            flag_bits = std::stoul(flags, nullptr, 16);
        } catch (...) {
            continue;
        }
        // Destination 0 marks a default route. Flags 0003, for example, hold both RTF_UP (1) and
        // RTF_GATEWAY (2) and pass; 0001 has no gateway and is skipped.
        if (dest != 0 || (flag_bits & RTF_GATEWAY) == 0 || (flag_bits & RTF_UP) == 0) continue;
        bool known = false;
        for (const auto& entry : out) known = known || entry.first == name;
        // The table holds the address in network order, printed as a native-endian number.
        if (!known) out.emplace_back(name, ntohl(static_cast<uint32_t>(gw)));
    }
}

// Appends to out, and interfaces already named there are skipped, so pass an empty vector for a
// fresh list. Only a getifaddrs failure returns false; without the route table or the socket the
// list just holds less detail.
bool list_ipv4_adapters(std::vector<Ipv4Adapter>& out) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    std::vector<std::pair<std::string, uint32_t>> gateways;
    {
        std::ifstream route("/proc/net/route");
        std::stringstream text;
        text << route.rdbuf();
        parse_default_gateways(text.str(), gateways);
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET || ifa->ifa_name == nullptr)
            continue;
        bool seen = false;
        for (const Ipv4Adapter& a : out) seen = seen || a.name == ifa->ifa_name;
        if (seen) continue;  // first address of each interface only
        Ipv4Adapter adapter;
        adapter.name = ifa->ifa_name;
        adapter.ip = host_order(ifa->ifa_addr);
        adapter.mask = host_order(ifa->ifa_netmask);
        for (const auto& entry : gateways) {
            if (entry.first == adapter.name) adapter.gateway = entry.second;
        }
        // Stays -1 when the type cannot be asked for; the adapter then ends as kOther unless its
        // flags mark it as loopback.
        int hardware_type = -1;
        if (fd >= 0) {
            ifreq request{};
            std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", ifa->ifa_name);
            if (::ioctl(fd, SIOCGIFHWADDR, &request) == 0) {
                hardware_type = request.ifr_hwaddr.sa_family;
                if (hardware_type == ARPHRD_ETHER) {
                    std::memcpy(adapter.hardware.data(), request.ifr_hwaddr.sa_data, 6);
                    adapter.hardware_length = 6;
                }
            }
        }
        if ((ifa->ifa_flags & IFF_LOOPBACK) != 0 || hardware_type == ARPHRD_LOOPBACK) {
            adapter.kind = AdapterKind::kLoopback;
        } else if (hardware_type == ARPHRD_ETHER) {
            // Wireless interfaces commonly report the Ethernet type as well, so the type alone
            // cannot separate the two.
            adapter.kind = (fd >= 0 && is_wireless(fd, ifa->ifa_name)) ? AdapterKind::kWireless
                                                                         : AdapterKind::kEthernet;
        } else {
            adapter.kind = AdapterKind::kOther;
        }
        out.push_back(adapter);
    }
    if (fd >= 0) ::close(fd);
    ::freeifaddrs(list);
    return true;
}

}  // namespace platform

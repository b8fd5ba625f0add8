#include "bs/PeerAllowList.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "base/net_util.h"
#include "platform/ini_file.h"
#include "ustd/log.h"

namespace cybs::bs {

namespace {

uint32_t mask_of(int bits) { return bits == 0 ? 0u : 0xFFFFFFFFu << (32 - bits); }

// The address and subnet of every up IPv4 interface.
void interfaces(std::vector<Subnet>& subnets, std::vector<uint32_t>& own) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_UP) == 0) continue;
        const uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        const uint32_t mask =
            i->ifa_netmask != nullptr ? ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr) : ~0u;
        own.push_back(ip);
        subnets.push_back(Subnet{ip, mask});
    }
    ::freeifaddrs(list);
}

}  // namespace

bool parse_subnet(const std::string& text, Subnet& out) {
    const size_t slash = text.find('/');
    uint32_t ip = 0;
    if (!base::parse_ipv4(text.substr(0, slash), &ip)) return false;
    int bits = 32;
    if (slash != std::string::npos) {
        const std::string b = text.substr(slash + 1);
        if (b.empty() || b.size() > 2 || b.find_first_not_of("0123456789") != std::string::npos) return false;
        bits = std::stoi(b);
        if (bits > 32) return false;
    }
    out = Subnet{ip, mask_of(bits)};
    return true;
}

PeerAllowList::PeerAllowList(BarServerList& servers, const std::string& server_ini_path) : servers_(servers) {
    std::vector<Subnet> subnets;
    interfaces(subnets, own_);
    const auto configured = platform::ini::find_string(server_ini_path, "Peers", "Allow");
    if (!configured) {
        allowed_ = std::move(subnets);
        return;
    }
    size_t start = 0;
    while (start <= configured->size()) {
        size_t end = configured->find(';', start);
        if (end == std::string::npos) end = configured->size();
        const std::string item = configured->substr(start, end - start);
        Subnet s;
        if (parse_subnet(item, s)) {
            allowed_.push_back(s);
        } else if (!item.empty()) {
            USTD_LOG(ustd::log::kWarning, "Peers Allow: \"%s\" is no address or subnet, ignored", item.c_str());
        }
        start = end + 1;
    }
}

PeerAllowList::PeerAllowList(BarServerList& servers, std::vector<Subnet> allowed, std::vector<uint32_t> own)
    : servers_(servers), allowed_(std::move(allowed)), own_(std::move(own)) {}

bool PeerAllowList::allowed(uint32_t ip) {
    if ((ip >> 24) == 127) return true;
    for (uint32_t own : own_) {
        if (own == ip) return true;
    }
    for (const Subnet& s : allowed_) {
        if (s.holds(ip)) return true;
    }
    std::vector<BarServerInfo> records;
    servers_.for_each(records);
    for (const BarServerInfo& r : records) {
        if (r.ip == ip) return true;
        for (const ServerIpInfo& e : r.server_ip_list) {
            if (e.ip == ip) return true;
        }
    }
    return false;
}

bool PeerAllowList::allowed(const std::string& dotted) {
    uint32_t ip = 0;
    return base::parse_ipv4(dotted, &ip) && allowed(ip);
}

}  // namespace cybs::bs

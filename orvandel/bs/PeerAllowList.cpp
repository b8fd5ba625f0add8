/*
 * Admits or refuses IPv4 addresses, compared as host-order numbers, by asking one source after
 * another until one matches. The machine's interfaces and the Allow setting are read once, when
 * the object is built, while the server list is read afresh on each check that gets that far. A
 * new server record therefore counts from the next check, but a changed interface or ini file
 * needs a new object, and server_peers keeps a single one for the life of the process.
 */
#include "bs/PeerAllowList.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <mutex>

#include "base/net_util.h"
#include "config/Inicfghelper.h"
#include "platform/ini_file.h"
#include "ustd/fair_shares.h"
#include "ustd/log.h"

namespace cybs::bs {

namespace {

// Zero bits is handled apart because shifting a 32-bit value by 32 is undefined in C++; 24 bits
// gives 0xFFFFFF00.
uint32_t mask_of(int bits) { return bits == 0 ? 0u : 0xFFFFFFFFu << (32 - bits); }

// The address and subnet of every up IPv4 interface.
void interfaces(std::vector<Subnet>& subnets, std::vector<uint32_t>& own) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An interface can be listed without an address, so the null test must come before the
        // family is read.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_UP) == 0) continue;
        const uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        // Without a netmask the subnet shrinks to the one address, so it admits no neighbour.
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
    // Without a slash, find returns npos and substr takes the whole text, which then keeps 32
    // bits: a single address.
    if (!base::parse_ipv4(text.substr(0, slash), &ip)) return false;
    int bits = 32;
    if (slash != std::string::npos) {
        const std::string b = text.substr(slash + 1);
        // One or two digits at most reach stoi, so it can neither throw nor overflow; "/33" passes
        // here and is refused by the range test.
        if (b.empty() || b.size() > 2 || b.find_first_not_of("0123456789") != std::string::npos) return false;
        bits = std::stoi(b);
        if (bits > 32) return false;
    }
    out = Subnet{ip, mask_of(bits)};
    return true;
}

std::shared_ptr<PeerAllowList> PeerAllowList::server_peers() {
    static std::mutex made_lock;
    static std::shared_ptr<PeerAllowList> made;
    std::lock_guard<std::mutex> guard(made_lock);
    if (!made) {
        made = std::make_shared<PeerAllowList>(BarServerList::instance(),
                                               cybs::config::Inicfghelper::instance().path());
    }
    return made;
}

PeerAllowList::PeerAllowList(BarServerList& servers, const std::string& server_ini_path) : servers_(servers) {
    interfaces(lan_, own_);
    const auto configured = platform::ini::find_string(server_ini_path, "Peers", "Allow");
    if (!configured) return;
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
        // After the last item start becomes size() + 1, which ends the loop. An empty setting or a
        // trailing ";" gives one empty item, skipped without a warning.
        start = end + 1;
    }
}

PeerAllowList::PeerAllowList(BarServerList& servers, std::vector<Subnet> allowed, std::vector<uint32_t> own,
                             std::vector<Subnet> lan)
    : servers_(servers), allowed_(std::move(allowed)), own_(std::move(own)), lan_(std::move(lan)) {}

bool PeerAllowList::in_allow_setting(uint32_t ip) const {
    for (const Subnet& s : allowed_) {
        if (s.holds(ip)) return true;
    }
    return false;
}

bool PeerAllowList::allowed(uint32_t ip) {
    // Only 127.0.0.1 counts as loopback: servers side by side on one machine (127.0.0.2, ...)
    // are admitted like any other server, through the server list or the Allow key.
    if (ip == ustd::kLocalOperator) return true;
    for (uint32_t own : own_) {
        if (own == ip) return true;
    }
    if (in_allow_setting(ip)) return true;
    // A secondary's record is keyed by the address its own link comes from (its log-in must name
    // it). The cards a secondary reports are only its word: they match its disk servers to it and
    // admit nobody. This server's own cards are the operator's configuration.
    std::vector<BarServerInfo> records;
    // The comparisons below run on a local vector of records filled anew for this check.
    servers_.for_each(records);
    for (const BarServerInfo& r : records) {
        if (r.ip == ip) return true;
        if (!r.is_local) continue;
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

bool PeerAllowList::on_cafe_lan(uint32_t ip) {
    for (const Subnet& s : lan_) {
        if (s.holds(ip)) return true;
    }
    // A privileged peer outside the local subnets, such as a server reached through a router,
    // still passes here.
    return allowed(ip);
}

bool PeerAllowList::on_cafe_lan(const std::string& dotted) {
    uint32_t ip = 0;
    return base::parse_ipv4(dotted, &ip) && on_cafe_lan(ip);
}

}  // namespace cybs::bs

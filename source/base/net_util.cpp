/*
 * Converts IPv4 addresses to and from dotted text and finds those of a host or of this machine.
 * Numeric addresses are in host byte order, with the first field in the top byte. Local addresses
 * come from the network interfaces first, and resolving the machine's own host name is the
 * fallback.
 */
#include "base/net_util.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>

namespace base {
namespace {

std::string dotted(const in_addr& addr) {
    return format_ipv4(ntohl(addr.s_addr));
}

bool resolve_all(const std::string& host, std::vector<std::string>& out) {
    if (host.empty() || host.find('\0') != std::string::npos) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    size_t before = out.size();
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        std::string text = dotted(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
        bool seen = false;
        // Only entries added by this call are compared, so what the caller already had in out does
        // not suppress a result.
        for (size_t i = before; i < out.size(); ++i) seen = seen || out[i] == text;
        if (!seen) out.push_back(text);
    }
    ::freeaddrinfo(list);
    return out.size() > before;
}

}  // namespace

std::string format_ipv4(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 255,
                  (address >> 8) & 255, address & 255);
    return text;
}

bool parse_ipv4(std::string_view text, uint32_t* address) {
    uint32_t value = 0;
    size_t pos = 0;
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        size_t digits = 0;
        uint32_t octet = 0;
        // Reading up to four digits lets the check below reject 1234 as too long, and keeps octet
        // far from overflowing.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            octet = octet * 10 + static_cast<uint32_t>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || octet > 255) return false;
        value = value << 8 | octet;
    }
    if (pos != text.size()) return false;
    *address = value;
    return true;
}

std::string host_to_ip(const std::string& host) {
    std::vector<std::string> all;
    return resolve_all(host, all) ? all.front() : std::string();
}

bool get_local_ips(std::vector<std::string>& out) {
    size_t before = out.size();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            // ifa_addr can be null for an interface without an address.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
            out.push_back(dotted(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr));
        }
        ::freeifaddrs(list);
    }
    if (out.size() == before) resolve_all(get_host_name(), out);
    return out.size() > before;
}

std::string get_local_ip() {
    std::vector<std::string> all;
    return get_local_ips(all) ? all.front() : std::string();
}

std::string get_host_name() {
    char name[256] = {};
    // The last byte is held back and stays zero, so a name cut to fit is still terminated.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace base

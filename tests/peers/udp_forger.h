#pragma once
// A café PC forging the source of UDP datagrams: a raw socket that writes the IPv4 and UDP
// headers itself, so each datagram leaves from any address and port the test names, whether
// or not anything there could read a reply. Needs CAP_NET_RAW (the end-to-end tests run as
// root inside a network namespace of their own); sends only to the loopback address given.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orvtest {

class UdpForger {
public:
    UdpForger() : fd_(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW)) {
        const int on = 1;
        if (fd_ >= 0 && ::setsockopt(fd_, IPPROTO_IP, IP_HDRINCL, &on, sizeof on) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~UdpForger() {
        if (fd_ >= 0) ::close(fd_);
    }
    UdpForger(const UdpForger&) = delete;
    UdpForger& operator=(const UdpForger&) = delete;

    bool ready() const { return fd_ >= 0; }

    // One datagram from from_ip:from_port (host order) to to_ip:to_port; true when it left.
    bool send(uint32_t from_ip, uint16_t from_port, uint32_t to_ip, uint16_t to_port, const std::string& payload) {
        if (fd_ < 0 || payload.size() > 65000) return false;
        std::vector<uint8_t> packet(sizeof(iphdr) + sizeof(udphdr) + payload.size());
        auto* ip = reinterpret_cast<iphdr*>(packet.data());
        ip->version = 4;
        ip->ihl = 5;
        ip->ttl = 64;
        ip->protocol = IPPROTO_UDP;
        ip->tot_len = htons(static_cast<uint16_t>(packet.size()));
        ip->saddr = htonl(from_ip);
        ip->daddr = htonl(to_ip);
        // The kernel fills in the identification and the header checksum of a raw IPv4 packet.
        auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
        udp->source = htons(from_port);
        udp->dest = htons(to_port);
        udp->len = htons(static_cast<uint16_t>(sizeof(udphdr) + payload.size()));
        udp->check = 0;  // none: allowed over IPv4
        std::memcpy(packet.data() + sizeof(iphdr) + sizeof(udphdr), payload.data(), payload.size());
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(to_ip);
        return ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(packet.size());
    }

private:
    int fd_ = -1;
};

}  // namespace orvtest

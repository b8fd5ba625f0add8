#pragma once
// A DHCP client of any card, made in a client namespace of a NetnsPair: it sends a DISCOVER or
// a REQUEST as a PC's boot ROM does (BOOTREQUEST with the card in chaddr, the cookie, option 53;
// a REQUEST names the server and the address) and reads the server's answer for that exchange.
// Its socket listens on port 68 of every address, so broadcast OFFERs reach it; a request may
// leave from a given address of the namespace (a PC that already holds one).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "netns_pair.h"

namespace netns_test {

class DhcpProbe {
public:
    static constexpr uint8_t kDiscover = 1, kRequest = 3, kAck = 5, kNak = 6;

    struct Answer {
        uint8_t type = 0;  // option 53 (the OFFERs boot ROMs take carry none); address 0: none came
        uint32_t address = 0;  // yiaddr, host order
        std::string boot_file;
    };

    // Opens the listening socket in `ns`; ok() says whether it could.
    DhcpProbe(const std::string& ns, const std::string& server_ip) : ns_(ns) {
        ::inet_pton(AF_INET, server_ip.c_str(), &server_);
        NetnsPair::run_in(ns, [&] { fd_ = open_socket("0.0.0.0"); });
    }
    ~DhcpProbe() {
        if (fd_ >= 0) ::close(fd_);
    }
    DhcpProbe(const DhcpProbe&) = delete;
    DhcpProbe& operator=(const DhcpProbe&) = delete;

    bool ok() const { return fd_ >= 0; }

    // The answer to a DISCOVER of `card` (six bytes), sent from `from` ("" : any address of
    // the namespace).
    Answer discover(const std::string& card, const std::string& from = "") {
        return exchange(card, kDiscover, 0, from);
    }
    // The answer to a REQUEST of `address` (host order) from `card`.
    Answer request(const std::string& card, uint32_t address) { return exchange(card, kRequest, address, ""); }

private:
    static int open_socket(const std::string& address) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(68);
        ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static void option_u32(std::vector<uint8_t>& d, uint8_t code, uint32_t value) {
        d.insert(d.end(), {code, 4, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
    }

    Answer exchange(const std::string& card, uint8_t type, uint32_t address, const std::string& from) {
        const uint32_t xid = ++xid_ * 0x9E3779B1u;
        std::vector<uint8_t> d(240, 0);
        d[0] = 1, d[1] = 1, d[2] = 6;
        for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<uint8_t>(xid >> (24 - 8 * i));
        d[10] = 0x80;  // answer by broadcast
        for (size_t i = 0; i < 6 && i < card.size(); ++i) d[28 + i] = static_cast<uint8_t>(card[i]);
        d[236] = 0x63, d[237] = 0x82, d[238] = 0x53, d[239] = 0x63;
        d.insert(d.end(), {53, 1, type});
        if (type == kRequest) {
            option_u32(d, 50, address);
            option_u32(d, 54, ntohl(server_.s_addr));
        }
        d.push_back(255);
        int sender = fd_;
        if (!from.empty()) NetnsPair::run_in(ns_, [&] { sender = open_socket(from); });
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(67);
        to.sin_addr = server_;
        const bool sent = sender >= 0 && ::sendto(sender, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to),
                                                  sizeof to) == static_cast<ssize_t>(d.size());
        if (sender != fd_ && sender >= 0) ::close(sender);
        Answer answer;
        if (!sent) return answer;
        uint8_t reply[1500];
        pollfd p{fd_, POLLIN, 0};
        // A few seconds for the answer, however loaded the machine; an answer that does not come
        // is a failure of the caller's expectation, not a wait for an event.
        while (::poll(&p, 1, 20000) == 1) {
            const ssize_t n = ::recv(fd_, reply, sizeof reply, 0);
            if (n < 240 || reply[0] != 2) continue;
            const uint32_t got = uint32_t{reply[4]} << 24 | uint32_t{reply[5]} << 16 | uint32_t{reply[6]} << 8 | reply[7];
            if (got != xid) continue;  // a copy of an earlier answer
            answer.address = uint32_t{reply[16]} << 24 | uint32_t{reply[17]} << 16 | uint32_t{reply[18]} << 8 | reply[19];
            const char* file = reinterpret_cast<const char*>(reply + 108);
            answer.boot_file.assign(file, strnlen(file, 128));
            for (ssize_t at = 240; at + 1 < n && reply[at] != 255;) {
                if (reply[at] == 0) {
                    ++at;
                    continue;
                }
                if (reply[at] == 53 && reply[at + 1] == 1 && at + 2 < n) answer.type = reply[at + 2];
                at += 2 + reply[at + 1];
            }
            return answer;
        }
        return answer;
    }

    std::string ns_;
    in_addr server_{};
    int fd_ = -1;
    uint32_t xid_ = 0;
};

}  // namespace netns_test

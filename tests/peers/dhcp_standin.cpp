/*
 * Plays the client side of one DHCP exchange at a time over a bound UDP socket. The constructor
 * binds the socket that discover() both sends from and receives on; if that fails, fd_ stays -1
 * and discover() returns an empty Offer. discover() builds the request byte by byte, sends it
 * once, then reads datagrams until one carries its transaction id or the wait runs out. xid_ grows
 * with each exchange, which is what tells one exchange's answers from another's.
 */
#include "peers/dhcp_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace peers {

namespace {

constexpr size_t kFixedSize = 240;  // the BOOTP fields and the cookie
constexpr size_t kYiaddr = 16;
constexpr size_t kChaddr = 28;
constexpr size_t kFile = 108;
constexpr size_t kFileSize = 128;

uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

DhcpStandin::DhcpStandin(const std::string& listen_ip, uint16_t client_port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(client_port);
    if (::inet_pton(AF_INET, listen_ip.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return;
    }
    // Stored only after the bind succeeded, so ok() and the destructor do not see a descriptor
    // closed above.
    fd_ = fd;
}

DhcpStandin::~DhcpStandin() {
    if (fd_ >= 0) ::close(fd_);
}

DhcpStandin::Offer DhcpStandin::discover(const std::string& card, const std::string& server_ip,
                                         uint16_t server_port, int wait_ms) {
    Offer offer;
    if (fd_ < 0 || card.size() != 12) return offer;
    const uint32_t xid = ++xid_;
    std::vector<uint8_t> d(kFixedSize, 0);
    d[0] = 1;  // BOOTREQUEST
    d[1] = 1;
    d[2] = 6;
    // Big-endian, the order be32() reads back: the first exchange uses 0x51D0C0DF and sends 51 D0
    // C0 DF.
    for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<uint8_t>(xid >> (24 - 8 * i));
    d[10] = 0x80;  // answer by broadcast
    for (size_t i = 0; i < 6; ++i) {
        // Digits 2i and 2i+1 make byte i: "0A1B2C3D4E5F" puts 0A at offset 28 and 5F at offset 33.
        d[kChaddr + i] = static_cast<uint8_t>(std::strtoul(card.substr(2 * i, 2).c_str(), nullptr, 16));
    }
    d[236] = 0x63, d[237] = 0x82, d[238] = 0x53, d[239] = 0x63;
    // Option 53, length 1, value 1 (DISCOVER), then the end option 255, which makes a 244-byte
    // datagram.
    for (uint8_t b : {53, 1, 1, 255}) d.push_back(b);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server_port);
    if (::inet_pton(AF_INET, server_ip.c_str(), &to.sin_addr) != 1) return offer;
    if (::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
        static_cast<ssize_t>(d.size())) {
        return offer;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        // Worked out anew each round, so skipped datagrams cannot stretch the whole wait past
        // wait_ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return offer;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return offer;
        uint8_t a[1500];
        const ssize_t n = ::recv(fd_, a, sizeof a, 0);
        // Another exchange's answer (an earlier DISCOVER's copies) is not this one's.
        if (n < static_cast<ssize_t>(kFixedSize) || a[0] != 2 || be32(a + 4) != xid) continue;
        offer.address = be32(a + kYiaddr);
        const char* file = reinterpret_cast<const char*>(a + kFile);
        // A name that fills the field has no NUL, so the scan also stops after its 128 bytes.
        size_t length = 0;
        while (length < kFileSize && file[length] != '\0') ++length;
        offer.boot_file.assign(file, length);
        return offer;
    }
}

}  // namespace peers

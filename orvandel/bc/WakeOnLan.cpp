/*
 * Builds the wake-up datagram, works out the subnet's broadcast address and sends the bytes over a
 * short-lived IPv4 socket. The parts share no state: the caller reads the settings, picks the
 * target and passes both packet and host to send().
 */
#include "bc/WakeOnLan.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "base/ini_read.h"

namespace cybs::client {

WakeOnLanSettings WakeOnLanSettings::from_ini(const std::string& ini_path) {
    WakeOnLanSettings s;
    std::string text;
    if (base::ini_read_string(ini_path, "WakeOnLan", "Host", text)) s.host = text;
    if (base::ini_read_string(ini_path, "WakeOnLan", "Port", text)) {
        char* end = nullptr;
        const long port = std::strtol(text.c_str(), &end, 10);
        // The end checks refuse empty text and trailing characters such as "40000x"; the range
        // check refuses 0 and 65536, so the cast cannot truncate.
        if (end != text.c_str() && *end == '\0' && port > 0 && port <= 65535) s.port = static_cast<uint16_t>(port);
    }
    return s;
}

std::vector<uint8_t> WakeOnLan::magic_packet(const std::array<uint8_t, 6>& mac) {
    // 6 bytes here plus 16 copies of 6 give the 102 of kMagicPacketSize.
    std::vector<uint8_t> out(6, 0xFF);
    out.reserve(kMagicPacketSize);
    for (int i = 0; i < 16; ++i) out.insert(out.end(), mac.begin(), mac.end());
    return out;
}

uint32_t WakeOnLan::directed_broadcast(uint32_t ip, uint32_t mask) { return ip | ~mask; }

bool WakeOnLan::send(const std::vector<uint8_t>& packet, const std::string& host, uint16_t port, bool& open_failed) {
    open_failed = false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        open_failed = true;
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    int on = 1;
    // Without SO_BROADCAST the kernel refuses a datagram to a broadcast address.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        ::close(fd);
        open_failed = true;
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // Accepts dotted IPv4 only; a host name or empty text returns false with open_failed still
    // false.
    bool ok = ::inet_pton(AF_INET, host.c_str(), &to.sin_addr) == 1;
    if (ok) {
        ok = ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
             static_cast<ssize_t>(packet.size());
    }
    ::close(fd);
    return ok;
}

}  // namespace cybs::client

/*
 * Opens the IPv4 sockets that tests use on loopback: links from a chosen source address, a
 * listener, and a bound port that never listens. The connect overloads all end in the
 * three-argument one, which takes addresses in host order and swaps them itself. A failed step
 * closes the socket before returning -1.
 */
#include "support/loopback_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace support {

int connect_from(uint32_t source, uint16_t port) { return connect_from(source, port, INADDR_LOOPBACK); }

int connect_from(uint32_t source, uint16_t port, uint32_t target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(source);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(target);
    // Binding first fixes the source address the other end sees; the source port stays 0, so the
    // kernel picks it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int connect_from(const std::string& source, uint16_t port) {
    in_addr address{};
    if (::inet_pton(AF_INET, source.c_str(), &address) != 1) return -1;
    // inet_pton writes network order, so this swaps back to the host order the other overload
    // expects.
    return connect_from(ntohl(address.s_addr), port);
}

int listen_on_loopback(uint16_t& port, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
        ::close(fd);
        return -1;
    }
    // getsockname has replaced the requested port with the bound one, which matters when 0 was
    // asked for.
    port = ntohs(at.sin_port);
    return fd;
}

RefusingPort::RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // No SO_REUSEADDR: with it another socket could bind the same port while this one does not listen.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    // After a failed bind port_ stays 0, and the destructor still closes the socket.
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len) == 0) {
        port_ = ntohs(at.sin_port);
    }
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace support

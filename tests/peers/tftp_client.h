#pragma once
// A TFTP read client as boot ROMs are (iPXE, the PXE ROMs, tftp-hpa alike): it sends its request
// to the server's port from a port of its own, takes the port its first DATA came from as the
// transfer's, sends every ACK there, and ignores whatever arrives from any other address or port
// (unless told to follow any port of the server, as tftp-hpa does).
// When nothing comes for a second it sends its last packet again (the request, or the ACK), and
// gives up after `kRetries` silent seconds in a row. Written from RFC 1350; one thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace orvtest {

// One datagram from socket fd to ip:port (host order: loopback, or an address in a namespace the
// test made); true when it left whole.
inline bool send_udp(int fd, uint32_t ip, uint16_t port, const std::string& packet) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(ip);
    return ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(packet.size());
}

// One datagram from socket fd to 127.0.0.1:port; true when it left whole.
inline bool send_to_loopback(int fd, uint16_t port, const std::string& packet) {
    return send_udp(fd, INADDR_LOOPBACK, port, packet);
}

// A UDP socket bound to address on a port the system chooses (its number in *port when given);
// -1 when it cannot be made or bound.
inline int bound_udp_socket(const std::string& address, uint16_t* port = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    socklen_t len = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        ::close(fd);
        return -1;
    }
    if (port != nullptr) *port = ntohs(local.sin_port);
    return fd;
}

class TftpClient {
public:
    static constexpr int kRetries = 20;

    // A client on address, any free port, of the server at 127.0.0.1:server_port.
    TftpClient(const std::string& address, uint16_t server_port) : server_port_(server_port) {
        fd_ = bound_udp_socket(address, &port_);
        bound_ = fd_ >= 0;
    }
    ~TftpClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    TftpClient(const TftpClient&) = delete;
    TftpClient& operator=(const TftpClient&) = delete;

    bool bound() const { return bound_; }
    uint16_t port() const { return port_; }
    // The server's port of this transfer (0 before its first DATA).
    uint16_t transfer_port() const { return transfer_port_; }
    const std::string& bytes() const { return bytes_; }
    bool done() const { return done_; }
    // The last block received, 0 before any.
    uint32_t block() const { return block_; }
    // Datagrams that came from elsewhere than the transfer's port, and were ignored.
    size_t strangers() const { return strangers_; }
    // Loses DATA `block` the first time it comes, as a datagram lost on the way is (0: none).
    void lose_data_once(uint32_t block) { lose_ = block; }
    // Takes the block it waits for from any port of the server's address and sends its ACKs on
    // to that port, as tftp-hpa's client does; DATA from another port still counts in strangers().
    void follow_any_port() { follow_ = true; }

    // One datagram from this client's address and port to 127.0.0.1:port, as anyone forging
    // this client's source would send it.
    bool send_to(uint16_t port, const std::string& packet) { return send_to_loopback(fd_, port, packet); }

    static std::string read_request(const std::string& name) {
        return std::string("\0\1", 2) + name + std::string("\0octet\0", 7);
    }
    static std::string ack(uint32_t block) {
        return std::string("\0\4", 2) + static_cast<char>((block >> 8) & 0xFF) + static_cast<char>(block & 0xFF);
    }

    // Asks for `name` and takes its first block; false when none came.
    bool start(const std::string& name) {
        last_ = read_request(name);
        last_port_ = server_port_;
        return send_to(last_port_, last_) && wait_block(1);
    }

    // Acknowledges block after block until block `until` has come or the file has ended; false
    // when the server fell silent.
    bool fetch_until(uint32_t until) {
        while (!done_ && block_ < until) {
            last_ = ack(block_);
            last_port_ = transfer_port_;
            if (!send_to(last_port_, last_) || !wait_block(block_ + 1)) return false;
        }
        return true;
    }
    bool fetch_rest() {
        if (!fetch_until(UINT32_MAX)) return false;
        send_to(transfer_port_, ack(block_));  // the last block's ACK ends the server's side
        return true;
    }

private:
    // Waits for DATA `block` from the transfer's port (any port for block 1, which fixes it).
    bool wait_block(uint32_t block) {
        for (int silent = 0; silent < kRetries;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 1000) != 1) {
                ++silent;
                send_to(last_port_, last_);
                continue;
            }
            char buffer[1024];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 4) continue;
            const uint16_t from_port = ntohs(from.sin_port);
            const bool other_port = transfer_port_ != 0 && from_port != transfer_port_;
            if (ntohl(from.sin_addr.s_addr) != INADDR_LOOPBACK || other_port) {
                ++strangers_;
                if (!follow_ || ntohl(from.sin_addr.s_addr) != INADDR_LOOPBACK) continue;
            }
            const uint32_t got = static_cast<uint32_t>(static_cast<uint8_t>(buffer[2])) << 8 |
                                 static_cast<uint8_t>(buffer[3]);
            if (buffer[0] != 0 || buffer[1] != 3 || got != block) continue;  // a duplicate or an ERROR
            if (got == lose_) {
                lose_ = 0;
                continue;
            }
            transfer_port_ = from_port;
            block_ = block;
            bytes_.append(buffer + 4, static_cast<size_t>(n) - 4);
            done_ = n < 4 + 512;
            return true;
        }
        return false;
    }

    int fd_ = -1;
    bool bound_ = false;
    uint16_t port_ = 0;
    uint16_t server_port_ = 0;
    uint16_t transfer_port_ = 0;
    uint16_t last_port_ = 0;
    std::string last_;
    std::string bytes_;
    uint32_t block_ = 0;
    bool done_ = false;
    size_t strangers_ = 0;
    uint32_t lose_ = 0;
    bool follow_ = false;
};

}  // namespace orvtest

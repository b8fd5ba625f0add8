#pragma once
// A café PC holding TFTP transfers from many ports of addresses it really holds, as a real client
// does: it asks from each port, takes the port its first block came from as the transfer's and
// acknowledges there, and acknowledges again and again while it holds them (a forger who does not
// hold the address could not: it never sees that port). One thread at a time.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "peers/tftp_client.h"

namespace orvtest {

class TftpHog {
public:
    // `ports` sockets spread over the addresses (each bound on a port the system chooses), asking
    // the server at server_ip:server_port (host order).
    TftpHog(const std::vector<std::string>& addresses, size_t ports, uint32_t server_ip, uint16_t server_port)
        : server_ip_(server_ip), server_port_(server_port) {
        for (size_t k = 0; k < ports; ++k) holds_.push_back({bound_udp_socket(addresses[k % addresses.size()]), 0});
    }
    ~TftpHog() {
        for (const Hold& h : holds_) {
            if (h.fd >= 0) ::close(h.fd);
        }
    }
    TftpHog(const TftpHog&) = delete;
    TftpHog& operator=(const TftpHog&) = delete;

    bool bound() const {
        return std::all_of(holds_.begin(), holds_.end(), [](const Hold& h) { return h.fd >= 0; });
    }
    // Asks for `name` from every port, a batch at a time, and acknowledges block 1 where it came
    // from; a port that heard nothing asks again. A batch that holds nothing ends it (the server
    // does not answer). The number of transfers it holds.
    size_t fill(const std::string& name) {
        constexpr size_t kBatch = 32;
        size_t held = 0;
        for (size_t first = 0; first < holds_.size(); first += kBatch) {
            const size_t end = std::min(holds_.size(), first + kBatch);
            const size_t before = held;
            for (int attempt = 0; attempt < 5 && (attempt == 0 || held > before); ++attempt) {
                for (size_t k = first; k < end; ++k) {
                    if (holds_[k].transfer_port == 0)
                        send_udp(holds_[k].fd, server_ip_, server_port_, TftpClient::read_request(name));
                }
                for (size_t k = first; k < end; ++k) {
                    if (holds_[k].transfer_port == 0 && first_block(holds_[k], attempt < 4 ? 1000 : 100)) ++held;
                }
            }
            if (held == before) break;
        }
        return held;
    }
    // Acknowledges block 1 again at every transfer's port.
    void refresh() {
        for (const Hold& h : holds_) {
            if (h.transfer_port != 0) send_udp(h.fd, server_ip_, h.transfer_port, TftpClient::ack(1));
        }
    }

private:
    struct Hold {
        int fd;
        uint16_t transfer_port;  // 0 until block 1 came
    };

    // Waits up to ms for block 1 and acknowledges it where it came from; false when none came.
    bool first_block(Hold& h, int ms) {
        pollfd p{h.fd, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return false;
        char buffer[1024];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(h.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 4 || buffer[0] != 0 || buffer[1] != 3 || buffer[2] != 0 || buffer[3] != 1) return false;
        h.transfer_port = ntohs(from.sin_port);
        send_udp(h.fd, server_ip_, h.transfer_port, TftpClient::ack(1));
        return true;
    }

    uint32_t server_ip_;
    uint16_t server_port_;
    std::vector<Hold> holds_;
};

}  // namespace orvtest

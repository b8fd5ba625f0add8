#pragma once
// A café PC that really holds many addresses and keeps one boot transfer live on each, as a slow
// boot ROM would: from every address it asks for a file, acknowledges block 1 at once and each
// later block 0.5–2.5 s after it came, asks again when its transfer has ended, and asks again
// every 2 s while it holds none (refused, or its transfer given way). A forger could do none of
// this: it reads every answer at the transfer's own port. Its sockets are made by the constructor
// (in the caller's network); a thread of its own serves them from start() until destruction.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "peers/tftp_client.h"

namespace orvtest {

class TftpSlowHolder {
public:
    // One socket on each address, asking server_ip:server_port (host order) for `name`.
    TftpSlowHolder(const std::vector<std::string>& addresses, uint32_t server_ip, uint16_t server_port,
                   std::string name)
        : server_ip_(server_ip), server_port_(server_port), name_(std::move(name)) {
        for (const std::string& address : addresses) holds_.push_back(Hold{bound_udp_socket(address)});
    }
    ~TftpSlowHolder() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        for (const Hold& h : holds_) {
            if (h.fd >= 0) ::close(h.fd);
        }
    }
    TftpSlowHolder(const TftpSlowHolder&) = delete;
    TftpSlowHolder& operator=(const TftpSlowHolder&) = delete;

    bool bound() const {
        for (const Hold& h : holds_) {
            if (h.fd < 0) return false;
        }
        return true;
    }
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    // Addresses whose transfer brought a block within the last 3 s.
    size_t live() const { return live_.load(); }
    // Addresses with no transfer that asked twice or more without an answer (refused).
    size_t refused() const { return refused_.load(); }
    // Every address either holds a live transfer or was refused: the server holds all it takes.
    bool settled() const { return settled_.load(); }

private:
    static constexpr int64_t kAskAgainMs = 2000;
    static constexpr int64_t kLiveMs = 3000;
    static constexpr int64_t kGiveUpMs = 10000;  // a transfer silent so long is given up

    struct Hold {
        int fd;
        uint16_t transfer_port = 0;  // 0: no transfer
        uint32_t block = 0;          // the last block received
        bool last = false;           // that block ended the file
        int64_t ack_at_ms = 0;       // when its ACK is due; 0: sent
        int64_t heard_ms = 0;        // when a block last came
        int64_t asked_ms = -kAskAgainMs;
        uint32_t unanswered = 0;     // requests since the last block 1
    };

    static int64_t now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void run() {
        std::mt19937 rng(7);
        std::vector<pollfd> fds;
        for (const Hold& h : holds_) fds.push_back(pollfd{h.fd, POLLIN, 0});
        while (!done_.load()) {
            ::poll(fds.data(), fds.size(), 20);
            const int64_t now = now_ms();
            size_t live = 0, refused = 0;
            for (size_t k = 0; k < holds_.size(); ++k) {
                Hold& h = holds_[k];
                if (fds[k].revents & POLLIN) receive(h, now, rng);
                if (h.transfer_port != 0 && h.ack_at_ms != 0 && now >= h.ack_at_ms) {
                    send_udp(h.fd, server_ip_, h.transfer_port, TftpClient::ack(h.block));
                    h.ack_at_ms = 0;
                    if (h.last) h.transfer_port = 0;  // the file is whole: the ROM asks again
                }
                if (h.transfer_port != 0 && now - h.heard_ms > kGiveUpMs) h.transfer_port = 0;
                if (h.transfer_port == 0 && now - h.asked_ms >= kAskAgainMs) {
                    send_udp(h.fd, server_ip_, server_port_, TftpClient::read_request(name_));
                    h.asked_ms = now;
                    ++h.unanswered;
                }
                if (h.transfer_port != 0 && now - h.heard_ms < kLiveMs) ++live;
                if (h.transfer_port == 0 && h.unanswered >= 2) ++refused;
            }
            live_ = live;
            refused_ = refused;
            settled_ = live + refused == holds_.size();
        }
    }

    // Reads what came: block 1 from a new port starts the transfer there and is acknowledged at
    // once; the next block of the transfer is acknowledged after a ROM's pause; copies are passed.
    void receive(Hold& h, int64_t now, std::mt19937& rng) {
        char buffer[1024];
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(h.fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) return;
            if (n < 4 || buffer[0] != 0 || buffer[1] != 3) continue;
            const uint32_t block = uint32_t{static_cast<uint8_t>(buffer[2])} << 8 | static_cast<uint8_t>(buffer[3]);
            const uint16_t port = ntohs(from.sin_port);
            const bool last = n < 4 + 512;
            if (block == 1 && port != h.transfer_port) {
                h = Hold{h.fd, port, 1, last, now, now, h.asked_ms, 0};
                continue;
            }
            if (port != h.transfer_port || block != h.block + 1 || h.ack_at_ms != 0) continue;
            h.block = block;
            h.last = last;
            h.heard_ms = now;
            h.ack_at_ms = now + 500 + static_cast<int64_t>(rng() % 2001);
        }
    }

    const uint32_t server_ip_;
    const uint16_t server_port_;
    const std::string name_;
    std::vector<Hold> holds_;  // the thread's own once started
    std::atomic<bool> done_{false};
    std::atomic<size_t> live_{0};
    std::atomic<size_t> refused_{0};
    std::atomic<bool> settled_{false};
    std::thread thread_;
};

}  // namespace orvtest

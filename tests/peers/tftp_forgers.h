#pragma once
// What a PC on the subnet can forge against the boot transfers of another: datagrams from any
// address and port (UdpForger) at a steady rate, the transfer ports it learns from DATA 1 of its
// own requests.
// Needs CAP_NET_RAW; everything stays in the network of the thread that makes it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "peers/tftp_client.h"
#include "peers/udp_forger.h"
#include "support/eventually.h"

namespace orvtest {

// Datagrams a UdpForger sends, `rate` a second (paced in steps of 10), from start() until stop()
// or destruction: datagram k is whatever `one` sends for it.
class ForgedFlood {
public:
    using Datagram = std::function<void(UdpForger& forger, size_t k)>;
    ForgedFlood(int rate, Datagram one) : rate_(rate), one_(std::move(one)) {}
    ~ForgedFlood() { stop(); }
    ForgedFlood(const ForgedFlood&) = delete;
    ForgedFlood& operator=(const ForgedFlood&) = delete;

    bool ready() const { return forger_.ready() && rate_ > 0; }
    void start() {
        started_ = std::chrono::steady_clock::now();
        thread_ = std::thread([this] {
            for (size_t k = 0; !done_.load(); ++k) {
                one_(forger_, k);
                sent_.fetch_add(1);
                if (k % 10 == 9) {
                    std::this_thread::sleep_until(started_ + std::chrono::microseconds((k + 1) * 1000000 / rate_));
                }
            }
        });
    }
    // Waits until `count` datagrams went out, a minute at most; false when they did not.
    bool wait_past(size_t count) const {
        return support::eventually([&] { return sent_.load() >= count || !thread_.joinable(); },
                                   std::chrono::seconds(60)) &&
               sent_.load() >= count;
    }
    void stop() {
        done_ = true;
        if (!thread_.joinable()) return;
        thread_.join();
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }
    size_t sent() const { return sent_.load(); }
    // Datagrams a second reached, once stopped.
    double rate_reached() const { return seconds_ > 0 ? static_cast<double>(sent_.load()) / seconds_ : 0; }

private:
    const int rate_;
    const Datagram one_;
    UdpForger forger_;  // in the network of the thread that makes the flood
    std::chrono::steady_clock::time_point started_;
    double seconds_ = 0;
    std::atomic<bool> done_{false};
    std::atomic<size_t> sent_{0};
    std::thread thread_;
};

// A TFTP ACK and an ERROR as a client sends them.
inline std::string tftp_ack(uint32_t block) { return TftpClient::ack(block); }
inline std::string tftp_error(uint16_t code, const std::string& message) {
    return std::string("\0\5", 2) + static_cast<char>(code >> 8) + static_cast<char>(code & 0xFF) + message +
           std::string(1, '\0');
}

// The transfer ports of the TFTP server at 127.0.0.1:server_port as a PC at `address` learns them:
// the port DATA 1 of each of `requests` requests for `file` came from (each from a port of its
// own, none acknowledged), as many as came.
inline std::set<uint16_t> learnt_transfer_ports(const std::string& address, uint16_t server_port,
                                                const std::string& file, int requests) {
    std::set<uint16_t> ports;
    std::vector<std::unique_ptr<TftpClient>> probes;
    for (int k = 0; k < requests; ++k) {
        probes.push_back(std::make_unique<TftpClient>(address, server_port));
        if (probes.back()->bound() && probes.back()->start(file)) ports.insert(probes.back()->transfer_port());
    }
    return ports;
}

}  // namespace orvtest

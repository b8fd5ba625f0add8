// The real server program at a soft descriptor limit under a flood of forged TFTP read requests
// from many loopback sources: each request would start a transfer with a socket of its own, but
// transfers take descriptors only within the reserve the TCP links obey (unacknowledged transfers
// give way to newer ones). The local console, an agent's log-in and the block server are served
// at every check while the flood goes on: at a limit of 1,024, and at 4,096 with the logged-in
// agent links of 240 other addresses open besides.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cs/public/ScrambleBootFileData.h"
#include "net/net_server_fixture.h"
#include "net/raw_links.h"
#include "peers/block_peer_standin.h"
#include "peers/udp_forger.h"

namespace {

using namespace netserver;
using namespace std::string_literals;

class TftpDescriptorE2E : public NetServerE2E {
protected:
    // A main server with TFTP on at 127.0.0.1, its boot files of 64 KiB.
    void prepare_tftp() {
        dir_.write("orvandel.ini",
                   orvtest::ServerIni{.enable_server = 1, .local_ip = "127.0.0.1", .main_ip = "127.0.0.1"}.text());
        tftp_port_ = orvtest::free_loopback_port();
        dir_.write("ControlServer.ini", "[Ports]\nTftpPort=" + std::to_string(tftp_port_) +
                                            "\nDhcpPort=" + std::to_string(orvtest::free_loopback_port()) +
                                            "\nDhcpClientPort=" + std::to_string(orvtest::free_loopback_port()) +
                                            "\nDhcpBroadcast=127.0.0.1\n");
        std::filesystem::create_directories(dir_.file("pnp/boot"));
        for (int i = 0; i < 4; ++i) {
            std::string plain(64 * 1024, '\0'), scrambled(plain.size(), '\0');
            std::mt19937 rng(static_cast<uint32_t>(i + 1));
            for (char& c : plain) c = static_cast<char>(rng());
            cs::ScrambleBootFileData(reinterpret_cast<const uint8_t*>(plain.data()),
                                     reinterpret_cast<uint8_t*>(scrambled.data()), plain.size());
            dir_.write("pnp/boot/cy" + std::to_string(i) + ".com", scrambled);
        }
    }

    // The local console logs in, an agent from 127.0.0.5 logs in and is answered, and the block
    // server answers a bind from 127.0.0.6.
    void expect_served(int check, size_t forged) {
        SCOPED_TRACE("check " + std::to_string(check));
        peers::ConsoleStandin console;
        const bool console_in = console.connect(console_port_, "127.0.0.1") && console.login("") == 0;
        peers::AgentStandin agent;
        std::vector<char> answer;
        const bool agent_in =
            agent.connect(agent_port_, "127.0.0.5") &&
            agent.send_bytes(peers::AgentStandin::frame(peers::AgentStandin::login_packet(0, "a", "b", "c"))) &&
            agent.read_packet(answer) &&
            agent.send_bytes(peers::AgentStandin::frame(peers::AgentStandin::empty_request(kPkgInfo))) &&
            agent.read_packet(answer);
        peers::BlockPeerStandin block;
        uint8_t result = 0;
        uint32_t reason = 0;
        const bool block_in = block.connect(config_.bsp2p_port, "127.0.0.6") && block.bind(1, 1, 2, result, reason);
        std::printf("check %d, %zu forged requests so far: console %s, agent %s, block server %s; the server holds "
                    "%d descriptors\n",
                    check, forged, console_in ? "served" : "NOT served", agent_in ? "served" : "NOT served",
                    block_in ? "answered" : "NOT answered", ProcFigures::open_descriptors(pid_));
        EXPECT_TRUE(console_in) << tail(log_text());
        EXPECT_TRUE(agent_in) << tail(log_text());
        EXPECT_TRUE(block_in) << tail(log_text());
    }

    uint16_t tftp_port_ = 0;
};

// Forged read requests of cy0.com at 2,000 a second from 127.1.x.y, each from a port of its own,
// nobody acknowledging them, from construction until destruction.
class ReadRequestFlood {
public:
    explicit ReadRequestFlood(uint16_t tftp_port) {
        if (!forger_.ready()) return;
        thread_ = std::thread([this, tftp_port] {
            constexpr int kRate = 2000;
            const auto start = std::chrono::steady_clock::now();
            for (size_t k = 0; !done_.load(); ++k) {
                const uint32_t n = static_cast<uint32_t>(k % 60000);
                forger_.send(127u << 24 | 1u << 16 | (n / 250) << 8 | (n % 250 + 1),
                             static_cast<uint16_t>(1024 + k % 18000), INADDR_LOOPBACK, tftp_port,
                             "\0\1cy0.com\0octet\0"s);
                ++sent_;
                if (k % 10 == 9)
                    std::this_thread::sleep_until(start + std::chrono::microseconds((k + 1) * 1000000 / kRate));
            }
        });
    }
    ~ReadRequestFlood() { stop(); }
    ReadRequestFlood(const ReadRequestFlood&) = delete;
    ReadRequestFlood& operator=(const ReadRequestFlood&) = delete;

    // False when no raw socket could be had (it needs CAP_NET_RAW).
    bool ready() const { return forger_.ready(); }
    size_t sent() const { return sent_.load(); }
    // Waits until more requests went out than the descriptors left could serve.
    void wait_past(size_t count) const {
        while (sent_.load() < count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    orvtest::UdpForger forger_;  // in the network of the thread that makes the flood
    std::atomic<bool> done_{false};
    std::atomic<size_t> sent_{0};
    std::thread thread_;
};

// Sets the server's soft descriptor limit.
void squeeze(pid_t pid, rlim_t soft) {
    rlimit limit{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = soft;
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
}

// The flood alone fills the transfer table; the console, an agent and the block server are
// served three times over while it goes on.
TEST_F(TftpDescriptorE2E, a_flood_of_read_requests_leaves_descriptors_for_links) {
    prepare_tftp();
    write_config("");
    ASSERT_NO_FATAL_FAILURE(start("flood"));
    ASSERT_NO_FATAL_FAILURE(squeeze(pid_, 1024));
    ReadRequestFlood flood(tftp_port_);
    ASSERT_TRUE(flood.ready()) << "a raw socket needs CAP_NET_RAW";
    flood.wait_past(3000);
    for (int check = 0; check < 3; ++check) expect_served(check, flood.sent());
    EXPECT_LT(ProcFigures::open_descriptors(pid_), 1024 - 256) << "transfers ate into the reserve";
    flood.stop();
    stop();
}

// At a limit of 4,096, 240 addresses hold 16 logged-in agent links each (as many as an address
// may keep), then the flood comes on top: the console, an agent and the block server are still
// served at every check.
TEST_F(TftpDescriptorE2E, agent_links_of_240_addresses_and_a_flood_leave_descriptors_for_links) {
    prepare_tftp();
    write_config("");
    ASSERT_NO_FATAL_FAILURE(start("links"));
    ASSERT_NO_FATAL_FAILURE(squeeze(pid_, 4096));
    std::vector<int> links;
    for (int a = 0; a < 240; ++a) {
        for (int i = 0; i < 16; ++i) {
            const int fd = logged_in_agent(agent_port_, 127u << 24 | 2u << 16 | static_cast<uint32_t>(a / 200) << 8 |
                                                            static_cast<uint32_t>(a % 200 + 1));
            if (fd >= 0) links.push_back(fd);
        }
    }
    std::printf("%zu agent links of 240 addresses logged in; the server holds %d descriptors\n", links.size(),
                ProcFigures::open_descriptors(pid_));
    ReadRequestFlood flood(tftp_port_);
    ASSERT_TRUE(flood.ready()) << "a raw socket needs CAP_NET_RAW";
    flood.wait_past(3000);
    for (int check = 0; check < 4; ++check) expect_served(check, flood.sent());
    std::printf("%zu of the %zu agent links still open\n", count_open(links), links.size());
    flood.stop();
    close_all(links);
    stop();
}

}  // namespace

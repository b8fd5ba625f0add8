// The real server program at a soft descriptor limit of 1,024 under a flood of forged TFTP read
// requests from many loopback sources: each request would start a transfer with a socket of its
// own, but transfers take descriptors only within the reserve the TCP links obey (unacknowledged
// transfers give way to newer ones). The local console, an agent's log-in and the block server
// are served at every check while the flood goes on.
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

    uint16_t tftp_port_ = 0;
};

// Sets the server's soft descriptor limit.
void squeeze(pid_t pid, rlim_t soft) {
    rlimit limit{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = soft;
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
}

// Forged read requests at 2,000 a second from 127.1.x.y, each from a port of its own, nobody
// acknowledging them, fill the transfer table; the console logs in, an agent logs in and is
// answered, and the block server answers a bind, three times over while the flood goes on.
TEST_F(TftpDescriptorE2E, a_flood_of_read_requests_leaves_descriptors_for_links) {
    prepare_tftp();
    write_config("");
    ASSERT_NO_FATAL_FAILURE(start("flood"));
    ASSERT_NO_FATAL_FAILURE(squeeze(pid_, 1024));
    orvtest::UdpForger forger;  // in the server's network
    ASSERT_TRUE(forger.ready()) << "a raw socket needs CAP_NET_RAW";

    std::atomic<bool> done{false};
    std::atomic<size_t> sent{0};
    std::thread flood([&] {
        constexpr int kRate = 2000;
        const auto start = std::chrono::steady_clock::now();
        for (size_t k = 0; !done.load(); ++k) {
            const uint32_t n = static_cast<uint32_t>(k % 60000);
            forger.send(127u << 24 | 1u << 16 | (n / 250) << 8 | (n % 250 + 1), static_cast<uint16_t>(1024 + k % 18000),
                        INADDR_LOOPBACK, tftp_port_, "\0\1cy0.com\0octet\0"s);
            ++sent;
            if (k % 10 == 9) std::this_thread::sleep_until(start + std::chrono::microseconds((k + 1) * 1000000 / kRate));
        }
    });
    // More requests than the descriptors left could serve, all in before the first check.
    while (sent.load() < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    for (int check = 0; check < 3; ++check) {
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
                    check, sent.load(), console_in ? "served" : "NOT served", agent_in ? "served" : "NOT served",
                    block_in ? "answered" : "NOT answered", ProcFigures::open_descriptors(pid_));
        EXPECT_TRUE(console_in);
        EXPECT_TRUE(agent_in);
        EXPECT_TRUE(block_in);
    }
    EXPECT_LT(ProcFigures::open_descriptors(pid_), 1024 - 256) << "transfers ate into the reserve";
    done = true;
    flood.join();
    stop();
}

}  // namespace

// The real server program at a low descriptor limit, flooded by read requests forged from many
// loopback addresses and ports, from the moment it starts or once it is ready, until well after:
// every request a new TFTP transfer, each wanting a socket of its own, more than the limit holds.
// The server must live through it, still take a TCP connection on its console port, end at
// SIGTERM with status 0, and its output (a sanitizer build's reports go there) must hold no
// sanitizer line. One case sends SIGTERM in the middle of the flood, with agent links opening as
// well: the shut-down tears its services down while the pools' threads still take requests.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvandel/server_net.h"
#include "orvandel/test_server.h"
#include "peers/udp_forger.h"
#include "support/eventually.h"

namespace {

using namespace std::string_literals;

constexpr uint32_t kLoopback = 0x7F000001;
// Requests sent between two looks at the server: fewer than its socket's receive buffer holds.
constexpr size_t kBatch = 200;

// True when a TCP connection to 127.0.0.1:port is made within the deadline.
bool connects(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kLoopback);
    to.sin_port = htons(port);
    bool made = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    if (!made && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        made = ::poll(&p, 1, 20000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 &&
               error == 0;
    }
    ::close(fd);
    return made;
}

// Bytes waiting in the receive queues of the UDP sockets on `port` of the calling thread's
// network; -1 when no socket is bound to it.
long queued(uint16_t port) {
    std::ifstream in("/proc/thread-self/net/udp");
    std::string line;
    std::getline(in, line);  // the heading
    long bytes = -1;
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (local.size() < 5 || local.compare(local.size() - 5, 5, suffix) != 0) continue;
        const size_t colon = queues.find(':');
        bytes = std::max(bytes, 0L);
        if (colon != std::string::npos) bytes += std::stol(queues.substr(colon + 1), nullptr, 16);
    }
    return bytes;
}

// Descriptors the process holds now; 0 when it cannot be read.
size_t descriptors_of(pid_t pid) {
    std::error_code error;
    size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        ++n;
    }
    return n;
}

struct FloodCase {
    rlim_t limit;        // the server's descriptor limit, soft and hard
    bool from_start;     // the flood begins with the program, not once it is ready
    size_t after_ready;  // forged requests after the server said it is ready
    bool stop_in_flood;  // SIGTERM while requests and agent links keep coming, until the end
};

void PrintTo(const FloodCase& c, std::ostream* out) {
    *out << "limit " << c.limit << (c.from_start ? ", from the start and " : ", ") << c.after_ready
         << " requests after READY" << (c.stop_in_flood ? ", SIGTERM in the flood" : "");
}

class FloodDescriptorLimitE2E : public ::testing::TestWithParam<FloodCase> {
protected:
    void SetUp() override {
        tftp_port_ = orvtest::free_loopback_port();
        ASSERT_NE(tftp_port_, 0);
        // A main server with TFTP on (and DHCP on a port of its own, broadcasting to loopback).
        server_.options.ini =
            orvtest::ServerIni{.enable_server = 1, .local_ip = "127.0.0.1", .main_ip = "127.0.0.1"};
        const rlim_t limit = GetParam().limit;
        server_.options.before_exec = [limit] {
            const rlimit lowered{limit, limit};
            return ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        };
        ASSERT_TRUE(server_.prepare());
        server_.dir.write("ControlServer.ini",
                          "[Ports]\nTftpPort=" + std::to_string(tftp_port_) +
                              "\nDhcpPort=" + std::to_string(orvtest::free_loopback_port()) +
                              "\nDhcpClientPort=" + std::to_string(orvtest::free_loopback_port()) +
                              "\nDhcpBroadcast=127.0.0.1\n");
        std::filesystem::create_directories(server_.dir.file("pnp/boot"));
        server_.dir.write("pnp/boot/cy1.com", std::string(4096, 'b'));
    }

    void TearDown() override { net_.leave(); }

    // One batch of read requests, each from an address and port of its own (127.1.x.y, 1,000
    // addresses), then the wait until the server has read them all; the number that left.
    size_t flood(orvtest::UdpForger& forger) {
        const size_t sent = send_batch(forger);
        support::eventually([&] { return queued(tftp_port_) == 0; }, std::chrono::seconds(10));
        return sent;
    }

    size_t send_batch(orvtest::UdpForger& forger) {
        size_t sent = 0;
        for (size_t i = 0; i < kBatch; ++i, ++next_source_) {
            const uint32_t from = 0x7F010000u | static_cast<uint32_t>(next_source_ % 1000 + 1);
            const auto from_port = static_cast<uint16_t>(1024 + next_source_ / 1000 % 60000);
            sent += forger.send(from, from_port, kLoopback, tftp_port_, "\0\1cy1.com\0octet\0"s);
        }
        return sent;
    }

    // SIGTERM, then read requests and agent links (opened, left unanswered and held) until the
    // program ends; its exit status, -1 when it did not end within the stop time.
    int stop_in_flood(orvtest::UdpForger& forger) {
        std::vector<int> links;
        server_.process.signal(SIGTERM);
        int status = -1;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            send_batch(forger);
            for (int i = 0; i < 8 && links.size() < 4096; ++i) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (fd < 0) break;
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(kLoopback);
                to.sin_port = htons(server_.config.agent_port);
                (void)::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                links.push_back(fd);
            }
            ended = server_.process.wait_exit(5, status);
        }
        for (const int fd : links) ::close(fd);
        return ended ? status : -1;
    }

    orvtest::TestServer server_;
    orvtest::ServerNet net_;
    uint16_t tftp_port_ = 0;
    size_t next_source_ = 0;
};

TEST_P(FloodDescriptorLimitE2E, the_server_lives_serves_and_ends_cleanly) {
    const FloodCase c = GetParam();
    ASSERT_TRUE(server_.launch("flood"));
    // Into the server's own network as soon as the program runs there: the flood starts with it.
    bool joined = false;
    for (int i = 0; i < 6000 && !joined; ++i) {
        joined = net_.join_child();
        if (!joined) {
            int status = -1;
            ASSERT_FALSE(server_.process.wait_exit(10, status)) << "ended with " << status << "\n"
                                                                << server_.log();
        }
    }
    ASSERT_TRUE(joined) << server_.log();
    orvtest::UdpForger forger;
    ASSERT_TRUE(forger.ready()) << "a raw socket needs CAP_NET_RAW";

    // During start-up: a batch (with a flood from the start), then a look for READY or the program's end.
    size_t sent = 0, before_ready = 0;
    bool ready = false;
    int status = -1;
    for (int round = 0; round < 3000 && !ready; ++round) {
        // From the moment the TFTP port is open, at most half the limit before READY: start-up
        // opens listeners after that port, and a flood that won the race would leave them no
        // descriptor below the floor.
        if (c.from_start && before_ready < c.limit / 2 && queued(tftp_port_) >= 0)
            before_ready += flood(forger);
        ready = server_.notify->receive(20).find("READY=1") != std::string::npos;
        ASSERT_FALSE(server_.process.wait_exit(0, status)) << "ended with " << status << "\n"
                                                           << server_.log();
    }
    ASSERT_TRUE(ready) << server_.log();
    // After it: the rest of the flood, with a look at the program after every batch.
    size_t most_held = 0;
    while (sent < c.after_ready) {
        sent += flood(forger);
        most_held = std::max(most_held, descriptors_of(server_.process.pid()));
        ASSERT_FALSE(server_.process.wait_exit(0, status)) << "ended with " << status << "\n"
                                                           << server_.log();
    }
    std::printf(
        "limit %llu: %zu forged requests during start-up, %zu after; the server held up to %zu descriptors\n",
        static_cast<unsigned long long>(c.limit), before_ready, sent, most_held);

    EXPECT_TRUE(connects(server_.config.console_port)) << server_.log();
    if (c.stop_in_flood) {
        status = stop_in_flood(forger);
        ASSERT_NE(status, -1) << "still running a minute after SIGTERM\n" << server_.log();
    } else {
        ASSERT_TRUE(server_.stop(&status)) << server_.log();
    }
    const std::string out = server_.log();
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Limits, FloodDescriptorLimitE2E,
                         ::testing::Values(FloodCase{1024, true, 8 * 1024, false}, FloodCase{256, false, 4 * 1024, false},
                                           FloodCase{1024, true, 2 * 1024, true}, FloodCase{256, false, 1024, true}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) {
                             return "limit_" + std::to_string(info.param.limit) +
                                    (info.param.stop_in_flood ? "_stopped_in_flood" : "");
                         });

}  // namespace

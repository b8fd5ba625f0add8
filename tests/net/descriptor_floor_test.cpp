// Near the process's descriptor limit the pools keep the top of the descriptor table free: UDP
// sockets and TCP links are refused there, so the program can still open files and pipes however
// many sockets peers make it take.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "loopback_socket.h"
#include "support/eventually.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"
#include "ustd/net/asio/udp/udp_pool.h"

namespace {

using namespace ustd::net::asio;

constexpr uint32_t kLoopback = 0x7F000001;

class DescriptorFloor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(udp_init(2));
        ASSERT_TRUE(tcp_init(2));
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        // A limit a few hundred above what the process holds.
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(nettest::highest_descriptor()) + 300;
        ASSERT_LE(lowered.rlim_cur, saved_.rlim_max);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        limit_ = lowered.rlim_cur;
    }
    void TearDown() override {
        for (int fd : files_) ::close(fd);
        udp_release();
        tcp_release();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

    rlimit saved_{};
    rlim_t limit_ = 0;
    std::vector<int> files_;
};

TEST_F(DescriptorFloor, sockets_stop_short_of_the_limit_and_leave_the_floor_free) {
    size_t sockets = 0;
    while (sockets < limit_ && udp_create("127.0.0.1", 0, {}, 0) != 0) ++sockets;
    EXPECT_EQ(tcp_create("127.0.0.1", 0, {}), 0u) << "a TCP link past the floor";
    // Every descriptor left is the program's own to open.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) files_.push_back(fd);
    std::printf("limit %llu: %zu UDP sockets, then %zu descriptors still free\n",
                static_cast<unsigned long long>(limit_), sockets, files_.size());
    EXPECT_GE(files_.size(), descriptor_floor(limit_));
    EXPECT_GT(sockets, 0u);
}

}  // namespace

// At a limit of 1,024 (256 in reserve) the local operator's links fill the descriptors up to the
// floor, the reserve included: no share is kept for boot transfers (they hold no descriptor), and
// the descriptors kept for the program's own files stay free.
TEST_F(DescriptorFloor, the_local_operators_links_take_the_reserve_and_leave_the_floor) {
    rlimit lowered = saved_;
    lowered.rlim_cur = 1024;
    ASSERT_LT(nettest::highest_descriptor(), 500) << "the test process holds too many descriptors already";
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    tcp::TcpPool::set_descriptor_reserve(256);
    std::atomic<size_t> accepted{0};
    TcpCallbacks callbacks;
    callbacks.accepted = [&accepted](uint32_t, uint32_t) { ++accepted; };
    const uint32_t listener = tcp_create("127.0.0.1", 0, callbacks);
    ASSERT_NE(listener, 0u);
    ASSERT_TRUE(tcp::TcpPool::instance().listen(listener));
    std::string ip;
    uint16_t port = 0;
    ASSERT_TRUE(tcp_get_local_address(listener, ip, port));
    // Links until the server refuses sixteen in a row (closes them before it announces them).
    std::vector<int> clients;
    for (int refused_in_a_row = 0; refused_in_a_row < 16;) {
        const size_t before = accepted.load();
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(kLoopback);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        // Announced, or closed before it was announced (refused).
        bool refused = false;
        const bool decided = support::eventually(
            [&] {
                if (accepted.load() > before) return true;
                pollfd p{fd, POLLIN, 0};
                char byte = 0;
                refused = ::poll(&p, 1, 10) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
                return refused;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(1));
        if (!decided) ::close(fd);
        ASSERT_TRUE(decided) << "a link neither announced nor refused";
        refused_in_a_row = refused ? refused_in_a_row + 1 : 0;
        if (refused) {
            ::close(fd);
        } else {
            clients.push_back(fd);
        }
    }
    const int highest = nettest::highest_descriptor();
    std::printf("limit 1024: %zu links of the local operator; highest descriptor %d\n", accepted.load(), highest);
    // The server's side of each link and the test's own: half of what lies below the floor.
    EXPECT_GT(accepted.load(), 300u);
    EXPECT_LT(highest, static_cast<int>(1024 - descriptor_floor(1024)) + 1);
    for (int fd : clients) ::close(fd);
}

// The test server's start when a port its configuration chose is bound by someone else before the
// program binds it, as another test's program may in a network they share: the start is made
// again on fresh ports, and the program serves on the ports the test then reads.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "orvandel/server_net.h"
#include "orvandel/test_server.h"

namespace {

// A socket of `type` bound to 127.0.0.1:port (listening for TCP), closed when dropped; as a
// program of another test holds a port.
class HeldPort {
public:
    HeldPort(int type, uint16_t port) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
        const sockaddr_in addr = loopback(port);
        held_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                (type != SOCK_STREAM || ::listen(fd_, 4) == 0);
    }
    ~HeldPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool held() const { return held_; }

    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        return addr;
    }

    // Whether a socket of `type` finds 127.0.0.1:port taken.
    static bool taken(int type, uint16_t port) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        const sockaddr_in addr = loopback(port);
        const bool in_use = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
                            errno == EADDRINUSE;
        if (fd >= 0) ::close(fd);
        return in_use;
    }

private:
    int fd_ = -1;
    bool held_ = false;
};

struct TakenPort {
    const char* what;
    int type;
    uint16_t orvtest::LoopbackConfig::*port;
};

TEST(TestServerPorts, a_start_that_finds_a_chosen_port_taken_starts_again_on_fresh_ports) {
    // The program shares the test's network: one of the test's own where it may make one (so that
    // no other test meets these ports), else the machine's.
    orvtest::ServerNet home;
    if (::unshare(CLONE_NEWNET) == 0) {
        ASSERT_TRUE(orvtest::loopback_up());
    }
    const TakenPort cases[] = {{"the agents' TCP port", SOCK_STREAM, &orvtest::LoopbackConfig::agent_port},
                               {"the agents' UDP port", SOCK_DGRAM, &orvtest::LoopbackConfig::udp_port},
                               {"the consoles' port", SOCK_STREAM, &orvtest::LoopbackConfig::console_port}};
    for (const TakenPort& c : cases) {
        SCOPED_TRACE(c.what);
        orvtest::TestServer server;
        server.options.own_network = false;
        server.options.ini = orvtest::ServerIni{.keep_free_mb = "0"};
        ASSERT_TRUE(server.prepare());
        const uint16_t chosen = server.config.*c.port;
        HeldPort other(c.type, chosen);
        ASSERT_TRUE(other.held()) << chosen;

        ASSERT_NO_FATAL_FAILURE(server.start());
        const uint16_t now = server.config.*c.port;
        EXPECT_NE(now, chosen);
        EXPECT_NE(server.dir.read("config.xml").find(">" + std::to_string(now) + "<"), std::string::npos);
        EXPECT_TRUE(HeldPort::taken(c.type, now)) << "the program does not hold port " << now;
        EXPECT_EQ(server.log().find(orvtest::kBindFailure), std::string::npos) << server.log();
        server.stop_cleanly();
    }
}

// A port the test wrote itself stays where it is: a start that cannot bind it ends, as the test
// asked, and is not made again.
TEST(TestServerPorts, a_port_the_test_chose_is_never_moved) {
    orvtest::ServerNet home;
    if (::unshare(CLONE_NEWNET) == 0) {
        ASSERT_TRUE(orvtest::loopback_up());
    }
    orvtest::TestServer server;
    server.options.own_network = false;
    server.options.ini = orvtest::ServerIni{.keep_free_mb = "0"};
    ASSERT_TRUE(server.prepare());
    const uint16_t own = orvtest::free_loopback_port();
    ASSERT_NE(own, 0);
    std::string xml = server.dir.read("config.xml");
    ASSERT_TRUE(orvtest::replace_port_in(xml, "barview_listen_port", own));
    server.dir.write("config.xml", xml);
    HeldPort other(SOCK_STREAM, own);
    ASSERT_TRUE(other.held());

    ASSERT_TRUE(server.launch());
    EXPECT_FALSE(server.wait_ready());
    EXPECT_EQ(server.starts, 1);
    EXPECT_EQ(orvtest::port_in(server.dir.read("config.xml"), "barview_listen_port"), own);
    int status = 0;
    ASSERT_TRUE(server.process.wait_exit(orvtest::kServerStopTimeoutMs, status));
    EXPECT_NE(status, 0);
}

}  // namespace

// The DHCP server against Debian's ISC DHCP client, in a pair of network namespaces made by the
// test and joined by a veth pair: the server's socket lives in one, dhclient in the other, so
// every broadcast stays between them. dhclient takes the server's offer without a message type
// as a BOOTP reply and binds the registry's address, mask, router, DNS servers and boot file.
// Skipped, with a message, where namespaces cannot be made or dhclient is missing.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/dhcp/DHCPServer.h"
#include "diskmgr/crudini.h"
#include "dhclient_run.h"
#include "netns_pair.h"
#include "orvandel/temp_dir.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"
#include "ustd/net/asio/asio.h"

namespace {


constexpr uint8_t kClientMac[6] = {0x02, 0x4f, 0x52, 0x56, 0x00, 0x07};

class DhcpNetns : public ::testing::Test {
protected:
    void SetUp() override {
        if (!netns_test::DhclientRun::installed()) GTEST_SKIP() << "dhclient (isc-dhcp-client) is not installed";
        const std::string why = ns_.make_pair("dh", "10.77.0.1/24", "02:4f:52:56:00:07");
        if (!why.empty()) GTEST_SKIP() << why;
        server_ns_ = ns_.server;
        client_ns_ = ns_.client;
        client_if_ = ns_.client_if;
        ASSERT_TRUE(ustd::net::asio::udp_init());
    }
    void TearDown() override { cs::DHCPServer::instance().uninit(); }

    // Starts the server with its socket made inside the server namespace.
    bool start_server() {
        bool started = false;
        netns_test::NetnsPair::run_in(server_ns_, [&] {
            started = cs::DHCPServer::instance().init("10.77.0.1", 67, 68, "255.255.255.255");
        });
        return started;
    }

    // A stand-in boot ROM: a socket on port 68 of the client namespace's veth end.
    int client_socket() {
        int fd = -1;
        netns_test::NetnsPair::run_in(client_ns_, [&] {
            fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
            ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, client_if_.c_str(), static_cast<socklen_t>(client_if_.size()));
            const timeval wait{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(68);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                ::close(fd);
                fd = -1;
            }
        });
        return fd;
    }

    netns_test::NetnsPair ns_;
    std::string server_ns_, client_ns_, client_if_;
    netns_test::DhclientRun dhclient_;
    orvtest::TempDir dir_;
};

TEST_F(DhcpNetns, DhclientBindsTheRegistrysAddressAndBootFile) {
    cs::DHCPServer& server = cs::DHCPServer::instance();
    server.set_find_ip_info([](const uint8_t* mac, DHCPGetDiscoverInfo& info) {
        if (std::memcmp(mac, kClientMac, 6) != 0) return 0;
        info.client_ip = 0x0A4D0015;  // 10.77.0.21
        info.subnet_mask = 0xFFFFFF00;
        info.gateway = 0x0A4D00FE;
        info.dns[0] = 0x0A4D0035;
        info.dns[1] = 0x0A4D0036;
        std::strcpy(info.boot_file, "cy0.com");
        return 1;
    });
    server.set_find_free_ip_info([](const uint8_t*, DHCPGetDiscoverInfo&) { return 0; });
    ASSERT_TRUE(start_server());

    const std::string text = dhclient_.bind(dir_, client_ns_, client_if_);
    ASSERT_FALSE(text.empty()) << "dhclient did not bind";
    EXPECT_NE(text.find("new_ip_address=10.77.0.21\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_subnet_mask=255.255.255.0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_routers=10.77.0.254\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_domain_name_servers=10.77.0.53 10.77.0.54\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_filename=cy0.com\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_next_server=10.77.0.1\n"), std::string::npos) << text;
}

// The real socket path: a DISCOVER broadcast from the client namespace reaches the server bound
// to its interface, and 26 identical 576-byte broadcasts come back; the card's next DISCOVER
// within the period gets one, and 26 again after it (the clock is driven); a short datagram and
// a DISCOVER from an unknown card get nothing, so the next datagram seen is the NAK to a REQUEST.
TEST_F(DhcpNetns, StandInBootRomSeesTheBroadcastAnswers) {
    const support::ClockScope clock_scope;
    ustd::Clock::drive(1000, 1700000000000);
    cs::DHCPServer& server = cs::DHCPServer::instance();
    server.set_find_ip_info([](const uint8_t* mac, DHCPGetDiscoverInfo& info) {
        if (std::memcmp(mac, kClientMac, 6) != 0) return 0;
        info.client_ip = 0x0A4D0015;
        info.subnet_mask = 0xFFFFFF00;
        std::strcpy(info.boot_file, "cy1.com");
        return 1;
    });
    server.set_find_free_ip_info([](const uint8_t*, DHCPGetDiscoverInfo&) { return 0; });
    ASSERT_TRUE(start_server());
    const int fd = client_socket();
    ASSERT_GE(fd, 0);
    auto message = [](uint8_t type, uint8_t mac_last, std::vector<uint8_t> extra = {}) {
        std::vector<uint8_t> d(240, 0);
        d[0] = 1, d[1] = 1, d[2] = 6, d[4] = 0x5a, d[7] = type;
        std::memcpy(d.data() + 28, kClientMac, 6);
        d[33] = mac_last;
        d[236] = 0x63, d[237] = 0x82, d[238] = 0x53, d[239] = 0x63;
        d.insert(d.end(), {53, 1, type});
        d.insert(d.end(), extra.begin(), extra.end());
        d.push_back(255);
        return d;
    };
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(67);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    auto send = [&](const std::vector<uint8_t>& d) {
        ASSERT_EQ(::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(d.size()));
    };
    send(message(1, kClientMac[5]));
    std::vector<std::vector<uint8_t>> got;
    uint8_t buf[2048];
    for (int i = 0; i < 26; ++i) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << "answer " << i;
        got.emplace_back(buf, buf + n);
    }
    for (const auto& g : got) {
        EXPECT_EQ(g, got[0]);
        EXPECT_EQ(g.size(), 576u);
    }
    EXPECT_EQ(std::vector<uint8_t>(got[0].begin() + 16, got[0].begin() + 24),
              (std::vector<uint8_t>{10, 77, 0, 21, 10, 77, 0, 1}));
    EXPECT_STREQ(reinterpret_cast<const char*>(got[0].data()) + 108, "cy1.com");
    // A DISCOVER of the card gets `copies` OFFERs and nothing more: the next datagram is the NAK
    // to a REQUEST of another card, sent once the last OFFER has come.
    auto expect_offers = [&](int copies, const char* why) {
        send(message(1, kClientMac[5]));
        for (int i = 0; i < copies; ++i) {
            ASSERT_EQ(::recv(fd, buf, sizeof buf, 0), 576) << why << ", OFFER " << i;
            EXPECT_EQ(buf[33], kClientMac[5]) << why;
        }
        send(message(3, 0x99, {54, 4, 10, 77, 0, 1}));
        ASSERT_EQ(::recv(fd, buf, sizeof buf, 0), 576) << why;
        EXPECT_EQ(buf[33], 0x99) << why << ": more OFFERs came";
    };
    expect_offers(1, "a repeat within the period");
    ustd::Clock::advance(cs::DHCPServer::kCopiesPeriodMs + 1);
    expect_offers(26, "after the period");

    send(std::vector<uint8_t>(100, 1));  // short
    send(message(1, 0x99));              // unknown card, no free address
    send(message(3, 0x99, {54, 4, 10, 77, 0, 1}));
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_EQ(n, 576);
    EXPECT_EQ(buf[33], 0x99);
    EXPECT_EQ(std::vector<uint8_t>(buf + 240, buf + 243), (std::vector<uint8_t>{53, 1, 6})) << "a NAK";
    ::close(fd);
}

}  // namespace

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

#include "cs/client/dhcp/DHCPServer.h"
#include "diskmgr/crudini.h"
#include "orvandel/temp_dir.h"
#include "ustd/net/asio/asio.h"

namespace {

using diskmgr_test::run_command;
using diskmgr_test::shell_quote;

constexpr uint8_t kClientMac[6] = {0x02, 0x4f, 0x52, 0x56, 0x00, 0x07};

class DhcpNetns : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string id = std::to_string(::getpid());
        server_ns_ = "orvdhs" + id;
        client_ns_ = "orvdhc" + id;
        bool ok = false;
        run_command("command -v dhclient", &ok);
        if (!ok) GTEST_SKIP() << "dhclient (isc-dhcp-client) is not installed";
        run_command("ip netns add " + server_ns_, &ok);
        if (!ok) GTEST_SKIP() << "network namespaces cannot be made here (needs root and iproute2)";
        made_ = true;
        run_command("ip netns add " + client_ns_, &ok);
        const std::string vs = "ovs" + id, vc = "ovc" + id;
        const std::string steps[] = {
            "ip link add " + vs + " type veth peer name " + vc,
            "ip link set " + vs + " netns " + server_ns_,
            "ip link set " + vc + " netns " + client_ns_,
            "ip -n " + server_ns_ + " addr add 10.77.0.1/24 dev " + vs,
            "ip -n " + server_ns_ + " link set " + vs + " up",
            "ip -n " + server_ns_ + " link set lo up",
            "ip -n " + client_ns_ + " link set " + vc + " address 02:4f:52:56:00:07",
            "ip -n " + client_ns_ + " link set " + vc + " up",
        };
        for (const std::string& s : steps) {
            run_command(s, &ok);
            if (!ok) GTEST_SKIP() << "cannot set up the veth pair: " << s;
        }
        client_if_ = vc;
        ASSERT_TRUE(ustd::net::asio::udp_init());
    }
    void TearDown() override {
        cs::DHCPServer::instance().uninit();
        if (dhclient_pid_ > 0) ::kill(dhclient_pid_, SIGTERM);
        if (made_) {
            run_command("ip netns del " + server_ns_);
            run_command("ip netns del " + client_ns_);
        }
    }

    // Starts the server with its socket made inside the server namespace.
    bool start_server() {
        bool started = false;
        std::thread t([&] {
            const int fd = ::open(("/run/netns/" + server_ns_).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) return;
            ::close(fd);
            started = cs::DHCPServer::instance().init("10.77.0.1", 67, 68, "255.255.255.255");
        });
        t.join();
        return started;
    }

    // A stand-in boot ROM: a socket on port 68 of the client namespace's veth end.
    int client_socket() {
        int fd = -1;
        std::thread t([&] {
            const int ns = ::open(("/run/netns/" + client_ns_).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return;
            ::close(ns);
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
        t.join();
        return fd;
    }

    std::string server_ns_, client_ns_, client_if_;
    bool made_ = false;
    pid_t dhclient_pid_ = 0;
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

    const std::string result = dir_.file("bound.env");
    dir_.write("script.sh", "#!/bin/sh\ncase \"$reason\" in BOUND|REBOOT|RENEW) env | grep '^new_' | sort > " +
                                shell_quote(result) + ".tmp && mv " + shell_quote(result) + ".tmp " +
                                shell_quote(result) + ";; esac\nexit 0\n");
    ::chmod(dir_.file("script.sh").c_str(), 0755);
    dir_.write("dhclient.conf", "timeout 20;\nretry 1;\ninitial-interval 1;\n"
                                "request subnet-mask, routers, domain-name-servers;\n");
    bool ok = false;
    // -1: one attempt; once bound dhclient goes to the background and this command returns.
    run_command("timeout 30 ip netns exec " + client_ns_ + " dhclient -1 -4 -cf " +
                    shell_quote(dir_.file("dhclient.conf")) + " -sf " + shell_quote(dir_.file("script.sh")) +
                    " -lf " + shell_quote(dir_.file("leases")) + " -pf " + shell_quote(dir_.file("pid")) + " " +
                    client_if_,
                &ok);
    std::ifstream pid_file(dir_.file("pid"));
    pid_file >> dhclient_pid_;
    ASSERT_TRUE(ok) << "dhclient did not bind";
    std::ifstream in(result);
    std::stringstream env;
    env << in.rdbuf();
    const std::string text = env.str();
    EXPECT_NE(text.find("new_ip_address=10.77.0.21\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_subnet_mask=255.255.255.0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_routers=10.77.0.254\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_domain_name_servers=10.77.0.53 10.77.0.54\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_filename=cy0.com\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_next_server=10.77.0.1\n"), std::string::npos) << text;
}

// The real socket path: a DISCOVER broadcast from the client namespace reaches the server bound
// to its interface, and 26 identical 576-byte broadcasts come back; a short datagram and a
// DISCOVER from an unknown card get nothing, so the next datagram seen is the NAK to a REQUEST.
TEST_F(DhcpNetns, StandInBootRomSeesTheBroadcastAnswers) {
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

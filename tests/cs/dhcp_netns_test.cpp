// The DHCP server against Debian's ISC DHCP client, in a pair of network namespaces made by the
// test and joined by a veth pair: the server's socket lives in one, dhclient in the other, so
// every broadcast stays between them. dhclient takes the server's offer without a message type
// as a BOOTP reply and binds the registry's address, mask, router, DNS servers and boot file.
// Skipped, with a message, where namespaces cannot be made or dhclient is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

}  // namespace

// The real server program as a café's main server with its DHCP service on: it runs inside a
// server namespace made by the test, a PC registered in its database asks from a client
// namespace joined by a veth pair, and Debian's DHCP client binds the address, mask, router,
// DNS servers and boot file of the PC's row; the boot file then comes over TFTP from the
// address the answer named. Skipped, with a message, without namespaces or dhclient.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "cs/public/ScrambleBootFileData.h"
#include "dhclient_run.h"
#include "netns_pair.h"
#include "netns_server.h"
#include "orvandel/loopback_config.h"
#include "orvandel/server_process.h"
#include "orvandel/temp_dir.h"

namespace {

using diskmgr_test::run_command;
using diskmgr_test::shell_quote;

class DhcpServerNetnsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!netns_test::DhclientRun::installed()) GTEST_SKIP() << "dhclient (isc-dhcp-client) is not installed";
        const std::string why = ns_.make_pair("de", "10.79.0.1/24", "02:4f:52:56:00:08");
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(orvtest::ServerProcess::install(dir_.path()));
        orvtest::LoopbackConfig config;
        ASSERT_TRUE(orvtest::make_loopback_config(config));
        dir_.write("config.xml", config.xml);
        // A main server with the DHCP bit; every control port at its default inside the namespace.
        dir_.write("orvandel.ini",
                   "[Main]\nType=1\nEnableServer=1\nConverType=0\nLocalServerIp=10.79.0.1\nMainServerIp=10.79.0.1\n");
        std::filesystem::create_directories(dir_.file("pnp/boot"));
        for (int i = 0; i < 4; ++i) {
            std::string plain(1300 + i, '\0');
            for (size_t k = 0; k < plain.size(); ++k) plain[k] = static_cast<char>(k * 7 + i);
            std::string scrambled(plain.size(), '\0');
            cs::ScrambleBootFileData(reinterpret_cast<const uint8_t*>(plain.data()),
                                     reinterpret_cast<uint8_t*>(scrambled.data()), plain.size());
            dir_.write("pnp/boot/cy" + std::to_string(i) + ".com", scrambled);
            plain_.push_back(plain);
        }
    }

    netns_test::NetnsPair ns_;
    orvtest::TempDir dir_;
    netns_test::DhclientRun dhclient_;
    netns_test::NetnsServer server_{dir_, ns_};
    std::vector<std::string> plain_;
};

TEST_F(DhcpServerNetnsE2E, dhclient_binds_the_registered_pc_and_fetches_its_boot_file) {
    // The first start makes the database; the PC's row goes in while the server is down.
    ASSERT_NO_FATAL_FAILURE(server_.start("first"));
    ASSERT_NO_FATAL_FAILURE(server_.stop());
    // 10.79.0.21/24, router .254, DNS .53 and .54, a system image on the first disk.
    ASSERT_EQ(server_.sqlite("insert into cs_client_info(client_name, client_mac, client_ip, client_mask, client_gate_way, "
                     "client_dns1, client_dns2, client_state, disk_id, disk_id1, disk_id2, disk_id3) values('pc-21', "
                     "'024F52560008', 172949525, 4294967040, 172949758, 172949557, 172949558, 0, 65538, 0, 0, 0);"),
              "");
    ASSERT_NO_FATAL_FAILURE(server_.start("second"));
    const std::string text = dhclient_.bind(dir_, ns_.client, ns_.client_if);
    ASSERT_FALSE(text.empty()) << "dhclient did not bind\n" << server_.log();
    EXPECT_NE(text.find("new_ip_address=10.79.0.21\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_subnet_mask=255.255.255.0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_routers=10.79.0.254\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_domain_name_servers=10.79.0.53 10.79.0.54\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_filename=cy0.com\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_next_server=10.79.0.1\n"), std::string::npos) << text;

    // The PC takes its address (our script only reported it) and fetches the named boot file.
    bool ok = false;
    run_command("ip -n " + ns_.client + " addr add 10.79.0.21/24 dev " + ns_.client_if, &ok);
    ASSERT_TRUE(ok);
    if (std::system("command -v curl > /dev/null") == 0) {
        run_command("ip netns exec " + ns_.client + " curl -s --max-time 20 -o " + shell_quote(dir_.file("got")) +
                        " tftp://10.79.0.1/cy0.com",
                    &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(dir_.read("got"), plain_[0]);
    }
    server_.stop();
}

}  // namespace

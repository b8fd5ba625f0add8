// Which peers may open a privileged link: 127.0.0.1, own addresses, the server list (the
// servers' addresses and this server's own cards; another server's cards admit nobody) and the
// allow-list of orvandel.ini (default: empty; the subnets of the up interfaces admit only to the
// services of the café's PCs).
#include <gtest/gtest.h>

#include "bs/PeerAllowList.h"
#include "orvandel/temp_dir.h"

namespace {

using cybs::bs::PeerAllowList;
using cybs::bs::Subnet;

TEST(PeerAllowListTest, subnet_texts) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t address, mask;
    };
    const Case cases[] = {
        {"192.0.2.0/24", true, 0xC0000200u, 0xFFFFFF00u}, {"192.0.2.9", true, 0xC0000209u, 0xFFFFFFFFu},
        {"0.0.0.0/0", true, 0, 0},                        {"192.0.2.0/33", false, 0, 0},
        {"192.0.2.0/", false, 0, 0},                      {"192.0.2/24", false, 0, 0},
        {"192.0.2.0/2x", false, 0, 0},                    {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        Subnet s;
        EXPECT_EQ(cybs::bs::parse_subnet(c.text, s), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(s.address, c.address) << c.text;
            EXPECT_EQ(s.mask, c.mask) << c.text;
        }
    }
}

TEST(PeerAllowListTest, allowed_peers) {
    cybs::bs::BarServerList servers;
    cybs::bs::BarServerInfo other;
    other.ip = 0xCB007105u;  // 203.0.113.5
    other.server_ip_list = {cybs::bs::ServerIpInfo{0xCB007106u, 0, 0}};
    servers.set_server_info(other);
    cybs::bs::BarServerInfo local;
    local.ip = 0xC6336401u;  // 198.51.100.1
    local.is_local = true;
    local.server_ip_list = {cybs::bs::ServerIpInfo{0xCB007163u, 0, 0}};
    servers.set_server_info(local);
    PeerAllowList list(servers, {Subnet{0xC0000200u, 0xFFFFFF00u}}, {0xC6336401u}, {Subnet{0xC6336400u, 0xFFFFFF00u}});
    EXPECT_TRUE(list.allowed("127.0.0.1"));
    EXPECT_FALSE(list.allowed("127.9.9.9"));    // another loopback address is another server
    EXPECT_FALSE(list.allowed("198.51.100.9"));  // a PC of this machine's subnet
    EXPECT_TRUE(list.allowed("198.51.100.1"));  // own address
    EXPECT_TRUE(list.allowed("192.0.2.200"));   // allowed subnet
    EXPECT_TRUE(list.allowed("203.0.113.5"));   // a server of the list
    EXPECT_FALSE(list.allowed("203.0.113.6"));  // a card it reported: its word only
    EXPECT_TRUE(list.allowed("203.0.113.99"));  // a card of this server's own configuration
    EXPECT_FALSE(list.allowed("203.0.113.7"));
    EXPECT_FALSE(list.allowed("192.0.3.1"));
    EXPECT_FALSE(list.allowed("not an address"));
    // The café's PCs: this machine's subnets, and every privileged peer.
    EXPECT_TRUE(list.on_cafe_lan("198.51.100.9"));
    EXPECT_TRUE(list.on_cafe_lan("203.0.113.5"));
    EXPECT_TRUE(list.on_cafe_lan("127.0.0.1"));
    EXPECT_FALSE(list.on_cafe_lan("198.51.101.9"));
    EXPECT_FALSE(list.on_cafe_lan("not an address"));
}

// Without the Allow key no subnet is admitted: only this machine and the server list.
TEST(PeerAllowListTest, no_allow_key_admits_no_subnet) {
    orvtest::TempDir dir;
    dir.write("orvandel.ini", "[Main]\nType=1\n");
    cybs::bs::BarServerList servers;
    PeerAllowList list(servers, dir.file("orvandel.ini"));
    EXPECT_TRUE(list.allowed("127.0.0.1"));
    EXPECT_FALSE(list.allowed("127.0.0.2"));
    EXPECT_TRUE(list.on_cafe_lan("127.0.0.2"));  // the loopback interface's subnet
}

// The Allow key replaces the interface subnets; bad entries are skipped.
TEST(PeerAllowListTest, ini_allow_key) {
    orvtest::TempDir dir;
    dir.write("orvandel.ini", "[Main]\nType=1\n[Peers]\nAllow=192.0.2.0/28;junk;;198.51.100.7\n");
    cybs::bs::BarServerList servers;
    PeerAllowList list(servers, dir.file("orvandel.ini"));
    EXPECT_TRUE(list.allowed("192.0.2.15"));
    EXPECT_FALSE(list.allowed("192.0.2.16"));
    EXPECT_TRUE(list.allowed("198.51.100.7"));
    EXPECT_FALSE(list.allowed("198.51.100.8"));
}

}  // namespace

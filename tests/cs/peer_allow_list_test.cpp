// Which peers may open a privileged link: 127.0.0.1, own addresses, the server list (the
// servers' addresses and this server's own cards; another server's cards admit nobody) and the
// allow-list of orvandel.ini (default: empty; the subnets of the up interfaces admit only to the
// services of the café's PCs).
#include <gtest/gtest.h>

#include "bs/PeerAllowList.h"
#include "common/RefusedPeerLog.h"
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

// A peer refused again and again: one line when its refusals begin, then a count once a period
// while they go on; a quiet period starts it over, its count still owed first; the owed counts
// are taken at the end. Each row: a refusal at `at_ms` and the lines it calls for.
TEST(RefusedPeerLogTest, a_refused_peer_is_told_once_then_counted) {
    using Log = orvandel::RefusedPeerLog;
    constexpr int64_t kPeriod = Log::kPeriodMs;
    struct Case {
        const char* peer;
        int64_t at_ms;
        std::string lines;  // "begins a", "count a 3 in 59" ...
    };
    const Case cases[] = {
        {"a", 0, "begins a;"},
        {"a", 2000, ""},
        {"b", 3000, "begins b;"},
        {"a", 4000, ""},
        {"a", kPeriod - 1, ""},
        {"a", kPeriod, "count a 4 in 60;"},  // the four after the first line, this one the last
        {"a", kPeriod + 2000, ""},
        {"b", 3000 + kPeriod, "begins b;"},              // quiet for a period: starts over, nothing owed
        {"a", 3 * kPeriod, "count a 1 in 2;begins a;"},  // quiet: the owed count, then a new run
        {"a", 3 * kPeriod + 10, ""},
        {"a", 3 * kPeriod + 20, ""},
    };
    const auto text = [](const std::vector<Log::Line>& lines) {
        std::string out;
        for (const Log::Line& l : lines) {
            out += l.kind == Log::Line::Kind::kBegins ? "begins " + l.peer + ";"
                                                      : "count " + l.peer + " " + std::to_string(l.count) +
                                                            " in " + std::to_string(l.seconds) + ";";
        }
        return out;
    };
    Log log;
    for (const Case& c : cases)
        EXPECT_EQ(text(log.refused(c.peer, c.at_ms)), c.lines) << c.peer << " at " << c.at_ms;
    EXPECT_EQ(text(log.take_owed()), "count a 2 in 0;");
    EXPECT_EQ(text(log.take_owed()), "");
}

// Past kMaxPeers followed, peers refused nothing for a period make room; while none can, a new
// peer's every refusal is a beginning.
TEST(RefusedPeerLogTest, the_followed_peers_are_bounded) {
    using Log = orvandel::RefusedPeerLog;
    Log log;
    for (size_t i = 0; i < Log::kMaxPeers; ++i) ASSERT_EQ(log.refused("p" + std::to_string(i), 0).size(), 1u);
    EXPECT_EQ(log.refused("late", 1000).size(), 1u);
    EXPECT_EQ(log.refused("late", 2000).size(), 1u);  // not followed: told again
    EXPECT_EQ(log.refused("p0", 3000).size(), 0u);    // followed: counted
    // A period on, the quiet ones are forgotten: the newcomer is followed again.
    const auto lines = log.refused("later", Log::kPeriodMs + 1000);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, Log::Line::Kind::kBegins);
    EXPECT_EQ(log.refused("later", Log::kPeriodMs + 2000).size(), 0u);
    EXPECT_EQ(log.take_owed().size(),
              2u);  // p0's count (refused within the period, still followed) and later's
}

}  // namespace

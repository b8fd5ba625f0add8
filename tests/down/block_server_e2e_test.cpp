// The block server of the real server program: a package put into data.db with the sqlite3
// program and its folder on the "D" drive; stand-in peers bind finish links of kind 2 (a peer
// bar server) and 3 (a local sync) and fetch every block over TCP. Each block equals the file's
// bytes, and the independent check_index.py agrees with the index the blocks were checked
// against. Refusals come from the data cache's records; a corrupt byte gives no answer to a
// peer and result 1 to a local sync; a block beyond the index starts nothing; an oversized
// frame closes only its own link. A peer's last request that comes with its end of stream ends the
// link at once. A console moves the port, and config.xml keeps it. A PC on 128 unregistered
// addresses filling the finish-link table gives its own place to its next bind. Beside a café PC on
// many addresses of the server's subnet (registered, answering for registered PCs, unregistered,
// or a mix: one claimant for the block server), a peer bar server outside the subnet binds at once
// and fetches whole, and an upload cache full of the café PC's packages opens the peer's. The
// upload and local-sync limits hold every second, the first after an idle spell too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "down_test_kit.h"
#include "orvandel/server_net.h"
#include "orvandel/test_server.h"
#include "peers/block_flood_standin.h"
#include "peers/block_peer_standin.h"
#include "peers/console_standin.h"
#include "peers/idle_link_flood.h"
#include "peers/socket_io.h"
#include "peers/udp_forger.h"
#include "pkgidx/pkg_idx_block_rule.h"
#include "pkgidx/pkg_idx_file.h"
#include "support/eventually.h"
#include "support/give_way_why.h"
#include "support/log_lines.h"
#include "support/loopback_link.h"

namespace {

using namespace down_test;
using support::lines_naming;
using support::occurrences;
namespace bsbv = pkt::bsbv;
constexpr uint32_t kPkg = 10001;
constexpr uint32_t kVer = 3;

class BlockServerE2E : public ::testing::Test {
protected:
    void SetUp() override {
        server_.options.ini = orvtest::ServerIni{.sections = "[Drives]\nD=" + dir_.file("drives/D") + "\n"};
        ASSERT_TRUE(server_.prepare());
        port_ = server_.config.bsp2p_port;
        console_port_ = server_.config.console_port;
        // Sizes round the block rule: one block, a short tail read with the last block, a tail
        // of its own, several blocks.
        pkg_ = dir_.file("drives/D/games/p1");
        const std::vector<size_t> sizes{32768, 32768 + 10921, 32768 + 10922, 3 * 32768 + 100, 5000, 0};
        const auto folder = [](size_t i) { return "d" + std::to_string(i % 2); };
        ASSERT_TRUE(write_package(pkg_, kPkg, kVer, numbered_files(sizes, 100, folder), index_));
        // The package record, in the data cache's own table.
        std::filesystem::create_directories(dir_.file("data"));
        ASSERT_EQ(sqlite(one_package_sql()), "");
    }
    void TearDown() override { server_.stop_cleanly(); }
    void start() {
        ASSERT_NO_FATAL_FAILURE(server_.start());
        ASSERT_TRUE(net_.join_child());
    }
    std::string sqlite(const std::string& sql) { return server_.sqlite(sql); }
    // Starts the server with a PC registered under kRegisteredPc: the first start makes the
    // database, the PC's row goes in while the server is down.
    void start_with_registered_pc() { start_with_registered_pcs({0x7F000909u}); }
    // The same with a PC registered under each address (host order).
    void start_with_registered_pcs(const std::vector<uint32_t>& addresses) {
        start();
        ASSERT_FALSE(HasFatalFailure());
        server_.stop_cleanly();
        net_.leave();
        std::string sql;
        for (const uint32_t address : addresses) {
            char mac[13];
            std::snprintf(mac, sizeof mac, "0200%08X", address);
            sql += "insert into cs_client_info(client_name, client_mac, client_ip, client_state, disk_id) values('pc" +
                   std::to_string(address & 0xFFFF) + "', '" + mac + "', " + std::to_string(address) + ", 0, 65538);";
        }
        ASSERT_EQ(sqlite(sql), "");
        start();
    }
    // Makes kOutsidePeer's subnet reachable in the server's network namespace without making it
    // one of the server's own subnets (a local route, no interface address). Skips the test when
    // the server shares the test's namespace (no namespace of its own to change).
    void reach_from_outside_the_subnet() {
        struct stat server_ns {}, home_ns {};
        const std::string server = "/proc/" + std::to_string(orvtest::ServerNet::child_pid()) + "/ns/net";
        const std::string home = "/proc/" + std::to_string(::getppid()) + "/ns/net";
        if (::stat(server.c_str(), &server_ns) != 0 || ::stat(home.c_str(), &home_ns) != 0 ||
            server_ns.st_ino == home_ns.st_ino) {
            GTEST_SKIP() << "the server runs in the test's own network namespace";
        }
        ASSERT_EQ(std::system("ip route add local 10.9.0.0/24 dev lo table local"), 0);
    }
    static constexpr const char* kOutsidePeer = "10.9.0.1";
    // Writes packages first..last (their files and their records) beside 10001; each one block.
    void add_packages(uint32_t first, uint32_t last) {
        std::string sql;
        for (uint32_t id = first; id <= last; ++id) {
            pkt::pkgidx::PkgIdxHead index;
            ASSERT_TRUE(write_package(dir_.file("drives/D/games/p" + std::to_string(id)), id, kVer,
                                      numbered_files({32768}, id), index));
            sql += "insert into pkg_info values (" + std::to_string(id) + ", 'p" + std::to_string(id) +
                   "', 0, 1, 1, '', '', '', 3, 3, 0, 0, 0, 0, 0, 5, 0, '', '', '', 0, 0, 0, 1, 'D:\\games\\p" +
                   std::to_string(id) + "', 0);";
        }
        ASSERT_EQ(sqlite(sql), "");
    }
    // A café PC on 100 unregistered addresses (127.0.2.1 to .100), one bound link each, asking a
    // block every 0.1 s on each; returns once its requests fill the speed manager's queue (the
    // server logs the first request it drops).
    void flood_from_100_addresses(peers::BlockFloodStandin& cafe) {
        std::vector<std::string> addresses;
        for (int k = 1; k <= 100; ++k) addresses.push_back("127.0.2." + std::to_string(k));
        std::string why;
        ASSERT_TRUE(cafe.bind_all(port_, addresses, kPkg, kVer, why)) << why << server_.log();
        cafe.start(static_cast<uint32_t>(index_.blocks.size()), 100);
        ASSERT_TRUE(eventually([&] { return dir_.read("server.out").find("speed manager: queue full") != std::string::npos; },
                               std::chrono::seconds(60)))
            << server_.log();
    }
    static constexpr const char* kRegisteredPc = "127.0.9.9";
    // The registered PC's link, bound to the package as a peer bar server binds (kind 2).
    void bind_registered_pc(peers::BlockPeerStandin& pc) {
        ASSERT_TRUE(pc.connect(port_, kRegisteredPc, 60000));
        uint8_t result = 9;
        uint32_t reason = 9;
        ASSERT_TRUE(pc.bind(kPkg, kVer, 2, result, reason));
        ASSERT_EQ(result, 0) << "reason " << reason;
    }
    // The bytes of a block as the files hold them.
    std::string block_bytes(uint32_t block) const {
        for (const auto& e : index_.entries) {
            if (e.kind != pkt::pkgidx::kPkgIdxFile || e.size() == 0) continue;
            const uint32_t count = pkt::pkgidx::calc_block_count(e.size());
            if (block < e.first_block || block >= e.first_block + count) continue;
            std::string rel = e.path;
            std::replace(rel.begin(), rel.end(), '\\', '/');
            const std::string content = read_file(pkg_ + rel);
            const uint32_t in_file = block - e.first_block;
            return content.substr(pkt::pkgidx::calc_block_offset(in_file),
                                  pkt::pkgidx::calc_block_length(e.size(), in_file));
        }
        return {};
    }

    orvtest::TestServer server_;
    orvtest::TempDir& dir_ = server_.dir;
    orvtest::ServerNet net_;
    uint16_t port_ = 0;
    uint16_t console_port_ = 0;
    std::string pkg_;
    pkt::pkgidx::PkgIdxHead index_;
};

// Both link kinds bind and fetch every block; each equals the file, and check_index.py agrees
// with the index the server checked them against.
TEST_F(BlockServerE2E, peer_and_local_sync_fetch_every_block) {
    const std::string check = std::string(PKGIDX_PYTHON) + " '" + PKGIDX_CHECKER + "' '" + pkg_ +
                              "/cyqndspkg.idx' '" + pkg_ + "' > '" + dir_.file("check.out") + "' 2>&1";
    if (std::string(PKGIDX_PYTHON).empty()) GTEST_SKIP() << "no python3";
    EXPECT_EQ(std::system(check.c_str()), 0) << dir_.read("check.out");
    start();
    ASSERT_FALSE(HasFatalFailure());
    for (const uint32_t kind : {2u, 3u}) {
        SCOPED_TRACE("link kind " + std::to_string(kind));
        peers::BlockPeerStandin peer;
        ASSERT_TRUE(peer.connect(port_));
        uint8_t result = 9;
        uint32_t reason = 9;
        ASSERT_TRUE(peer.bind(kPkg, kVer, kind, result, reason)) << dir_.read("server.out");
        ASSERT_EQ(result, 0);
        EXPECT_EQ(reason, 0u);
        for (uint32_t b = 0; b < index_.blocks.size(); ++b) {
            std::vector<char> data;
            ASSERT_TRUE(peer.query_block(b, result, data)) << "block " << b << dir_.read("server.out");
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(std::string(data.begin(), data.end()) == block_bytes(b))
                << "block " << b << ": " << data.size() << " bytes, file " << block_bytes(b).size();
        }
    }
}

// Peers that send many requests at once on their links get their answers on each link in the
// order of its requests, each block equal to the file, while the other links are served too.
TEST_F(BlockServerE2E, answers_on_a_link_keep_the_order_of_its_requests) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    const uint32_t blocks = static_cast<uint32_t>(index_.blocks.size());
    constexpr int kLinks = 3;
    std::vector<std::vector<uint32_t>> asked(kLinks);
    std::vector<std::vector<peers::BlockPeerStandin::Answer>> got(kLinks);
    std::vector<int> ok(kLinks, 0);
    std::vector<std::thread> threads;
    for (int link = 0; link < kLinks; ++link) {
        // Every block several times, in an order of the link's own.
        for (uint32_t round = 0; round < 4; ++round) {
            for (uint32_t b = 0; b < blocks; ++b) asked[link].push_back((b * 7 + round * 3 + link) % blocks);
        }
        threads.emplace_back([&, link] {
            peers::BlockPeerStandin peer;
            uint8_t result = 9;
            uint32_t reason = 9;
            ok[link] = peer.connect(port_, 20000) && peer.bind(kPkg, kVer, 2, result, reason) &&
                       result == 0 && peer.query_blocks(asked[link], got[link]);
        });
    }
    for (auto& t : threads) t.join();
    for (int link = 0; link < kLinks; ++link) {
        SCOPED_TRACE("link " + std::to_string(link));
        ASSERT_TRUE(ok[link]) << dir_.read("server.out");
        ASSERT_EQ(got[link].size(), asked[link].size());
        for (size_t i = 0; i < asked[link].size(); ++i) {
            ASSERT_EQ(got[link][i].block, asked[link][i]) << "answer " << i;
            EXPECT_EQ(got[link][i].result, 0);
            EXPECT_TRUE(std::string(got[link][i].data.begin(), got[link][i].data.end()) ==
                        block_bytes(asked[link][i]))
                << "answer " << i;
        }
    }
}

// Refusals from the data cache's records: 2 for a package it does not know, 7 for a version
// neither local nor issued. A refused link may bind again.
TEST_F(BlockServerE2E, refusals_come_from_the_records) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        uint32_t pkg_id, version, reason;
    };
    peers::BlockPeerStandin peer;
    ASSERT_TRUE(peer.connect(port_));
    for (const Case c : {Case{424242, kVer, 2}, Case{kPkg, 9, 7}}) {
        uint8_t result = 0;
        uint32_t reason = 0;
        ASSERT_TRUE(peer.bind(c.pkg_id, c.version, 2, result, reason));
        EXPECT_EQ(result, 1);
        EXPECT_EQ(reason, c.reason);
    }
    uint8_t result = 1;
    uint32_t reason = 1;
    ASSERT_TRUE(peer.bind(kPkg, kVer, 2, result, reason));
    EXPECT_EQ(result, 0);
}

// A corrupt byte: the local sync gets result 1 and the peer no answer; a block beyond the index
// gets result 1 too and starts nothing; the other blocks are served until the repair starts.
// The repair is an update of the live version comparing every block: it stops serving the
// package, and new binds are refused while it is rewritten.
TEST_F(BlockServerE2E, corrupt_block_and_unknown_block) {
    // Same length, one byte flipped in the first block of the last multi-block file.
    const auto* entry = find_entry(index_, "\\d1\\f3.bin");
    ASSERT_NE(entry, nullptr);
    std::string content = read_file(pkg_ + "/d1/f3.bin");
    content[100] = static_cast<char>(content[100] ^ 0x55);
    write_file(pkg_ + "/d1/f3.bin", content);
    const uint32_t bad = entry->first_block;
    start();
    ASSERT_FALSE(HasFatalFailure());

    peers::BlockPeerStandin peer, sync;
    ASSERT_TRUE(peer.connect(port_, 1500));
    ASSERT_TRUE(sync.connect(port_));
    uint8_t result = 9;
    uint32_t reason = 0;
    ASSERT_TRUE(peer.bind(kPkg, kVer, 2, result, reason));
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(sync.bind(kPkg, kVer, 3, result, reason));
    ASSERT_EQ(result, 0);
    std::vector<char> data;
    ASSERT_TRUE(sync.query_block(static_cast<uint32_t>(index_.blocks.size()) + 5, result, data));
    EXPECT_EQ(result, 1);
    ASSERT_TRUE(sync.query_block(bad + 1, result, data));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(std::string(data.begin(), data.end()) == block_bytes(bad + 1));
    ASSERT_TRUE(sync.query_block(bad, result, data));
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(data.empty());
    EXPECT_FALSE(peer.query_block(bad, result, data));  // no answer within the time-out
    peer.close();
    // The repair runs through the update queue: its begin step stops serving the package.
    const std::string begun = "on_down_bengin_prepare_option_function:[10001:3:2]: D:\\games\\p1";
    support::eventually([&] { return dir_.read("server.out").find(begun) != std::string::npos; },
                        std::chrono::seconds(10), std::chrono::milliseconds(50));
    const std::string out = dir_.read("server.out");
    EXPECT_NE(out.find(begun), std::string::npos) << out;
    peers::BlockPeerStandin late;
    ASSERT_TRUE(late.connect(port_));
    ASSERT_TRUE(late.bind(kPkg, kVer, 3, result, reason));
    EXPECT_EQ(result, 1);
}

// A frame announcing a body over the family's limit closes its link; another link goes on.
TEST_F(BlockServerE2E, oversized_frame_closes_only_its_link) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    peers::BlockPeerStandin bad, good;
    ASSERT_TRUE(bad.connect(port_));
    ASSERT_TRUE(good.connect(port_));
    std::vector<char> head(12, 0);
    head[0] = static_cast<char>(0xF0);
    head[1] = static_cast<char>(0xF0);
    const uint32_t length = 8u << 20;
    head[4] = static_cast<char>(length >> 24);
    head[5] = static_cast<char>(length >> 16);
    head[6] = static_cast<char>(length >> 8);
    head[7] = static_cast<char>(length);
    ASSERT_TRUE(bad.send_raw(head));
    EXPECT_TRUE(bad.closed_by_server());
    uint8_t result = 9;
    uint32_t reason = 9;
    ASSERT_TRUE(good.bind(kPkg, kVer, 2, result, reason));
    EXPECT_EQ(result, 0);
}

// A PC's links whose last request and end of stream arrive together, in one segment (a bind, half a
// bind, a bind and a block request, each then the peer's close): the server closes every one at
// the end of its stream, bound or not, though its log-in deadline and its idle check are far off;
// then the PC that ended 30 links this way binds five more at once within its share of 32.
TEST_F(BlockServerE2E, a_request_that_comes_with_its_peers_end_of_stream_ends_the_link) {
    // An address's share of 32 links: the 30 ended links fill it while they stay open.
    server_.options.config_sections =
        "<net>\n<login_deadline_ms>600000</login_deadline_ms>\n<login_links_per_address>32</login_links_per_address>\n"
        "</net>\n";
    ASSERT_TRUE(server_.write_config());
    port_ = server_.config.bsp2p_port;
    start();
    ASSERT_FALSE(HasFatalFailure());
    const std::string pc = "127.0.0.7";
    const std::vector<char> bind = peers::BlockPeerStandin::bind_frame(kPkg, kVer, 2);
    const std::vector<char> block = peers::BlockPeerStandin::query_block_frame(0);
    std::vector<char> bind_and_block = bind;
    bind_and_block.insert(bind_and_block.end(), block.begin(), block.end());
    struct Row {
        const char* name;
        std::vector<char> bytes;
    };
    const std::vector<Row> rows = {{"a bind", bind},
                                   {"half a bind", std::vector<char>(bind.begin(), bind.begin() + bind.size() / 2)},
                                   {"a bind and a block request", bind_and_block}};
    constexpr size_t kLinks = 30;
    std::vector<int> links;
    for (size_t i = 0; i < kLinks; ++i) {
        const Row& row = rows[i % rows.size()];
        const int fd = support::connect_from(pc, port_);
        ASSERT_GE(fd, 0);
        links.push_back(fd);
        ASSERT_TRUE(peers::send_all_then_end(fd, row.bytes.data(), row.bytes.size()));
    }
    // The server's close reaches the peer as the end of the stream (after what it answered) or a reset.
    std::vector<bool> closed(kLinks, false);
    const auto count_open = [&] {
        size_t open = 0;
        for (size_t i = 0; i < kLinks; ++i) {
            char buffer[4096];
            ssize_t n = 0;
            while (!closed[i] && (n = ::recv(links[i], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            }
            if (!closed[i] && (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))) closed[i] = true;
            open += closed[i] ? 0 : 1;
        }
        return open;
    };
    size_t open = kLinks;
    support::eventually([&] { return (open = count_open()) == 0; }, std::chrono::seconds(60),
                        std::chrono::milliseconds(50));
    for (size_t r = 0; r < rows.size(); ++r) {
        size_t left = 0;
        for (size_t i = r; i < kLinks; i += rows.size()) left += closed[i] ? 0 : 1;
        std::printf("[figures] %s, then the end of the stream: %zu of %zu links left open\n", rows[r].name, left,
                    kLinks / rows.size());
    }
    EXPECT_EQ(open, 0u) << server_.log();
    for (const int fd : links) ::close(fd);
    // The PC's next binds find its share free.
    std::vector<std::unique_ptr<peers::BlockPeerStandin>> peers_;
    size_t bound = 0;
    for (int i = 0; i < 5; ++i) {
        auto peer = std::make_unique<peers::BlockPeerStandin>();
        ASSERT_TRUE(peer->connect(port_, pc, 30000));
        uint8_t result = 9;
        uint32_t reason = 9;
        bound += peer->bind(kPkg, kVer, 2, result, reason) && result == 0 ? 1 : 0;
        peers_.push_back(std::move(peer));
    }
    std::printf("[figures] the PC's next binds: %zu of 5 bound\n", bound);
    EXPECT_EQ(bound, 5u) << server_.log();
}

// A console asks the port, moves it: peers bind on the new one, the old one is closed, and
// config.xml holds the new port.
TEST_F(BlockServerE2E, console_moves_the_port_and_config_keeps_it) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    peers::ConsoleStandin console;
    ASSERT_TRUE(console.connect(console_port_));
    ASSERT_EQ(console.login(""), 0u);
    std::vector<char> p;
    ASSERT_TRUE(console.send_packet(bsbv::kQuerySsnPortInfo));
    ASSERT_TRUE(console.wait_for(bsbv::kQuerySsnPortInfo | bsbv::kAckBit, p));
    EXPECT_EQ(peers::ConsoleReader(p).u32(), port_);

    const uint16_t moved = orvtest::free_loopback_port();
    ASSERT_NE(moved, 0);
    ASSERT_TRUE(console.send_packet(bsbv::kNotifyP2pNatTestEx,
                                    peers::ConsoleBody().u32(1).u32(2).u16(moved).text("")));
    ASSERT_TRUE(console.wait_for(bsbv::kNotifyP2pNatTestEx | bsbv::kAckBit, p));
    EXPECT_EQ(peers::ConsoleReader(p).u32(), 0u);
    EXPECT_NE(dir_.read("config.xml").find("<bsp2p_port>" + std::to_string(moved) + "</bsp2p_port>"),
              std::string::npos)
        << dir_.read("config.xml");
    peers::BlockPeerStandin peer, old;
    EXPECT_FALSE(old.connect(port_));
    ASSERT_TRUE(peer.connect(moved));
    uint8_t result = 9;
    uint32_t reason = 9;
    ASSERT_TRUE(peer.bind(kPkg, kVer, 2, result, reason));
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(console.send_packet(bsbv::kQuerySsnPortInfo));
    ASSERT_TRUE(console.wait_for(bsbv::kQuerySsnPortInfo | bsbv::kAckBit, p));
    EXPECT_EQ(peers::ConsoleReader(p).u32(), moved);
}

// One kind-2 link from each of 128 addresses of the server's subnet that no PC is registered
// under fills the finish-link table (for the block server every address of its subnets is one
// claimant); a newcomer's bind from a registered PC's address, or from another unregistered one,
// is the same claimant's: it takes the place of one of the claimant's own links (beyond what one
// peer runs) and is served, with a log line naming the link that gave way.
TEST_F(BlockServerE2E, a_registered_pc_binds_beside_a_pc_on_128_unregistered_addresses) {
    ASSERT_NO_FATAL_FAILURE(start_with_registered_pc());
    struct Row {
        const char* name;
        std::string ip;
    };
    for (const Row& row : {Row{"a registered PC", kRegisteredPc}, Row{"an unregistered address", "127.0.9.10"}}) {
        SCOPED_TRACE(row.name);
        std::vector<std::unique_ptr<peers::BlockPeerStandin>> links;
        const auto bind_from = [&](const std::string& ip) -> std::string {
            auto peer = std::make_unique<peers::BlockPeerStandin>();
            if (!peer->connect(port_, ip)) return "no link";
            uint8_t result = 9;
            uint32_t reason = 9;
            if (!peer->bind(kPkg, kVer, 2, result, reason)) return "none";
            links.push_back(std::move(peer));
            return std::to_string(result) + "/" + std::to_string(reason);
        };
        const size_t logged = dir_.read("server.out").size();
        for (int k = 0; k < 128; ++k) {
            ASSERT_EQ(bind_from("127.0.1." + std::to_string(1 + k)), "0/0") << "link " << k << dir_.read("server.out");
        }
        ASSERT_EQ(bind_from(row.ip), "0/0") << dir_.read("server.out");
        uint8_t result = 9;
        std::vector<char> data;
        ASSERT_TRUE(links.back()->query_block(0, result, data));
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(std::string(data.begin(), data.end()) == block_bytes(0));
        EXPECT_TRUE(eventually(
            [&] { return dir_.read("server.out").find("(package 10001) closed: ", logged) != std::string::npos; },
            std::chrono::seconds(30)))
            << dir_.read("server.out");
        // The next row finds the table empty again.
        links.clear();
        ASSERT_TRUE(eventually([&] { return bind_from("127.0.1.1") == "0/0"; }, std::chrono::seconds(30)));
        links.clear();
    }
}

// Peers' block requests take turns per claimant, not per address: beside a café PC asking a block
// every 0.1 s on each of its 100 addresses of the server's subnet (one claimant), a peer bar server
// outside the subnet fetching 128 blocks one at a time is served about as often as the café PC is
// (per address it would be served once for every hundred of the café PC's blocks).
TEST_F(BlockServerE2E, block_requests_take_turns_per_pc_not_per_address) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(reach_from_outside_the_subnet());
    if (IsSkipped()) return;
    peers::BlockFloodStandin cafe;
    ASSERT_NO_FATAL_FAILURE(flood_from_100_addresses(cafe));
    peers::BlockPeerStandin pc;
    ASSERT_TRUE(pc.connect(port_, kOutsidePeer, 60000));
    uint8_t bound = 9;
    uint32_t reason = 9;
    ASSERT_TRUE(pc.bind(kPkg, kVer, 2, bound, reason));
    ASSERT_EQ(bound, 0) << "reason " << reason;
    constexpr uint32_t kFetch = 128;
    constexpr uint64_t kCafeBound = 4 * kFetch;  // what the café PC may be served meanwhile
    const uint64_t cafe_before = cafe.answers();
    std::atomic<uint32_t> fetched{0};
    std::atomic<bool> give_up{false};
    std::thread fetcher([&] {
        const uint32_t blocks = static_cast<uint32_t>(index_.blocks.size());
        std::vector<char> data;
        uint8_t got = 9;
        while (fetched.load() < kFetch && !give_up.load() && pc.query_block(fetched.load() % blocks, got, data) &&
               got == 0) {
            fetched.fetch_add(1);
        }
    });
    // Ends at the registered PC's last block, or once the café PC has been served past its bound.
    static_cast<void>(eventually(
        [&] { return fetched.load() == kFetch || cafe.answers() - cafe_before > kCafeBound; }, std::chrono::minutes(5)));
    const uint64_t cafe_served = cafe.answers() - cafe_before;
    give_up.store(true);
    fetcher.join();
    cafe.close_links();
    std::printf("[figures] a peer bar server fetched %u blocks while a PC on 100 addresses was served %llu\n",
                fetched.load(), static_cast<unsigned long long>(cafe_served));
    EXPECT_EQ(fetched.load(), kFetch) << server_.log();
    EXPECT_LE(cafe_served, kCafeBound + kFetch / 8);
    // The café PC's requests that gave way to the PC's are logged with why, in the rule's own words.
    EXPECT_TRUE(eventually([&] {
        return support::names_a_give_way_why(dir_.read("server.out"),
                                             "dropped for a request of 10.9.0.1 by the rule of who gives way "
                                             "(ustd/fair_shares.h): ",
                                             " (");
    }, std::chrono::seconds(20))) << server_.log();
}

// The requests a café PC's links left queued leave the queue with the links: once its 100 links
// close, a registered PC's fetch of 32 blocks finds no backlog of the closed links before it.
// (The deadline is a safety net many times a calm fetch; the backlog alone would take a minute.)
TEST_F(BlockServerE2E, a_closed_links_queued_requests_leave_with_it) {
    ASSERT_NO_FATAL_FAILURE(start_with_registered_pc());
    peers::BlockFloodStandin cafe;
    ASSERT_NO_FATAL_FAILURE(flood_from_100_addresses(cafe));
    cafe.close_links();
    peers::BlockPeerStandin pc;
    ASSERT_NO_FATAL_FAILURE(bind_registered_pc(pc));
    std::atomic<uint32_t> fetched{0};
    std::thread fetcher([&] {
        const uint32_t blocks = static_cast<uint32_t>(index_.blocks.size());
        std::vector<char> data;
        uint8_t got = 9;
        while (fetched.load() < 32 && pc.query_block(fetched.load() % blocks, got, data) && got == 0) {
            fetched.fetch_add(1);
        }
    });
    EXPECT_TRUE(eventually([&] { return fetched.load() == 32; }, std::chrono::seconds(40)))
        << fetched.load() << " of 32 blocks" << server_.log();
    pc.close();  // a fetch still waiting ends
    fetcher.join();
}

// The café PC as the block server's rows see it: the addresses it binds from, each once (one
// finish link each), all of the server's subnet.
struct CafeRow {
    const char* name;
    std::vector<std::string> addresses;
};
std::vector<std::string> addresses(const std::string& prefix, int first, int count, int links_each = 1) {
    std::vector<std::string> out;
    for (int k = first; k < first + count; ++k) {
        for (int l = 0; l < links_each; ++l) out.push_back(prefix + std::to_string(k));
    }
    return out;
}
template <class... Lists>
std::vector<std::string> joined(const Lists&... lists) {
    std::vector<std::string> out;
    (out.insert(out.end(), lists.begin(), lists.end()), ...);
    return out;
}
// PCs are registered under 127.0.9.1 and .2 (the café PC's own) and 127.0.3.1 to .128 (switched
// off: the café PC answers for them); 127.0.2.x are registered under no PC.
std::vector<uint32_t> cafe_registered() {
    std::vector<uint32_t> out{0x7F000901u, 0x7F000902u};
    for (uint32_t k = 1; k <= 128; ++k) out.push_back(0x7F000300u + k);
    return out;
}

// The block server's clients are servers: every address of its own subnets, registered or not,
// is one claimant, and a peer bar server outside them another. Beside a café PC filling the
// finish-link table (128) and the block queue from its addresses (in each row's way), a peer bar
// server binds at once (a link of the café PC gives way) and fetches every block, its requests
// taking turns with the café PC's (one of the café's gives way in the full queue); then the
// café's own secondary syncs the package whole.
TEST_F(BlockServerE2E, a_peer_bar_server_binds_and_fetches_whole_beside_a_cafe_pc_on_many_addresses) {
    ASSERT_NO_FATAL_FAILURE(start_with_registered_pcs(cafe_registered()));
    ASSERT_NO_FATAL_FAILURE(reach_from_outside_the_subnet());
    if (IsSkipped()) return;
    const std::vector<CafeRow> rows = {
        {"its two registered addresses, 64 links each", addresses("127.0.9.", 1, 2, 64)},
        {"128 registered addresses it answers for", addresses("127.0.3.", 1, 128)},
        {"128 addresses no PC is registered under", addresses("127.0.2.", 1, 128)},
        {"a mix", joined(addresses("127.0.9.", 1, 1, 32), addresses("127.0.3.", 1, 48), addresses("127.0.2.", 1, 48))},
    };
    const uint32_t blocks = static_cast<uint32_t>(index_.blocks.size());
    int whole = 0;
    for (const CafeRow& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t logged = dir_.read("server.out").size();
        peers::BlockFloodStandin cafe;
        std::string why;
        ASSERT_TRUE(cafe.bind_all(port_, row.addresses, kPkg, kVer, why)) << why << server_.log();
        cafe.start(blocks, 100);
        ASSERT_TRUE(eventually(
            [&] { return dir_.read("server.out").find("speed manager: queue full", logged) != std::string::npos; },
            std::chrono::seconds(60)))
            << server_.log();
        peers::BlockPeerStandin peer;
        ASSERT_TRUE(peer.connect(port_, kOutsidePeer, 60000));
        uint8_t result = 9;
        uint32_t reason = 9;
        ASSERT_TRUE(peer.bind(kPkg, kVer, 2, result, reason)) << server_.log();
        EXPECT_EQ(result, 0) << "reason " << reason << server_.log();
        uint32_t fetched = 0;
        for (uint32_t b = 0; b < blocks && result == 0; ++b) {
            std::vector<char> data;
            uint8_t got = 9;
            if (!peer.query_block(b, got, data) || got != 0 || std::string(data.begin(), data.end()) != block_bytes(b)) {
                break;
            }
            ++fetched;
        }
        std::printf("[figures] beside a café PC on %s: the peer fetched %u of %u blocks\n", row.name, fetched, blocks);
        EXPECT_EQ(fetched, blocks) << server_.log();
        whole += fetched == blocks ? 1 : 0;
        peer.close();
        if (&row == &rows.back()) {
            // The café's own secondary (127.0.0.1) syncs the package whole beside the café PC.
            peers::BlockPeerStandin sync;
            ASSERT_TRUE(sync.connect(port_, "127.0.0.1", 60000));
            ASSERT_TRUE(sync.bind(kPkg, kVer, 3, result, reason));
            ASSERT_EQ(result, 0) << "reason " << reason;
            for (uint32_t b = 0; b < blocks; ++b) {
                std::vector<char> data;
                ASSERT_TRUE(sync.query_block(b, result, data)) << "block " << b << server_.log();
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(std::string(data.begin(), data.end()) == block_bytes(b)) << "block " << b;
            }
        }
        cafe.close_links();
    }
    std::printf("[figures] the peer fetched whole %d of %zu times\n", whole, rows.size());
}

// The gate of links not bound yet counts as the block server's other tables: every address of its
// own subnets is one claimant, registered or not, and the registered set gives no priority there;
// a peer outside them and the café's own servers each count alone. Beside links that never send a
// byte (reset after 1 s), 8,000 a second from 200 addresses of the subnet filling the gate's pool
// (128 here), registered under switched-off PCs a café PC answers for or under none, a peer bar
// server outside the subnet binds and fetches whole, three times, and so does the café's own
// secondary on the subnet (an allowed peer's local sync): one of the flood's links gives way to
// each. Counted the PCs' way, each registered address alone and ahead of the newcomer, the flood's
// links would keep the pool against them.
TEST_F(BlockServerE2E, peers_bind_and_fetch_whole_beside_idle_links_from_200_claimed_addresses) {
    constexpr int kFlood = 200;
    constexpr int kRate = 8000;
    constexpr int kTries = 3;
    constexpr size_t kPool = 128;
    constexpr const char* kSecondary = "127.0.0.8";
    server_.options.config_sections =
        "<net>\n<login_links_total>" + std::to_string(kPool) + "</login_links_total>\n</net>\n";
    ASSERT_TRUE(server_.write_config());
    port_ = server_.config.bsp2p_port;
    console_port_ = server_.config.console_port;
    orvtest::ServerIni ini = *server_.options.ini;
    ini.allow = kSecondary;
    dir_.write("orvandel.ini", ini.text());
    const auto flood_addresses = [](uint32_t third) {
        std::vector<uint32_t> out;
        for (uint32_t k = 1; k <= kFlood; ++k) out.push_back(0x7F000000u | third << 8 | k);
        return out;
    };
    ASSERT_NO_FATAL_FAILURE(start_with_registered_pcs(flood_addresses(3)));  // 127.0.3.1 to .200
    ASSERT_NO_FATAL_FAILURE(reach_from_outside_the_subnet());
    if (IsSkipped()) return;
    struct Newcomer {
        const char* name;
        const char* address;
        uint32_t kind;
    };
    const Newcomer newcomers[] = {{"a peer bar server outside the subnet", kOutsidePeer, 2},
                                  {"the café's own secondary", kSecondary, 3}};
    struct FloodRow {
        const char* name;
        uint32_t third;
    };
    const FloodRow rows[] = {{"200 registered addresses a café PC answers for", 3},
                             {"200 addresses no PC is registered under", 2}};
    const uint32_t blocks = static_cast<uint32_t>(index_.blocks.size());
    for (const FloodRow& row : rows) {
        SCOPED_TRACE(row.name);
        peers::IdleLinkFlood flood(orvtest::ServerNet::child_pid(), port_, flood_addresses(row.third), kRate,
                                   1, 1024, std::chrono::seconds(1));
        flood.wait_past(4 * kPool);  // the gate's pool is full and turns over
        for (const Newcomer& newcomer : newcomers) {
            int whole = 0;
            for (int k = 0; k < kTries; ++k) {
                peers::BlockPeerStandin peer;
                uint8_t result = 9;
                uint32_t reason = 9;
                if (!peer.connect(port_, newcomer.address, 60000) ||
                    !peer.bind(kPkg, kVer, newcomer.kind, result, reason) || result != 0) {
                    continue;
                }
                uint32_t fetched = 0;
                for (uint32_t b = 0; b < blocks; ++b) {
                    std::vector<char> data;
                    if (!peer.query_block(b, result, data) || result != 0 ||
                        std::string(data.begin(), data.end()) != block_bytes(b)) {
                        break;
                    }
                    ++fetched;
                }
                whole += fetched == blocks ? 1 : 0;
            }
            std::printf(
                "[figures] beside idle links from %s (%.0f a second opened): %s bound and fetched whole "
                "%d of %d times\n",
                row.name, static_cast<double>(flood.opened()) / flood.seconds(), newcomer.name, whole,
                kTries);
            EXPECT_EQ(whole, kTries) << newcomer.name << server_.log();
        }
        flood.stop();
    }
}

// The upload cache (5 packages) full of packages the café PC reads over five addresses of its
// subnet (each in the row's way) opens a peer bar server's package: one of the café PC's closes for
// it, with a log line saying why, and the peer fetches it.
TEST_F(BlockServerE2E, an_upload_cache_full_of_the_cafe_pcs_packages_opens_a_peer_bar_servers) {
    ASSERT_NO_FATAL_FAILURE(add_packages(10002, 10009));
    ASSERT_NO_FATAL_FAILURE(start_with_registered_pcs(cafe_registered()));
    ASSERT_NO_FATAL_FAILURE(reach_from_outside_the_subnet());
    if (IsSkipped()) return;
    const std::vector<CafeRow> rows = {
        {"five registered addresses it answers for", addresses("127.0.3.", 1, 5)},
        {"one registered address", addresses("127.0.9.", 1, 1, 5)},
        {"a mix", joined(addresses("127.0.9.", 2, 1), addresses("127.0.3.", 6, 2), addresses("127.0.2.", 1, 2))},
    };
    uint32_t peer_package = 10007;
    for (const CafeRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::unique_ptr<peers::BlockPeerStandin>> cafe;
        for (size_t i = 0; i < row.addresses.size(); ++i) {
            auto link = std::make_unique<peers::BlockPeerStandin>();
            ASSERT_TRUE(link->connect(port_, row.addresses[i], 60000));
            uint8_t result = 9;
            uint32_t reason = 9;
            ASSERT_TRUE(link->bind(10002 + static_cast<uint32_t>(i), kVer, 2, result, reason));
            ASSERT_EQ(result, 0) << "reason " << reason << server_.log();
            cafe.push_back(std::move(link));
        }
        const size_t logged = dir_.read("server.out").size();
        peers::BlockPeerStandin peer;
        ASSERT_TRUE(peer.connect(port_, kOutsidePeer, 60000));
        uint8_t result = 9;
        uint32_t reason = 9;
        ASSERT_TRUE(peer.bind(peer_package, kVer, 2, result, reason));
        EXPECT_EQ(result, 0) << "reason " << reason << server_.log();
        std::vector<char> data;
        if (result == 0) {
            ASSERT_TRUE(peer.query_block(0, result, data)) << server_.log();
            EXPECT_EQ(result, 0);
            EXPECT_EQ(data.size(), 32768u);
        }
        // The first row finds the cache full of the café PC's packages alone; later rows may find a
        // package the row before left without links, which goes first.
        const std::string line = std::string("closed for a bind from 10.9.0.1: ") +
                                 (&row == &rows.front() ? "each claimant serving it" : "");
        EXPECT_TRUE(eventually([&] { return dir_.read("server.out").find(line, logged) != std::string::npos; },
                               std::chrono::seconds(20)))
            << server_.log();
        ++peer_package;  // the next row's peer asks a package not open
    }
}

// The block server's lines count its clients as servers in the log's peer budget too, its own and
// its transport's alike. From each of 200 addresses of the own subnet, every one registered under a
// switched-off PC the café PC answers for, a line a second (twice the peers' budget of a second):
// a bind refused (no such package), or a frame whose head announces a body over the limit (the
// transport refuses it and closes the link). They are one claimant registered under none. A
// registered PC's own lines (a datagram with a bad checksum to the agents' port, refused with a
// Warning naming it, five a second after each second's flood) take the place of the flood's lines:
// all fifteen of three seconds are written. Counted the PCs' way, 200 registered addresses holding
// a line each would leave it none.
TEST_F(BlockServerE2E,
       a_registered_pcs_lines_are_written_beside_the_block_servers_from_200_claimed_addresses) {
    constexpr int kFlood = 200;
    constexpr int kSeconds = 3;
    constexpr int kPcPerSecond = 5;
    std::vector<uint32_t> registered{0x7F000909u};                                 // the PC: 127.0.9.9
    for (uint32_t k = 1; k <= kFlood; ++k) registered.push_back(0x7F000300u + k);  // 127.0.3.1 to .200
    ASSERT_NO_FATAL_FAILURE(start_with_registered_pcs(registered));
    orvtest::UdpForger pc;  // in the server's namespace (start joined it)
    ASSERT_TRUE(pc.ready());
    // An agent's datagram head (its length twice) with flag 0x02, CRC checked: the checksum field
    // holds the length instead.
    std::string bad_crc = {char(0xF0), char(0xF0), 0, 2};
    for (int k = 0; k < 2; ++k) bad_crc += std::string{0, 0, 0, 64};
    bad_crc.resize(bad_crc.size() + 64, 'x');
    // A frame head announcing a body of 2 GiB - 1 bytes (the limit is 32 MiB).
    const std::vector<char> over_limit = {char(0xF0), char(0xF0), 0, 0, 0x7F, char(0xFF),
                                          char(0xFF), char(0xFF), 0, 0, 0,    0};

    struct FloodRow {
        const char* name;
        // One line from each address, written once this returns.
        std::function<void(std::vector<std::unique_ptr<peers::BlockPeerStandin>>&)> one_second;
    };
    const auto connected = [&](std::vector<std::unique_ptr<peers::BlockPeerStandin>>& links) {
        links.clear();
        for (int k = 1; k <= kFlood; ++k) {
            links.push_back(std::make_unique<peers::BlockPeerStandin>());
            ASSERT_TRUE(links.back()->connect(port_, "127.0.3." + std::to_string(k), 60000)) << k;
        }
    };
    const std::vector<FloodRow> rows = {
        {"binds refused",
         [&](std::vector<std::unique_ptr<peers::BlockPeerStandin>>& links) {
             if (links.empty()) {
                 ASSERT_NO_FATAL_FAILURE(connected(links));
             }
             for (auto& link : links) {
                 uint8_t result = 9;
                 uint32_t reason = 9;
                 ASSERT_TRUE(link->bind(kPkg + 1000, kVer, 2, result, reason)) << server_.log();
                 ASSERT_EQ(reason, 2u);
             }
         }},
        {"frames over the limit",
         [&](std::vector<std::unique_ptr<peers::BlockPeerStandin>>& links) {
             ASSERT_NO_FATAL_FAILURE(connected(links));
             for (auto& link : links) ASSERT_TRUE(link->send_raw(over_limit));
             // Its line is written before the link is closed.
             for (auto& link : links) ASSERT_TRUE(link->closed_by_server()) << server_.log();
         }},
    };
    const std::string summary = "other peers suppressed";
    const auto summaries = [&] { return occurrences(dir_.read("server.out"), summary); };
    for (const FloodRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::unique_ptr<peers::BlockPeerStandin>> links;
        const size_t pc_lines_before = lines_naming(dir_.read("server.out"), kRegisteredPc);
        size_t seen = summaries();
        for (int second = 0; second < kSeconds; ++second) {
            ASSERT_NO_FATAL_FAILURE(row.one_second(links));
            for (int i = 0; i < kPcPerSecond; ++i) {
                ASSERT_TRUE(pc.send(0x7F000909u, 40000, 0x7F000001u, server_.config.udp_port, bad_crc));
            }
            // The server's second is over once its summary is written: the next second's lines open
            // one of their own, so the PC never causes more than five in one.
            size_t now = seen;
            ASSERT_TRUE(eventually([&] { return (now = summaries()) > seen; }, std::chrono::seconds(60)))
                << "the flood's lines were not past the budget\n"
                << server_.log();
            seen = now;
        }
        const size_t written = lines_naming(dir_.read("server.out"), kRegisteredPc) - pc_lines_before;
        std::printf("[figures] beside 200 claimed addresses' %s, the registered PC's lines: %zu of %d\n",
                    row.name, written, kSeconds * kPcPerSecond);
        EXPECT_EQ(written, static_cast<size_t>(kSeconds * kPcPerSecond)) << server_.log();
    }
}

// A limit an operator sets holds every second, the first after an idle spell too: links fetch as
// fast as the server answers (one request in flight each) from a server whose upload limit and
// local-sync limit are 2 MiB/s, after it has been idle, and the bytes of no second, as the peer
// counts them by the arrival of each answer, pass 1.2 times the limit. Each row fetches after an
// idle spell of its own: every block in turn (a meter that forgets its idle spell lets up to a
// second's worth through at once), or only the package's longest block (43,689 bytes: a file whose
// short tail joined its last block; a meter that counts each request as 32 KiB passes a third more
// than the limit). The bound holds on a loaded machine too: there the server only sends less. What
// the peer sees in a second is what the server sent in that second and at most the one answer in
// flight on each link before it.
TEST_F(BlockServerE2E, a_limit_holds_every_second_after_an_idle_spell) {
    constexpr uint32_t kLimitKib = 2048;
    constexpr double kLimit = kLimitKib * 1024.0;
    constexpr int kLinks = 2;
    constexpr auto kIdle = std::chrono::seconds(2);
    constexpr auto kFetch = std::chrono::milliseconds(2500);
    ASSERT_EQ(sqlite("create table bar_param_info(key varchar(64), value text);"
                     "insert into bar_param_info values ('down_load_speed', '2000000'), ('up_load_speed', '" +
                     std::to_string(kLimitKib) + "'), ('sync_speed', '" + std::to_string(kLimitKib) + "');"),
              "");
    start();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint32_t> every_block, longest{0};
    for (uint32_t b = 0; b < index_.blocks.size(); ++b) {
        if (!block_bytes(b).empty()) every_block.push_back(b);
        if (block_bytes(b).size() > block_bytes(longest[0]).size()) longest[0] = b;
    }
    ASSERT_EQ(block_bytes(longest[0]).size(), 32768u + 10921u);
    struct Row {
        const char* name;
        uint32_t kind;  // 2: a peer bar server (the upload limit), 3: the café's secondary (the sync limit)
        const std::vector<uint32_t>& blocks;
    };
    const Row rows[] = {{"a peer bar server, every block in turn", 2, every_block},
                        {"a peer bar server, the longest block", 2, longest},
                        {"a secondary server, every block in turn", 3, every_block}};
    using Clock = std::chrono::steady_clock;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::unique_ptr<peers::BlockPeerStandin>> links;
        for (int k = 0; k < kLinks; ++k) {
            links.push_back(std::make_unique<peers::BlockPeerStandin>());
            uint8_t result = 9;
            uint32_t reason = 9;
            ASSERT_TRUE(links.back()->connect(port_, "127.0.0.1", 60000));
            ASSERT_TRUE(links.back()->bind(kPkg, kVer, row.kind, result, reason)) << server_.log();
            ASSERT_EQ(result, 0) << "reason " << reason;
        }
        // The idle spell is the case itself (nothing is awaited): the server sends nothing meanwhile.
        std::this_thread::sleep_for(kIdle);
        // Each answer's arrival and bytes, per link.
        std::vector<std::vector<std::pair<Clock::time_point, size_t>>> arrivals(kLinks);
        std::vector<char> failed(kLinks, 0);
        const Clock::time_point start = Clock::now();
        std::vector<std::thread> fetchers;
        for (int k = 0; k < kLinks; ++k) {
            fetchers.emplace_back([&, k] {
                std::vector<char> data;
                uint8_t got = 9;
                for (size_t i = k; Clock::now() - start < kFetch; ++i) {
                    if (!links[k]->query_block(row.blocks[i % row.blocks.size()], got, data) || got != 0) {
                        failed[k] = 1;
                        return;
                    }
                    arrivals[k].emplace_back(Clock::now(), data.size());
                }
            });
        }
        for (std::thread& fetcher : fetchers) fetcher.join();
        std::vector<std::pair<Clock::time_point, size_t>> all;
        for (const auto& link : arrivals) all.insert(all.end(), link.begin(), link.end());
        std::sort(all.begin(), all.end());
        // The most bytes that arrived within one second, over every second that begins at an arrival.
        double peak = 0;
        size_t end = 0;
        double in_window = 0;
        for (size_t first = 0; first < all.size(); ++first) {
            while (end < all.size() && all[end].first - all[first].first < std::chrono::seconds(1)) {
                in_window += static_cast<double>(all[end++].second);
            }
            peak = std::max(peak, in_window);
            in_window -= static_cast<double>(all[first].second);
        }
        double total = 0;
        for (const auto& arrival : all) total += static_cast<double>(arrival.second);
        const double seconds = all.empty() ? 0 : std::chrono::duration<double>(all.back().first - start).count();
        std::printf("[figures] %s after %lld s idle: %zu answers, the busiest second %.2f times the limit, "
                    "the whole fetch %.2f times it\n",
                    row.name, static_cast<long long>(kIdle.count()), all.size(), peak / kLimit,
                    seconds > 0 ? total / seconds / kLimit : 0.0);
        for (int k = 0; k < kLinks; ++k) EXPECT_EQ(failed[k], 0) << "link " << k << server_.log();
        EXPECT_FALSE(all.empty());
        EXPECT_LE(peak, 1.2 * kLimit);
    }
}

}  // namespace

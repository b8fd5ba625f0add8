// The real server program's boot transfers against a forger that sends every datagram a booting PC
// can: read requests in the PC's own name, and ACKs and ERRORs from the PC's address and port to
// every transfer port (learnt from DATA 1 of its own requests). Such datagrams may slow a boot but
// never stop it: the PC's own retries always move its transfer on. The PC (127.0.2.5, registered
// in the client table) boots with tftp-hpa and with a client that takes the transfer's port from
// DATA 1 and never reopens, also when one DATA is lost on the way.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/net_util.h"
#include "diskmgr/crudini.h"
#include "support/eventually.h"
#include "net/net_server_fixture.h"
#include "net/raw_links.h"
#include "peers/tftp_client.h"
#include "peers/tftp_forgers.h"
#include "tftp_boot_server_files.h"

namespace {

using namespace netserver;

constexpr uint32_t kPc = 127u << 24 | 2u << 8 | 5;  // 127.0.2.5
constexpr const char* kPcAddress = "127.0.2.5";
constexpr uint32_t kBlocks = 1025;  // cy0.com: 512 KiB

class TftpForgedClientE2E : public NetServerE2E {
protected:
    // A main server with TFTP on at 127.0.0.1 (cy0.com of 512 KiB, the others small) and the PC
    // registered; tftp-hpa, which binds no address, asks from the PC's address as the PC does, and
    // the server's answers to it still leave from 127.0.0.1.
    // `names`: PCs registered too; `cap`: ControlServer.ini's TftpMaxTransfers (0: none); `other`:
    // the size of cy1.com … cy3.com.
    void start_server(const std::string& name, std::vector<uint32_t> names = {}, size_t cap = 0,
                      size_t other = 600) {
        tftptest::BootServerFiles files =
            tftptest::write_boot_server_files(dir_, {512 * 1024, other, other, other});
        tftp_port_ = files.tftp_port;
        boot_file_ = std::move(files.plain[0]);
        if (cap != 0) {
            dir_.write("ControlServer.ini",
                       dir_.read("ControlServer.ini") + "[General]\nTftpMaxTransfers=" + std::to_string(cap) + "\n");
        }
        write_config("");
        ASSERT_NO_FATAL_FAILURE(start("first"));
        stop();
        names.push_back(kPc);
        ASSERT_EQ(test_server_.sqlite(tftptest::register_pcs_sql(names)), "");
        ASSERT_NO_FATAL_FAILURE(start(name));
        bool routed = false;
        const std::string local = " dev lo table local proto kernel scope host src ";
        diskmgr_test::run_command(std::string("ip addr add ") + kPcAddress + "/32 dev lo && ip route replace local 127.0.0.1" +
                                      local + kPcAddress + " && ip route replace local " + kPcAddress + local + "127.0.0.1",
                                  &routed);
        ASSERT_TRUE(routed) << "the PC's address for tftp-hpa";
    }

    bool have_tftp_hpa() {
        bool have = false;
        diskmgr_test::run_command("command -v tftp", &have);
        return have;
    }

    // One fetch of cy0.com with tftp-hpa (a retry each second, giving up after 10 s), from its
    // own port `port` when given (a boot ROM's is guessable), while `beside` runs with that port:
    // whether it came whole.
    bool hpa_fetch(uint16_t port = 0, const std::function<void(uint16_t)>& beside = [](uint16_t) {}) {
        const std::string name = "hpa" + std::to_string(fetches_++);
        const std::string own = port == 0 ? "" : " -R " + std::to_string(port) + ":" + std::to_string(port);
        beside(port);
        diskmgr_test::run_command("cd " + diskmgr_test::shell_quote(dir_.path()) +
                                  " && printf 'rexmt 1\\ntimeout 10\\nget cy0.com " + name +
                                  "\\nquit\\n' | tftp -m binary" + own + " 127.0.0.1 " + std::to_string(tftp_port_));
        return dir_.read(name) == boot_file_;
    }

    // One fetch of cy0.com by the client that never reopens, losing DATA `lose` once (0: none),
    // while `beside` runs with its port.
    bool rfc_fetch(uint32_t lose, const std::function<void(uint16_t)>& beside) {
        orvtest::TftpClient pc(kPcAddress, tftp_port_);
        if (!pc.bound()) return false;
        pc.lose_data_once(lose);
        beside(pc.port());
        const bool whole = pc.start("cy0.com") && pc.fetch_rest() && pc.bytes() == boot_file_;
        if (!whole) std::printf("the client that never reopens stopped at block %u\n", pc.block());
        return whole;
    }

    // Three fetches with each client while a flood runs: both whole 3 of 3 (printed after `what`).
    void expect_three_boots_with_each_client(const std::string& what) {
        int rfc = 0, hpa = 0;
        for (int k = 0; k < 3; ++k) rfc += rfc_fetch(0, [](uint16_t) {}) ? 1 : 0;
        for (int k = 0; k < 3; ++k) hpa += hpa_fetch() ? 1 : 0;
        std::printf("%s: the client that never reopens %d of 3, tftp-hpa %d of 3\n", what.c_str(), rfc, hpa);
        EXPECT_EQ(rfc, 3) << tail(log_text());
        EXPECT_EQ(hpa, 3) << tail(log_text());
    }

    uint16_t tftp_port_ = 0;
    std::string boot_file_;
    int fetches_ = 0;
};

// Read requests forged in the PC's own name (its address, a port of their own each time, never
// acknowledged) at 80, 300, 1,000 and 5,000 a second spend what unproven transfers of its address
// may send; the PC's request, held back, is served on its retry before any new request of its
// address: tftp-hpa and the client that never reopens boot 3 of 3 at each rate.
TEST_F(TftpForgedClientE2E, a_pc_boots_beside_read_requests_forged_in_its_own_name) {
    if (!have_tftp_hpa()) GTEST_SKIP() << "tftp-hpa client not installed";
    ASSERT_NO_FATAL_FAILURE(start_server("own name"));
    const std::string request = orvtest::TftpClient::read_request("cy0.com");
    for (const int rate : {80, 300, 1000, 5000}) {
        SCOPED_TRACE(std::to_string(rate) + " forged requests a second");
        orvtest::ForgedFlood flood(rate, [&](orvtest::UdpForger& forger, size_t k) {
            forger.send(kPc, static_cast<uint16_t>(1024 + k % 64512), INADDR_LOOPBACK, tftp_port_, request);
        });
        ASSERT_TRUE(flood.ready()) << "no raw socket (it needs CAP_NET_RAW)";
        flood.start();
        // The address's burst of 128 unproven first blocks is spent, refilled at 64 a second.
        ASSERT_TRUE(flood.wait_past(static_cast<size_t>(128 * rate / (rate - 64) + rate / 2)))
            << "the flood sent " << flood.sent();
        expect_three_boots_with_each_client(std::to_string(rate) + " forged requests a second in the PC's name");
        flood.stop();
    }
    stop();
}

// Ascending sweeps of ACK 1, 2, … 1,025 from the PC's address and port to each of the 32 transfer
// ports (45,000 a second) push its transfer ahead of it, to its end; the PC's own ACK of an older
// block brings the block after it, so a block it missed comes again: the client that never
// reopens boots 3 of 3 with and without one lost DATA, and so does tftp-hpa.
// ERRORs from the PC's port to every transfer port (5,000 a second) never hold back the block the
// PC asks for again: the client that loses one DATA boots 3 of 3, and so does tftp-hpa.
TEST_F(TftpForgedClientE2E, forged_acks_and_errors_from_a_pcs_port_slow_its_boot_but_never_stop_it) {
    if (!have_tftp_hpa()) GTEST_SKIP() << "tftp-hpa client not installed";
    ASSERT_NO_FATAL_FAILURE(start_server("sweeps"));
    // A café PC learns every transfer port from DATA 1 of its own requests.
    const std::set<uint16_t> learnt = orvtest::learnt_transfer_ports("127.0.3.3", tftp_port_, "cy2.com", 32);
    ASSERT_EQ(learnt.size(), size_t{32});
    const std::vector<uint16_t> ports(learnt.begin(), learnt.end());
    const std::string error = orvtest::tftp_error(0, "forged");
    struct Case {
        const char* what;
        bool acks;      // else ERRORs
        int rate;
        uint32_t lose;  // the DATA the client that never reopens loses once (0: none)
        bool hpa;       // tftp-hpa, else the client that never reopens
    };
    const Case cases[] = {
        {"ACK sweeps", true, 45000, 0, false},
        {"ACK sweeps, one DATA lost", true, 45000, 100, false},
        {"ACK sweeps, tftp-hpa", true, 45000, 0, true},
        {"ERRORs, one DATA lost", false, 5000, 100, false},
        {"ERRORs, tftp-hpa", false, 5000, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int whole = 0;
        size_t forged = 0;
        for (int k = 0; k < 3; ++k) {
            std::unique_ptr<orvtest::ForgedFlood> flood;
            const auto sweep = [&](uint16_t pc_port) {
                flood = std::make_unique<orvtest::ForgedFlood>(c.rate, [&, pc_port](orvtest::UdpForger& forger, size_t n) {
                    const uint16_t to = ports[n % ports.size()];
                    forger.send(kPc, pc_port, INADDR_LOOPBACK, to,
                                c.acks ? orvtest::tftp_ack(static_cast<uint32_t>(n / ports.size() % kBlocks + 1))
                                       : error);
                });
                flood->start();
            };
            whole += (c.hpa ? hpa_fetch(static_cast<uint16_t>(41000 + k), sweep) : rfc_fetch(c.lose, sweep)) ? 1 : 0;
            ASSERT_TRUE(flood && flood->ready()) << "no raw socket (it needs CAP_NET_RAW)";
            flood->stop();
            forged += flood->sent();
        }
        std::printf("%s: %d of 3 boots whole beside %zu forged datagrams\n", c.what, whole, forged);
        EXPECT_EQ(whole, 3) << tail(log_text());
    }
    stop();
}

// While the PC fetches cy0.com, a forger sends from the PC's own address and port read requests
// for cy1.com (another boot file as large, other bytes) and for cy0.com again with options, beside
// ascending ACK sweeps from that port to every transfer port, which would drive a second transfer
// of that address and port past the block the PC is at. A second request for an address and
// port whose transfer is in flight starts no transfer: the PC's file comes byte-exact with the
// client that never reopens (to which no DATA of another transfer comes), with one that takes DATA
// from any port of the server as tftp-hpa does (losing one DATA while the sweep passes), and with
// tftp-hpa.
TEST_F(TftpForgedClientE2E, requests_forged_from_a_pcs_own_port_never_swap_or_splice_its_file) {
    if (!have_tftp_hpa()) GTEST_SKIP() << "tftp-hpa client not installed";
    ASSERT_NO_FATAL_FAILURE(start_server("own port", {}, 0, 512 * 1024));
    const std::set<uint16_t> learnt = orvtest::learnt_transfer_ports("127.0.3.3", tftp_port_, "cy2.com", 32);
    ASSERT_EQ(learnt.size(), size_t{32});
    const std::vector<uint16_t> ports(learnt.begin(), learnt.end());
    const std::string other = orvtest::TftpClient::read_request("cy1.com");
    const std::string again = orvtest::TftpClient::read_request("cy0.com") + std::string("blksize\0" "1428\0tsize\0" "0\0", 18);
    // From the PC's port: ACKs sweeping every transfer port (ascending, faster than the PC moves, so
    // the sweep passes the block the PC is at), and after every 64th a request (for the other file
    // and for the same one with options, in turn).
    const auto forge = [&](uint16_t pc_port) {
        return std::make_unique<orvtest::ForgedFlood>(45000, [&, pc_port](orvtest::UdpForger& forger, size_t n) {
            forger.send(kPc, pc_port, INADDR_LOOPBACK, ports[n % ports.size()],
                        orvtest::tftp_ack(static_cast<uint32_t>(n / ports.size() % kBlocks + 1)));
            if (n % 64 == 0) forger.send(kPc, pc_port, INADDR_LOOPBACK, tftp_port_, n % 128 == 0 ? other : again);
        });
    };
    int rfc = 0, follower = 0, hpa = 0;
    size_t strangers = 0;
    for (int k = 0; k < 6; ++k) {
        // The client that never reopens, and one that follows DATA from any port of the server and
        // loses DATA 100 once (the sweep passes it while the client waits): the forger starts
        // once its transfer is under way.
        const bool follows = k % 2 == 1;
        orvtest::TftpClient pc(kPcAddress, tftp_port_);
        ASSERT_TRUE(pc.bound());
        if (follows) {
            pc.follow_any_port();
            pc.lose_data_once(100);
        }
        ASSERT_TRUE(pc.start("cy0.com") && pc.fetch_until(8));
        auto flood = forge(pc.port());
        ASSERT_TRUE(flood->ready()) << "no raw socket (it needs CAP_NET_RAW)";
        flood->start();
        const bool whole = pc.fetch_rest() && pc.bytes() == boot_file_;
        flood->stop();
        if (!whole) {
            std::printf("the client that %s: %zu bytes at block %u\n", follows ? "follows any port" : "never reopens",
                        pc.bytes().size(), pc.block());
        }
        (follows ? follower : rfc) += whole ? 1 : 0;
        if (!follows) strangers += pc.strangers();
    }
    for (int k = 0; k < 3; ++k) {
        // tftp-hpa from a port of its own; the forger starts once the first blocks are written.
        const uint16_t port = static_cast<uint16_t>(42000 + k);
        const std::string written = dir_.file("hpa" + std::to_string(fetches_));
        std::unique_ptr<orvtest::ForgedFlood> flood = forge(port);
        std::thread forger([&] {
            std::error_code error;
            if (support::eventually([&] { return std::filesystem::file_size(written, error) >= 8192 && !error; },
                                    std::chrono::seconds(30), std::chrono::milliseconds(2))) {
                flood->start();
            }
        });
        hpa += hpa_fetch(port) ? 1 : 0;
        forger.join();
        flood->stop();
    }
    std::printf("requests from the PC's own port: the client that never reopens %d of 3 (%zu DATA from other "
                "ports), the one that follows any port %d of 3, tftp-hpa %d of 3\n", rfc, strangers, follower, hpa);
    EXPECT_EQ(rfc, 3) << tail(log_text());
    EXPECT_EQ(follower, 3) << tail(log_text());
    EXPECT_EQ(strangers, size_t{0}) << "DATA of another transfer reached the PC";
    EXPECT_EQ(hpa, 3) << tail(log_text());
    stop();
}

// A small table (TftpMaxTransfers 128 or 200) is never held against a PC: a forger holds a place in
// each of 400 registered names nobody holds (a read request in each, proven by a blind ACK 1 from
// its port to every transfer port, again every 1.5 s), and the table keeps its floor of 1,024
// places, more than the café's registered PCs can hold one each: tftp-hpa and the client that
// never reopens boot 3 of 3.
TEST_F(TftpForgedClientE2E, a_small_table_is_never_held_against_a_pc_by_proven_forgeries_in_400_names) {
    if (!have_tftp_hpa()) GTEST_SKIP() << "tftp-hpa client not installed";
    std::vector<uint32_t> names;  // 127.0.10.1 …
    for (uint32_t k = 0; k < 400; ++k) names.push_back(127u << 24 | (10u + k / 250) << 8 | (k % 250 + 1));
    for (const size_t cap : {size_t{128}, size_t{200}}) {
        SCOPED_TRACE("TftpMaxTransfers " + std::to_string(cap));
        ASSERT_NO_FATAL_FAILURE(start_server("small table", names, cap));
        const std::set<uint16_t> learnt = orvtest::learnt_transfer_ports("127.0.3.3", tftp_port_, "cy2.com", 32);
        ASSERT_EQ(learnt.size(), size_t{32});
        const std::vector<uint16_t> ports(learnt.begin(), learnt.end());
        const std::string request = orvtest::TftpClient::read_request("cy1.com");
        // A round: for each name its request (the first round only) and an ACK 1 to every port.
        const size_t round = names.size() * (1 + ports.size());
        orvtest::ForgedFlood flood(static_cast<int>(round * 2 / 3), [&](orvtest::UdpForger& forger, size_t k) {
            const size_t at = k % round, name = at / (1 + ports.size()), step = at % (1 + ports.size());
            const uint16_t from = static_cast<uint16_t>(20000 + name);
            if (step == 0) {
                if (k < round) forger.send(names[name], from, INADDR_LOOPBACK, tftp_port_, request);
                return;
            }
            forger.send(names[name], from, INADDR_LOOPBACK, ports[step - 1], orvtest::tftp_ack(1));
        });
        ASSERT_TRUE(flood.ready()) << "no raw socket (it needs CAP_NET_RAW)";
        flood.start();
        ASSERT_TRUE(flood.wait_past(round * 2)) << "the flood sent " << flood.sent();
        expect_three_boots_with_each_client("TftpMaxTransfers " + std::to_string(cap) +
                                            " beside proven forgeries in 400 names");
        flood.stop();
        stop();
    }
}

// At the table's floor (TftpMaxTransfers 1,024, all of it held by one-shot forged requests, 600 a
// second in 2,500 registered names, each from a port of its own and never acknowledged), a PC
// whose first ACK is lost (its retry a second away) boots 3 of 3, and so does tftp-hpa: the PC's
// lone request keeps its place while the forgeries' places turn over among themselves.
TEST_F(TftpForgedClientE2E, a_pc_whose_first_ack_is_lost_boots_beside_one_shot_forgeries_at_the_tables_floor) {
    if (!have_tftp_hpa()) GTEST_SKIP() << "tftp-hpa client not installed";
    std::vector<uint32_t> names;  // 127.0.10.1 …
    for (uint32_t k = 0; k < 2500; ++k) names.push_back(127u << 24 | (10u + k / 250) << 8 | (k % 250 + 1));
    ASSERT_NO_FATAL_FAILURE(start_server("floor", names, 1024));
    const std::string request = orvtest::TftpClient::read_request("cy1.com");
    std::mt19937 ports(600);
    orvtest::ForgedFlood flood(600, [&](orvtest::UdpForger& forger, size_t k) {
        forger.send(names[k % names.size()], static_cast<uint16_t>(1024 + ports() % 18000), INADDR_LOOPBACK,
                    tftp_port_, request);
    });
    ASSERT_TRUE(flood.ready()) << "no raw socket (it needs CAP_NET_RAW)";
    flood.start();
    // 1,800 requests: the table is full.
    ASSERT_TRUE(flood.wait_past(600 * 3)) << "the flood sent " << flood.sent();
    int lost = 0;
    for (int k = 0; k < 3; ++k) {
        orvtest::TftpClient pc(kPcAddress, tftp_port_);
        ASSERT_TRUE(pc.bound());
        bool whole = pc.start("cy0.com");
        // The lost ACK's retry time: a peer's own timer, not a wait of the test.
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
        whole = whole && pc.fetch_rest() && pc.bytes() == boot_file_;
        if (!whole) std::printf("the PC whose first ACK was lost stopped at block %u\n", pc.block());
        lost += whole ? 1 : 0;
    }
    int hpa = 0;
    for (int k = 0; k < 3; ++k) hpa += hpa_fetch() ? 1 : 0;
    flood.stop();
    std::printf("floor of 1,024, one-shot forgeries at 600 a second in 2,500 names (%zu sent): the PC whose first ACK "
                "is lost %d of 3, tftp-hpa %d of 3\n", flood.sent(), lost, hpa);
    EXPECT_EQ(lost, 3) << tail(log_text());
    EXPECT_EQ(hpa, 3) << tail(log_text());
    stop();
}

}  // namespace

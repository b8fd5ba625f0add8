// The TFTP server on loopback: Debian's tftp-hpa client and curl (with and without options)
// fetch the boot files byte-identical to their plain form; concurrent fetches; the refusals
// (names in capitals, netascii, write requests, unknown names) get no answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/tftp/RefusalTally.h"
#include "clients/tftp/TFTPParser.h"
#include "clients/tftp/TFTPServer.h"
#include "clients/tftp/UnprovenSends.h"
#include "kit/ScrambleBootFileData.h"
#include "diskmgr/crudini.h"
#include "lumisk_core/log_capture.h"
#include "orvandel/temp_dir.h"
#include "support/eventually.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/registered_pcs.h"
#include "ustd/task_thread_probe.h"

namespace {

using cs::TFTPServer;
using diskmgr_test::run_command;
using diskmgr_test::shell_quote;

// The table size the tests fill.
constexpr size_t kTable = 1024;

std::vector<uint8_t> plain_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(size);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Each test starts from no registered PC, the system's clock and a fresh second of the log's peer
// budgets, whatever the test before it left (one process may run them all).
class Tftp : public support::ProcessStateTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ustd::net::asio::udp_init()); }
    // The table's rules at a size the tests can fill (its own is memory's: kMaxTransfers).
    // Every test address counts alone, as an address outside the server's subnets does (loopback
    // is one of them: its unregistered addresses would count as one claimant).
    void SetUp() override {
        TFTPServer::instance().set_max_transfers(kTable);
        TFTPServer::instance().pin_subnets({});
    }

    // Writes cy0..cy3 scrambled with these sizes and starts the server on a free loopback port.
    void serve(const std::vector<size_t>& sizes) {
        TFTPServer::instance().uninit();
        const std::string boot = dir_.path() + "/Pnp/Boot";
        std::filesystem::create_directories(boot);
        plain_.clear();
        for (size_t i = 0; i < sizes.size(); ++i) {
            std::vector<uint8_t> plain = plain_bytes(sizes[i], static_cast<uint32_t>(i + 1));
            std::vector<uint8_t> scrambled(plain.size());
            cs::ScrambleBootFileData(plain.data(), scrambled.data(), plain.size());
            std::ofstream(boot + "/cy" + std::to_string(i) + ".com", std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(scrambled.data()), static_cast<std::streamsize>(scrambled.size()));
            plain_.push_back(std::move(plain));
        }
        ASSERT_TRUE(TFTPServer::instance().init("127.0.0.1", 0, boot));
        port_ = TFTPServer::instance().port();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        TFTPServer::instance().uninit();
        TFTPServer::instance().set_max_transfers(TFTPServer::kMaxTransfers);
        support::ProcessStateTest::TearDown();
    }

    bool same_as(const std::string& file, size_t index) {
        std::ifstream in(file, std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return got == std::string(plain_[index].begin(), plain_[index].end());
    }

    std::string url(size_t i) const {
        return "tftp://127.0.0.1:" + std::to_string(port_) + "/cy" + std::to_string(i) + ".com";
    }

    orvtest::TempDir dir_;
    std::vector<std::vector<uint8_t>> plain_;
    uint16_t port_ = 0;
};

TEST_F(Tftp, clients_fetch_exact_files) {
    if (std::system("command -v tftp > /dev/null") != 0) GTEST_SKIP() << "tftp-hpa client not installed";
    for (const std::vector<size_t>& sizes :
         {std::vector<size_t>{0, 511, 512, 1024}, std::vector<size_t>{1300, 4u << 20, 1, 513}}) {
        serve(sizes);
        for (size_t i = 0; i < sizes.size(); ++i) {
            SCOPED_TRACE("size " + std::to_string(sizes[i]));
            const std::string a = dir_.file("hpa" + std::to_string(i));
            bool ok = false;
            run_command("cd " + shell_quote(dir_.path()) + " && tftp -m binary 127.0.0.1 " + std::to_string(port_) +
                            " -c get cy" + std::to_string(i) + ".com " + shell_quote(a),
                        &ok);
            EXPECT_TRUE(ok);
            EXPECT_TRUE(same_as(a, i));
            for (const char* options : {"", "--tftp-no-options", "--tftp-blksize 1428"}) {
                const std::string b = dir_.file("curl" + std::to_string(i));
                run_command("curl -s --max-time 30 " + std::string(options) + " -o " + shell_quote(b) + " " + url(i), &ok);
                EXPECT_TRUE(ok) << options;
                EXPECT_TRUE(same_as(b, i)) << options;
            }
        }
    }
}

// Eight fetches at once from one address, each of its own file.
TEST_F(Tftp, concurrent_fetches_are_exact) {
    serve({70000, 90001, 120002, 150003});
    std::string script;
    for (size_t k = 0; k < 8; ++k) {
        script += "curl -s --max-time 60 --tftp-no-options -o " + shell_quote(dir_.file("out" + std::to_string(k))) +
                  " " + url(k % 4) + " & ";
    }
    script += "wait";
    bool ok = false;
    run_command(script, &ok);
    for (size_t k = 0; k < 8; ++k) {
        std::error_code ec;
        EXPECT_TRUE(same_as(dir_.file("out" + std::to_string(k)), k % 4))
            << k << ": " << std::filesystem::file_size(dir_.file("out" + std::to_string(k)), ec) << " bytes";
    }
}

using support::eventually;

// A client socket of the test bound to address:port (port 0: any free port); ask sends a read
// request to the server and returns its answer, empty when the server handled it without one.
class RawClient {
public:
    RawClient(const std::string& address, uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Only for a port asked for by number: sockets that all take SO_REUSEADDR may be handed
        // the same free port, and then only one of them receives what is sent to it.
        const int on = 1;
        if (port != 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        socklen_t len = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
        port_ = ntohs(local.sin_port);
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool bound() const { return bound_; }
    uint16_t port() const { return port_; }
    // One read request to the server's port and what came back for it: the server counts a
    // request once it has handled it to the end, any block it brought sent already, so once the
    // count has moved a look that does not wait finds the answer or that none came. Only this
    // test's requests reach the server meanwhile.
    std::string ask(uint16_t server_port, const std::string& packet) {
        const uint64_t before = TFTPServer::instance().read_requests_handled();
        if (!send(server_port, packet)) return "not sent";
        if (!eventually([&] { return TFTPServer::instance().read_requests_handled() > before; })) {
            return "not handled within 10 s";
        }
        return receive(0);
    }
    // As ask, for an answer that must come: waited for up to 10 s (a loaded machine).
    std::string ask_awaited(uint16_t server_port, const std::string& packet) {
        send(server_port, packet);
        return receive(10000);
    }
    // The port the last answer came from.
    uint16_t from_port() const { return from_port_; }
    // One datagram to the server's port `to`, no answer awaited.
    bool send(uint16_t to_port, const std::string& packet) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(to_port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(packet.size());
    }
    // The next datagram, waiting up to `ms`; empty when none came.
    std::string receive(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return {};
        char buf[1024];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        from_port_ = n < 0 ? 0 : ntohs(from.sin_port);
        return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    uint16_t port_ = 0;
    uint16_t from_port_ = 0;
};

const std::string kReadCy0("\0\1cy0.com\0octet\0", 16);
const std::string kReadCy1("\0\1cy1.com\0octet\0", 16);
const std::string kAck1("\0\4\0\1", 4);

// Requests that get no answer, over a raw socket of the test. The server handles the datagrams
// of each of its sockets one at a time, in order: an answer that does come after a refused
// request shows that the request was handled, and nothing came back for it.
TEST_F(Tftp, refusals_get_no_answer) {
    serve({600, 1, 2, 3});
    RawClient client("127.0.0.1", 0);
    ASSERT_TRUE(client.bound());
    using namespace std::string_literals;
    // (A request in netascii mode is answered with a TFTP ERROR: see the end-to-end tests.)
    for (const std::string& refused : {"\0\1CY0.COM\0octet\0"s, "\0\2cy0.com\0octet\0"s,
                                       "\0\1nothere\0octet\0"s,
                                       "\0\1cy0.com\0octet\0tsize\0"s,  // option without its value
                                       "\1"s}) {
        ASSERT_TRUE(client.send(port_, refused));
    }
    // Mode in capitals and an unknown option: served, 512 bytes in block 1, no OACK; the first
    // datagram back.
    const std::string first = client.ask_awaited(port_, "\0\1cy0.com\0OCTET\0color\0blue\0blksize\0" "1024\0"s);
    ASSERT_EQ(first.size(), 4u + 512u);
    EXPECT_EQ(first.substr(0, 4), "\0\3\0\1"s);
    const uint16_t transfer = client.from_port();
    // An ACK at the server's port belongs to no transfer: another client's request after it is
    // answered, and this client got nothing.
    ASSERT_TRUE(client.send(port_, "\0\4\0\1"s));
    RawClient later("127.0.0.1", 0);
    ASSERT_TRUE(later.bound());
    ASSERT_EQ(later.ask_awaited(port_, kReadCy0).substr(0, 4), "\0\3\0\1"s);
    const uint16_t later_transfer = later.from_port();
    EXPECT_EQ(client.receive(0), "") << "an answer to an ACK at the server's port";
    const std::string second = client.ask_awaited(transfer, "\0\4\0\1"s);
    ASSERT_EQ(second.size(), 4u + 88u);
    ASSERT_EQ(later.ask_awaited(later_transfer, "\0\4\0\1"s).size(), 4u + 88u);
    ASSERT_TRUE(later.send(later_transfer, "\0\4\0\2"s));
    // An ACK of a block not sent yet is not the client's; the ACK of the last block ends the
    // transfer without an answer (both handled once the transfer is gone), and a late copy
    // finds no transfer.
    ASSERT_TRUE(client.send(transfer, "\0\4\0\3"s));
    ASSERT_TRUE(client.send(transfer, "\0\4\0\2"s));
    EXPECT_TRUE(eventually([] { return TFTPServer::instance().transfer_count() == 0; }));
    EXPECT_EQ(client.receive(0), "") << "an answer to the ACK of a block not sent or of the last block";
    EXPECT_EQ(later.receive(0), "");
    ASSERT_TRUE(client.send(transfer, "\0\4\0\2"s));
    EXPECT_EQ(TFTPServer::instance().transfer_count(), 0u);
}


// Each transfer answers from one of the transfers' ports (a few dozen the server opened at its
// start, the kernel's random picks), never the server's, however many run at once; every ACK to
// that port from its client is answered with the next block.
TEST_F(Tftp, each_transfer_answers_from_a_port_of_its_own) {
    serve({5000, 1, 2, 3});
    std::vector<std::unique_ptr<RawClient>> clients;
    std::set<uint16_t> ports;
    for (int k = 0; k < 8; ++k) {
        clients.push_back(std::make_unique<RawClient>("127.0.0." + std::to_string(k + 2), 0));
        ASSERT_TRUE(clients.back()->bound());
    }
    for (auto& c : clients) {
        ASSERT_EQ(c->ask_awaited(port_, kReadCy0).size(), 4u + 512u);
        EXPECT_NE(c->from_port(), port_);
        ports.insert(c->from_port());
    }
    const std::vector<uint16_t> transfer_ports = TFTPServer::instance().transfer_ports();
    EXPECT_EQ(transfer_ports.size(), TFTPServer::kTransferPorts);
    for (uint16_t p : ports) EXPECT_NE(std::find(transfer_ports.begin(), transfer_ports.end(), p), transfer_ports.end()) << p;
    EXPECT_EQ(TFTPServer::instance().transfer_count(), clients.size());
    using namespace std::string_literals;
    for (uint8_t block = 1; block <= 9; ++block) {
        for (auto& c : clients) {
            const uint16_t transfer = c->from_port();
            const std::string ack = "\0\4\0"s + static_cast<char>(block);
            const std::string data = c->ask_awaited(transfer, ack);
            ASSERT_EQ(data.size(), 4u + (block < 9 ? 512u : 5000u - 9 * 512u)) << int(block);
            EXPECT_EQ(data.substr(0, 4), "\0\3\0"s + static_cast<char>(block + 1));
            EXPECT_EQ(c->from_port(), transfer);
        }
    }
}

// Thirty-two fetches at once by Debian's tftp-hpa client from one address, four files of their
// own sizes: every one byte-exact.
TEST_F(Tftp, many_parallel_fetches_of_the_real_client_are_exact) {
    if (std::system("command -v tftp > /dev/null") != 0) GTEST_SKIP() << "tftp-hpa client not installed";
    serve({300001, 400002, 500003, 600004});
    std::string script = "cd " + shell_quote(dir_.path()) + " && ";
    for (size_t k = 0; k < 32; ++k) {
        script += "tftp -m binary 127.0.0.1 " + std::to_string(port_) + " -c get cy" + std::to_string(k % 4) + ".com " +
                  shell_quote(dir_.file("par" + std::to_string(k))) + " & ";
    }
    script += "wait";
    bool ok = false;
    run_command(script, &ok);
    for (size_t k = 0; k < 32; ++k) {
        std::error_code ec;
        EXPECT_TRUE(same_as(dir_.file("par" + std::to_string(k)), k % 4))
            << k << ": " << std::filesystem::file_size(dir_.file("par" + std::to_string(k)), ec) << " bytes";
    }
}

// A transfer idle for more than 60 s is dropped at the next request (its ACK then gets no
// answer); one idle for less goes on.
TEST_F(Tftp, idle_transfers_expire) {
    serve({2000, 1, 2, 3});
    ustd::Clock::drive(1000, 1700000000000);
    struct Case {
        uint32_t idle_ms;
        bool goes_on;
    };
    const std::string data2_head("\0\3\0\2", 4);
    uint8_t last = 2;
    for (const Case& c : {Case{59000, true}, Case{61000, false}}) {
        SCOPED_TRACE(c.idle_ms);
        RawClient idle("127.0.0." + std::to_string(last++), 0), other("127.0.0." + std::to_string(last++), 0);
        ASSERT_TRUE(idle.bound() && other.bound());
        EXPECT_EQ(idle.ask_awaited(port_, kReadCy0).size(), 4u + 512u);
        const uint16_t transfer = idle.from_port();
        ustd::Clock::advance(c.idle_ms);
        // The time-outs have looked at the transfer (dropped it, or sent DATA 1 again).
        ASSERT_TRUE(ustd_test::task_thread_settled(TFTPServer::instance().ticker()));
        EXPECT_EQ(other.ask_awaited(port_, kReadCy0).size(), 4u + 512u);
        EXPECT_EQ(TFTPServer::instance().transfer_count(), c.goes_on ? 2u : 1u);
        // DATA 1 may have come again before the ACK: only DATA 2 tells that the transfer went on.
        // An expired transfer let its socket go before the time-outs settled: its ACK reaches
        // nothing, and whatever it sent came before.
        ASSERT_TRUE(idle.send(transfer, kAck1));
        const std::string data1_head("\0\3\0\1", 4);
        const int wait_ms = c.goes_on ? 10000 : 0;
        std::string answer = idle.receive(wait_ms);
        while (answer.substr(0, 4) == data1_head) answer = idle.receive(wait_ms);
        if (c.goes_on) {
            EXPECT_EQ(answer.size(), 4u + 512u);
            EXPECT_EQ(answer.substr(0, 4), data2_head);
        } else {
            EXPECT_NE(answer.substr(0, 4), data2_head) << answer.size() << " bytes";
        }
    }
}

// The table holds at most 1024 transfers: a new one beyond drops the oldest transfer whose client
// never acknowledged a block once its grace is over, and only that one; a transfer whose client
// acknowledged is kept however old its request, and one silent for kStoppedMs goes.
TEST_F(Tftp, transfer_table_is_capped) {
    serve({20000, 1, 2, 3});
    ustd::Clock::drive(1000, 1700000000000);
    RawClient acknowledged("127.0.0.2", 0), oldest("127.0.0.3", 0);
    ASSERT_TRUE(acknowledged.bound() && oldest.bound());
    ASSERT_EQ(acknowledged.ask_awaited(port_, kReadCy0).size(), 4u + 512u);
    const uint16_t acknowledged_transfer = acknowledged.from_port();
    ASSERT_EQ(acknowledged.ask_awaited(acknowledged_transfer, kAck1).size(), 4u + 512u);
    ASSERT_EQ(oldest.ask_awaited(port_, kReadCy0).size(), 4u + 512u);
    const uint16_t oldest_transfer = oldest.from_port();
    // Each further client has an address of its own and the same port, so it can be found again.
    const uint16_t port = oldest.port();
    auto address = [](size_t k) { return "127.1." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1); };
    std::vector<uint16_t> transfers;
    for (size_t k = 0; k + 1 < kTable; ++k) {
        RawClient c(address(k), port);
        ASSERT_TRUE(c.bound()) << address(k);
        // The last request comes once the grace of the others is over.
        if (k + 2 == kTable) ustd::Clock::advance(static_cast<uint32_t>(TFTPServer::kGraceMs));
        ASSERT_EQ(c.ask_awaited(port_, kReadCy0).size(), 4u + 512u) << address(k);
        transfers.push_back(c.from_port());
    }
    using namespace std::string_literals;
    // The oldest transfer's socket was let go before the last request's block left: an ACK at
    // its port reaches nothing, and nothing has come back once the other transfers answered.
    EXPECT_EQ(TFTPServer::instance().transfer_count(), kTable);
    ASSERT_TRUE(oldest.send(oldest_transfer, kAck1));
    EXPECT_EQ(acknowledged.ask_awaited(acknowledged_transfer, "\0\4\0\2"s).size(), 4u + 512u) << "acknowledged: kept";
    RawClient first(address(0), port);
    EXPECT_EQ(first.ask_awaited(transfers[0], kAck1).size(), 4u + 512u) << "kept";
    EXPECT_EQ(oldest.receive(0), "") << "dropped: no answer";
    // Every transfer left has been acknowledged just now: a new request finds no room until they
    // have been silent for kStoppedMs.
    for (size_t k = 1; k + 1 < kTable; ++k) {
        RawClient c(address(k), port);
        ASSERT_EQ(c.ask_awaited(transfers[k], kAck1).size(), 4u + 512u) << address(k);
    }
    RawClient late("127.0.0.4", 0);
    ASSERT_TRUE(late.bound());
    EXPECT_EQ(late.ask(port_, kReadCy0), "") << "a full table of live transfers";
    ustd::Clock::advance(static_cast<uint32_t>(TFTPServer::kStoppedMs + TFTPServer::kGraceMs));
    ASSERT_TRUE(ustd_test::task_thread_settled(TFTPServer::instance().ticker()));
    EXPECT_EQ(late.ask_awaited(port_, kReadCy0).size(), 4u + 512u) << "room made from a silent transfer";
}

// "DATA <block>" of a datagram, or what else it is.
std::string block_of(const std::string& packet) {
    if (packet.empty()) return "nothing";
    if (packet.size() < 4 || packet[1] != 3) return "a packet of " + std::to_string(packet.size()) + " bytes";
    return "DATA " + std::to_string(static_cast<uint8_t>(packet[2]) << 8 | static_cast<uint8_t>(packet[3]));
}

std::string ack_of(uint32_t block) {
    return std::string("\0\4", 2) + static_cast<char>((block >> 8) & 0xFF) + static_cast<char>(block & 0xFF);
}

// A PC holding the whole table from addresses of its own, each transfer acknowledged at its own
// port just now (the clock stands still: every one is live). From 1,024 addresses, one transfer
// on each, or from fewer, the first of them holding what one PC runs (kAllowance), no address
// holds two more than the newcomer beyond what one PC runs: a new address gets no answer and none
// of the PC's transfers is lost. With the first holding one more than that, a new address takes
// the place of that address's oldest transfer: the lost transfer gets nothing more, and the PC's
// request for it again is refused while the table is full, then served from block 1 once the
// newcomer's transfer has ended.
TEST_F(Tftp, a_pc_holding_the_table_from_its_own_addresses) {
    struct Case {
        const char* what;
        size_t first_holds;  // the others one each, the table full
        bool newcomer_served;
    };
    const std::string read_cy1("\0\1cy1.com\0octet\0", 16);  // two blocks
    auto address = [](size_t k) { return "127.2." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1); };
    for (const Case& c : {Case{"1,024 addresses, one transfer each", 1, false},
                          Case{"the first address holding what one PC runs", TFTPServer::kAllowance, false},
                          Case{"the first address holding one more", TFTPServer::kAllowance + 1, true}}) {
        SCOPED_TRACE(c.what);
        serve({20000, 600, 2, 3});
        ustd::Clock::drive(1000, 1700000000000);
        // Each further address asks from the first one's port, so that it can be found again.
        RawClient lost(address(0), 0);
        ASSERT_TRUE(lost.bound());
        const uint16_t port = lost.port();
        std::vector<uint16_t> transfers;
        const size_t addresses = kTable - (c.first_holds - 1);
        for (size_t k = 0; k < addresses; ++k) {
            std::unique_ptr<RawClient> further;
            if (k > 0) further = std::make_unique<RawClient>(address(k), port);
            RawClient& pc = k > 0 ? *further : lost;
            ASSERT_TRUE(pc.bound()) << address(k);
            ASSERT_EQ(block_of(pc.ask_awaited(port_, kReadCy0)), "DATA 1") << address(k);
            transfers.push_back(pc.from_port());
            ASSERT_EQ(block_of(pc.ask_awaited(transfers.back(), kAck1)), "DATA 2") << address(k);
        }
        // The first address's further transfers, acknowledged later (within the time-out of a block).
        std::vector<std::unique_ptr<RawClient>> more;
        if (c.first_holds > 1) ustd::Clock::advance(static_cast<uint32_t>(TFTPServer::kRetransmitMs) / 2);
        for (size_t k = 1; k < c.first_holds; ++k) {
            more.push_back(std::make_unique<RawClient>(address(0), 0));
            RawClient& further = *more.back();
            ASSERT_TRUE(further.bound());
            ASSERT_EQ(block_of(further.ask_awaited(port_, kReadCy0)), "DATA 1");
            ASSERT_EQ(block_of(further.ask_awaited(further.from_port(), kAck1)), "DATA 2");
        }
        ASSERT_EQ(TFTPServer::instance().transfer_count(), kTable);

        RawClient newcomer("127.0.0.4", 0);
        ASSERT_TRUE(newcomer.bound());
        const std::string answer =
            c.newcomer_served ? newcomer.ask_awaited(port_, read_cy1) : newcomer.ask(port_, read_cy1);
        if (!c.newcomer_served) {
            EXPECT_EQ(block_of(answer), "nothing") << "a new address in a table of fair parts";
            EXPECT_EQ(block_of(lost.ask_awaited(transfers[0], ack_of(2))), "DATA 3") << "the PC's transfer goes on";
            EXPECT_EQ(TFTPServer::instance().transfer_count(), kTable);
            continue;
        }
        EXPECT_EQ(block_of(answer), "DATA 1") << "the newcomer takes a place";
        EXPECT_EQ(block_of(newcomer.ask_awaited(newcomer.from_port(), kAck1)), "DATA 2");
        // The lost transfer's socket was let go before the newcomer's block left: its ACK reaches
        // nothing, and nothing has come back once the other transfer answered.
        ASSERT_TRUE(lost.send(transfers[0], ack_of(2)));
        for (const auto& further : more) {
            EXPECT_EQ(block_of(further->ask_awaited(further->from_port(), ack_of(2))), "DATA 3") << "the others are kept";
        }
        EXPECT_EQ(block_of(lost.receive(0)), "nothing") << "the lost transfer gets nothing";
        EXPECT_EQ(block_of(lost.ask(port_, kReadCy0)), "nothing") << "asked again in a full table";
        // The ACK of its last block ends the newcomer's transfer.
        ASSERT_TRUE(newcomer.send(newcomer.from_port(), ack_of(2)));
        EXPECT_TRUE(eventually([] { return TFTPServer::instance().transfer_count() < kTable; }));
        EXPECT_EQ(block_of(lost.ask_awaited(port_, kReadCy0)), "DATA 1") << "the lost transfer starts again";
    }
}

// The next datagram that is not block `repeated` again (the server's own time-outs send it again
// while the driven clock moves on), waited for up to ms each; block_of's name for it.
std::string next_block_but(RawClient& client, uint32_t repeated, int ms) {
    std::string got = block_of(client.receive(ms));
    while (got == "DATA " + std::to_string(repeated)) got = block_of(client.receive(ms));
    return got;
}

// A PC's acknowledged transfer lingers in a full table (the PC rebooted mid-fetch, or its boot ROM
// lost the transfer) while every other place is held by an address of its own, one live transfer
// each: every address holds its fair part. Once the PC's transfer has been silent past the
// server's second retransmit (3 s), a request from the PC's address (the PC booting again) takes
// its place at once, and so does one from a new address; the lingering transfer gets nothing
// more. While it is live, or silent only past the first retransmit, a request in the PC's name (a
// blind forger's) gets nothing and the PC's transfer goes on.
TEST_F(Tftp, a_pcs_lingering_transfer_gives_way_in_a_full_table) {
    struct Case {
        const char* what;
        const char* from;
        uint32_t silent_ms;
        bool served;
    };
    const std::string pc_address = "127.0.0.5";
    auto address = [](size_t k) { return "127.2." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1); };
    for (const Case& c : {Case{"the PC asks again, its transfer silent 4 s", "127.0.0.5", 4000, true},
                          Case{"a new address, the PC's transfer silent 4 s", "127.0.0.6", 4000, true},
                          Case{"the PC's name, its transfer silent 2 s", "127.0.0.5", 2000, false},
                          Case{"the PC's name, its transfer live", "127.0.0.5", 0, false}}) {
        SCOPED_TRACE(c.what);
        serve({20000, 1, 2, 3});
        ustd::Clock::drive(1000, 1700000000000);
        RawClient pc(pc_address, 0);
        ASSERT_TRUE(pc.bound());
        ASSERT_EQ(block_of(pc.ask_awaited(port_, kReadCy0)), "DATA 1");
        const uint16_t transfer = pc.from_port();
        ASSERT_EQ(block_of(pc.ask_awaited(transfer, kAck1)), "DATA 2");
        if (c.silent_ms > 0) ustd::Clock::advance(c.silent_ms);
        ASSERT_TRUE(ustd_test::task_thread_settled(TFTPServer::instance().ticker()));
        // The other places, each address asking from the PC's port so that it can be found again.
        for (size_t k = 0; k + 1 < kTable; ++k) {
            RawClient other(address(k), pc.port());
            ASSERT_TRUE(other.bound()) << address(k);
            ASSERT_EQ(block_of(other.ask_awaited(port_, kReadCy0)), "DATA 1") << address(k);
            ASSERT_EQ(block_of(other.ask_awaited(other.from_port(), kAck1)), "DATA 2") << address(k);
        }
        ASSERT_EQ(TFTPServer::instance().transfer_count(), kTable);

        RawClient asking(c.from, 0);
        ASSERT_TRUE(asking.bound());
        const std::string answer = c.served ? asking.ask_awaited(port_, kReadCy0) : asking.ask(port_, kReadCy0);
        EXPECT_EQ(block_of(answer), c.served ? "DATA 1" : "nothing");
        // A lingering transfer that gave way let its socket go before the asking one's block left
        // (every copy of its block 2 came before): its ACK reaches nothing.
        ASSERT_TRUE(pc.send(transfer, ack_of(2)));
        EXPECT_EQ(next_block_but(pc, 2, c.served ? 0 : 10000), c.served ? "nothing" : "DATA 3")
            << (c.served ? "the lingering transfer went on" : "the PC's transfer was ended");
        EXPECT_EQ(TFTPServer::instance().transfer_count(), kTable);
    }
}

// One PC holds the whole table from one address, every transfer acknowledged just now; a booting
// PC takes the place of one of them and has its first block. Before its ACK comes, another
// request arrives: the holder's own takes the place of another of the holder's (it holds more than
// one PC runs), and so does one from an address holding nothing (a blind forger's). Neither takes
// the booting PC's place: its ACK brings the next block.
TEST_F(Tftp, a_transfer_just_started_keeps_its_place_in_a_held_table) {
    struct Case {
        const char* what;
        const char* from;
        const char* answer;  // to the other request
    };
    for (const Case& c : {Case{"the holder's own request", "127.0.0.2", "DATA 1"},
                          Case{"a forger's request", "127.0.0.9", "DATA 1"}}) {
        SCOPED_TRACE(c.what);
        serve({20000, 1, 2, 3});
        ustd::Clock::drive(1000, 1700000000000);
        std::vector<std::unique_ptr<RawClient>> holder;
        for (size_t k = 0; k < kTable; ++k) {
            holder.push_back(std::make_unique<RawClient>("127.0.0.2", 0));
            RawClient& pc = *holder.back();
            ASSERT_TRUE(pc.bound());
            ASSERT_EQ(block_of(pc.ask_awaited(port_, kReadCy0)), "DATA 1") << k;
            ASSERT_EQ(block_of(pc.ask_awaited(pc.from_port(), kAck1)), "DATA 2") << k;
        }
        RawClient booting("127.0.0.4", 0), other(c.from, 0);
        ASSERT_TRUE(booting.bound() && other.bound());
        ASSERT_EQ(block_of(booting.ask_awaited(port_, kReadCy0)), "DATA 1");
        const std::string answer = std::string(c.answer) == "nothing" ? other.ask(port_, kReadCy0)
                                                                       : other.ask_awaited(port_, kReadCy0);
        EXPECT_EQ(block_of(answer), c.answer);
        EXPECT_EQ(block_of(booting.ask_awaited(booting.from_port(), kAck1)), "DATA 2") << "the booting PC lost its place";
    }
}

// 127.a.b.c as the registry holds it (host order).
uint32_t host_order(const std::string& address) {
    in_addr a{};
    ::inet_pton(AF_INET, address.c_str(), &a);
    return ntohl(a.s_addr);
}

// A café PC holding places from addresses of its own, one transfer on each, every one
// acknowledged just now (the clock stands still: all live); each address asks from the first
// one's port, so that it can be found again. Filled in the order of `addresses`.
class HeldPlaces {
public:
    bool fill(uint16_t server_port, const std::vector<std::string>& addresses) {
        for (const std::string& address : addresses) {
            clients_.push_back(std::make_unique<RawClient>(address, clients_.empty() ? 0 : clients_[0]->port()));
            RawClient& pc = *clients_.back();
            if (!pc.bound() || block_of(pc.ask_awaited(server_port, kReadCy0)) != "DATA 1") return false;
            transfers_.push_back(pc.from_port());
            if (block_of(pc.ask_awaited(transfers_.back(), kAck1)) != "DATA 2") return false;
        }
        return true;
    }
    // Holder k acknowledges block 2 at its transfer's port.
    bool acknowledge(size_t k) { return clients_[k]->send(transfers_[k], ack_of(2)); }
    // What came back to holder k within ms: "DATA 3" while its transfer goes on.
    std::string answer(size_t k, int ms) { return block_of(clients_[k]->receive(ms)); }

private:
    std::vector<std::unique_ptr<RawClient>> clients_;
    std::vector<uint16_t> transfers_;
};

std::string held_address(size_t k) { return "127.2." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1); }

// A full table, one live transfer on each of 1,024 addresses: what gives way to a newcomer
// depends on who is registered in the client table. What addresses with no registered PC hold
// gives way to a registered PC's newcomer (the first of them that is unregistered); a
// registered PC's live transfer gives way to no request, nor does anything to an unregistered
// newcomer while every transfer is live. Holders registered in the client table after their
// transfers began count as registered PCs from the next request on.
TEST_F(Tftp, a_registered_pcs_newcomer_takes_a_place_of_unregistered_addresses_first) {
    struct Case {
        const char* what;
        const char* newcomer;
        bool newcomer_registered;
        size_t unregistered_holders;  // the first so many holders; the others are registered
        bool served;
        bool registered_later = false;  // the holders' registration published once the table is full
    };
    const Case cases[] = {
        {"a registered PC, every holder unregistered", "127.0.0.5", true, kTable, true},
        {"a registered PC, one holder unregistered", "127.0.0.5", true, 1, true},
        {"a registered PC, every holder registered", "127.0.0.5", true, 0, false},
        {"an unregistered address, every holder unregistered", "127.0.0.6", false, kTable, false},
        {"an unregistered address, one holder unregistered", "127.0.0.6", false, 1, false},
        {"a registered PC, every holder registered once its transfer began", "127.0.0.5", true, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serve({20000, 1, 2, 3});
        ustd::Clock::drive(1000, 1700000000000);
        std::vector<std::string> addresses;
        std::vector<uint32_t> registered;
        for (size_t k = 0; k < kTable; ++k) {
            addresses.push_back(held_address(k));
            if (k >= c.unregistered_holders) registered.push_back(host_order(addresses.back()));
        }
        if (c.newcomer_registered) registered.push_back(host_order(c.newcomer));
        if (!c.registered_later) ustd::RegisteredPcs::publish(registered);
        HeldPlaces cafe;
        ASSERT_TRUE(cafe.fill(port_, addresses));
        ASSERT_EQ(TFTPServer::instance().transfer_count(), kTable);
        if (c.registered_later) ustd::RegisteredPcs::publish(registered);

        RawClient newcomer(c.newcomer, 0);
        ASSERT_TRUE(newcomer.bound());
        const std::string answer = c.served ? newcomer.ask_awaited(port_, kReadCy0) : newcomer.ask(port_, kReadCy0);
        ASSERT_EQ(block_of(answer), c.served ? "DATA 1" : "nothing");
        if (c.served) {
            EXPECT_EQ(block_of(newcomer.ask_awaited(newcomer.from_port(), kAck1)), "DATA 2");
        }
        // The holder that gave way is the last unregistered one (among equals the greatest
        // address): its socket was let go before the newcomer's block left, so its ACK reaches
        // nothing, and nothing has come back once another holder's transfer answered.
        const size_t lost = c.served ? c.unregistered_holders - 1 : 0;
        const size_t other = lost == 0 ? kTable - 1 : 0;
        ASSERT_TRUE(cafe.acknowledge(lost) && cafe.acknowledge(other));
        EXPECT_EQ(cafe.answer(other, 10000), "DATA 3") << "another holder's transfer goes on";
        EXPECT_EQ(cafe.answer(lost, c.served ? 0 : 10000), c.served ? "nothing" : "DATA 3");
        EXPECT_EQ(TFTPServer::instance().transfer_count(), kTable);
    }
}

// A registered PC's new transfer, its first ACK not come yet, in a table full of live transfers
// of unregistered addresses: a request forged from another address, or in another registered
// PC's name, does not take its place within its grace, to its last millisecond: the PC's ACK
// brings the next block. A request in a registered PC's name takes an unregistered address's
// place instead. Once the grace is over, nothing but the ACK holds the place: a forged request
// takes it.
TEST_F(Tftp, a_registered_pcs_new_transfer_keeps_its_place_until_its_first_ack) {
    struct Case {
        const char* what;
        const char* forged_from;
        uint32_t after_ms;   // the forged request comes so long after the PC's
        const char* answer;  // to the forged request
        bool kept;           // the PC's transfer goes on
    };
    constexpr uint32_t kGrace = TFTPServer::kGraceMs;
    const Case cases[] = {
        {"forged from a fresh address", "127.0.0.9", 0, "nothing", true},
        {"forged in another registered PC's name", "127.0.0.6", 0, "DATA 1", true},
        {"forged in the PC's own name", "127.0.0.5", 0, "DATA 1", true},  // an unregistered place
        {"forged from a fresh address at the grace's end", "127.0.0.9", kGrace - 1, "nothing", true},
        {"forged in a registered name at the grace's end", "127.0.0.6", kGrace - 1, "DATA 1", true},
        {"forged from a fresh address past the grace", "127.0.0.9", kGrace, "DATA 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serve({20000, 1, 2, 3});
        ustd::Clock::drive(1000, 1700000000000);
        ustd::RegisteredPcs::publish({host_order("127.0.0.5"), host_order("127.0.0.6")});
        std::vector<std::string> addresses;
        for (size_t k = 0; k + 1 < kTable; ++k) addresses.push_back(held_address(k));
        HeldPlaces cafe;
        ASSERT_TRUE(cafe.fill(port_, addresses));
        RawClient pc("127.0.0.5", 0), forger(c.forged_from, 0);
        ASSERT_TRUE(pc.bound() && forger.bound());
        ASSERT_EQ(block_of(pc.ask_awaited(port_, kReadCy0)), "DATA 1");
        ASSERT_EQ(TFTPServer::instance().transfer_count(), kTable);
        if (c.after_ms > 0) ustd::Clock::advance(c.after_ms);
        const std::string answer = std::string(c.answer) == "nothing" ? forger.ask(port_, kReadCy0)
                                                                       : forger.ask_awaited(port_, kReadCy0);
        EXPECT_EQ(block_of(answer), c.answer);
        const uint16_t transfer = pc.from_port();
        if (c.kept) {
            EXPECT_EQ(block_of(pc.ask_awaited(transfer, kAck1)), "DATA 2") << "the PC lost its place";
            continue;
        }
        // Its socket was let go before the forged request's block left: the ACK reaches nothing,
        // and nothing has come back once a holder's transfer answered.
        ASSERT_TRUE(pc.send(transfer, kAck1));
        ASSERT_TRUE(cafe.acknowledge(0));
        EXPECT_EQ(cafe.answer(0, 10000), "DATA 3");
        EXPECT_EQ(block_of(pc.receive(0)), "nothing") << "the PC's transfer went on past its grace";
    }
}

// While the table has room an unregistered address is served as before, registered PCs or not;
// once it is full of live transfers it is not.
TEST_F(Tftp, an_unregistered_address_is_served_while_room_is_free) {
    serve({20000, 1, 2, 3});
    ustd::Clock::drive(1000, 1700000000000);
    std::vector<std::string> addresses;
    std::vector<uint32_t> registered;
    for (size_t k = 0; k + 1 < kTable; ++k) {
        addresses.push_back(held_address(k));
        if (k % 2 == 0) registered.push_back(host_order(addresses.back()));
    }
    ustd::RegisteredPcs::publish(registered);
    HeldPlaces cafe;
    ASSERT_TRUE(cafe.fill(port_, addresses));
    RawClient stranger("127.0.0.9", 0), late("127.0.0.10", 0);
    ASSERT_TRUE(stranger.bound() && late.bound());
    EXPECT_EQ(block_of(stranger.ask_awaited(port_, kReadCy0)), "DATA 1") << "the last place";
    EXPECT_EQ(block_of(stranger.ask_awaited(stranger.from_port(), kAck1)), "DATA 2");
    EXPECT_EQ(block_of(late.ask(port_, kReadCy0)), "nothing") << "a full table of live transfers";
}

// A client that acknowledges every block twice (its ACKs duplicated on the way, or retried):
// only the first ACK of a block brings the next one, so it receives every block exactly once,
// in order, and nothing after the last (RFC 1123 4.2.3.1). The clock stands still: no time-out
// sends anything.
TEST_F(Tftp, duplicate_acks_bring_no_second_block) {
    serve({9 * 512 + 100, 1, 2, 3});
    ustd::Clock::drive(1000, 1700000000000);
    RawClient client("127.0.0.2", 0);
    ASSERT_TRUE(client.bound());
    ASSERT_TRUE(client.send(port_, kReadCy0));
    constexpr uint32_t kBlocks = 10;
    size_t datagrams = 0;
    for (uint32_t block = 1; block <= kBlocks; ++block) {
        const std::string got = client.receive(10000);
        ++datagrams;
        ASSERT_EQ(block_of(got), "DATA " + std::to_string(block)) << "after " << datagrams - 1 << " datagrams";
        const uint16_t transfer = client.from_port();
        ASSERT_TRUE(client.send(transfer, ack_of(block)));
        ASSERT_TRUE(client.send(transfer, ack_of(block)));
        if (block > 1) {
            ASSERT_TRUE(client.send(transfer, ack_of(block - 1)));  // an older one, late
        }
    }
    // The transfer's datagrams are handled one at a time in order: once the ACK of the last block
    // has ended it, every block its ACKs brought has left, before the test looks.
    EXPECT_TRUE(eventually([] { return TFTPServer::instance().transfer_count() == 0; }));
    EXPECT_EQ(block_of(client.receive(0)), "nothing") << "a block came again";
}

// Forged ACKs from a client's own address and port (sent here from its socket) push its transfer
// ahead of it, to its end even; its ACK of an older block is the client saying where it is and
// brings the block after it, at most once in kAskedAgainMs (a duplicate brings nothing), whether
// the transfer was pushed on, ended (it is out of the table, still answering), or an ERROR from the
// client's port quieted it. The clock stands still but where the rows move it.
TEST_F(Tftp, an_older_ack_brings_the_block_after_it_once_in_a_while) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        uint32_t pushed_to;  // the forged ACKs' furthest block (the file has 10)
        bool error;          // an ERROR from the client's port after the push
    };
    for (const Case& c : {Case{"pushed ahead", 6, false}, Case{"pushed to its end", 10, false},
                          Case{"quieted by an ERROR", 3, true}}) {
        SCOPED_TRACE(c.what);
        serve({9 * 512 + 100, 1, 2, 3});
        ustd::Clock::drive(1000, 1700000000000);
        RawClient client("127.0.0.2", 0);
        ASSERT_TRUE(client.bound());
        ASSERT_EQ(block_of(client.ask_awaited(port_, kReadCy0)), "DATA 1");
        const uint16_t transfer = client.from_port();
        ASSERT_EQ(block_of(client.ask_awaited(transfer, kAck1)), "DATA 2");
        // The client got DATA 2; what the forger's ACKs bring after it is lost to it.
        for (uint32_t block = 2; block < c.pushed_to; ++block) {
            ASSERT_EQ(block_of(client.ask_awaited(transfer, ack_of(block))), "DATA " + std::to_string(block + 1));
        }
        if (c.pushed_to == 10) {
            ASSERT_TRUE(client.send(transfer, ack_of(10)));
            EXPECT_TRUE(eventually([] { return TFTPServer::instance().transfer_count() == 0; })) << "not ended";
        }
        if (c.error) {
            ASSERT_TRUE(client.send(transfer, "\0\5\0\0forged\0"s));
        }
        ustd::Clock::advance(static_cast<uint32_t>(TFTPServer::kAskedAgainMs));
        // The client asks again for block 3, twice at once: it comes once.
        EXPECT_EQ(block_of(client.ask_awaited(transfer, ack_of(2))), "DATA 3");
        ASSERT_TRUE(client.send(transfer, ack_of(2)));
        // From there it follows its client, who has DATA 3 now.
        for (uint32_t block = 3; block < 10; ++block) {
            EXPECT_EQ(block_of(client.ask_awaited(transfer, ack_of(block))), "DATA " + std::to_string(block + 1));
        }
        ASSERT_TRUE(client.send(transfer, ack_of(10)));
        EXPECT_TRUE(eventually([] { return TFTPServer::instance().transfer_count() == 0; }));
        ASSERT_TRUE(ustd_test::task_thread_settled(TFTPServer::instance().ticker()));
        EXPECT_EQ(block_of(client.receive(0)), "nothing") << "a block came again";
    }
}

// A client whose first block was lost asks again from the same port: while its transfer is not
// acknowledged, the request brings that transfer's block 1 again from the transfer's port, not a
// second transfer. Any other request from that address and port while its transfer is under way
// (another file, or the same one once acknowledged: a forger's, who would swap or splice the
// client's file) starts no transfer; a request from another port of the address does.
TEST_F(Tftp, a_request_repeated_before_the_first_ack_brings_the_same_transfers_first_block) {
    serve({9 * 512 + 100, 1, 2, 3});
    RawClient client("127.0.0.2", 0);
    ASSERT_TRUE(client.bound());
    ASSERT_EQ(block_of(client.ask_awaited(port_, kReadCy0)), "DATA 1");
    const uint16_t transfer = client.from_port();
    for (int again = 0; again < 3; ++again) {
        ASSERT_EQ(block_of(client.ask_awaited(port_, kReadCy0)), "DATA 1");
        EXPECT_EQ(client.from_port(), transfer);
        EXPECT_EQ(TFTPServer::instance().transfer_count(), 1u);
    }
    // Another file from the same port starts nothing.
    const uint64_t handled = TFTPServer::instance().read_requests_handled();
    ASSERT_TRUE(client.send(port_, kReadCy1));
    ASSERT_TRUE(eventually([&] { return TFTPServer::instance().read_requests_handled() > handled; }));
    EXPECT_EQ(TFTPServer::instance().transfer_count(), 1u);
    // Acknowledged, the transfer goes on; a request from its port after that starts nothing either.
    ASSERT_EQ(block_of(client.ask_awaited(transfer, ack_of(1))), "DATA 2");
    EXPECT_EQ(client.from_port(), transfer);
    EXPECT_EQ(block_of(client.ask(port_, kReadCy0)), "nothing");
    EXPECT_EQ(TFTPServer::instance().transfer_count(), 1u);
    ASSERT_EQ(block_of(client.ask_awaited(transfer, ack_of(2))), "DATA 3");
    // Another port of the address is another client.
    RawClient other("127.0.0.2", 0);
    ASSERT_TRUE(other.bound());
    ASSERT_EQ(block_of(other.ask_awaited(port_, kReadCy1)), "DATA 1");
    EXPECT_EQ(TFTPServer::instance().transfer_count(), 2u);
}

// A boot ROM restarted from the port of its transfer, which the server has given up sending
// (its copies spent and its client silent since: kSpentMs, kHoldMs before the first ACK), is
// served: the request takes the place of that transfer. Short of that it starts nothing.
TEST_F(Tftp, a_request_from_the_port_of_a_spent_transfer_takes_its_place) {
    serve({9 * 512 + 100, 1, 2, 3});
    ustd::Clock::drive(1000, 1700000000000);
    struct Case {
        bool acknowledged;
        int64_t spent_ms;
    };
    uint8_t last = 30;
    for (const Case& c : {Case{true, TFTPServer::kSpentMs}, Case{false, TFTPServer::kHoldMs}}) {
        SCOPED_TRACE(c.acknowledged ? "acknowledged" : "not acknowledged");
        RawClient pc("127.0.0." + std::to_string(last++), 0);
        ASSERT_TRUE(pc.bound());
        ASSERT_EQ(block_of(pc.ask_awaited(port_, kReadCy0)), "DATA 1");
        if (c.acknowledged) {
            ASSERT_EQ(block_of(pc.ask_awaited(pc.from_port(), ack_of(1))), "DATA 2");
        }
        const auto silent_for = [&](int64_t ms) {
            ustd::Clock::advance(static_cast<uint32_t>(ms));
            ASSERT_TRUE(ustd_test::task_thread_settled(TFTPServer::instance().ticker()));
            while (!pc.receive(0).empty()) {
            }  // the copies the time-outs sent meanwhile
        };
        ASSERT_NO_FATAL_FAILURE(silent_for(c.spent_ms - 500));
        EXPECT_EQ(block_of(pc.ask(port_, kReadCy1)), "nothing");
        EXPECT_EQ(TFTPServer::instance().transfer_count(), 1u);
        ASSERT_NO_FATAL_FAILURE(silent_for(500));
        EXPECT_EQ(block_of(pc.ask_awaited(port_, kReadCy1)), "DATA 1");
        EXPECT_EQ(TFTPServer::instance().transfer_count(), 1u);
        ASSERT_TRUE(pc.send(pc.from_port(), ack_of(1)));  // cy1.com is one block
        EXPECT_TRUE(eventually([] { return TFTPServer::instance().transfer_count() == 0; }));
    }
}

// A block whose ACK does not come is sent again on the server's own time-out, the wait doubling,
// without the client asking again; the ACK then brings the next block. Block 1 of a transfer its
// client never acknowledged goes once more only.
TEST_F(Tftp, a_lost_block_comes_again_on_the_servers_own_time) {
    serve({5000, 1, 2, 3});
    ustd::Clock::drive(1000, 1700000000000);
    RawClient client("127.0.0.2", 0), silent("127.0.0.3", 0);
    ASSERT_TRUE(client.bound() && silent.bound());
    ASSERT_EQ(block_of(client.ask_awaited(port_, kReadCy0)), "DATA 1");
    const uint16_t transfer = client.from_port();
    ASSERT_EQ(block_of(client.ask_awaited(transfer, kAck1)), "DATA 2");
    // DATA 2 "lost": the client says nothing; the server's time-outs of 1 and 2 s send it again.
    for (const uint32_t wait : {1000u, 2000u}) {  // the first time-out, then twice it
        SCOPED_TRACE(wait);
        ustd::Clock::advance(wait);
        EXPECT_EQ(block_of(client.receive(10000)), "DATA 2");
        EXPECT_EQ(client.from_port(), transfer);
    }
    EXPECT_EQ(block_of(client.ask_awaited(transfer, ack_of(2))), "DATA 3");

    ASSERT_EQ(block_of(silent.ask_awaited(port_, kReadCy0)), "DATA 1");
    ustd::Clock::advance(1000);
    EXPECT_EQ(block_of(silent.receive(10000)), "DATA 1") << "block 1 again, once";
    const uint16_t silent_transfer = silent.from_port();
    ustd::Clock::advance(2000);
    ASSERT_TRUE(ustd_test::task_thread_settled(TFTPServer::instance().ticker()));
    ustd::Clock::advance(4000);
    ASSERT_TRUE(ustd_test::task_thread_settled(TFTPServer::instance().ticker()));
    // A block the time-outs sent has left from the transfer's port before the answer to an ACK
    // sent now: that answer must be the next datagram.
    EXPECT_EQ(block_of(silent.ask_awaited(silent_transfer, kAck1)), "DATA 2")
        << "block 1 of an unacknowledged transfer only once more";
}

// A step of the calendar mid-transfer, 2 h forward or back, ends and stalls nothing: after the
// time-outs have looked at the table, the client's ACK brings the next block, and a block then
// lost comes again once its time-out has passed on the steady clock.
TEST_F(Tftp, a_step_of_the_calendar_neither_ends_nor_stalls_a_transfer) {
    constexpr int64_t kWall = 1700000000000;
    constexpr int64_t kTwoHours = 2 * 3600 * 1000;
    struct Case {
        const char* what;
        int64_t step_ms;
    };
    for (const Case& c : {Case{"the calendar 2 h forward", kTwoHours}, Case{"the calendar 2 h back", -kTwoHours}}) {
        SCOPED_TRACE(c.what);
        serve({5000, 1, 2, 3});
        ustd::Clock::drive(1000, kWall);
        RawClient client("127.0.0.2", 0);
        ASSERT_TRUE(client.bound());
        ASSERT_EQ(block_of(client.ask_awaited(port_, kReadCy0)), "DATA 1");
        const uint16_t transfer = client.from_port();
        ASSERT_EQ(block_of(client.ask_awaited(transfer, kAck1)), "DATA 2");
        ustd::Clock::set_wall_ms(kWall + c.step_ms);
        ustd::Clock::advance(TFTPServer::kTickMs);
        ASSERT_TRUE(ustd_test::task_thread_settled(TFTPServer::instance().ticker()));
        EXPECT_EQ(block_of(client.ask_awaited(transfer, ack_of(2))), "DATA 3") << "the transfer was ended";
        // DATA 3 lost: the client says nothing.
        ustd::Clock::advance(static_cast<uint32_t>(TFTPServer::kRetransmitMs));
        EXPECT_EQ(block_of(client.receive(10000)), "DATA 3") << "the lost block did not come again";
        EXPECT_EQ(block_of(client.ask_awaited(transfer, ack_of(3))), "DATA 4");
    }
}

// A block whose ACK does not come leaves again when its time-out has passed, whatever the phase
// of the server's periodic look at the table (armed at the request): with the clock standing a
// millisecond before, nothing has come; standing at the time-out, the block comes.
TEST_F(Tftp, a_lost_block_comes_again_at_its_time_out_not_later) {
    for (const uint32_t phase : {0u, 50u, 100u, TFTPServer::kTickMs - 1}) {
        SCOPED_TRACE("block sent " + std::to_string(phase) + " ms after the request");
        serve({5000, 1, 2, 3});
        ustd::Clock::drive(1000, 1700000000000);
        RawClient client("127.0.0.2", 0);
        ASSERT_TRUE(client.bound());
        ASSERT_EQ(block_of(client.ask_awaited(port_, kReadCy0)), "DATA 1");
        const uint16_t transfer = client.from_port();
        ustd::Clock::advance(phase);
        ASSERT_EQ(block_of(client.ask_awaited(transfer, kAck1)), "DATA 2");
        ustd::Clock::advance(static_cast<uint32_t>(TFTPServer::kRetransmitMs) - 1);
        ASSERT_TRUE(ustd_test::task_thread_settled(TFTPServer::instance().ticker()));
        EXPECT_EQ(block_of(client.receive(0)), "nothing") << "sent again before its time-out";
        ustd::Clock::advance(1);
        EXPECT_EQ(block_of(client.receive(10000)), "DATA 2") << "not sent again at its time-out";
    }
}

// 1,024 addresses hold the whole table, one live transfer each, and 16 of them keep asking: each
// address's first refused request is logged, its further ones only counted while the
// clock stands still, and summarised in one line for the address once the period has passed; a
// further period of refusals adds one summary line for each address and nothing else.
TEST_F(Tftp, refused_requests_in_a_full_table_are_summarised_per_address) {
    lumisk_test::LogCapture log;
    // As a server logs: no Debug lines, which would take the addresses' line budgets.
    ustd::log::set_mask(0x7F & ~(ustd::log::kDebug | ustd::log::kTrace));
    auto log_text = [&log] {
        ustd::log::flush();
        return log.text();
    };
    constexpr size_t kAddresses = 16;
    constexpr size_t kRequests = 20;  // refused ones from each address in each period
    auto address = [](size_t a) { return "127.4." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1); };
    // The lines about a full table that name the address (followed by ':' or ' ').
    auto refusal_lines = [&](const std::string& text, const std::string& ip) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line.find("tftp transfer table full of transfers in progress") == std::string::npos) continue;
            if (line.find("from " + ip + ":") != std::string::npos || line.find("from " + ip + " ") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    serve({20000, 1, 2, 3});
    ustd::Clock::drive(1000, 1700000000000);
    std::vector<std::unique_ptr<RawClient>> holder;
    for (size_t k = 0; k < kTable; ++k) {
        holder.push_back(std::make_unique<RawClient>(address(k), 0));
        RawClient& pc = *holder.back();
        ASSERT_TRUE(pc.bound());
        ASSERT_EQ(block_of(pc.ask_awaited(port_, kReadCy0)), "DATA 1") << k;
        ASSERT_EQ(block_of(pc.ask_awaited(pc.from_port(), kAck1)), "DATA 2") << k;
    }
    uint32_t acknowledged = 2;
    for (int period = 1; period <= 2; ++period) {
        SCOPED_TRACE("period " + std::to_string(period));
        if (period > 1) {
            // Every transfer acknowledged again, all live; the copy of its block that the
            // time-outs sent meanwhile is passed over.
            ++acknowledged;
            for (size_t k = 0; k < holder.size(); ++k) {
                RawClient& pc = *holder[k];
                ASSERT_TRUE(pc.send(pc.from_port(), ack_of(acknowledged - 1)));
                ASSERT_EQ(next_block_but(pc, acknowledged - 1, 10000), "DATA " + std::to_string(acknowledged)) << k;
            }
        }
        for (size_t a = 0; a < kAddresses; ++a) {
            // From another port of the holder's address: a request from the port of its transfer
            // would start none in any table.
            RawClient pc(address(a), 0);
            ASSERT_TRUE(pc.bound());
            for (size_t r = 0; r < kRequests; ++r) ASSERT_EQ(block_of(pc.ask(port_, kReadCy0)), "nothing") << address(a);
        }
        const std::string standing = log_text();
        for (size_t a = 0; a < kAddresses; ++a) {
            EXPECT_EQ(refusal_lines(standing, address(a)).size(), size_t(period))
                << address(a) << " while the clock stands still:\n" << standing.substr(0, 4000);
        }
        ustd::Clock::advance(10000);
        ASSERT_TRUE(ustd_test::task_thread_settled(TFTPServer::instance().ticker()));
        const std::string text = log_text();
        const std::string more = std::to_string(period == 1 ? kRequests - 1 : kRequests) + " more requests from ";
        for (size_t a = 0; a < kAddresses; ++a) {
            const std::vector<std::string> lines = refusal_lines(text, address(a));
            ASSERT_EQ(lines.size(), size_t(period) + 1) << address(a) << ":\n" << text.substr(0, 4000);
            EXPECT_NE(lines.back().find(more + address(a) + " not served"), std::string::npos) << lines.back();
        }
    }
}

// Registered PCs hold the whole table, every transfer live; 16 unregistered addresses are refused
// first and named, then a registered PC is refused again and again: it is named at once too, and
// its further refusals are summarised for it once the period has passed, not counted among the
// other addresses.
TEST_F(Tftp, a_refused_registered_pc_is_named_past_the_first_16) {
    lumisk_test::LogCapture log;
    ustd::log::set_mask(0x7F & ~(ustd::log::kDebug | ustd::log::kTrace));
    auto log_text = [&log] {
        ustd::log::flush();
        return log.text();
    };
    serve({20000, 1, 2, 3});
    ustd::Clock::drive(1000, 1700000000000);
    std::vector<std::string> addresses;
    std::vector<uint32_t> registered = {host_order("127.0.0.5")};
    for (size_t k = 0; k < kTable; ++k) {
        addresses.push_back(held_address(k));
        registered.push_back(host_order(addresses.back()));
    }
    ustd::RegisteredPcs::publish(registered);
    HeldPlaces pcs;
    ASSERT_TRUE(pcs.fill(port_, addresses));
    for (size_t a = 0; a < 16; ++a) {  // as many addresses as the summary names
        RawClient other("127.4.0." + std::to_string(a + 1), 0);
        ASSERT_EQ(block_of(other.ask(port_, kReadCy0)), "nothing");
    }
    RawClient pc("127.0.0.5", 0);
    ASSERT_TRUE(pc.bound());
    for (int r = 0; r < 4; ++r) ASSERT_EQ(block_of(pc.ask(port_, kReadCy0)), "nothing") << r;
    const std::string named = "from 127.0.0.5:" + std::to_string(pc.port()) + " (a registered PC) not served";
    EXPECT_NE(log_text().find(named), std::string::npos) << log_text().substr(0, 4000);
    ustd::Clock::advance(10000);
    ASSERT_TRUE(ustd_test::task_thread_settled(TFTPServer::instance().ticker()));
    const std::string text = log_text();
    EXPECT_NE(text.find("3 more requests from 127.0.0.5 not served"), std::string::npos) << text.substr(0, 4000);
    EXPECT_EQ(text.find("requests from other addresses not served"), std::string::npos) << text.substr(0, 4000);
}

// A boot file of 65536 blocks is refused alone and the others are served; so is a missing one.
// Only when no boot file is left does the start fail and let the port go.
TEST_F(Tftp, oversized_or_missing_file_refused_alone) {
    serve({600, 600, 600, 600});
    TFTPServer& server = TFTPServer::instance();
    server.uninit();
    const std::string boot = dir_.path() + "/Pnp/Boot";
    std::filesystem::resize_file(boot + "/cy1.com", 65536u * 512u);
    ASSERT_TRUE(server.init("127.0.0.1", 0, boot));
    EXPECT_EQ(server.refused_files(), std::vector<std::string>{"cy1.com"});
    port_ = server.port();
    RawClient client("127.0.0.2", 0);
    using namespace std::string_literals;
    // The port's datagrams are handled in order: once the later request is answered, the refused
    // one was handled, and one transfer stands.
    ASSERT_TRUE(client.send(port_, "\0\1cy1.com\0octet\0"s));
    EXPECT_EQ(client.ask_awaited(port_, kReadCy0).size(), 4u + 512u);
    EXPECT_EQ(server.transfer_count(), 1u);
    server.uninit();

    std::filesystem::remove(boot + "/cy2.com");
    ASSERT_TRUE(server.init("127.0.0.1", 0, boot));
    using Reasons = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(server.refused_reasons(), (Reasons{{"cy1.com", "too large"}, {"cy2.com", "missing"}}));
    port_ = server.port();
    RawClient other("127.0.0.3", 0);
    ASSERT_TRUE(other.send(port_, "\0\1cy2.com\0octet\0"s));
    EXPECT_EQ(other.ask_awaited(port_, kReadCy0).size(), 4u + 512u);
    EXPECT_EQ(server.transfer_count(), 1u);
    server.uninit();

    for (const char* name : {"cy0.com", "cy1.com", "cy3.com"}) std::filesystem::remove(boot + "/" + name);
    EXPECT_FALSE(server.init("127.0.0.1", 0, boot));
    EXPECT_FALSE(server.running());
    EXPECT_EQ(server.port(), 0);
}

TEST(TftpParserTest, packets) {
    using cs::TFTPParser;
    using namespace std::string_literals;
    auto parse = [](const std::string& s, TFTPParser& p) {
        return p.Parse(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    TFTPParser p;
    EXPECT_EQ(parse("\0\1cy1.com\0octet\0tsize\0" "0\0blksize\0" "1468\0"s, p), TFTPParser::Result::kOk);
    EXPECT_TRUE(p.octet && p.has_tsize && p.has_blksize && !p.has_timeout);
    EXPECT_EQ(p.blksize, 1468u);
    EXPECT_EQ(parse("\0\1\0octet\0"s, p), TFTPParser::Result::kBadName);
    EXPECT_EQ(parse("\0\1a\0octet"s, p), TFTPParser::Result::kBadMode);
    EXPECT_EQ(parse("\0\4\0"s, p), TFTPParser::Result::kOk);
    EXPECT_EQ(p.block, 0u);
    EXPECT_EQ(parse("\0\5\0\1oops\0"s, p), TFTPParser::Result::kOk);
    EXPECT_EQ(p.error_message, "oops");
    EXPECT_EQ(parse("\0\5\0\1oops"s, p), TFTPParser::Result::kBadError);
    EXPECT_EQ(parse("\0"s, p), TFTPParser::Result::kShort);
}

// A boot file of 65535 blocks or more cannot be served (block numbers are 16 bits).
TEST(TftpFileTest, too_large_file_refused) {
    orvtest::TempDir dir;
    const std::string path = dir.file("cy0.com");
    {
        std::ofstream f(path, std::ios::binary);
        f.seekp(65535 * 512 - 1);
        f.put('x');
    }
    cs::TFTPFileInformation file;
    EXPECT_FALSE(file.LoadFileData(path, "cy0.com"));
    std::filesystem::resize_file(path, 65535 * 512 - 1);
    EXPECT_TRUE(file.LoadFileData(path, "cy0.com"));
}

// What transfers no ACK proved send for one address: once its budget is spent, a new request gets
// nothing, while a request whose block 1 was held back asks again and is served at once, into a
// debt that new requests pay first (no more than the budget holds at most); an ACK gives a block
// back. 127.0.0.1 is never bounded.
TEST(UnprovenSendsTest, a_request_held_back_goes_before_new_ones_of_its_address) {
    cs::UnprovenSends sends;
    constexpr uint32_t kIp = 0x7F000202;
    constexpr int64_t kNow = 1000;
    constexpr uint32_t kMost = 2 * cs::UnprovenSends::kPerAddress;
    for (uint32_t k = 0; k < kMost; ++k) ASSERT_TRUE(sends.take(kIp, kNow));
    EXPECT_FALSE(sends.take(kIp, kNow)) << "a new request past the budget";
    EXPECT_TRUE(sends.take(kIp, kNow, true)) << "a request held back, asked again";
    // A second's refill (64) pays the debt and a little more: new requests come after the held back.
    uint32_t held = 1;
    while (sends.take(kIp, kNow, true)) ++held;
    EXPECT_EQ(held, kMost) << "the debt is bounded";
    EXPECT_FALSE(sends.take(kIp, kNow + 1000)) << "new requests pay the debt first";
    sends.give_back(kIp);
    EXPECT_FALSE(sends.take(kIp, kNow + 1000));
    EXPECT_TRUE(sends.take(0x0A000001, kNow)) << "another address has its own budget";
    for (int k = 0; k < 1000; ++k) ASSERT_TRUE(sends.take(0x7F000001, kNow)) << "127.0.0.1";
}

// The refusal lines of a flood in many names stay bounded period after period: each period
// writes at most 16 + 64 first lines and as many summaries and one line for the others, however
// long the flood lasts; the addresses named stay named while refused; a registered PC that asks
// once beside the flood is named in the others' line, refused fewest.
TEST(RefusalTallyTest, a_flood_in_many_names_writes_a_bounded_number_of_lines_each_period) {
    struct Case {
        const char* what;
        bool registered;
    };
    for (const Case c : {Case{"2,500 registered names", true}, Case{"2,500 unregistered names", false}}) {
        SCOPED_TRACE(c.what);
        cs::RefusalTally tally;
        constexpr uint32_t kPc = 0x0A000909;
        int64_t now = 1000;
        for (int period = 0; period < 50; ++period) {
            size_t first = 0;
            for (int round = 0; round < 3; ++round) {
                for (uint32_t k = 0; k < 2500; ++k)
                    first += tally.first_of_period(0x0A010000 + k, c.registered, now) ? 1 : 0;
            }
            if (period == 40) first += tally.first_of_period(kPc, true, now) ? 1 : 0;
            now += cs::RefusalTally::kPeriodMs;
            const std::vector<cs::RefusalTally::Summary> lines = tally.take(now, false);
            ASSERT_LE(first, cs::RefusalTally::kMaxNamed + cs::RefusalTally::kMaxNamedRegistered)
                << "period " << period;
            ASSERT_LE(lines.size(), cs::RefusalTally::kMaxNamed + cs::RefusalTally::kMaxNamedRegistered + 1)
                << "period " << period;
            if (period == 40 && c.registered) {
                ASSERT_FALSE(lines.empty());
                ASSERT_TRUE(lines.back().others);
                ASSERT_FALSE(lines.back().fewest.empty());
                EXPECT_EQ(lines.back().fewest.front().ip, kPc);
                EXPECT_EQ(lines.back().fewest.front().refusals, 1u);
            }
        }
    }
}

}  // namespace

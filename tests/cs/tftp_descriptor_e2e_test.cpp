// The real server program at a soft descriptor limit under a flood of forged TFTP read requests
// from many loopback sources: each request would start a transfer with a socket of its own, but
// transfers take descriptors only within their share of the reserve and, beyond it, while twice
// the reserve stays free (unacknowledged transfers give way to newer ones). The local console, an agent's log-in and the block server are served
// at every check while the flood goes on: at a limit of 1,024, and at 4,608 with the logged-in
// agent links of 240 other addresses open besides. Links that never log in, from thousands of
// addresses, give way before a PC's logged-in ones.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/net_server_fixture.h"
#include "net/raw_links.h"
#include "peers/block_peer_standin.h"
#include "peers/tftp_client.h"
#include "peers/tool_standin.h"
#include "peers/udp_forger.h"
#include "support/eventually.h"
#include "tftp_boot_server_files.h"

namespace {

using namespace netserver;
using namespace std::string_literals;

class TftpDescriptorE2E : public NetServerE2E {
protected:
    // A main server with TFTP on at 127.0.0.1, its boot files of 64 KiB.
    void prepare_tftp() {
        tftptest::BootServerFiles files = tftptest::write_boot_server_files(dir_, {64 * 1024, 64 * 1024, 64 * 1024, 64 * 1024});
        tftp_port_ = files.tftp_port;
        for (size_t i = 0; i < files.plain.size(); ++i) boot_files_[i] = std::move(files.plain[i]);
    }

    // A PC at `source` fetches cy0.com `times` times over, one fetch after the other; the fetches
    // that came whole and byte-exact.
    int boots(const std::string& source, int times) {
        int whole = 0;
        for (int k = 0; k < times; ++k) {
            orvtest::TftpClient pc(source, tftp_port_);
            whole += pc.bound() && pc.start("cy0.com") && pc.fetch_rest() && pc.bytes() == boot_files_[0] ? 1 : 0;
        }
        return whole;
    }

    // The console, an agent and the block server are served; the agent and the block server's
    // peer try `attempts` times (see the fixture).
    void expect_served(int check, size_t forged, int attempts = 1) {
        SCOPED_TRACE("check " + std::to_string(check));
        expect_console_agent_and_block_server_served(
            "check " + std::to_string(check) + ", " + std::to_string(forged) + " forged requests so far", 1, 1,
            attempts);
    }

    // Registers a PC (with a card) under each of `addresses` in the client table.
    void register_pcs(const std::vector<uint32_t>& addresses);
    friend class ClaimingPc;

    uint16_t tftp_port_ = 0;
    std::string boot_files_[4];
};

// Forged read requests of cy0.com at 2,000 a second from 127.1.x.y, each from a port of its own,
// nobody acknowledging them, from construction until destruction.
class ReadRequestFlood {
public:
    explicit ReadRequestFlood(uint16_t tftp_port) {
        if (!forger_.ready()) return;
        thread_ = std::thread([this, tftp_port] {
            constexpr int kRate = 2000;
            const auto start = std::chrono::steady_clock::now();
            for (size_t k = 0; !done_.load(); ++k) {
                const uint32_t n = static_cast<uint32_t>(k % 60000);
                forger_.send(127u << 24 | 1u << 16 | (n / 250) << 8 | (n % 250 + 1),
                             static_cast<uint16_t>(1024 + k % 18000), INADDR_LOOPBACK, tftp_port,
                             "\0\1cy0.com\0octet\0"s);
                ++sent_;
                if (k % 10 == 9)
                    std::this_thread::sleep_until(start + std::chrono::microseconds((k + 1) * 1000000 / kRate));
            }
        });
    }
    ~ReadRequestFlood() { stop(); }
    ReadRequestFlood(const ReadRequestFlood&) = delete;
    ReadRequestFlood& operator=(const ReadRequestFlood&) = delete;

    // False when no raw socket could be had (it needs CAP_NET_RAW).
    bool ready() const { return forger_.ready(); }
    size_t sent() const { return sent_.load(); }
    // Waits until more requests went out than the descriptors left could serve.
    void wait_past(size_t count) const {
        if (!support::eventually([&] { return sent_.load() >= count; }, std::chrono::seconds(60))) {
            ADD_FAILURE() << "the flood sent " << sent_.load() << " of " << count;
        }
    }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    orvtest::UdpForger forger_;  // in the network of the thread that makes the flood
    std::atomic<bool> done_{false};
    std::atomic<size_t> sent_{0};
    std::thread thread_;
};

// Sets the server's soft descriptor limit.
void squeeze(pid_t pid, rlim_t soft) {
    rlimit limit{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = soft;
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
}

// The flood alone fills the transfer table; the console, an agent and the block server are
// served three times over while it goes on.
TEST_F(TftpDescriptorE2E, a_flood_of_read_requests_leaves_descriptors_for_links) {
    prepare_tftp();
    write_config("");
    ASSERT_NO_FATAL_FAILURE(start("flood"));
    ASSERT_NO_FATAL_FAILURE(squeeze(pid_, 1024));
    ReadRequestFlood flood(tftp_port_);
    ASSERT_TRUE(flood.ready()) << "a raw socket needs CAP_NET_RAW";
    flood.wait_past(3000);
    for (int check = 0; check < 3; ++check) expect_served(check, flood.sent());
    EXPECT_LT(ProcFigures::open_descriptors(pid_), 1024 - 256) << "transfers ate into the reserve";
    flood.stop();
    stop();
}

// At a limit of 4,608, 240 addresses hold 16 logged-in agent links each (as many as an address
// may keep: 3,840, all below the descriptor reserve), then the flood comes on top: the console, an
// agent and the block server are still served at every check, and the 3,840 links stay open. (At
// the reserve itself, a newcomer from an address holding nothing is refused rather than close a
// logged-in link of an address holding no more than one PC runs: see the test of the reserve
// below.)
TEST_F(TftpDescriptorE2E, agent_links_of_240_addresses_and_a_flood_leave_descriptors_for_links) {
    prepare_tftp();
    write_config("");
    ASSERT_NO_FATAL_FAILURE(start("links"));
    ASSERT_NO_FATAL_FAILURE(squeeze(pid_, 4608));
    std::vector<int> links;
    for (int a = 0; a < 240; ++a) {
        for (int i = 0; i < 16; ++i) {
            const int fd = logged_in_agent(agent_port_, 127u << 24 | 2u << 16 | static_cast<uint32_t>(a / 200) << 8 |
                                                            static_cast<uint32_t>(a % 200 + 1));
            if (fd >= 0) links.push_back(fd);
        }
    }
    std::printf("%zu agent links of 240 addresses logged in; the server holds %d descriptors\n", links.size(),
                ProcFigures::open_descriptors(pid_));
    ReadRequestFlood flood(tftp_port_);
    ASSERT_TRUE(flood.ready()) << "a raw socket needs CAP_NET_RAW";
    flood.wait_past(3000);
    for (int check = 0; check < 4; ++check) expect_served(check, flood.sent());
    const size_t still_open = count_open(links);
    std::printf("%zu of the %zu agent links still open\n", still_open, links.size());
    EXPECT_EQ(links.size(), 240u * 16u) << tail(log_text());
    EXPECT_EQ(still_open, links.size()) << tail(log_text());
    flood.stop();
    close_all(links);
    stop();
}

// The PC at 127.0.0.9 that the café PC's links must leave served, and a further registered PC.
constexpr uint32_t kPc = 127u << 24 | 9;
constexpr uint32_t kFurtherPc = 127u << 24 | 10;

// An agent request on each link is answered: the links the server kept still serve.
size_t served(const std::vector<int>& links) {
    const std::vector<char> request = peers::AgentStandin::frame(peers::AgentStandin::empty_request(kPkgInfo));
    size_t n = 0;
    for (int fd : links) {
        n += ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
                     answered(fd) && !server_closed(fd)
                 ? 1
                 : 0;
    }
    return n;
}

// One café PC holds many addresses and logs in 16 agent links from each (as many as one address
// may keep): 36 addresses (576 links) at a descriptor limit of 1,024 (the boot transfers' 32
// sockets are the server's own, open from its start), and 1,220 addresses (19,520
// links) at 20,000 (the reserve lies below the descriptors kept for the program's own files). A
// PC logged in with two agent links before then boots its file 3 of 3, twice, keeps both links
// and logs in again: boot transfers need no descriptor that TCP links could take.
TEST_F(TftpDescriptorE2E, a_pc_boots_beside_the_logged_in_links_of_one_pc_of_many_addresses) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    own.rlim_cur = own.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &own);  // the café PC's links are the test's own
    struct Case {
        rlim_t limit;
        uint32_t addresses;
    };
    for (const Case c : {Case{1024, 36}, Case{20000, 1220}}) {
        const size_t links = size_t{c.addresses} * 16;
        if (own.rlim_max < c.limit || own.rlim_max < links + 256) {
            std::printf("limit %llu skipped: this machine's hard limit is %llu\n", static_cast<unsigned long long>(c.limit),
                        static_cast<unsigned long long>(own.rlim_max));
            continue;
        }
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        prepare_tftp();
        write_config("");
        ASSERT_NO_FATAL_FAILURE(start("boot"));
        ASSERT_NO_FATAL_FAILURE(squeeze(pid_, c.limit));
        std::vector<int> pc;
        for (int i = 0; i < 2; ++i) pc.push_back(logged_in_agent(agent_port_, kPc));
        ASSERT_EQ(std::count(pc.begin(), pc.end(), -1), 0) << tail(log_text());
        std::vector<int> cafe;
        for (uint32_t a = 0; a < c.addresses; ++a) {
            for (int i = 0; i < 16; ++i) {
                const int fd = logged_in_agent(agent_port_, 127u << 24 | 4u << 16 | (a / 250) << 8 | (a % 250 + 1));
                if (fd >= 0) cafe.push_back(fd);
            }
        }
        const int first = boots("127.0.0.9", 3);
        const int second = boots("127.0.0.9", 3);
        const size_t kept = count_open(pc);
        const int again = logged_in_agent(agent_port_, kPc);
        std::printf("limit %llu: %zu of %zu café links logged in, the server holds %d descriptors; the PC's boot file "
                    "%d of 3, then %d of 3; its links %zu of 2 open; its log-in again %s\n",
                    static_cast<unsigned long long>(c.limit), cafe.size(), links, ProcFigures::open_descriptors(pid_),
                    first, second, kept, again >= 0 ? "answered" : "REFUSED");
        EXPECT_EQ(cafe.size(), links) << tail(log_text());
        EXPECT_EQ(first, 3) << tail(log_text());
        EXPECT_EQ(second, 3) << tail(log_text());
        EXPECT_EQ(kept, 2u) << tail(log_text());
        EXPECT_GE(again, 0) << tail(log_text());
        if (again >= 0) pc.push_back(again);
        EXPECT_EQ(served(pc), pc.size()) << tail(log_text());
        close_all(cafe);
        close_all(pc);
        stop();
    }
}

// At limits of 1,024 and 4,096, a café PC logs in one agent link from each of as many addresses no
// PC is registered under as it takes to reach the descriptor reserve, and goes on until sixteen of
// its newcomers in a row were refused or took the place of its own oldest links: its addresses count
// as one PC (ustd/claimants.h), beyond what one PC runs, and a line says so. A PC (registered under
// its address) holding two logged-in agent links keeps both and is served.
TEST_F(TftpDescriptorE2E, at_the_reserve_a_pcs_logged_in_links_are_not_closed_for_addresses_holding_nothing) {
    for (const rlim_t limit : {rlim_t{1024}, rlim_t{4096}}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        prepare_tftp();
        write_config("");
        ASSERT_NO_FATAL_FAILURE(register_pcs({kPc}));
        ASSERT_NO_FATAL_FAILURE(start("fair"));
        ASSERT_NO_FATAL_FAILURE(squeeze(pid_, limit));
        std::vector<int> pc;
        for (int i = 0; i < 2; ++i) pc.push_back(logged_in_agent(agent_port_, kPc));
        ASSERT_EQ(std::count(pc.begin(), pc.end(), -1), 0) << tail(log_text());
        std::vector<int> cafe;
        int no_gain_in_a_row = 0;  // newcomers refused, or taken in place of the café PC's own oldest
        size_t refused = 0;
        size_t oldest = 0;  // the café PC's oldest link still open
        size_t own_given_way = 0;
        for (uint32_t k = 0; k < limit && no_gain_in_a_row < 16; ++k) {
            const int fd =
                logged_in_agent(agent_port_, 127u << 24 | 5u << 16 | (k / 250) << 8 | (k % 250 + 1));
            refused += fd >= 0 ? 0 : 1;
            if (fd >= 0) cafe.push_back(fd);
            bool own = false;
            for (; oldest + 1 < cafe.size() && server_closed(cafe[oldest]); ++oldest) own = true;
            own_given_way += own ? 1 : 0;
            no_gain_in_a_row = fd < 0 || own ? no_gain_in_a_row + 1 : 0;
        }
        const size_t cafe_open = count_open(cafe);
        const size_t kept = count_open(pc);
        const size_t answered_links = served(pc);
        std::printf(
            "limit %llu: %zu café addresses logged in (%zu still open), %zu refused, %zu times its own "
            "oldest "
            "gave way; the PC's links %zu of 2 open, %zu served; the server holds %d descriptors\n",
            static_cast<unsigned long long>(limit), cafe.size(), cafe_open, refused, own_given_way, kept,
            answered_links, ProcFigures::open_descriptors(pid_));
        EXPECT_EQ(no_gain_in_a_row, 16) << "the café PC kept gaining links";
        EXPECT_EQ(kept, 2u) << tail(log_text());
        EXPECT_EQ(answered_links, 2u) << tail(log_text());
        EXPECT_NE(log_text().find("counted as one PC with the own subnets' addresses"), std::string::npos)
            << tail(log_text());
        close_all(cafe);
        close_all(pc);
        stop();
    }
}

// The café's PCs registered in the server's client table (each with a card), put in while the
// server is down: the next start loads them.
void TftpDescriptorE2E::register_pcs(const std::vector<uint32_t>& addresses) {
    ASSERT_NO_FATAL_FAILURE(start("register"));
    stop();
    ASSERT_EQ(test_server_.sqlite(tftptest::register_pcs_sql(addresses)), "");
}

// One café PC that no PC is registered under logs in agent links, `per_address` from each of its
// addresses (127.5.x.y, the next address after the last it used), until sixteen in a row were
// refused or took the place of its own oldest (its addresses count as one PC, ustd/claimants.h): it
// holds what the descriptors leave, and its agents try again whenever a link of theirs ends.
class CafePc {
public:
    CafePc(uint16_t agent_port, uint32_t per_address) : port_(agent_port), per_address_(per_address) {}
    ~CafePc() { close_all(links_); }
    CafePc(const CafePc&) = delete;
    CafePc& operator=(const CafePc&) = delete;

    void fill() {
        for (int no_gain_in_a_row = 0; no_gain_in_a_row < 16; ++next_) {
            const uint32_t a = next_ / per_address_;
            const int fd = logged_in_agent(port_, 127u << 24 | 5u << 16 | (a / 250) << 8 | (a % 250 + 1));
            if (fd >= 0) links_.push_back(fd);
            bool own = false;
            for (; oldest_ + 1 < links_.size() && server_closed(links_[oldest_]); ++oldest_) own = true;
            no_gain_in_a_row = fd < 0 || own ? no_gain_in_a_row + 1 : 0;
        }
    }
    size_t held() const { return count_open(links_); }
    size_t addresses() const { return next_ / per_address_ + 1; }

private:
    uint16_t port_;
    uint32_t per_address_;
    uint32_t next_ = 0;
    std::vector<int> links_;
    size_t oldest_ = 0;  // the oldest link not known closed
};

// A registered PC and a further registered PC beside one café PC that logs in one agent link from
// each of ~690 addresses, or sixteen from each of as many addresses as it takes, until the server
// refuses it (the descriptor reserve reached), at limits of 1,024, 4,096 and 20,000 (where this
// machine's hard limit allows). Each time the PC's agent restarts (its two links end, the café PC
// takes the room they left), it logs in again; the further PC logs in each time it tries. The
// shares are per PC: the links of addresses no PC is registered under give way to a registered PC,
// logged in or not, and the café PC is refused again when it tries to take the room back.
TEST_F(TftpDescriptorE2E, registered_pcs_log_in_beside_one_pc_of_many_addresses_at_the_reserve) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    own.rlim_cur = own.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &own);  // the café PC's links are the test's own
    constexpr int kRestarts = 5;
    struct Case {
        rlim_t limit;
        uint32_t per_address;
    };
    for (const Case c : {Case{1024, 1}, Case{1024, 16}, Case{4096, 16}, Case{20000, 16}}) {
        if (own.rlim_max < c.limit) {
            std::printf("limit %llu skipped: this machine's hard limit is %llu\n", static_cast<unsigned long long>(c.limit),
                        static_cast<unsigned long long>(own.rlim_max));
            continue;
        }
        const std::string what = "limit " + std::to_string(c.limit) + ", " + std::to_string(c.per_address) +
                                 " café links an address";
        SCOPED_TRACE(what);
        prepare_tftp();
        write_config("");
        ASSERT_NO_FATAL_FAILURE(register_pcs({kPc, kFurtherPc}));
        ASSERT_NO_FATAL_FAILURE(start("registered"));
        ASSERT_NO_FATAL_FAILURE(squeeze(pid_, c.limit));
        std::vector<int> pc;
        for (int i = 0; i < 2; ++i) pc.push_back(logged_in_agent(agent_port_, kPc));
        ASSERT_EQ(std::count(pc.begin(), pc.end(), -1), 0) << tail(log_text());
        CafePc cafe(agent_port_, c.per_address);
        cafe.fill();
        const size_t cafe_links = cafe.held();
        int restarts_logged_in = 0;
        for (int k = 0; k < kRestarts; ++k) {
            close_all(pc);
            cafe.fill();
            for (int i = 0; i < 2; ++i) pc.push_back(logged_in_agent(agent_port_, kPc));
            restarts_logged_in += std::count(pc.begin(), pc.end(), -1) == 0 ? 1 : 0;
            pc.erase(std::remove(pc.begin(), pc.end(), -1), pc.end());
        }
        std::vector<int> further;
        for (int k = 0; k < kRestarts; ++k) {
            cafe.fill();
            const int fd = logged_in_agent(agent_port_, kFurtherPc);
            if (fd >= 0) further.push_back(fd);
        }
        cafe.fill();
        const size_t served_pc = served(pc);
        std::printf("%s: the café PC held %zu links from %zu addresses; the PC logged in again after %d of %d "
                    "restarts, %zu of its links served; the further PC logged in %zu of %d times; the server holds %d "
                    "descriptors\n",
                    what.c_str(), cafe_links, cafe.addresses(), restarts_logged_in, kRestarts, served_pc,
                    further.size(), kRestarts, ProcFigures::open_descriptors(pid_));
        EXPECT_EQ(restarts_logged_in, kRestarts) << tail(log_text());
        EXPECT_EQ(served_pc, pc.size()) << tail(log_text());
        EXPECT_EQ(further.size(), size_t{kRestarts}) << tail(log_text());
        EXPECT_EQ(count_open(further), size_t{kRestarts}) << tail(log_text());
        close_all(further);
        close_all(pc);
        stop();
    }
}

// One café PC that has taken the addresses of registered PCs that are switched off: it logs in its
// agents' sixteen links from each of them in turn (127.6.0.x), round and round, until the server
// has refused sixteen in a row (or it went twice round: an address's seventeenth log-in closes its
// own oldest).
class ClaimingPc {
public:
    ClaimingPc(uint16_t agent_port, uint32_t addresses) : port_(agent_port), addresses_(addresses) {}
    ~ClaimingPc() { close_all(links_); }
    ClaimingPc(const ClaimingPc&) = delete;
    ClaimingPc& operator=(const ClaimingPc&) = delete;

    static uint32_t address(uint32_t a) { return 127u << 24 | 6u << 16 | (a + 1); }
    // Starts the server with `pcs` and the `claimed` addresses taken registered in its client table
    // (then `sql` run on its database), at a descriptor limit of 1,024; the test takes its own hard
    // limit, since the café PC's links are its own.
    static void start_server(TftpDescriptorE2E& test, std::vector<uint32_t> pcs, uint32_t claimed,
                             const std::string& sql = "");
    void fill() {
        const uint32_t last = next_ + addresses_ * 16 * 2;
        for (int refused_in_a_row = 0; refused_in_a_row < 16 && next_ < last; ++next_) {
            const int fd = logged_in_agent(port_, address(next_ / 16 % addresses_));
            refused_in_a_row = fd >= 0 ? 0 : refused_in_a_row + 1;
            if (fd >= 0) links_.push_back(fd);
        }
    }
    size_t held() const { return count_open(links_); }

private:
    uint16_t port_;
    uint32_t addresses_;
    uint32_t next_ = 0;
    std::vector<int> links_;
};

void ClaimingPc::start_server(TftpDescriptorE2E& test, std::vector<uint32_t> pcs, uint32_t claimed,
                              const std::string& sql) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    own.rlim_cur = own.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &own);
    test.prepare_tftp();
    test.write_config("");
    for (uint32_t a = 0; a < claimed; ++a) pcs.push_back(address(a));
    ASSERT_NO_FATAL_FAILURE(test.register_pcs(pcs));
    if (!sql.empty()) {
        ASSERT_EQ(test.test_server_.sqlite(sql), "");
    }
    ASSERT_NO_FATAL_FAILURE(test.start("claimed"));
    ASSERT_NO_FATAL_FAILURE(squeeze(test.pid_, 1024));
}

// A tool's log-in on the control server's tool port (915) from `source`; null when not answered.
std::unique_ptr<peers::ToolStandin> logged_in_tool(const char* source) {
    auto tool = std::make_unique<peers::ToolStandin>();
    std::vector<char> ack;
    if (!tool->connect(915, source) || !tool->send_packet(peers::ToolStandin::kLogin) || !tool->read_packet(ack) ||
        peers::ToolStandin::u32_at(ack, 4) != peers::ToolStandin::kLoginAck)
        return nullptr;
    return tool;
}

// At a limit of 1,024 one café PC holds the addresses of 40, or 64, registered PCs that are switched
// off and fills the descriptor reserve with its agents' logged-in links from them (agents log in
// without a credential). A registered PC logged in with its two agent links before then keeps both,
// served; a further registered PC logs in its agent 5 of 5 times and its tool, restarted each time,
// 5 of 5, the café PC trying to take the room back before each: among registered PCs the address
// holding the most gives way.
TEST_F(TftpDescriptorE2E, a_registered_pc_logs_in_beside_one_pc_holding_the_addresses_of_switched_off_pcs) {
    constexpr int kTries = 5;
    for (const uint32_t claimed : {40u, 64u}) {
        const std::string what = std::to_string(claimed) + " claimed addresses";
        SCOPED_TRACE(what);
        ASSERT_NO_FATAL_FAILURE(ClaimingPc::start_server(*this, {kPc, kFurtherPc}, claimed));
        std::vector<int> pc;
        for (int i = 0; i < 2; ++i) pc.push_back(logged_in_agent(agent_port_, kPc));
        ASSERT_EQ(std::count(pc.begin(), pc.end(), -1), 0) << tail(log_text());
        ClaimingPc cafe(agent_port_, claimed);
        cafe.fill();
        const size_t cafe_links = cafe.held();
        std::vector<int> further;
        std::unique_ptr<peers::ToolStandin> tool;
        size_t tool_logins = 0;
        for (int k = 0; k < kTries; ++k) {
            cafe.fill();
            const int fd = logged_in_agent(agent_port_, kFurtherPc);
            if (fd >= 0) further.push_back(fd);
            tool.reset();  // the tool restarts: its link ends, the café PC tries to take the room
            cafe.fill();
            if (auto fresh = logged_in_tool("127.0.0.10")) {
                tool = std::move(fresh);
                ++tool_logins;
            }
        }
        cafe.fill();
        const size_t kept = count_open(pc);
        const size_t served_pc = served(pc);
        std::printf("%s: the café PC held %zu links; the further PC's agent logged in %zu of %d times (%zu open), its "
                    "tool %zu of %d; the PC's links %zu of 2 open, %zu served; the server holds %d descriptors\n",
                    what.c_str(), cafe_links, further.size(), kTries, count_open(further), tool_logins, kTries, kept,
                    served_pc, ProcFigures::open_descriptors(pid_));
        EXPECT_GE(cafe_links, 500u) << "the café PC did not fill the reserve";
        EXPECT_EQ(further.size(), size_t{kTries}) << tail(log_text());
        EXPECT_EQ(count_open(further), size_t{kTries}) << tail(log_text());
        EXPECT_EQ(tool_logins, size_t{kTries}) << tail(log_text());
        EXPECT_EQ(kept, 2u) << tail(log_text());
        EXPECT_EQ(served_pc, 2u) << tail(log_text());
        close_all(further);
        close_all(pc);
        stop();
    }
}

// An operator's console on a café PC that no PC is registered under (remote log-in on) is logged in
// when one café PC fills the descriptor reserve with its agents' links from the addresses of 40
// switched-off registered PCs; a further registered PC then logs in 5 of 5 times and the console is
// still open: a logged-in console is never closed to make room.
TEST_F(TftpDescriptorE2E, an_operators_console_on_a_cafe_pc_is_not_closed_for_a_registered_pc) {
    constexpr uint32_t kClaimed = 40;
    ASSERT_NO_FATAL_FAILURE(ClaimingPc::start_server(
        *this, {kFurtherPc}, kClaimed,
        "delete from bar_param_info where key in ('bv_remote_login', 'user_local_password');\n"
        "insert into bar_param_info(key, value) values ('bv_remote_login', '1'), ('user_local_password', 'operator');\n"));
    peers::ConsoleStandin console;
    ASSERT_TRUE(console.connect(console_port_, "127.0.0.20"));
    ASSERT_EQ(console.login("operator"), 0u) << tail(log_text());
    ClaimingPc cafe(agent_port_, kClaimed);
    cafe.fill();
    std::vector<int> further;
    for (int k = 0; k < 5; ++k) {
        cafe.fill();
        const int fd = logged_in_agent(agent_port_, kFurtherPc);
        if (fd >= 0) further.push_back(fd);
    }
    const bool closed = server_closed(console.raw_fd());
    std::printf("the café PC held %zu links; the further PC logged in %zu of 5 times; the console on a café PC %s\n",
                cafe.held(), further.size(), closed ? "CLOSED" : "open");
    EXPECT_FALSE(closed) << tail(log_text());
    EXPECT_EQ(further.size(), 5u) << tail(log_text());
    close_all(further);
    stop();
}

// Links to the server's ports (taken in turn) from many addresses of one café PC that never log
// in (each sends a byte, then nothing), opened again as soon as the server ends them, from
// construction until destruction.
class UnloggedLinks {
public:
    UnloggedLinks(std::vector<uint16_t> ports, size_t addresses, size_t per_address)
        : fds_(addresses * per_address, -1) {
        thread_ = std::thread([this, ports, per_address] {
            while (!done_.load()) {
                for (size_t k = 0; k < fds_.size() && !done_.load(); ++k) {
                    int& fd = fds_[k];
                    if (fd >= 0 && !server_closed(fd)) continue;
                    if (fd >= 0) ::close(fd);
                    const uint32_t a = static_cast<uint32_t>(k / per_address);
                    fd = open_link(ports[k % ports.size()], 127u << 24 | 3u << 16 | (a / 250) << 8 | (a % 250 + 1));
                    if (fd >= 0) {
                        (void)!::send(fd, "\xF0", 1, MSG_NOSIGNAL);
                        ++opened_;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~UnloggedLinks() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    UnloggedLinks(const UnloggedLinks&) = delete;
    UnloggedLinks& operator=(const UnloggedLinks&) = delete;

    size_t opened() const { return opened_.load(); }

private:
    std::vector<int> fds_;  // the attacking thread's own
    std::atomic<bool> done_{false};
    std::atomic<size_t> opened_{0};
    std::thread thread_;
};

// A café PC takes many addresses and holds links from each that never log in, at descriptor
// limits of 1,024 and 4,096: four links from each of 1,000 addresses or one from each of 2,000 and
// 4,000, to the agent port alone (its links not logged in fill their cap and give way oldest
// first), and to the agent, console and block server ports in turn (then the descriptors run
// short). A registered PC holding two logged-in agent links keeps both, and the console, a
// registered PC's new agent log-in and the block server are served at every check: links of
// addresses no PC is registered under that never logged in give way first. The flood may keep a
// newcomer out for a moment (its link goes before it could log in); an agent then tries again
// within seconds, and so do the checks.
TEST_F(TftpDescriptorE2E, links_that_never_log_in_from_thousands_of_addresses_give_way_first) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    own.rlim_cur = own.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &own);  // the attacking links are the test's own
    struct Case {
        rlim_t limit;
        size_t addresses;
        size_t per_address;
        bool three_ports;  // else the agent port alone
    };
    for (const Case& c : {Case{1024, 1000, 4, false}, Case{4096, 4000, 1, false}, Case{1024, 1000, 4, true},
                          Case{1024, 2000, 1, true}}) {
        const std::string what = "limit " + std::to_string(c.limit) + ", " + std::to_string(c.addresses) +
                                 " addresses x " + std::to_string(c.per_address) +
                                 (c.three_ports ? " to three ports" : " to the agent port");
        SCOPED_TRACE(what);
        prepare_tftp();
        write_config("");
        ASSERT_NO_FATAL_FAILURE(register_pcs({127u << 24 | 5, 127u << 24 | 6, 127u << 24 | 7}));
        ASSERT_NO_FATAL_FAILURE(start("unlogged"));
        ASSERT_NO_FATAL_FAILURE(squeeze(pid_, c.limit));
        std::vector<int> pc;
        for (int i = 0; i < 2; ++i) pc.push_back(logged_in_agent(agent_port_, 127u << 24 | 7));
        ASSERT_EQ(std::count(pc.begin(), pc.end(), -1), 0) << tail(log_text());
        {
            std::vector<uint16_t> ports = {agent_port_};
            if (c.three_ports) ports = {agent_port_, console_port_, config_.bsp2p_port};
            UnloggedLinks links(ports, c.addresses, c.per_address);
            // More links than the descriptors can hold have come.
            ASSERT_TRUE(wait_for([&] { return links.opened() >= c.limit + c.addresses * c.per_address / 2; }, 120000))
                << links.opened() << " opened";
            for (int check = 0; check < 3; ++check) expect_served(check, links.opened(), 10);
            std::printf("%s: %zu links opened that never log in; the PC's logged-in links: %zu of 2 open\n",
                        what.c_str(), links.opened(), count_open(pc));
            EXPECT_EQ(count_open(pc), 2u) << tail(log_text());
        }
        close_all(pc);
        stop();
    }
}

}  // namespace

// The real server program's boot transfers shared per PC, not per address: one café PC that
// really holds hundreds of addresses keeps a live boot transfer on each of them (a slow boot ROM
// on every address), at the table's cap and at low descriptor limits, alone and beside logged-in
// agent links from its addresses; or asks, from its own address or forged in the names of PCs
// that are switched off, faster than any table turns over, never acknowledging. A PC registered in
// the client table still boots its file whole with tftp-hpa every time; once the café PC has let
// go, an unregistered address boots too.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "base/net_util.h"
#include "clients/tftp/TFTPServer.h"
#include "diskmgr/crudini.h"
#include "net/net_server_fixture.h"
#include "net/raw_links.h"
#include "tftp_boot_server_files.h"
#include "peers/tftp_client.h"
#include "peers/tftp_slow_holder.h"
#include "peers/udp_forger.h"
#include "support/eventually.h"

namespace {

using namespace netserver;
using namespace std::string_literals;


class TftpRegisteredPcE2E : public NetServerE2E {
protected:
    // A main server with TFTP on at 127.0.0.1: cy0.com of 64 KiB, cy1.com of 1 MiB (a transfer of
    // it at a slow ROM's pace outlasts the test), the others small; 127.0.0.1, where tftp-hpa asks
    // from, registered in the client table with a card. The first start makes the database.
    void prepare() {
        tftptest::BootServerFiles files = tftptest::write_boot_server_files(dir_, {64 * 1024, 1024 * 1024, 600, 600});
        tftp_port_ = files.tftp_port;
        boot_file_ = std::move(files.plain[0]);
        write_config("");
        ASSERT_NO_FATAL_FAILURE(start("first"));
        stop();
        ASSERT_EQ(test_server_.sqlite("insert or replace into cs_client_info(client_name, client_mac, client_ip, client_mask, "
                                      "client_state, disk_id) values('pc-1', '024F52560001', 2130706433, "
                                      "4278190080, 0, 65538);"),
                  "");
    }

    // Registers a PC under each of `addresses` too (the server stopped).
    void register_pcs(const std::vector<uint32_t>& addresses) {
        ASSERT_EQ(test_server_.sqlite(tftptest::register_pcs_sql(addresses)), "");
    }

    // tftp-hpa fetches cy0.com `times` times from 127.0.0.1; the fetches that came whole. With
    // `two_tries`, each packet is sent at most twice (its first try and its first retry, 5 s
    // apart) before the client gives up, else as often as it sends by default (25 s); each fetch's
    // time in `ms` when given.
    int boots_with_tftp_hpa(int times, bool two_tries = false, std::vector<long long>* ms = nullptr) {
        int whole = 0;
        for (int k = 0; k < times; ++k) {
            const std::string name = "hpa" + std::to_string(fetches_++);
            const auto started = std::chrono::steady_clock::now();
            const std::string limits = two_tries ? "rexmt 5\\ntimeout 10\\n" : "";
            diskmgr_test::run_command("cd " + diskmgr_test::shell_quote(dir_.path()) + " && printf '" + limits +
                                      "get cy0.com " + name + "\\nquit\\n' | tftp -m binary 127.0.0.1 " +
                                      std::to_string(tftp_port_));
            if (ms != nullptr) {
                ms->push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started).count());
            }
            whole += dir_.read(name) == boot_file_ ? 1 : 0;
        }
        return whole;
    }

    // A fresh server with PCs registered under `switched_off` and under the café PC's first 35
    // addresses, at a descriptor limit of 1,024, and 16 agent links of the café PC logged in from
    // each of those 35 (into *links).
    void start_beside_cafe_agents(const std::vector<uint32_t>& switched_off, const std::string& name,
                                  std::vector<int>* links);

    uint16_t tftp_port_ = 0;
    std::string boot_file_;
    int fetches_ = 0;
};

// Sets the server's soft descriptor limit.
void squeeze(pid_t pid, rlim_t soft) {
    rlimit limit{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = soft;
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
}

// Logged-in agent links kept alive as a running agent keeps its own: a request on each every
// 5 s (a silent agent is closed a minute after its log-in), the answers read and passed over,
// from construction until destruction.
class KeptAlive {
public:
    explicit KeptAlive(const std::vector<int>& links)
        : links_(links), thread_([this] {
              const std::vector<char> request =
                  peers::AgentStandin::frame(peers::AgentStandin::empty_request(kPkgInfo));
              char buffer[65536];
              while (!done_.load()) {
                  for (int fd : links_) {
                      (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                      while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                      }
                  }
                  for (int i = 0; i < 50 && !done_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          }) {}
    ~KeptAlive() {
        done_ = true;
        thread_.join();
    }
    KeptAlive(const KeptAlive&) = delete;
    KeptAlive& operator=(const KeptAlive&) = delete;

private:
    const std::vector<int> links_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The café PC's address k: 127.0.1.1 and on.
uint32_t cafe_address(uint32_t k) { return 127u << 24 | (1u + k / 250) << 8 | (k % 250 + 1); }

// 16 logged-in agent links from each of the café PC's first `addresses` addresses: those the
// server took.
std::vector<int> cafe_agent_links(uint16_t agent_port, uint32_t addresses) {
    std::vector<int> links;
    for (uint32_t a = 0; a < addresses; ++a) {
        for (int i = 0; i < 16; ++i) {
            const int fd = logged_in_agent(agent_port, cafe_address(a));
            if (fd >= 0) links.push_back(fd);
        }
    }
    return links;
}

// The café PC holds one live transfer on each of its addresses (up to 1,100), with 16 logged-in
// agent links from some of them, at the machine's own descriptor limit and at 1,024 and 4,096: a
// transfer holds no descriptor, so the server holds every one of them (a refusal would say so).
// Beside them the registered PC's tftp-hpa fetches its boot file whole 3 of 3 and no agent link
// is closed; after the café PC has let go, an unregistered address's client boots too.
TEST_F(TftpRegisteredPcE2E, a_registered_pc_boots_beside_one_pc_holding_a_transfer_on_each_of_its_addresses) {
    bool have_client = false;
    diskmgr_test::run_command("command -v tftp", &have_client);
    if (!have_client) GTEST_SKIP() << "tftp-hpa client not installed";
    struct Case {
        rlim_t limit;  // 0: the machine's own
        uint32_t addresses;
        uint32_t agent_addresses;  // of them, each with 16 logged-in agent links
    };
    const Case cases[] = {
        {0, 1100, 0},
        {1024, 450, 0},
        {1024, 450, 35},
        // 228 × 16 of the about 3,690 agent links that fit at 4,096 beside the reserve and the
        // program's own files.
        {4096, 150, 228},
    };
    for (const Case& c : cases) {
        const std::string what = "limit " + (c.limit == 0 ? std::string("as is") : std::to_string(c.limit)) + ", " +
                                 std::to_string(c.addresses) + " addresses, " +
                                 std::to_string(c.agent_addresses * 16) + " agent links";
        SCOPED_TRACE(what);
        ASSERT_NO_FATAL_FAILURE(prepare());
        ASSERT_NO_FATAL_FAILURE(start("held"));
        if (c.limit != 0) {
            ASSERT_NO_FATAL_FAILURE(squeeze(pid_, c.limit));
        }
        std::vector<int> links = cafe_agent_links(agent_port_, c.agent_addresses);
        auto agents = std::make_unique<KeptAlive>(links);
        std::vector<std::string> addresses;
        for (uint32_t k = 0; k < c.addresses; ++k) addresses.push_back(base::format_ipv4(cafe_address(k)));
        {
            orvtest::TftpSlowHolder cafe(addresses, INADDR_LOOPBACK, tftp_port_, "cy1.com");
            ASSERT_TRUE(cafe.bound());
            cafe.start();
            ASSERT_TRUE(wait_for([&] { return cafe.settled() && cafe.live() > 0; }, 180000))
                << cafe.live() << " live transfers, " << cafe.refused() << " addresses refused\n"
                << tail(log_text());
            const size_t live_before = cafe.live();
            const int whole = boots_with_tftp_hpa(3);
            const size_t open_links = count_open(links);
            std::printf("%s: %zu of the agent links logged in, %zu open; the café PC %zu live transfers (%zu addresses "
                        "refused), then %zu; the registered PC's boot file %d of 3; the server holds %d descriptors\n",
                        what.c_str(), links.size(), open_links, live_before, cafe.refused(), cafe.live(), whole,
                        ProcFigures::open_descriptors(pid_));
            EXPECT_EQ(links.size(), size_t{c.agent_addresses} * 16) << tail(log_text());
            EXPECT_EQ(open_links, links.size()) << tail(log_text());
            EXPECT_EQ(whole, 3) << tail(log_text());
            if (cafe.refused() > 0) {
                EXPECT_NE(log_text().find("not served"), std::string::npos) << "a refusal without a line";
            }
        }
        // The café PC is gone: its transfers stop and give way; an unregistered address boots.
        bool stranger = false;
        for (int attempt = 0; attempt < 3 && !stranger; ++attempt) {
            orvtest::TftpClient pc("127.0.0.77", tftp_port_);
            stranger = pc.bound() && pc.start("cy0.com") && pc.fetch_rest() && pc.bytes() == boot_file_;
        }
        EXPECT_TRUE(stranger) << "an unregistered address was not served once room was free\n" << tail(log_text());
        agents.reset();
        close_all(links);
        stop();
    }
}

// A café PC's read requests for cy0.com that no client ever acknowledges, `rate` a second, from
// start() until destruction: from its own address, each from one of `ports` open ports (what comes
// back is read and passed over), or forged by a raw socket in the names of `names` from ports drawn
// at random (nothing there reads the answers).
class UnacknowledgedRequests {
public:
    UnacknowledgedRequests(uint16_t tftp_port, int rate, uint32_t own, size_t ports, std::vector<uint32_t> names)
        : tftp_port_(tftp_port), rate_(rate), names_(std::move(names)) {
        for (size_t k = 0; k < ports; ++k) fds_.push_back(orvtest::bound_udp_socket(base::format_ipv4(own)));
    }
    ~UnacknowledgedRequests() {
        stop();
        for (int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    UnacknowledgedRequests(const UnacknowledgedRequests&) = delete;
    UnacknowledgedRequests& operator=(const UnacknowledgedRequests&) = delete;

    bool ready() const {
        return fds_.empty() ? forger_.ready() && !names_.empty()
                            : std::count(fds_.begin(), fds_.end(), -1) == 0;
    }
    void start() {
        started_ = std::chrono::steady_clock::now();
        thread_ = std::thread([this] {
            const std::string request = orvtest::TftpClient::read_request("cy0.com");
            std::mt19937 rng(static_cast<uint32_t>(rate_));
            char buffer[1024];
            for (size_t k = 0; !done_.load(); ++k) {
                if (fds_.empty()) {
                    forger_.send(names_[rng() % names_.size()], static_cast<uint16_t>(1024 + rng() % 18000),
                                 INADDR_LOOPBACK, tftp_port_, request);
                } else {
                    const int fd = fds_[k % fds_.size()];
                    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++answered_;
                    orvtest::send_udp(fd, INADDR_LOOPBACK, tftp_port_, request);
                }
                ++sent_;
                // Paced in steps of 10 requests.
                if (k % 10 == 9)
                    std::this_thread::sleep_until(started_ + std::chrono::microseconds((k + 1) * 1000000 / rate_));
            }
        });
    }
    // Waits until `count` requests went out.
    void wait_past(size_t count) const {
        if (!support::eventually([&] { return sent_.load() >= count; }, std::chrono::seconds(60))) {
            ADD_FAILURE() << "the flood sent " << sent_.load() << " of " << count;
        }
    }
    void stop() {
        done_ = true;
        if (!thread_.joinable()) return;
        thread_.join();
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }
    size_t sent() const { return sent_.load(); }
    // Requests a second reached, once stopped.
    double rate_reached() const { return seconds_ > 0 ? static_cast<double>(sent_.load()) / seconds_ : 0; }
    // First blocks that came to the open ports.
    size_t answered() const { return answered_.load(); }

private:
    const uint16_t tftp_port_;
    const int rate_;
    const std::vector<uint32_t> names_;
    std::vector<int> fds_;        // the open ports; the thread's own once started
    orvtest::UdpForger forger_;  // in the network of the thread that makes it
    std::chrono::steady_clock::time_point started_;
    double seconds_ = 0;
    std::atomic<bool> done_{false};
    std::atomic<size_t> sent_{0};
    std::atomic<size_t> answered_{0};
    std::thread thread_;
};

// Requests no client ever acknowledges compete only with each other: a registered PC's tftp-hpa
// fetches its boot file whole 3 of 3, each within its first try or its first retry, beside one
// café PC asking from its own address (registered too, as every café PC is) at 10,000 a second
// from 2,000 open ports, and beside 5,000 forged requests a second in the names of 20 or 100
// registered PCs that are switched off: at a limit of
// 1,024 with 560 of the café PC's agent links logged in from 35 of its addresses, registered
// too) and in the table of 1,024 (a limit of 20,000). The rate each flood reached is printed.
TEST_F(TftpRegisteredPcE2E, a_registered_pc_boots_beside_requests_no_client_acknowledges) {
    bool have_client = false;
    diskmgr_test::run_command("command -v tftp", &have_client);
    if (!have_client) GTEST_SKIP() << "tftp-hpa client not installed";
    constexpr uint32_t kCafeOwn = 127u << 24 | 3u << 8 | 1;  // 127.0.3.1
    std::vector<uint32_t> switched_off;                       // 127.0.4.1 …
    for (uint32_t k = 1; k <= 100; ++k) switched_off.push_back(127u << 24 | 4u << 8 | k);
    struct Case {
        rlim_t limit;
        uint32_t agent_addresses;  // of the café PC, each with 16 logged-in agent links
        int rate;
        size_t names;  // forged in the names of so many switched-off PCs; 0: from the café PC's own address
    };
    const Case cases[] = {
        {1024, 35, 10000, 0}, {1024, 35, 5000, 20}, {1024, 35, 5000, 100},
        {20000, 0, 10000, 0}, {20000, 0, 5000, 20}, {20000, 0, 5000, 100},
    };
    for (const Case& c : cases) {
        const std::string what = "limit " + std::to_string(c.limit) + ", " + std::to_string(c.agent_addresses * 16) +
                                 " agent links, " + std::to_string(c.rate) + " a second " +
                                 (c.names == 0 ? "from its own address"s
                                               : "forged in the names of " + std::to_string(c.names) + " PCs");
        SCOPED_TRACE(what);
        ASSERT_NO_FATAL_FAILURE(prepare());
        std::vector<uint32_t> cafe = switched_off;
        cafe.push_back(kCafeOwn);
        for (uint32_t a = 0; a < c.agent_addresses; ++a) cafe.push_back(cafe_address(a));
        ASSERT_NO_FATAL_FAILURE(register_pcs(cafe));
        ASSERT_NO_FATAL_FAILURE(start("unacknowledged"));
        ASSERT_NO_FATAL_FAILURE(squeeze(pid_, c.limit));
        std::vector<int> links = cafe_agent_links(agent_port_, c.agent_addresses);
        auto agents = std::make_unique<KeptAlive>(links);
        const std::vector<uint32_t> names(switched_off.begin(), switched_off.begin() + static_cast<long>(c.names));
        UnacknowledgedRequests flood(tftp_port_, c.rate, kCafeOwn, c.names == 0 ? 2000 : 0, names);
        ASSERT_TRUE(flood.ready()) << "no open ports, or no raw socket (it needs CAP_NET_RAW)";
        flood.start();
        // More requests than the table holds have come before the first fetch.
        flood.wait_past(4096);
        std::vector<long long> ms;
        const int whole = boots_with_tftp_hpa(3, true, &ms);
        const int descriptors = ProcFigures::open_descriptors(pid_);
        flood.stop();
        std::printf("%s: %zu agent links logged in; %zu requests at %.0f a second (%zu answered at the open ports), "
                    "the server holding %d descriptors; the registered PC's boot file %d of 3, in %lld, %lld, %lld ms\n",
                    what.c_str(), links.size(), flood.sent(), flood.rate_reached(), flood.answered(), descriptors,
                    whole, ms.size() > 0 ? ms[0] : -1, ms.size() > 1 ? ms[1] : -1, ms.size() > 2 ? ms[2] : -1);
        EXPECT_EQ(links.size(), size_t{c.agent_addresses} * 16) << tail(log_text());
        EXPECT_EQ(whole, 3) << tail(log_text());
        agents.reset();
        close_all(links);
        stop();
    }
}

}  // namespace

namespace {

// At a limit of 1,024 the café PC logs in 16 agent links from each of 35 addresses no PC is
// registered under, then keeps one live transfer on each of 128 addresses of registered PCs that
// are switched off (it answers for them). A transfer holds no descriptor: the registered PC's
// tftp-hpa fetches its boot file whole 3 of 3 and no link gives way to a transfer.
TEST_F(TftpRegisteredPcE2E, a_registered_pc_boots_beside_live_transfers_on_registered_addresses_and_unregistered_links) {
    bool have_client = false;
    diskmgr_test::run_command("command -v tftp", &have_client);
    if (!have_client) GTEST_SKIP() << "tftp-hpa client not installed";
    std::vector<uint32_t> switched_off;  // 127.0.5.1 …
    for (uint32_t k = 1; k <= 128; ++k) switched_off.push_back(127u << 24 | 5u << 8 | k);
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(register_pcs(switched_off));
    ASSERT_NO_FATAL_FAILURE(start("one budget"));
    ASSERT_NO_FATAL_FAILURE(squeeze(pid_, 1024));
    std::vector<int> links = cafe_agent_links(agent_port_, 35);
    ASSERT_EQ(links.size(), size_t{560}) << tail(log_text());
    auto agents = std::make_unique<KeptAlive>(links);
    std::vector<std::string> addresses;
    for (uint32_t a : switched_off) addresses.push_back(base::format_ipv4(a));
    orvtest::TftpSlowHolder cafe(addresses, INADDR_LOOPBACK, tftp_port_, "cy1.com");
    ASSERT_TRUE(cafe.bound());
    cafe.start();
    // Every address holds a live transfer or was refused: the share is full.
    ASSERT_TRUE(wait_for([&] { return cafe.settled() && cafe.live() > 0; }, 180000))
        << cafe.live() << " live transfers, " << cafe.refused() << " addresses refused\n" << tail(log_text());
    const size_t live_before = cafe.live();
    const int whole = boots_with_tftp_hpa(3);
    const size_t open_links = count_open(links);
    std::printf("the café PC %zu live transfers (%zu addresses refused), then %zu; %zu of 560 agent links open; the "
                "registered PC's boot file %d of 3; the server holds %d descriptors\n",
                live_before, cafe.refused(), cafe.live(), open_links, whole, ProcFigures::open_descriptors(pid_));
    EXPECT_EQ(whole, 3) << tail(log_text());
    EXPECT_EQ(open_links, links.size()) << "a link closed for a boot transfer";
    agents.reset();
    close_all(links);
    stop();
}

// The 200 switched-off PCs that forged requests name: 127.0.4.1 … 127.0.4.200.
std::vector<uint32_t> two_hundred_switched_off() {
    std::vector<uint32_t> switched_off;
    for (uint32_t k = 1; k <= 200; ++k) switched_off.push_back(127u << 24 | 4u << 8 | k);
    return switched_off;
}

void TftpRegisteredPcE2E::start_beside_cafe_agents(const std::vector<uint32_t>& switched_off, const std::string& name,
                                                   std::vector<int>* links) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    std::vector<uint32_t> cafe = switched_off;
    for (uint32_t a = 0; a < 35; ++a) cafe.push_back(cafe_address(a));
    ASSERT_NO_FATAL_FAILURE(register_pcs(cafe));
    ASSERT_NO_FATAL_FAILURE(start(name));
    ASSERT_NO_FATAL_FAILURE(squeeze(pid_, 1024));
    *links = cafe_agent_links(agent_port_, 35);
}

// A client that lost its first ACK: it asks, takes block 1, and sends the ACK again only when its
// own retry comes, 1 s later (as boot ROMs that keep to the server's port do), then acknowledges
// every block at once. A transfer that falls silent past the client's retries is opened again, as
// PXE ROMs open their TFTP transfer up to kOpens times (its first ACK lost again): a server behind
// a flood on an overloaded machine may let a held transfer go (the hold comes last, not never),
// and the PC still boots. Whether its boot file came whole.
// `meanwhile` runs while the client waits for its retry, in the first opening; `opens` 1: a client
// that never opens its transfer again.
bool fetch_with_the_first_ack_lost(const std::string& address, uint16_t tftp_port, const std::string& expected,
                                   const std::function<void()>& meanwhile = [] {}, int opens = 3) {
    const int kOpens = opens;
    for (int open = 1; open <= kOpens; ++open) {
        orvtest::TftpClient pc(address, tftp_port);
        if (!pc.bound() || !pc.start("cy0.com")) {
            std::printf("the PC had no first block (opening %d of %d)\n", open, kOpens);
            continue;
        }
        // The lost ACK's retry time: a peer's own timer, not a wait of the test.
        const auto retry_at = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        if (open == 1) meanwhile();
        std::this_thread::sleep_until(retry_at);
        if (pc.fetch_rest() && pc.bytes() == expected) return true;
        std::printf("the PC's transfer fell silent after block %u (%zu datagrams from other ports; opening %d of %d)\n",
                    pc.block(), pc.strangers(), open, kOpens);
    }
    return false;
}

// A registered PC whose first ACK is lost, its retry a second away, boots 3 of 3 while read
// requests are forged, 300 and 1,000 a second, in the names of 200 registered PCs that are
// switched off, at a limit of 1,024 with 560 agent links
// of the café PC logged in from 35 registered addresses): the forged requests' places turn over
// among themselves, and the PC's transfer keeps its place until its retried ACK proves it.
TEST_F(TftpRegisteredPcE2E, a_pc_whose_first_ack_is_lost_boots_beside_forged_requests_in_200_names) {
    const std::vector<uint32_t> switched_off = two_hundred_switched_off();
    for (const int rate : {300, 1000}) {
        SCOPED_TRACE(std::to_string(rate) + " forged requests a second");
        std::vector<int> links;
        ASSERT_NO_FATAL_FAILURE(start_beside_cafe_agents(switched_off, "first ack lost", &links));
        auto agents = std::make_unique<KeptAlive>(links);
        UnacknowledgedRequests flood(tftp_port_, rate, 0, 0, switched_off);
        ASSERT_TRUE(flood.ready()) << "no raw socket (it needs CAP_NET_RAW)";
        flood.start();
        // The share's places have turned over a few times before the first fetch.
        flood.wait_past(static_cast<size_t>(rate) * 2);
        int whole = 0;
        for (int k = 0; k < 3; ++k) whole += fetch_with_the_first_ack_lost("127.0.0.1", tftp_port_, boot_file_) ? 1 : 0;
        flood.stop();
        std::printf("%d forged a second (%.0f reached, %zu sent): %zu agent links logged in; the PC whose first ACK "
                    "is lost fetched its boot file %d of 3\n",
                    rate, flood.rate_reached(), flood.sent(), links.size(), whole);
        EXPECT_EQ(links.size(), size_t{560}) << tail(log_text());
        EXPECT_EQ(whole, 3) << tail(log_text());
        agents.reset();
        close_all(links);
        stop();
    }
}

// The state letter of a process as the kernel shows it ('T': stopped), '?' when unknown.
char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close_paren = line.rfind(')');
    return close_paren == std::string::npos || close_paren + 2 >= line.size() ? '?' : line[close_paren + 2];
}

// Stops a process until SIGCONT: returns once the kernel shows it stopped.
void stop_process(pid_t pid) {
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(support::eventually([pid] { return process_state(pid) == 'T'; }, std::chrono::seconds(5)));
}

// The same PC, its ACK lost again, while the server falls behind the flood for a moment, as a
// loaded machine stops it (1,000 forged requests a second in 200 names). Stopped before the PC's
// request for longer than the PC waits for its first block, the server reads the PC's request and
// its retry together and answers both; the PC takes the first answer and refuses the second, as
// clients do. Stopped for 0.3 s of the PC's wait for its retry, the server reads the forged
// requests that came meanwhile at once, more of them than the share's places. Stopped from before
// the PC's retried ACK until past the hold, the server finds that ACK waiting unread beside the
// forged requests that came meanwhile, and whichever it reads first, the ACK came in time. Either
// way the PC's transfer keeps its place until its retried ACK proves it, 3 fetches of 3.
TEST_F(TftpRegisteredPcE2E, a_pc_whose_first_ack_is_lost_boots_when_the_server_falls_behind_forged_requests) {
    struct Case {
        const char* what;
        int stop_at_ms;  // after the PC's first block came; -1: before its request
        int stopped_ms;
    };
    const Case cases[] = {
        {"stopped before the request, past its retry", -1, 1300},
        {"stopped during the wait for the retry", 200, 300},
        {"stopped across the retried ACK until past the hold", 200, 2500},
    };
    const std::vector<uint32_t> switched_off = two_hundred_switched_off();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> links;
        ASSERT_NO_FATAL_FAILURE(start_beside_cafe_agents(switched_off, "falls behind", &links));
        auto agents = std::make_unique<KeptAlive>(links);
        UnacknowledgedRequests flood(tftp_port_, 1000, 0, 0, switched_off);
        ASSERT_TRUE(flood.ready()) << "no raw socket (it needs CAP_NET_RAW)";
        flood.start();
        flood.wait_past(2000);
        const pid_t server = pid_;
        // Stops the server and lets it go on after the case's time, while the PC goes on.
        const auto stop_for_a_while = [server, &c] {
            stop_process(server);
            return std::thread([server, &c] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.stopped_ms));
                ::kill(server, SIGCONT);
            });
        };
        int whole = 0;
        for (int k = 0; k < 3; ++k) {
            std::thread goes_on;
            if (c.stop_at_ms < 0) goes_on = stop_for_a_while();
            const auto falls_behind = [&] {
                if (c.stop_at_ms < 0) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(c.stop_at_ms));
                goes_on = stop_for_a_while();
            };
            whole += fetch_with_the_first_ack_lost("127.0.0.1", tftp_port_, boot_file_, falls_behind) ? 1 : 0;
            if (goes_on.joinable()) goes_on.join();
        }
        flood.stop();
        std::printf("%s: %.0f forged a second (%zu sent): the PC whose first ACK is lost fetched its boot file %d of 3\n",
                    c.what, flood.rate_reached(), flood.sent(), whole);
        EXPECT_EQ(links.size(), size_t{560}) << tail(log_text());
        EXPECT_EQ(whole, 3) << tail(log_text());
        agents.reset();
        close_all(links);
        stop();
    }
}

}  // namespace

namespace {

// The server's descriptor limit, soft and hard, set in the child before the program runs.
std::function<bool()> descriptor_limit(rlim_t limit) {
    return [limit] {
        const rlimit both{limit, limit};
        return ::setrlimit(RLIMIT_NOFILE, &both) == 0;
    };
}

// 2,500 registered PCs nobody holds: 127.0.10.1 and on.
std::vector<uint32_t> registered_names(uint32_t count) {
    std::vector<uint32_t> names;
    for (uint32_t k = 0; k < count; ++k) names.push_back(127u << 24 | (10u + k / 250) << 8 | (k % 250 + 1));
    return names;
}

// Read requests forged in the names of `names`, each once in turn from a port drawn at random,
// `rate` a second, from start() until destruction: for cy0.com, or with `missing` for a file of
// that name and a number of its own each time (a file the server does not serve).
class OneShotForgeries {
public:
    OneShotForgeries(uint16_t tftp_port, int rate, std::vector<uint32_t> names, std::string missing = "")
        : tftp_port_(tftp_port), rate_(rate), names_(std::move(names)), missing_(std::move(missing)) {}
    ~OneShotForgeries() { stop(); }
    OneShotForgeries(const OneShotForgeries&) = delete;
    OneShotForgeries& operator=(const OneShotForgeries&) = delete;
    bool ready() const { return forger_.ready() && !names_.empty(); }
    void start() {
        thread_ = std::thread([this] {
            const std::string request = orvtest::TftpClient::read_request("cy0.com");
            std::mt19937 rng(static_cast<uint32_t>(rate_));
            const auto started = std::chrono::steady_clock::now();
            for (size_t k = 0; !done_.load(); ++k) {
                forger_.send(names_[k % names_.size()], static_cast<uint16_t>(1024 + rng() % 18000),
                             INADDR_LOOPBACK, tftp_port_,
                             missing_.empty()
                                 ? request
                                 : orvtest::TftpClient::read_request(missing_ + std::to_string(k) + ".com"));
                ++sent_;
                if (k % 10 == 9) std::this_thread::sleep_until(started + std::chrono::microseconds((k + 1) * 1000000 / rate_));
            }
        });
    }
    void wait_past(size_t count) const {
        if (!support::eventually([&] { return sent_.load() >= count; }, std::chrono::seconds(60))) {
            ADD_FAILURE() << "the flood sent " << sent_.load() << " of " << count;
        }
    }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    size_t sent() const { return sent_.load(); }

private:
    const uint16_t tftp_port_;
    const int rate_;
    const std::vector<uint32_t> names_;
    const std::string missing_;
    orvtest::UdpForger forger_;
    std::atomic<bool> done_{false};
    std::atomic<size_t> sent_{0};
    std::thread thread_;
};

// A limit of 1,024 (soft and hard): the café PC logs in 16 agent links from each of 35 addresses
// no PC is registered under, keeps one live transfer (every block acknowledged, slowly) on each of
// 200 addresses of registered PCs it answers for and 4 more on its own registered address
// (127.0.0.1). Its own fetch from 127.0.0.1, with tftp-hpa and with a client that never reopens,
// comes whole 3 of 3 each: a transfer holds no descriptor, so none given up for it is lent away;
// and a refused request is never silent. No agent link is closed.
TEST_F(TftpRegisteredPcE2E, a_pc_boots_beside_live_transfers_on_claimed_addresses_and_unregistered_links_at_1024) {
    bool have_client = false;
    diskmgr_test::run_command("command -v tftp", &have_client);
    if (!have_client) GTEST_SKIP() << "tftp-hpa client not installed";
    std::vector<uint32_t> claimed;  // 127.0.5.1 …
    for (uint32_t k = 1; k <= 200; ++k) claimed.push_back(127u << 24 | 5u << 8 | k);
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(register_pcs(claimed));
    test_server_.options.before_exec = descriptor_limit(1024);
    ASSERT_NO_FATAL_FAILURE(start("claimed"));
    std::vector<int> links = cafe_agent_links(agent_port_, 35);
    ASSERT_EQ(links.size(), size_t{560}) << tail(log_text());
    auto agents = std::make_unique<KeptAlive>(links);
    std::vector<std::string> addresses;
    for (uint32_t a : claimed) addresses.push_back(base::format_ipv4(a));
    for (int k = 0; k < 4; ++k) addresses.push_back("127.0.0.1");
    orvtest::TftpSlowHolder cafe(addresses, INADDR_LOOPBACK, tftp_port_, "cy1.com");
    ASSERT_TRUE(cafe.bound());
    cafe.start();
    ASSERT_TRUE(wait_for([&] { return cafe.settled() && cafe.live() > 0; }, 180000))
        << cafe.live() << " live transfers, " << cafe.refused() << " addresses refused\n" << tail(log_text());
    const int hpa = boots_with_tftp_hpa(3);
    int rfc = 0;
    for (int k = 0; k < 3; ++k) {
        orvtest::TftpClient pc("127.0.0.1", tftp_port_);
        rfc += pc.bound() && pc.start("cy0.com") && pc.fetch_rest() && pc.bytes() == boot_file_ ? 1 : 0;
    }
    const size_t open_links = count_open(links);
    const std::string log = log_text();
    std::printf("the café PC %zu live transfers (%zu addresses refused); %zu of 560 agent links open; its own fetch "
                "with tftp-hpa %d of 3, with a client that never reopens %d of 3\n",
                cafe.live(), cafe.refused(), open_links, hpa, rfc);
    EXPECT_EQ(hpa, 3) << tail(log);
    EXPECT_EQ(rfc, 3) << tail(log);
    EXPECT_EQ(open_links, links.size()) << tail(log);
    // A request not served says so.
    if (cafe.refused() > 0) {
        EXPECT_NE(log.find("not served"), std::string::npos) << tail(log);
    }
    agents.reset();
    close_all(links);
    stop();
}

// No agent link is closed for read requests, at any rate: at a limit of 1,024, beside 560 agent
// links of 35 unregistered addresses and a live transfer on each of 200 registered addresses the
// café PC answers for, requests forged in those 200 names (300 a second) or in the names of 2,500
// registered PCs nobody holds (2,000 a second) for 6 s close none of them, nor the two links a new
// PC logs in 2 s into the flood.
TEST_F(TftpRegisteredPcE2E, forged_read_requests_close_no_agent_link) {
    struct Case {
        const char* what;
        bool claimed;  // the names are held by the café PC's live transfers
        uint32_t names;
        int rate;
    };
    const Case cases[] = {
        {"300 a second in 200 claimed names", true, 200, 300},
        {"2,000 a second in 2,500 names nobody holds", false, 2500, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> names;
        if (c.claimed) {
            for (uint32_t k = 1; k <= c.names; ++k) names.push_back(127u << 24 | 5u << 8 | k);
        } else {
            names = registered_names(c.names);
        }
        ASSERT_NO_FATAL_FAILURE(prepare());
        ASSERT_NO_FATAL_FAILURE(register_pcs(names));
        test_server_.options.before_exec = descriptor_limit(1024);
        ASSERT_NO_FATAL_FAILURE(start("forged"));
        std::vector<int> links = cafe_agent_links(agent_port_, 35);
        ASSERT_EQ(links.size(), size_t{560}) << tail(log_text());
        auto agents = std::make_unique<KeptAlive>(links);
        std::unique_ptr<orvtest::TftpSlowHolder> cafe;
        if (c.claimed) {
            std::vector<std::string> addresses;
            for (uint32_t a : names) addresses.push_back(base::format_ipv4(a));
            cafe = std::make_unique<orvtest::TftpSlowHolder>(addresses, INADDR_LOOPBACK, tftp_port_, "cy1.com");
            ASSERT_TRUE(cafe->bound());
            cafe->start();
            ASSERT_TRUE(wait_for([&] { return cafe->settled() && cafe->live() > 0; }, 180000)) << tail(log_text());
        }
        OneShotForgeries flood(tftp_port_, c.rate, names);
        ASSERT_TRUE(flood.ready()) << "no raw socket (it needs CAP_NET_RAW)";
        flood.start();
        flood.wait_past(static_cast<size_t>(c.rate) * 2);
        std::vector<int> newcomer;
        for (int k = 0; k < 2; ++k) {
            const int fd = logged_in_agent(agent_port_, 127u << 24 | 9u << 8 | 1);
            if (fd >= 0) newcomer.push_back(fd);
        }
        flood.wait_past(static_cast<size_t>(c.rate) * 6);
        flood.stop();
        const size_t open_links = count_open(links);
        const size_t open_newcomer = count_open(newcomer);
        std::printf("%s: %zu sent; %zu of 560 agent links open, the new PC's %zu of %zu\n", c.what, flood.sent(),
                    open_links, open_newcomer, newcomer.size());
        EXPECT_EQ(open_links, links.size()) << tail(log_text());
        EXPECT_EQ(newcomer.size(), size_t{2}) << tail(log_text());
        EXPECT_EQ(open_newcomer, newcomer.size()) << tail(log_text());
        cafe.reset();
        agents.reset();
        close_all(newcomer);
        close_all(links);
        stop();
    }
}

// A registered PC whose first ACK is lost (its retry a second away) boots 3 of 3, with a client that
// never reopens its transfer and with tftp-hpa, beside one-shot forgeries that name each registered
// PC once in turn, 190 a second in 400 names and 1,200 a second in 2,500, and beside 300 a second
// that include its own name, at a limit of 1,024 beside 560 agent links.
TEST_F(TftpRegisteredPcE2E, a_pc_whose_first_ack_is_lost_boots_beside_one_shot_forgeries_in_every_name) {
    bool have_client = false;
    diskmgr_test::run_command("command -v tftp", &have_client);
    if (!have_client) GTEST_SKIP() << "tftp-hpa client not installed";
    struct Case {
        const char* what;
        uint32_t names;
        int rate;
        bool own_name;
    };
    const Case cases[] = {
        {"190 a second in 400 names", 400, 190, false},
        {"1,200 a second in 2,500 names", 2500, 1200, false},
        {"300 a second in 200 names and its own", 200, 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> names = registered_names(c.names);
        std::vector<int> links;
        ASSERT_NO_FATAL_FAILURE(start_beside_cafe_agents(names, "one-shot", &links));
        auto agents = std::make_unique<KeptAlive>(links);
        if (c.own_name) names.push_back(INADDR_LOOPBACK);
        OneShotForgeries flood(tftp_port_, c.rate, names);
        ASSERT_TRUE(flood.ready()) << "no raw socket (it needs CAP_NET_RAW)";
        flood.start();
        flood.wait_past(static_cast<size_t>(c.rate) * 2);
        int rfc = 0;
        for (int k = 0; k < 3; ++k) rfc += fetch_with_the_first_ack_lost("127.0.0.1", tftp_port_, boot_file_, [] {}, 1) ? 1 : 0;
        const int hpa = boots_with_tftp_hpa(3, true);
        flood.stop();
        std::printf("%s (%zu sent): the PC whose first ACK is lost %d of 3, tftp-hpa %d of 3\n", c.what, flood.sent(),
                    rfc, hpa);
        EXPECT_EQ(links.size(), size_t{560}) << tail(log_text());
        EXPECT_EQ(rfc, 3) << tail(log_text());
        EXPECT_EQ(hpa, 3) << tail(log_text());
        agents.reset();
        close_all(links);
        stop();
    }
}

// The ports of the machine's ephemeral range, as the kernel hands them out.
std::pair<uint16_t, uint16_t> ephemeral_range() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 32768, high = 60999;
    in >> low >> high;
    return {static_cast<uint16_t>(low), static_cast<uint16_t>(high)};
}

// A blind sweep of ERRORs forged from a PC's known port over every port of the ephemeral range
// (where the server's transfers send from) ends no boot: an ERROR ends a transfer no sooner than
// its client's silence would, and the client's next ACK goes on. The client never reopens; it
// takes block 1, waits while the sweep runs, then fetches the rest. 3 of 3.
TEST_F(TftpRegisteredPcE2E, a_blind_error_sweep_from_a_pcs_port_ends_no_boot) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(start("sweep"));
    orvtest::UdpForger forger;
    ASSERT_TRUE(forger.ready()) << "no raw socket (it needs CAP_NET_RAW)";
    const auto [low, high] = ephemeral_range();
    const std::string error = std::string("\0\5\0\0", 4) + "forged" + std::string(1, '\0');
    int whole = 0;
    for (int k = 0; k < 3; ++k) {
        orvtest::TftpClient pc("127.0.0.1", tftp_port_);
        if (!pc.bound() || !pc.start("cy0.com") || !pc.fetch_until(4)) continue;
        for (uint32_t port = low; port <= high; ++port) {
            forger.send(INADDR_LOOPBACK, pc.port(), INADDR_LOOPBACK, static_cast<uint16_t>(port), error);
            if (port % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        whole += pc.fetch_rest() && pc.bytes() == boot_file_ ? 1 : 0;
    }
    std::printf("a sweep of ERRORs over ports %u-%u from the PC's port: %d of 3 boots whole\n", low, high, whole);
    EXPECT_EQ(whole, 3) << tail(log_text());
    stop();
}

// A blind flood of read requests for files the server does not serve, forged in the names of
// 2,500 registered PCs nobody holds (2,000 a second, each for a file of its own), writes a bounded
// number of lines a period (at most 16 + 64 addresses named at once, as many summaries and one
// line for the rest), while a registered PC's own request for a missing file, among them, is
// still named.
TEST_F(TftpRegisteredPcE2E, a_flood_of_requests_for_missing_files_in_many_names_keeps_the_log_bounded) {
    constexpr uint32_t kPc = 127u << 24 | 9u << 8 | 9;  // 127.0.9.9, a registered PC
    constexpr int kRate = 2000;
    constexpr double kPeriodS = 10;
    constexpr size_t kLinesPerPeriod = 2 * (16 + 64) + 1;
    const std::vector<uint32_t> names = registered_names(2500);
    std::vector<uint32_t> registered = names;
    registered.push_back(kPc);
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(register_pcs(registered));
    ASSERT_NO_FATAL_FAILURE(start("misses"));
    const auto count_lines = [](const std::string& text) {
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    const size_t lines_before = count_lines(log_text());
    const auto began = std::chrono::steady_clock::now();
    OneShotForgeries flood(tftp_port_, kRate, names, "nothere");
    ASSERT_TRUE(flood.ready()) << "no raw socket (it needs CAP_NET_RAW)";
    flood.start();
    flood.wait_past(static_cast<size_t>(kRate) * 3);
    const int pc = orvtest::bound_udp_socket(base::format_ipv4(kPc));
    ASSERT_GE(pc, 0);
    ASSERT_TRUE(orvtest::send_to_loopback(pc, tftp_port_, orvtest::TftpClient::read_request("cy9.com")));
    const bool named = wait_for([&] { return log_text().find("127.0.9.9") != std::string::npos; }, 60000);
    flood.stop();
    ::close(pc);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // The stop writes every line buffered and the tallies' last summaries.
    stop();
    const std::string log = log_text();
    const size_t lines = count_lines(log) - lines_before;
    const size_t bound = kLinesPerPeriod * static_cast<size_t>(seconds / kPeriodS + 2);
    const size_t at = log.find("127.0.9.9");
    const std::string pc_line =
        at == std::string::npos
            ? "not named"
            : log.substr(log.rfind('\n', at) + 1, log.find('\n', at) - log.rfind('\n', at) - 1);
    std::printf(
        "%zu forged requests for missing files in %.1f s: %zu lines written (bound %zu); the PC: %s\n",
        flood.sent(), seconds, lines, bound, pc_line.c_str());
    EXPECT_TRUE(named) << tail(log);
    EXPECT_LE(lines, bound) << tail(log);
}

}  // namespace

// The real server program's boot transfers shared per PC, not per address: one café PC that
// really holds hundreds of addresses keeps a live boot transfer on each of them (a slow boot ROM
// on every address), at the table's cap and at low descriptor limits, alone and beside logged-in
// agent links from its addresses. A PC registered in the client table still boots its file whole
// with tftp-hpa every time; once the café PC has let go, an unregistered address boots too.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "base/net_util.h"
#include "diskmgr/crudini.h"
#include "net/net_server_fixture.h"
#include "net/raw_links.h"
#include "tftp_boot_server_files.h"
#include "peers/tftp_client.h"
#include "peers/tftp_slow_holder.h"

namespace {

using namespace netserver;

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

    // tftp-hpa fetches cy0.com `times` times from 127.0.0.1; the fetches that came whole.
    int boots_with_tftp_hpa(int times) {
        int whole = 0;
        for (int k = 0; k < times; ++k) {
            const std::string name = "hpa" + std::to_string(fetches_++);
            bool ok = false;
            diskmgr_test::run_command("cd " + diskmgr_test::shell_quote(dir_.path()) + " && tftp -m binary 127.0.0.1 " +
                                          std::to_string(tftp_port_) + " -c get cy0.com " + name,
                                      &ok);
            whole += ok && dir_.read(name) == boot_file_ ? 1 : 0;
        }
        return whole;
    }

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

// The café PC holds one live transfer on each of its addresses (up to 1,100: more than the
// table's 1,024 places), with 16 logged-in agent links from some of them, at the machine's own
// descriptor limit and at 1,024 and 4,096 (there the transfers' share of the descriptors binds
// first). Once the server has refused it (the table or the descriptors full of its live
// transfers), the registered PC's tftp-hpa fetches its boot file whole 3 of 3; after the café PC
// has let go, so does an unregistered address's client.
TEST_F(TftpRegisteredPcE2E, a_registered_pc_boots_beside_one_pc_holding_a_transfer_on_each_of_its_addresses) {
    bool have_client = false;
    diskmgr_test::run_command("command -v tftp", &have_client);
    if (!have_client) GTEST_SKIP() << "tftp-hpa client not installed";
    struct Case {
        rlim_t limit;  // 0: the machine's own
        uint32_t addresses;
        uint32_t agent_addresses;  // of them, each with 16 logged-in agent links
        const char* refusal;       // the line that shows the café PC refused
    };
    const Case cases[] = {
        {0, 1100, 0, "transfer table full of transfers in progress"},
        {1024, 450, 0, "descriptors near the limit and no transfer to give way"},
        {1024, 450, 35, "descriptors near the limit and no transfer to give way"},
        // 228 × 16 of the about 3,690 agent links that fit at 4,096 beside the reserve and the
        // program's own files.
        {4096, 150, 228, "descriptors near the limit and no transfer to give way"},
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
        std::vector<int> links;
        for (uint32_t a = 0; a < c.agent_addresses; ++a) {
            for (int i = 0; i < 16; ++i) {
                const int fd = logged_in_agent(agent_port_, cafe_address(a));
                if (fd >= 0) links.push_back(fd);
            }
        }
        auto agents = std::make_unique<KeptAlive>(links);
        std::vector<std::string> addresses;
        for (uint32_t k = 0; k < c.addresses; ++k) addresses.push_back(base::format_ipv4(cafe_address(k)));
        {
            orvtest::TftpSlowHolder cafe(addresses, INADDR_LOOPBACK, tftp_port_, "cy1.com");
            ASSERT_TRUE(cafe.bound());
            cafe.start();
            ASSERT_TRUE(wait_for(
                [&] {
                    return cafe.settled() && cafe.refused() > 0 && log_text().find(c.refusal) != std::string::npos;
                },
                180000))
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

}  // namespace

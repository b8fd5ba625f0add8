// The real server program on a café's LAN made of network namespaces: the server's namespace holds a
// bridge (10.81.0.1/24) that two others join by veth pairs. In one, a café PC answers with its one
// card for 200 addresses under which PCs are registered, with other cards, and are switched off; in
// the other, a new PC the operator has not entered yet (10.81.0.240) and a registered PC whose
// record holds that namespace's card (10.81.0.241). The kernel's neighbour table names the café
// PC's card for each of the 200 addresses, so its links from there are not those PCs: they count
// with the subnet's unregistered addresses, and the new PC logs in beside its flood at the agents'
// gate, and the registered PC's lines are written beside its lines. Skipped, with a message,
// without namespaces.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cs/netns_pair.h"
#include "cs/netns_server.h"
#include "net_server_fixture.h"
#include "peers/idle_link_flood.h"
#include "raw_links.h"
#include "support/log_lines.h"
#include "support/loopback_link.h"

namespace {

using diskmgr_test::run_command;
using diskmgr_test::shell_quote;
using namespace netserver;

constexpr uint32_t kNet = 10u << 24 | 81u << 16;  // 10.81.0.0/24, host order
constexpr uint32_t kServer = kNet | 1;
constexpr uint32_t kNewPc = kNet | 240;
constexpr uint32_t kRegisteredPc = kNet | 241;
constexpr int kClaimed = 200;  // 10.81.0.10 to 10.81.0.209
constexpr const char* kCafePcCard = "02:4f:52:56:0c:01";
constexpr const char* kPcsCard = "02:4f:52:56:0e:01";  // the new PC's and the registered PC's namespace
constexpr const char* kPcsCardText = "024F52560E01";

std::string dotted(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xff) + "." +
           std::to_string(address >> 8 & 0xff) + "." + std::to_string(address & 0xff);
}

std::vector<uint32_t> claimed() {
    std::vector<uint32_t> out;
    for (int k = 0; k < kClaimed; ++k) out.push_back(kNet | static_cast<uint32_t>(10 + k));
    return out;
}

// Blocking links from each of `sources` to the server, opened in the namespace `ns` on one thread
// that joined it; -1 for each refused.
std::vector<int> links_from(const std::string& ns, const std::vector<uint32_t>& sources, uint16_t port) {
    std::vector<int> fds;
    netns_test::NetnsPair::run_in(ns, [&] {
        for (const uint32_t source : sources) fds.push_back(support::connect_from(source, port, kServer));
    });
    fds.resize(sources.size(), -1);
    return fds;
}

class ClaimedCardsNetnsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string pid = std::to_string(::getpid());
        const std::string why = ns_.make_server("kc");
        if (!why.empty()) GTEST_SKIP() << why;
        cafe_ = "orvkcc" + pid;
        pcs_ = "orvkcn" + pid;
        const std::string tag = std::to_string(::getpid() % 100000);
        const std::string& s = ns_.server;
        std::vector<std::string> commands = {
            "ip netns add " + cafe_, "ip netns add " + pcs_,
            "ip -n " + s + " link add okcbr type bridge", "ip -n " + s + " addr add 10.81.0.1/24 dev okcbr",
            "ip -n " + s + " link set okcbr up"};
        for (const auto& [ns, mac, end] : {std::tuple{cafe_, kCafePcCard, std::string("okc") + tag},
                                           std::tuple{pcs_, kPcsCard, std::string("okn") + tag}}) {
            commands.push_back("ip link add " + end + "s type veth peer name " + end + "c");
            commands.push_back("ip link set " + end + "s netns " + s);
            commands.push_back("ip link set " + end + "c netns " + ns);
            commands.push_back("ip -n " + s + " link set " + end + "s master okcbr");
            commands.push_back("ip -n " + s + " link set " + end + "s up");
            commands.push_back("ip -n " + ns + " link set " + end + "c address " + mac);
            commands.push_back("ip -n " + ns + " link set " + end + "c up");
            commands.push_back("ip -n " + ns + " link set lo up");
            (ns == cafe_ ? cafe_if_ : pcs_if_) = end + "c";
        }
        std::string cafe_addresses;
        for (const uint32_t address : claimed())
            cafe_addresses += "address add " + dotted(address) + "/24 dev " + cafe_if_ + "\n";
        commands.push_back("printf " + shell_quote(cafe_addresses) + " | ip -n " + cafe_ + " -batch -");
        commands.push_back("ip -n " + pcs_ + " address add " + dotted(kNewPc) + "/24 dev " + pcs_if_);
        commands.push_back("ip -n " + pcs_ + " address add " + dotted(kRegisteredPc) + "/24 dev " + pcs_if_);
        for (const std::string& command : commands) {
            bool ok = false;
            run_command(command, &ok);
            if (command.rfind("ip netns add", 0) == 0 && ok) made_.push_back(command.substr(13));
            ASSERT_TRUE(ok) << command;
        }
        server_.options.listen_ip = "0.0.0.0";
        server_.options.ini = orvtest::ServerIni{.enable_server = 0, .local_ip = "10.81.0.1", .main_ip = "10.81.0.1"};
    }

    void TearDown() override {
        server_.stop();
        for (const std::string& ns : made_) run_command("ip netns del " + ns);
    }

    // Starts the server once to make its database, registers the 200 switched-off PCs (each
    // with a card of its own, as register_pcs_sql gives) and the registered PC with its
    // namespace's card, and starts it again.
    void start_with_records(const std::string& net_section) {
        server_.options.config_sections = net_section;
        ASSERT_TRUE(server_.prepare());
        ASSERT_NO_FATAL_FAILURE(server_.start("first"));
        server_.stop();
        ASSERT_EQ(server_.sqlite(register_pcs_sql(claimed()) +
                                 "insert or replace into cs_client_info(client_name, client_mac, client_ip, "
                                 "client_state, disk_id) values('pc-241', '" + kPcsCardText + "', " +
                                 std::to_string(kRegisteredPc) + ", 0, 65538);"),
                  "");
        ASSERT_NO_FATAL_FAILURE(server_.start("claimed"));
    }

    // The new PC's agent logs in and is answered; it then ends its link and waits until the
    // server has closed it.
    bool new_pc_logs_in_and_leaves() {
        const int fd = links_from(pcs_, {kNewPc}, server_.config.agent_port)[0];
        if (fd < 0) return false;
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        const std::vector<char> login = agent_login();
        const bool in = ::send(fd, login.data(), login.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(login.size()) &&
                        answered(fd) && !server_closed(fd);
        if (in) {
            ::shutdown(fd, SHUT_WR);
            wait_for([fd] { return answered(fd, 1000) && server_closed(fd); });
        }
        ::close(fd);
        return in;
    }

    std::string log() { return server_.log(); }

    netns_test::NetnsPair ns_;
    std::string cafe_, pcs_, cafe_if_, pcs_if_;
    std::vector<std::string> made_;
    netns_test::NetnsServer server_{ns_.server};
};

// The agents' gate holds 128 links not logged in; the café PC opens idle links from the 200
// addresses at thousands a second. Counted as 200 registered PCs, each of its addresses would
// hold its links against the unregistered new PC; counted as what they are, the subnet's
// unregistered addresses as one, the new PC's link is a newcomer beside a claimant holding far
// more, and each of its log-ins is answered.
TEST_F(ClaimedCardsNetnsE2E, a_new_pc_logs_in_beside_links_from_addresses_a_cafe_pc_answers_for) {
    constexpr size_t kTotal = 128;
    constexpr int kRate = 8000;
    ASSERT_NO_FATAL_FAILURE(start_with_records("<net>\n<login_links_total>" + std::to_string(kTotal) +
                                               "</login_links_total>\n</net>\n"));
    const std::string cafe = cafe_;
    peers::IdleLinkFlood flood([cafe] { return netns_test::NetnsPair::join(cafe); }, kServer,
                               server_.config.agent_port, claimed(), kRate, 1, 1024);
    // The gate is full and turns over, and, the flood being paced at kRate a second, a second has
    // passed since it began: the server, which reads its neighbour table at most every half second
    // while asked, has read it since the café PC's card showed there under all its addresses.
    flood.wait_past(4 * kTotal + kRate);
    constexpr int kLogIns = 8;
    int answered = 0;
    for (int k = 0; k < kLogIns; ++k) answered += new_pc_logs_in_and_leaves() ? 1 : 0;
    flood.stop();
    std::printf("[figures] %d of %d log-ins of the new PC answered; the flood opened %zu links in %.1f s (%.0f a "
                "second), the server closed %zu\n",
                answered, kLogIns, flood.opened(), flood.seconds(),
                static_cast<double>(flood.opened()) / flood.seconds(), flood.closed_by_server());
    EXPECT_EQ(answered, kLogIns) << tail(log());
}

// Each second the café PC sends a request before log-in on a link from each of the 200 addresses
// (twice the peers' log budget of a second), and the registered PC five, spread through them:
// each is refused with a Warning naming its sender. The registered PC counts alone, the café PC's
// addresses as one claimant, so all fifteen of its lines over three seconds are written. Two first
// seconds of the café PC's alone let the server see its card under every address: the log reads
// the claimants as each second opens, the neighbour table behind them is read at most every half
// second, and the third second opens more than half a second after the first second's links.
TEST_F(ClaimedCardsNetnsE2E, a_registered_pcs_lines_are_written_beside_lines_from_addresses_a_cafe_pc_answers_for) {
    ASSERT_NO_FATAL_FAILURE(start_with_records(""));
    constexpr int kSeconds = 3;
    constexpr int kPcPerSecond = 5;
    constexpr int kWarmUp = 2;
    const std::string pc_text = dotted(kRegisteredPc);
    const size_t before = support::lines_naming(log(), pc_text);
    const std::vector<char> request = peers::AgentStandin::frame(peers::AgentStandin::empty_request(kPkgInfo));
    std::vector<int> links;
    // A link from each source in the namespace, each sending the request.
    const auto send_from = [&](const std::string& ns, const std::vector<uint32_t>& sources) {
        for (const int fd : links_from(ns, sources, server_.config.agent_port)) {
            ASSERT_GE(fd, 0);
            links.push_back(fd);
            ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        }
    };
    const std::string summary = "other peers suppressed";
    size_t summaries = support::occurrences(log(), summary);
    for (int second = 0; second < kWarmUp + kSeconds; ++second) {
        const bool pc_sends = second >= kWarmUp;
        const int parts = pc_sends ? kPcPerSecond : 1;
        for (int part = 0; part < parts; ++part) {
            const std::vector<uint32_t> all = claimed();
            const std::vector<uint32_t> these(all.begin() + part * kClaimed / parts,
                                              all.begin() + (part + 1) * kClaimed / parts);
            ASSERT_NO_FATAL_FAILURE(send_from(cafe_, these));
            if (pc_sends) {
                ASSERT_NO_FATAL_FAILURE(send_from(pcs_, {kRegisteredPc}));
            }
        }
        // The server's second is over once its summary is written.
        size_t now = summaries;
        EXPECT_TRUE(wait_for([&] { return (now = support::occurrences(log(), summary)) > summaries; }))
            << "the flood was not past the budget\n" << tail(log());
        summaries = now;
        close_all(links);
    }
    const auto lines = [&] { return support::lines_naming(log(), pc_text) - before; };
    wait_for([&] { return lines() >= static_cast<size_t>(kSeconds * kPcPerSecond); }, 20000);
    std::printf("[figures] %d seconds of %d addresses a café PC answers for: %zu lines name %s, %zu summaries\n",
                kSeconds, kClaimed, lines(), pc_text.c_str(), support::occurrences(log(), summary));
    EXPECT_EQ(lines(), static_cast<size_t>(kSeconds * kPcPerSecond)) << tail(log());
}

}  // namespace

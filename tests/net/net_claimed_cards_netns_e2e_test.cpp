// The real server program on a café's LAN made of network namespaces: the server's namespace holds a
// bridge (10.81.0.1/24) that two others join by veth pairs. In one, a café PC answers with its
// cards for 200 addresses under which PCs are registered, with other cards, and are switched off
// (its one card, or macvlan cards of its own that the addresses are spread over); in the other, a
// new PC the operator has not entered yet (10.81.0.240) and a registered PC whose record holds that
// namespace's card (10.81.0.241). The kernel's neighbour table names the café PC's cards for the
// 200 addresses, so its links from there are not those PCs: they count with the subnet's
// unregistered addresses, and the new PC logs in beside its flood at the agents' gate, and the
// registered PC's lines are written beside its lines. Skipped, with a message, without namespaces.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ostream>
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
#include "ustd/neighbour_cards.h"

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
constexpr const char* kCafePcMacvlanCard = "02:4f:52:56:0d:";  // and the card's number, two hex digits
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
    // The macvlan cards the café PC answers through, on its veth; 0: the veth's card alone.
    virtual int cafe_cards() const { return 0; }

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
        const int cards = cafe_cards();
        for (int card = 0; card < cards; ++card) {
            char mac[24];
            std::snprintf(mac, sizeof mac, "%s%02x", kCafePcMacvlanCard, card);
            const std::string name = "okm" + std::to_string(card);
            cafe_addresses += "link add " + name + " link " + cafe_if_ + " type macvlan mode bridge\nlink set " + name +
                              " address " + mac + "\nlink set " + name + " up\n";
        }
        for (int k = 0; k < kClaimed; ++k) {
            const std::string card = cards == 0 ? cafe_if_ : "okm" + std::to_string(k % cards);
            cafe_addresses += "address add " + dotted(claimed()[k]) + "/24 dev " + card + "\n";
        }
        // Each address answered for by the card that holds it, as a PC answering through its cards.
        if (cards > 0) commands.push_back("ip netns exec " + cafe_ + " sysctl -qw net.ipv4.conf.all.arp_ignore=1");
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

    // A logged-in agent link of `source` in the namespace `ns` (non-blocking); -1 when not answered.
    int logged_in_agent_from(const std::string& ns, uint32_t source) {
        const int fd = links_from(ns, {source}, server_.config.agent_port)[0];
        if (fd < 0) return -1;
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        const std::vector<char> login = agent_login();
        if (::send(fd, login.data(), login.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(login.size()) ||
            !answered(fd) || server_closed(fd)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // How many of the 200 addresses the server's neighbour table names a card of the café PC for.
    size_t cafe_cards_named() {
        ustd::NeighbourCards::Cards table;
        netns_test::NetnsPair::run_in(ns_.server, [&table] { table = ustd::NeighbourCards::read(); });
        const uint64_t card = 0x024F52560C01, macvlan = 0x024F52560D00;
        size_t named = 0;
        for (const uint32_t address : claimed()) {
            const auto entry = table.find(address);
            if (entry == table.end()) continue;
            named += (cafe_cards() == 0 ? entry->second == card
                                        : (entry->second & ~uint64_t{0xFF}) == macvlan &&
                                              (entry->second & 0xFF) < static_cast<uint64_t>(cafe_cards()))
                         ? 1
                         : 0;
        }
        return named;
    }

    // The new PC's agent logs in and is answered; it then ends its link and waits until the
    // server has closed it.
    bool new_pc_logs_in_and_leaves() {
        const int fd = logged_in_agent_from(pcs_, kNewPc);
        if (fd < 0) return false;
        ::shutdown(fd, SHUT_WR);
        wait_for([fd] { return answered(fd, 1000) && server_closed(fd); });
        ::close(fd);
        return true;
    }

    std::string log() { return server_.log(); }

    netns_test::NetnsPair ns_;
    std::string cafe_, pcs_, cafe_if_, pcs_if_;
    std::vector<std::string> made_;
    netns_test::NetnsServer server_{ns_.server};
};

// A row: the agents' gate's total of links not logged in and the café PC's flood of idle links
// from its 200 addresses, paced at 8,000 a second, at most `outstanding` of them open at once.
struct NewPcCase {
    std::string name;
    size_t total;
    size_t outstanding;
    int cards;        // the café PC's macvlan cards (0: its one card)
    bool keeps_link;  // the new PC's last link stays logged in while the flood turns the gate over twice
};

void PrintTo(const NewPcCase& c, std::ostream* os) { *os << c.name; }

class ClaimedCardsNetnsE2ENewPc : public ClaimedCardsNetnsE2E, public ::testing::WithParamInterface<NewPcCase> {
protected:
    int cafe_cards() const override { return GetParam().cards; }
};

// The café PC opens idle links from the 200 addresses at thousands a second. Counted as 200
// registered PCs, each of its addresses would hold its links against the unregistered new PC;
// counted as what they are, the subnet's unregistered addresses as one, the new PC's link is a
// newcomer beside a claimant holding far more, and each of its log-ins is answered; at the PC
// services' link limit of 1,024, 16 links from each address through cards of its own, the new PC
// also keeps its agent link while the flood goes on.
TEST_P(ClaimedCardsNetnsE2ENewPc, a_new_pc_logs_in_beside_links_from_addresses_a_cafe_pc_answers_for) {
    const NewPcCase& c = GetParam();
    constexpr int kRate = 8000;
    ASSERT_NO_FATAL_FAILURE(start_with_records("<net>\n<login_links_total>" + std::to_string(c.total) +
                                               "</login_links_total>\n</net>\n"));
    const std::string cafe = cafe_;
    peers::IdleLinkFlood flood([cafe] { return netns_test::NetnsPair::join(cafe); }, kServer,
                               server_.config.agent_port, claimed(), kRate, 1, c.outstanding);
    // The gate is full and turns over, and, the flood being paced at kRate a second, a second has
    // passed since it began: the server, which reads its neighbour table at most every half second
    // while asked, has read it since the café PC's cards showed there under all its addresses.
    flood.wait_past(4 * c.total + kRate);
    constexpr int kLogIns = 8;
    int answered = 0;
    for (int k = 0; k < kLogIns - (c.keeps_link ? 1 : 0); ++k) answered += new_pc_logs_in_and_leaves() ? 1 : 0;
    bool kept = true;
    if (c.keeps_link) {
        const int fd = logged_in_agent_from(pcs_, kNewPc);
        answered += fd >= 0 ? 1 : 0;
        flood.wait_past(flood.closed_by_server() + 2 * c.total);
        kept = fd >= 0 && !server_closed(fd);
        if (fd >= 0) ::close(fd);
    }
    flood.stop();
    const size_t named = cafe_cards_named();
    std::printf("[figures] %s: %d of %d log-ins of the new PC answered%s; the flood opened %zu links in %.1f s (%.0f "
                "a second), the server closed %zu; the neighbour table names a card of the café PC for %zu of %d "
                "addresses\n",
                c.name.c_str(), answered, kLogIns, c.keeps_link ? (kept ? ", its link kept" : ", its link CLOSED") : "",
                flood.opened(), flood.seconds(), static_cast<double>(flood.opened()) / flood.seconds(),
                flood.closed_by_server(), named, kClaimed);
    EXPECT_EQ(named, static_cast<size_t>(kClaimed)) << "the row is not the café PC it means";
    EXPECT_EQ(answered, kLogIns) << tail(log());
    EXPECT_TRUE(kept) << "the new PC's logged-in agent link was closed\n" << tail(log());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ClaimedCardsNetnsE2ENewPc,
    ::testing::Values(NewPcCase{"gate_of_128_one_card", 128, 1024, 0, false},
                      NewPcCase{"limit_of_1024_16_links_an_address_macvlan_cards", 1024, 16 * kClaimed, 8, true}),
    [](const ::testing::TestParamInfo<NewPcCase>& info) { return info.param.name; });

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
        // The server's second is over once its summary is written. In the first seconds the server
        // may not have judged the café PC's addresses yet (its neighbour table is read apart from the
        // tables that ask): their lines may then all fit their addresses' reserves, with no summary.
        size_t now = summaries;
        const bool past =
            wait_for([&] { return (now = support::occurrences(log(), summary)) > summaries; }, pc_sends ? 60000 : 3000);
        if (pc_sends) {
            EXPECT_TRUE(past) << "the flood was not past the budget\n" << tail(log());
        }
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

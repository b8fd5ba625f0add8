// The real server program near its descriptor limit: the soft limit it raises at start, the
// reserve that makes room from the PC holding the most links (beyond what one PC needs, or two
// more than the newcomer's; never from a privileged peer), a limit at or below the reserve, and a
// TCP port whose standby watcher sleeps while nothing is handled. Links come from second loopback
// addresses; loopback is one of the server's own subnets, so addresses meant as PCs of their own
// are registered PCs (the client table's records), as a café's are: its unregistered addresses
// count as one PC together (ustd/claimants.h). A legitimate PC at 127.0.0.5 must keep its fair part
// and be served. Figures are printed; waits poll for an event with a generous deadline.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net_server_fixture.h"
#include "raw_links.h"
#include "support/give_way_why.h"

namespace {

using namespace netserver;

uint32_t address(int third, int fourth) { return 0x7F000000u + (static_cast<uint32_t>(third) << 8) + fourth; }

// Raw logged-in agent links of the test (non-blocking); each remembers whether the server closed it.
struct AgentLinks {
    struct Link {
        int fd;
        bool closed;
    };
    std::vector<Link> links;

    ~AgentLinks() {
        for (const Link& l : links) ::close(l.fd);
    }
    // Opens a link from `source` and sends an agent's log-in; false when the connect was refused.
    bool open(uint16_t port, uint32_t source) {
        static const std::vector<char> login =
            peers::AgentStandin::frame(peers::AgentStandin::login_packet(0, "a", "b", "c"));
        const int fd = open_link(port, source);
        if (fd < 0) return false;
        (void)!::send(fd, login.data(), login.size(), MSG_NOSIGNAL);
        links.push_back({fd, false});
        return true;
    }
    // Drains what the server sent; the links it ended are marked closed. Returns the open ones.
    size_t open_count() {
        size_t open = 0;
        for (Link& l : links) {
            if (!l.closed) l.closed = server_closed(l.fd);
            open += l.closed ? 0 : 1;
        }
        return open;
    }
};

// Every link was taken and its bytes read by the server, or ended (what the server sent is drained).
bool all_read(AgentLinks& links, pid_t pid, uint16_t port) {
    links.open_count();
    return ProcFigures::unread_bytes(pid, port) == 0;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// One PC's agents: logged in, each answers a request while they are all open.
class Pc {
public:
    Pc(uint16_t port, const char* source, int links) : port_(port) {
        for (int i = 0; i < links; ++i) {
            auto agent = std::make_unique<peers::AgentStandin>();
            std::vector<char> ack;
            if (agent->connect(port, source) &&
                agent->send_bytes(peers::AgentStandin::frame(peers::AgentStandin::login_packet(0, "a", "b", "c"))) &&
                agent->read_packet(ack))
                agents_.push_back(std::move(agent));
        }
    }
    size_t size() const { return agents_.size(); }
    // Links on which a package-list request is still answered.
    size_t served() {
        size_t n = 0;
        for (auto& agent : agents_) {
            std::vector<char> answer;
            n += agent->send_bytes(peers::AgentStandin::frame(peers::AgentStandin::empty_request(kPkgInfo))) &&
                         agent->read_packet(answer)
                     ? 1
                     : 0;
        }
        return n;
    }

private:
    uint16_t port_;
    std::vector<std::unique_ptr<peers::AgentStandin>> agents_;
};

rlimit limits_of(pid_t pid) {
    rlimit limit{};
    ::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit);
    return limit;
}

// Sets the server's soft descriptor limit.
void squeeze(pid_t pid, rlim_t soft) {
    rlimit limit = limits_of(pid);
    limit.rlim_cur = soft;
    EXPECT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
}

class DescriptorE2E : public NetServerE2E {
protected:
    // Starts and stops the server once (so that its database exists) and registers a PC under each
    // of `addresses` in it.
    void register_pcs(const std::vector<uint32_t>& addresses) {
        ASSERT_NO_FATAL_FAILURE(start("register"));
        stop();
        ASSERT_EQ(test_server_.sqlite(register_pcs_sql(addresses)), "");
    }
};

// Started under a soft limit of 512, the server raises it to the hard one and logs both. Then, with
// little room left: two PCs hold 40 links each, an allowed peer (orvandel.ini [Peers] Allow) 24,
// and eighty PCs five each push the server into its reserve (every PC registered under its address,
// so that each counts alone). The allowed peer keeps its
// links, the room comes first from the two heavy addresses, and the local console still logs in.
// The PC at 127.0.0.5 gives way only as the address holding the most: it keeps its six agents, or
// no other address ends holding more than one link beyond what it keeps.
TEST_F(DescriptorE2E, reserve_shares_descriptors_fairly_and_spares_the_privileged_peers) {
    orvtest::ServerIni ini;
    ini.allow = "127.0.0.7";
    dir_.write("orvandel.ini", ini.text());
    write_config("<net>\n<logged_in_links_per_address>200</logged_in_links_per_address>\n"
                 "<descriptor_reserve>64</descriptor_reserve>\n</net>\n");
    std::vector<uint32_t> pcs = {loopback(5), address(0, 10), address(0, 11)};
    for (int a = 0; a < 80; ++a) pcs.push_back(address(1, 10 + a));
    ASSERT_NO_FATAL_FAILURE(register_pcs(pcs));
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_GT(own.rlim_max, rlim_t{512});
    rlimit low = own;
    low.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    start("reserve");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    const rlimit started = limits_of(pid_);
    std::printf("[figures] started with a soft limit of 512: the server's soft limit %llu, hard %llu\n",
                static_cast<unsigned long long>(started.rlim_cur), static_cast<unsigned long long>(started.rlim_max));
    EXPECT_EQ(started.rlim_cur, started.rlim_max);
    EXPECT_NE(log_text().find("soft 512"), std::string::npos) << tail(log_text());

    Pc pc(agent_port_, "127.0.0.5", 6);
    ASSERT_EQ(pc.size(), 6u) << tail(log_text());
    const rlim_t limit = static_cast<rlim_t>(ProcFigures::open_descriptors(pid_) + 200);
    squeeze(pid_, limit);
    AgentLinks heavy[2], allowed;
    for (int i = 0; i < 40; ++i) {
        heavy[0].open(agent_port_, address(0, 10));
        heavy[1].open(agent_port_, address(0, 11));
        if (i < 24) allowed.open(agent_port_, address(0, 7));
    }
    ASSERT_TRUE(wait_for([&] {
        return allowed.open_count() == 24 && heavy[0].open_count() + heavy[1].open_count() == 80;
    })) << tail(log_text());
    std::vector<AgentLinks> many(80);
    for (int a = 0; a < 80; ++a) {
        for (int i = 0; i < 5; ++i) many[a].open(agent_port_, address(1, 10 + a));
    }
    // Every link was taken and its log-in read, or ended; room was made from a heavy address.
    wait_for([&] { return std::all_of(many.begin(), many.end(), [&](AgentLinks& m) { return all_read(m, pid_, agent_port_); }); },
             30000);
    const size_t heavy_open = heavy[0].open_count() + heavy[1].open_count();
    EXPECT_LT(heavy_open, 80u) << tail(log_text());
    // The reserve's line names why the link gave way in the rule's own words.
    EXPECT_TRUE(support::names_a_give_way_why(log_text(), " (", ", which held ")) << tail(log_text());
    size_t many_open = 0, most = std::max(heavy[0].open_count(), heavy[1].open_count());
    for (AgentLinks& m : many) {
        many_open += m.open_count();
        most = std::max(most, m.open_count());
    }
    const size_t served = pc.served();
    peers::ConsoleStandin console;
    ASSERT_TRUE(console.connect(console_port_, "127.0.0.1")) << tail(log_text());
    const uint32_t console_result = console.login("");
    std::printf("[figures] limit %llu, reserve 64: the PC's agents served %zu of 6; allowed peer %zu of 24 open; "
                "heavy addresses %zu of 80 open; 80 addresses of five: %zu of 400 open; the most one other address "
                "holds %zu; server holds %d descriptors\n",
                static_cast<unsigned long long>(limit), served, allowed.open_count(), heavy_open, many_open, most,
                ProcFigures::open_descriptors(pid_));
    EXPECT_GE(served, 1u) << tail(log_text());
    EXPECT_TRUE(served == 6u || most <= served + 1) << "the PC gave way to addresses holding more";
    EXPECT_EQ(allowed.open_count(), 24u);
    EXPECT_EQ(console_result, 0u) << tail(log_text());
    stop();
}

// A limit at or below the reserve (here the default 256): the server says so once and goes on
// serving; 300 hostile links, one from each address no PC is registered under, cause no flood of
// lines about links it cannot find, and the PC (registered) is still answered.
TEST_F(DescriptorE2E, limit_at_or_below_the_reserve_is_logged_once_and_serving_goes_on) {
    write_config("");
    ASSERT_NO_FATAL_FAILURE(register_pcs({loopback(5)}));
    start("below");
    Pc pc(agent_port_, "127.0.0.5", 6);
    ASSERT_EQ(pc.size(), 6u) << tail(log_text());
    const rlim_t limit = 256;
    ASSERT_LT(ProcFigures::open_descriptors(pid_) + 40, 256);
    squeeze(pid_, limit);
    AgentLinks hostile;
    for (int round = 0; round < 3; ++round) {
        for (int a = 0; a < 100; ++a) hostile.open(agent_port_, address(2 + round, 10 + a));
    }
    wait_for([&] { return all_read(hostile, pid_, agent_port_); }, 30000);
    const size_t served = pc.served();
    peers::ConsoleStandin console;
    ASSERT_TRUE(console.connect(console_port_, "127.0.0.1")) << tail(log_text());
    const uint32_t console_result = console.login("");
    const std::string text = log_text();
    const size_t missing = count_of(text, "cannot find the linker");
    const size_t at_or_below = count_of(text, "at or below the reserve");
    std::printf("[figures] limit %llu at or below the reserve of 256: %zu lines about links not found, %zu about "
                "the limit; the PC's agents served %zu of 6; %zu of %zu hostile links open; log %ju bytes\n",
                static_cast<unsigned long long>(limit), missing, at_or_below, served, hostile.open_count(),
                hostile.links.size(), log_bytes());
    EXPECT_LE(missing, 5u) << tail(text);
    EXPECT_EQ(at_or_below, 1u) << tail(text);
    EXPECT_GE(served, 1u) << tail(text);
    EXPECT_EQ(console_result, 0u) << tail(text);
    stop();
}

// Near the descriptor limit (200 above what the server holds, a reserve of 64), one café PC on 160
// addresses of the server's own subnet (loopback) that no PC is registered under opens a logged-in
// agent link from each: they count as ONE claimant (ustd/claimants.h), so that once they reach the
// reserve, a further link of theirs takes the place of their own oldest (one PC beyond its
// allowance; the line says so) instead of holding one place per address. A newcomer from a further
// such address is then taken and logged in, and a registered PC keeps and is served on all six of
// its agents.
TEST_F(DescriptorE2E, one_pc_on_many_unregistered_addresses_holds_one_share_of_the_reserve) {
    write_config(
        "<net>\n<logged_in_links_per_address>200</logged_in_links_per_address>\n"
        "<descriptor_reserve>64</descriptor_reserve>\n</net>\n");
    ASSERT_NO_FATAL_FAILURE(register_pcs({loopback(5)}));
    start("oneshare");
    Pc pc(agent_port_, "127.0.0.5", 6);
    ASSERT_EQ(pc.size(), 6u) << tail(log_text());
    squeeze(pid_, static_cast<rlim_t>(ProcFigures::open_descriptors(pid_) + 200));
    AgentLinks flood;
    for (int a = 0; a < 160; ++a) flood.open(agent_port_, address(2, 1 + a));
    wait_for([&] { return all_read(flood, pid_, agent_port_); }, 30000);
    Pc newcomer(agent_port_, "127.0.3.1", 1);
    const size_t served = pc.served();
    const std::string text = log_text();
    std::printf(
        "[figures] 160 unregistered addresses, one link each: %zu open; a newcomer of a further one %s; the "
        "registered PC's agents served %zu of 6\n",
        flood.open_count(), newcomer.size() == 1 ? "logged in" : "REFUSED", served);
    EXPECT_EQ(newcomer.size(), 1u)
        << "the café PC's newcomer was refused, as if each address were a PC of its own" << tail(text);
    EXPECT_NE(text.find("counted as one PC with the own subnets' addresses"), std::string::npos)
        << tail(text);
    EXPECT_EQ(served, 6u) << tail(text);
    stop();
}

// The voluntary context switches of the server's threads named `name` together (-1 when it has none):
// "port-watch" is the TCP port's watcher, "port-worker" the TCP port's workers.
long switches_of(pid_t pid, const std::string& name) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return -1;
    long switches = -1;
    while (dirent* entry = ::readdir(dir)) {
        const std::string task = tasks + "/" + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string line;
        if (!std::getline(comm, line) || line != name) continue;
        std::ifstream status(task + "/status");
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                switches = std::max(switches, 0L) + std::atol(line.c_str() + 24);
        }
    }
    ::closedir(dir);
    return switches;
}
long watcher_switches(pid_t pid) { return switches_of(pid, "port-watch"); }

// An idle server's TCP port watcher sleeps: it wakes only after a worker of the port entered a round
// of callbacks (the server's own links have one now and then), and looks every 2 ms only while that
// round lasts. Over the next ten rounds of the port's workers, it wakes a few times for each, not
// five hundred times a second.
TEST_F(DescriptorE2E, idle_port_watcher_wakes_only_after_a_worker) {
    write_config("");
    start("idle");
    Pc pc(agent_port_, "127.0.0.5", 1);
    ASSERT_EQ(pc.size(), 1u) << tail(log_text());
    ASSERT_GE(watcher_switches(pid_), 0) << "no watcher thread found";
    const long workers = switches_of(pid_, "port-worker");
    const long watcher = watcher_switches(pid_);
    const auto started_at = std::chrono::steady_clock::now();
    wait_for([&] { return switches_of(pid_, "port-worker") - workers >= 10; }, 30000);
    const long rounds = switches_of(pid_, "port-worker") - workers;
    const long wakes = watcher_switches(pid_) - watcher;
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_at).count();
    std::printf("[figures] idle TCP port: its workers woke %ld times and its watcher %ld times in %lld ms\n", rounds,
                wakes, ms);
    EXPECT_LE(wakes, 10 * rounds + 10) << "the watcher wakes while nothing is handled";
    EXPECT_EQ(pc.served(), 1u);
    stop();
}

}  // namespace

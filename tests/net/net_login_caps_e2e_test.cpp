// What one café PC may hold of the real server program: logged-in links per address on the ports
// whose log-in carries no credential (agents, tools), idle logged-in tool links, links that never log
// in whatever they send, a full pool of links not logged in, the descriptors left for the local
// operator, the logged-in agents' byte budget, and the memory their partial frames reserve. Each
// test sets hostile links from second loopback addresses against one legitimate peer that must still
// be served. Figures are printed; waits poll for an event with a generous deadline.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bcbs/bcbs_packet_io.h"
#include "cs2cs/cs2cs_packet_io.h"
#include "net_server_fixture.h"
#include "raw_links.h"
#include "peers/block_peer_standin.h"
#include "peers/socket_io.h"
#include "peers/tool_standin.h"

namespace {

using namespace netserver;
namespace cs2cs = pkt::cs2cs;

constexpr uint32_t kAgentPkgInfo = pkt::bcbs::kPkgInfo;

class LoginCapsE2E : public NetServerE2E {
protected:
    // The control server's ports on free loopback ports (the tool port among them; the
    // control-server link's in cs_port_).
    uint16_t control_ports() {
        const std::vector<uint16_t> p = orvtest::free_loopback_ports(7);
        if (p.size() != 7) return 0;
        cs_port_ = p[6];
        dir_.write("orvandel.ini", "[Main]\nType=1\nConverType=0\nLocalServerIp=127.0.0.1\nMainServerIp=127.0.0.1\n"
                                   "Dslistenport=" + std::to_string(p[1]) + "\n");
        dir_.write("ControlServer.ini", "[Ports]\nToolPort=" + std::to_string(p[0]) + "\nTftpPort=" +
                                            std::to_string(p[2]) + "\nDhcpPort=" + std::to_string(p[3]) +
                                            "\nDhcpBroadcast=127.0.0.1\nDisklessPort=" + std::to_string(p[4]) +
                                            "\nUploaderPort=" + std::to_string(p[5]) +
                                            "\nCsPort=" + std::to_string(p[6]) + "\n");
        return p[0];
    }
    uint16_t cs_port_ = 0;
};

// A monitor's log-in (its text names nothing the server checks) in its frame.
std::vector<char> monitor_login() {
    const std::string text = "monitor";
    const auto size = static_cast<uint32_t>(text.size());
    std::vector<char> packet;
    for (uint32_t word : {0u, 0u, 1u, 16 + 4 + size, size}) peers::put_u32_be(packet, word);
    packet.insert(packet.end(), text.begin(), text.end());
    std::vector<char> frame = agent_head(static_cast<uint32_t>(packet.size()));
    frame.insert(frame.end(), packet.begin(), packet.end());
    return frame;
}

// 40 links from one address log in as agents, tools, monitors and secondary servers (none of
// these log-ins carries a credential): the server keeps no more than the configured four of them
// per address open, and a PC at another address still logs in.
TEST_F(LoginCapsE2E, logged_in_links_are_capped_per_address_where_log_in_has_no_credential) {
    const uint16_t tool_port = control_ports();
    ASSERT_NE(tool_port, 0);
    write_config("<net>\n<logged_in_links_per_address>4</logged_in_links_per_address>\n</net>\n");
    start("capped");
    struct Row {
        const char* name;
        uint16_t port;
        std::vector<char> login;
    };
    const Row rows[] = {
        {"agent", agent_port_, agent_login()},
        {"tool", tool_port, peers::ToolStandin::frame(peers::ToolStandin::kLogin)},
        {"monitor", config_.bm_port, monitor_login()},
        {"control-server link", cs_port_, peers::diskless_frame(cs2cs::kLogin, {7, 0, 0, 0})}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<int> links;
        size_t logged_in = 0;
        for (int i = 0; i < 40; ++i) {
            const int fd = open_link(row.port, loopback(2));
            if (fd < 0) continue;
            links.push_back(fd);
            (void)!::send(fd, row.login.data(), row.login.size(), MSG_NOSIGNAL);
            logged_in += answered(fd) && !server_closed(fd) ? 1 : 0;
        }
        size_t open = 0;
        wait_for([&] { return (open = count_open(links)) <= 4; }, 30000);
        std::printf("[figures] %s: 40 log-ins from one address, %zu answered, %zu links still open\n", row.name,
                    logged_in, open);
        EXPECT_LE(open, 4u) << tail(log_text());
        // Another PC is served.
        const int other = open_link(row.port, loopback(3));
        ASSERT_GE(other, 0);
        ASSERT_EQ(::send(other, row.login.data(), row.login.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(row.login.size()));
        EXPECT_TRUE(answered(other) && !server_closed(other));
        ::close(other);
        close_all(links);
    }
    EXPECT_NE(log_text().find("holds more logged-in links than allowed"), std::string::npos);
    stop();
}

// A tool that logged in and then says nothing is closed after the idle limit; one that keeps
// sending keep-alive frames stays.
TEST_F(LoginCapsE2E, idle_logged_in_tool_links_are_closed) {
    const uint16_t tool_port = control_ports();
    ASSERT_NE(tool_port, 0);
    write_config("<net>\n<logged_in_idle_s>1</logged_in_idle_s>\n</net>\n");
    start("toolidle");
    peers::ToolStandin idle;
    ASSERT_TRUE(idle.connect(tool_port, "127.0.0.2"));
    ASSERT_TRUE(idle.send_packet(peers::ToolStandin::kLogin));
    std::vector<char> ack;
    ASSERT_TRUE(idle.read_packet(ack));
    peers::ToolStandin busy;
    ASSERT_TRUE(busy.connect(tool_port, "127.0.0.3"));
    ASSERT_TRUE(busy.send_packet(peers::ToolStandin::kLogin));
    ASSERT_TRUE(busy.read_packet(ack));
    const std::vector<char> keep_alive = {char(0xFE), char(0xFE), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto begun = std::chrono::steady_clock::now();
    const bool closed = wait_for([&] {
        busy.send_bytes(keep_alive);
        pollfd p{idle.raw_fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && server_closed(idle.raw_fd());
    });
    std::printf("[figures] idle tool link closed after %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
    EXPECT_TRUE(closed) << "a logged-in tool link that says nothing is kept";
    EXPECT_FALSE(server_closed(busy.raw_fd())) << "a tool sending keep-alives was closed";
    stop();
}

// Links that have not logged in are closed at the deadline whatever they send: agent links that
// send keep-alive heads all along, console links that sent one byte, block-server links whose bind
// was refused. An agent at another address logs in afterwards. The deadline leaves a loaded
// sanitizer build time to answer a bind before it closes the link.
TEST_F(LoginCapsE2E, links_not_logged_in_are_closed_at_the_deadline_whatever_they_send) {
    write_config("<net>\n<login_deadline_ms>4000</login_deadline_ms>\n</net>\n");
    start("deadline");
    const std::vector<char> keep_alive = {char(0xFE), char(0xFE), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Row {
        const char* name;
        uint16_t port;
        std::vector<char> bytes;
        bool again;  // sent again while the test waits
    };
    const Row rows[] = {{"agent keep-alive", agent_port_, keep_alive, true},
                        {"console byte", console_port_, {char(0xF0)}, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<int> links;
        for (int i = 0; i < 8; ++i) {
            const int fd = open_link(row.port, loopback(2 + i % 4));
            if (fd < 0) continue;
            (void)!::send(fd, row.bytes.data(), row.bytes.size(), MSG_NOSIGNAL);
            links.push_back(fd);
        }
        ASSERT_EQ(links.size(), 8u);
        const auto begun = std::chrono::steady_clock::now();
        size_t open = links.size();
        wait_for([&] {
            if (row.again) {
                for (int fd : links) (void)!::send(fd, row.bytes.data(), row.bytes.size(), MSG_NOSIGNAL);
            }
            return (open = count_open(links)) == 0;
        }, 30000);
        std::printf("[figures] %s: %zu of 8 links still open after %.1f s\n", row.name, open,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
        EXPECT_EQ(open, 0u) << tail(log_text());
        close_all(links);
    }
    // Block-server links whose bind (of a package this server does not have) is refused.
    std::vector<std::unique_ptr<peers::BlockPeerStandin>> peers_;
    size_t refused = 0;
    for (int i = 0; i < 8; ++i) {
        auto peer = std::make_unique<peers::BlockPeerStandin>();
        ASSERT_TRUE(peer->connect(config_.bsp2p_port, "127.0.0." + std::to_string(2 + i % 4), 30000));
        uint8_t result = 0;
        uint32_t reason = 0;
        refused += peer->bind(4242, 1, 2, result, reason) && result != 0 ? 1 : 0;
        peers_.push_back(std::move(peer));
    }
    size_t closed = 0;
    for (auto& peer : peers_) closed += peer->closed_by_server() ? 1 : 0;
    std::printf("[figures] refused block-server binds: %zu of 8 refused, %zu closed at the deadline\n", refused,
                closed);
    EXPECT_EQ(refused, 8u);
    EXPECT_EQ(closed, 8u) << tail(log_text());
    agent_logs_in("127.0.0.9");
    EXPECT_NE(log_text().find("did not log in in time"), std::string::npos);
    stop();
}

// One address holds the agent port's whole pool of links not logged in (16 here), each having
// sent a byte: a newcomer from another address is taken once their grace has passed (it tries again
// meanwhile, as agents do), and the oldest of the full address goes.
TEST_F(LoginCapsE2E, full_pool_gives_up_the_oldest_link_of_the_address_that_holds_the_most) {
    write_config("<net>\n<login_links_total>16</login_links_total>\n<login_links_per_address>16</login_links_per_address>\n"
                 "</net>\n");
    start("fullpool");
    std::vector<int> hostile;
    for (int i = 0; i < 16; ++i) {
        const int fd = open_link(agent_port_, loopback(2));
        ASSERT_GE(fd, 0);
        (void)!::send(fd, "\xF0", 1, MSG_NOSIGNAL);
        hostile.push_back(fd);
    }
    const bool served = wait_for([&] {
        const int agent = logged_in_agent(agent_port_, loopback(3));
        if (agent >= 0) ::close(agent);
        return agent >= 0;
    });
    const bool oldest_closed = wait_for([&] { return server_closed(hostile.front()); }, 10000);
    std::printf("[figures] pool of 16 held by one address: newcomer %s, %zu of its 16 links still open\n",
                served ? "served" : "refused", count_open(hostile));
    EXPECT_TRUE(served) << tail(log_text());
    EXPECT_TRUE(oldest_closed);
    close_all(hostile);
    stop();
}

// Near the descriptor limit the server closes the oldest links of the address that holds the most,
// so the local console still logs in while agents from eight addresses take every descriptor.
TEST_F(LoginCapsE2E, descriptors_are_kept_for_the_local_operator) {
    write_config("<net>\n<logged_in_links_per_address>200</logged_in_links_per_address>\n"
                 "<descriptor_reserve>32</descriptor_reserve>\n</net>\n");
    start("reserve");
    const int in_use = ProcFigures::open_descriptors(pid_);
    rlimit limit{};
    ASSERT_EQ(::prlimit(pid_, RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = static_cast<rlim_t>(in_use + 300);
    ASSERT_EQ(::prlimit(pid_, RLIMIT_NOFILE, &limit, nullptr), 0);
    std::vector<int> agents;
    const std::vector<char> login = agent_login();
    for (int i = 0; i < 480; ++i) {
        const int fd = open_link(agent_port_, loopback(2 + i % 8));
        if (fd < 0) continue;
        agents.push_back(fd);
        (void)!::send(fd, login.data(), login.size(), MSG_NOSIGNAL);
    }
    // Every link is answered or closed (or given up waiting for).
    enum State { kWaiting, kAnswered, kClosed };
    std::vector<State> state(agents.size(), kWaiting);
    wait_for(
        [&] {
            bool all = true;
            for (size_t i = 0; i < agents.size(); ++i) {
                if (state[i] != kWaiting) continue;
                pollfd p{agents[i], POLLIN, 0};
                if (::poll(&p, 1, 0) > 0) {
                    state[i] = server_closed(agents[i]) ? kClosed : kAnswered;
                } else {
                    all = false;
                }
            }
            return all;
        },
        30000);
    const size_t logged_in = static_cast<size_t>(std::count(state.begin(), state.end(), kAnswered));
    peers::ConsoleStandin console;
    ASSERT_TRUE(console.connect(console_port_, "127.0.0.1")) << std::strerror(errno) << tail(dir_.read(out_));
    const uint32_t result = console.login("");
    std::printf("[figures] descriptor limit %d: %zu of 480 agent log-ins answered, %zu links open, server holds %d "
                "descriptors\n",
                in_use + 300, logged_in, count_open(agents), ProcFigures::open_descriptors(pid_));
    EXPECT_EQ(result, 0u) << tail(log_text());
    close_all(agents);
    stop();
}

// One address's logged-in agents fill the budget with partial frames: its links are paused, none
// is closed, and an agent at another address whose request arrives in two segments is answered.
TEST_F(LoginCapsE2E, logged_in_budget_gives_each_address_a_share_and_pauses_instead_of_closing) {
    write_config("<net>\n<logged_in_held_bytes>8388608</logged_in_held_bytes>\n"
                 "<logged_in_claimant_bytes>2097152</logged_in_claimant_bytes>\n</net>\n");
    start("share");
    const std::vector<char> head = agent_head(1000 * 1024);
    const std::vector<char> part(700 * 1024, 'x');
    std::vector<int> hostile;
    for (int i = 0; i < 16; ++i) {
        const int fd = logged_in_agent(agent_port_, loopback(2 + i / 8));  // two addresses, eight each
        if (fd < 0) continue;
        server_closed(fd);  // drains the log-in's answer
        (void)!::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        (void)!::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
        hostile.push_back(fd);
    }
    ASSERT_EQ(hostile.size(), 16u);
    ASSERT_TRUE(wait_for([&] { return log_text().find("not read until there is room") != std::string::npos; }));
    // A real agent whose package-list request arrives in two segments.
    const int agent = logged_in_agent(agent_port_, loopback(4));
    ASSERT_GE(agent, 0);
    server_closed(agent);
    const std::vector<char> request = peers::AgentStandin::frame(peers::AgentStandin::empty_request(kAgentPkgInfo));
    ASSERT_EQ(::send(agent, request.data(), 20, MSG_NOSIGNAL), 20);
    bool served = false;
    if (!answered(agent, 300) || !server_closed(agent)) {
        served = ::send(agent, request.data() + 20, request.size() - 20, MSG_NOSIGNAL) ==
                     static_cast<ssize_t>(request.size() - 20) &&
                 answered(agent) && !server_closed(agent);
    }
    ::close(agent);
    const size_t open = count_open(hostile);
    std::printf("[figures] 16 agents of two addresses held 700 KiB partial frames each: %zu still open; the other "
                "address's split request %s\n",
                open, served ? "answered" : "not answered");
    EXPECT_TRUE(served) << tail(log_text());
    EXPECT_EQ(open, hostile.size()) << "a link over budget was closed, not paused";
    close_all(hostile);
    stop();
}

// 40 logged-in agents at different addresses each send 680 KiB of a 1000 KiB frame, 40 KiB at a time:
// the server's address space grows by about what they sent, not by the doubled capacity of
// buffers grown by plain appends (pages never written count in the address space, not in the
// resident set), and the memory goes back at the close.
TEST_F(LoginCapsE2E, partial_frames_reserve_about_what_was_sent) {
#ifdef ORV_TEST_TSAN_SERVER
    GTEST_SKIP() << "the thread checker's shadow memory swamps the figures";
#endif
    write_config("");
    start("capacity");
    const std::vector<char> head = agent_head(1000 * 1024);
    const std::vector<char> piece(40 * 1024, 'x');
    constexpr int kLinks = 40;
    constexpr int kPieces = 17;  // 680 KiB of the 1000 KiB body: just past a doubling of the first piece
    std::vector<int> agents;
    for (int i = 0; i < kLinks; ++i) {
        const int fd = logged_in_agent(agent_port_, loopback(10 + i));
        if (fd < 0) continue;
        server_closed(fd);
        (void)!::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        agents.push_back(fd);
    }
    ASSERT_EQ(agents.size(), static_cast<size_t>(kLinks));
    agent_logs_in("127.0.0.9");  // the server is quiet again
    const long idle_rss = ProcFigures::kib(pid_, "VmRSS:");
    const long idle_size = ProcFigures::kib(pid_, "VmSize:");
    const long idle_threads = ProcFigures::kib(pid_, "Threads:");
    for (int k = 0; k < kPieces; ++k) {
        for (int fd : agents) (void)!::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
        // The server reads each piece on its own, as a slow peer's arrive.
        wait_for([&] { return ProcFigures::unread_bytes(pid_, agent_port_) == 0; }, 10000);
    }
    const long sent_kib = static_cast<long>(kLinks) * kPieces * 40;
    long rss = 0;
    wait_for([&] { return (rss = ProcFigures::kib(pid_, "VmRSS:")) - idle_rss >= sent_kib * 9 / 10; }, 20000);
    // A thread the server started meanwhile (a worker of its pools) reserves its stack in the
    // address space; that is not the buffers' doing.
    const long new_threads = std::max(0L, ProcFigures::kib(pid_, "Threads:") - idle_threads);
    const long size = ProcFigures::kib(pid_, "VmSize:") - new_threads * ProcFigures::thread_stack_kib(pid_);
    close_all(agents);
    long after = 0;
    wait_for([&] { return (after = ProcFigures::kib(pid_, "VmRSS:")) - idle_rss < sent_kib / 4; }, 10000);
    std::printf("[figures] %d agents sent %ld KiB of partial frames: resident +%ld KiB, address space +%ld KiB "
                "(new threads' stacks not counted: %ld); resident after the close +%ld KiB\n",
                kLinks, sent_kib, rss - idle_rss, size - idle_size, new_threads, after - idle_rss);
    // A buffer holds at most a step of growth more than its bytes (an eighth, 64 KiB at least:
    // 765 KiB for 680, 1.13 times what was sent, and a page of the allocator's); beside them each
    // receiving worker keeps its 128 KiB read buffer and the process grows by a few MiB of its
    // own. Buffers grown by plain appends double and reach 1280 KiB for 680 KiB, 1.88 times. The
    // bound lies between. Freed buffers count only while a quarantine of the memory checker
    // keeps them, which the fixture turns off (shared and per thread).
    EXPECT_LT(size - idle_size, sent_kib * 3 / 2) << "buffers reserve far more than was sent";
    stop();
}

}  // namespace

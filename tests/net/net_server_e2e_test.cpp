// The real server program under hostile peers: links that announce huge bodies without
// logging in, an agent that asks for answers and never reads them, and more idle links than
// the server has descriptors. The server must stay up, keep its memory and CPU bounded, keep
// its log small, and serve a well-behaved peer afterwards. The figures measured are printed
// (no timing is asserted: CPU and log growth are counted from /proc and the log folder).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net_server_fixture.h"
#include "support/eventually.h"

namespace {

using namespace netserver;

// 1,000 links from 20 addresses, none logged in, each announcing a 32 MiB body and sending
// 32 KiB of it; then 400 links (below the server's allowance of links not logged in, so that an
// agent still gets in) announcing bodies just under the log-in limit and holding them half sent. The server's peak RSS grows by less than 64 MiB and an agent logs in afterwards.
TEST_F(NetServerE2E, huge_announcements_before_log_in_keep_memory_bounded) {
#ifdef ORV_TEST_TSAN_SERVER
    GTEST_SKIP() << "the thread checker's shadow memory swamps the figures";
#endif
    write_config("");
    start("attack");
    const long idle_kib = ProcFigures::kib(pid_, "VmRSS:");
    // Fewer links where the descriptor limit is low: the server must not run out here.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const int budget = static_cast<int>(std::min<rlim_t>(1400, limit.rlim_cur > 400 ? limit.rlim_cur - 300 : 100));
    const int huge_links = budget * 1000 / 1400;
    const int held_links = budget - huge_links;
    const std::vector<char> huge = agent_head(32u << 20);
    const std::vector<char> body(32 * 1024, 'x');
    std::vector<int> links;
    for (int i = 0; i < huge_links; ++i) {
        const int fd = open_link(agent_port_, 0x7F000002 + i % 20);
        if (fd < 0) continue;
        (void)!::send(fd, huge.data(), huge.size(), MSG_NOSIGNAL);
        (void)!::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
        links.push_back(fd);
    }
    const std::vector<char> near_limit = agent_head(60 * 1024);
    for (int i = 0; i < held_links; ++i) {
        const int fd = open_link(agent_port_, 0x7F000100 + i % 20);
        if (fd < 0) continue;
        (void)!::send(fd, near_limit.data(), near_limit.size(), MSG_NOSIGNAL);
        (void)!::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
        links.push_back(fd);
    }
    // The server has seen every byte once an agent behind them is served.
    agent_logs_in("127.0.0.200");
    const long peak_kib = ProcFigures::kib(pid_, "VmHWM:");
    const long attack_kib = ProcFigures::kib(pid_, "VmRSS:");
    for (int fd : links) ::close(fd);
    agent_logs_in("127.0.0.201");
    EXPECT_TRUE(alive());
    std::printf("[figures] idle RSS %ld KiB, peak RSS %ld KiB (+%ld KiB), RSS under attack %ld KiB, %zu links opened\n",
                idle_kib, peak_kib, peak_kib - idle_kib, attack_kib, links.size());
    EXPECT_LT(peak_kib - idle_kib, 64 * 1024);
    const std::string log = log_text();
    EXPECT_NE(log.find("over the limit 65536"), std::string::npos);
    stop();
}

// Under an address-space limit, agents that logged in send 32 MiB bodies: allocations fail, the
// links they were for are closed, and the process lives on and serves the next agent.
TEST_F(NetServerE2E, allocation_failure_closes_the_link_not_the_process) {
#ifdef ORV_TEST_SANITIZED_SERVER
    GTEST_SKIP() << "a sanitizer reserves more address space than any limit leaves; needs a plain build";
#endif
    write_config("");
    start("as");
    const long size_kib = ProcFigures::kib(pid_, "VmSize:");
    const rlim_t cap = static_cast<rlim_t>(size_kib + 160 * 1024) * 1024;
    rlimit as{cap, cap};
    ASSERT_EQ(::prlimit(pid_, RLIMIT_AS, &as, nullptr), 0);
    const std::vector<char> body(1 << 20, 'x');
    std::vector<std::unique_ptr<peers::AgentStandin>> agents;
    for (int i = 0; i < 12; ++i) {
        auto agent = std::make_unique<peers::AgentStandin>();
        std::vector<char> ack;
        if (!agent->connect(agent_port_, "127.0.0.5") ||
            !agent->send_bytes(peers::AgentStandin::frame(peers::AgentStandin::login_packet(0, "a", "b", "c"))) ||
            !agent->read_packet(ack))
            continue;
        agent->send_bytes(agent_head(32u << 20));
        for (int mib = 0; mib < 30; ++mib) {
            if (!agent->send_bytes(body)) break;  // closed by the server
        }
        agents.push_back(std::move(agent));
    }
    agents.clear();
    agent_logs_in("127.0.0.6");
    EXPECT_TRUE(alive()) << tail(dir_.read(out_));
    EXPECT_NE(log_text().find("out of memory"), std::string::npos) << "no allocation failed: the limit is too wide";
    std::printf("[figures] address space limited to %ld MiB (%ld MiB at start); 12 agents sent 30 MiB each; "
                "server alive: %s; peak RSS %ld KiB\n",
                static_cast<long>(cap >> 20), size_kib / 1024, alive() ? "yes" : "no", ProcFigures::kib(pid_, "VmHWM:"));
    stop();
}

// An agent that logged in asks for the package list again and again and reads nothing: the
// server closes it once the answers queued for it pass the send limit, and serves others.
TEST_F(NetServerE2E, agent_that_does_not_read_is_closed_at_the_send_limit) {
#ifdef ORV_TEST_TSAN_SERVER
    GTEST_SKIP() << "the thread checker's shadow memory swamps the figures";
#endif
    fill_packages(4000);
    write_config("<net>\n<send_queue_limit>4194304</send_queue_limit>\n</net>\n");
    start("run");
    const long idle_kib = ProcFigures::kib(pid_, "VmRSS:");

    peers::AgentStandin agent;
    ASSERT_TRUE(agent.connect(agent_port_, "127.0.0.3"));
    ASSERT_TRUE(agent.send_bytes(peers::AgentStandin::frame(peers::AgentStandin::login_packet(0, "a", "b", "c"))));
    std::vector<char> packet;
    ASSERT_TRUE(agent.read_packet(packet));
    ASSERT_TRUE(agent.send_bytes(peers::AgentStandin::frame(peers::AgentStandin::empty_request(kPkgInfo))));
    ASSERT_TRUE(agent.read_packet(packet));
    const size_t answer = packet.size();
    ASSERT_GT(answer, 100000u) << "the package list is too small to fill the queue";
    // Enough requests to fill the kernel buffers (some MB) and then the 4 MiB queue twice.
    const size_t requests = (24u << 20) / answer + 4;
    const std::vector<char> request = peers::AgentStandin::frame(peers::AgentStandin::empty_request(kPkgInfo));
    std::vector<char> all;
    for (size_t i = 0; i < requests; ++i) all.insert(all.end(), request.begin(), request.end());
    agent.send_bytes(all);  // may fail once the server has closed the link
    // Once the server closes the link, whatever it had queued is gone.
    EXPECT_TRUE(support::eventually([&] { return log_text().find("peer does not read") != std::string::npos; },
                                    std::chrono::seconds(30), std::chrono::milliseconds(50)))
        << log_text().substr(0, 4000);
    agent_logs_in("127.0.0.4");
    const long peak_kib = ProcFigures::kib(pid_, "VmHWM:");
    long after_kib = 0;
    support::eventually(  // memory goes back to the system
        [&] {
            after_kib = ProcFigures::kib(pid_, "VmRSS:");
            return after_kib < 2 * idle_kib;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(50));
    std::printf("[figures] answer %zu bytes, %zu requests; idle RSS %ld KiB, peak %ld KiB, after close %ld KiB\n", answer,
                requests, idle_kib, peak_kib, after_kib);
    EXPECT_TRUE(alive());
    EXPECT_LT(after_kib, 2 * idle_kib);
    stop();
}

// Descriptors run out: the listener pauses instead of spinning and its log stays short; once the
// idle links close, a console logs in; a second saturation behaves the same.
TEST_F(NetServerE2E, descriptor_exhaustion_backs_off_and_recovers) {
#ifdef ORV_TEST_UBSAN_SERVER
    // The undefined-behaviour checker opens a pipe before it trusts a vtable; with no descriptor
    // left every virtual call looks broken to it and it ends the server. Run in a build without it.
    GTEST_SKIP() << "needs a server built without -fsanitize=undefined";
#endif
    write_config("");
    start("fds");
    const int open_now = ProcFigures::open_descriptors(pid_);
    rlimit low{static_cast<rlim_t>(open_now + 40), static_cast<rlim_t>(open_now + 40)};
    ASSERT_EQ(::prlimit(pid_, RLIMIT_NOFILE, &low, nullptr), 0);
    for (int round = 0; round < 2; ++round) {
        std::vector<int> idle;
        for (int i = 0; i < 200; ++i) {
            const int fd = open_link(console_port_, 0x7F000010 + i % 50);
            if (fd >= 0) idle.push_back(fd);
        }
        // Watch the saturated server for a while: CPU and log growth are counted, not timed.
        const double cpu0 = ProcFigures::cpu_seconds(pid_);
        const uintmax_t log0 = log_bytes();
        const auto wall0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 40; ++i) {
            ::usleep(50 * 1000);  // the watch's pace: the knocks are spread over the window
            const int fd = open_link(console_port_, 0x7F000099);  // more peers keep knocking
            if (fd >= 0) idle.push_back(fd);
        }
        const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double cpu = ProcFigures::cpu_seconds(pid_) - cpu0;
        const uintmax_t logged = log_bytes() - log0;
        std::printf("[figures] round %d: %zu links, descriptor limit %d; over %.2f s the server used %.3f s CPU "
                    "(%.1f%% of a core) and wrote %ju log bytes\n",
                    round, idle.size(), open_now + 40, window, cpu, 100 * cpu / window, logged);
        EXPECT_LT(cpu, 0.5 * window);
        EXPECT_LT(logged, 64u * 1024u);
        ASSERT_TRUE(alive()) << tail(dir_.read(out_));
        for (int fd : idle) ::close(fd);
        // A console logs in once the idle links are gone (the listener resumes on its own).
        uint32_t result = 0xFFFFFFFF;
        support::eventually(
            [&] {
                peers::ConsoleStandin console;
                console.set_timeout_ms(2000);
                if (console.connect(console_port_, "127.0.0.1")) result = console.login("");
                return result == 0;
            },
            std::chrono::seconds(60), std::chrono::milliseconds(100));
        EXPECT_EQ(result, 0u) << log_text().substr(0, 4000);
    }
    EXPECT_NE(log_text().find("out of descriptors"), std::string::npos);
    stop();
}

}  // namespace

// Logged-in agents of the real server program that its byte budget stops reading: a link its request
// backlog paused too, addresses that fill the whole budget, and links that never finish their frame
// or whose close waits behind bytes the server does not read. Hostile links come from second
// loopback addresses; a PC at another address must still be served. Figures are printed; waits poll
// for an event with a generous deadline.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "net_server_fixture.h"
#include "raw_links.h"

namespace {

using namespace netserver;

class PauseOwnersE2E : public NetServerE2E {};

// One agent link sends package-list requests and, behind them, a log-in of 900 KiB that takes
// 127.0.0.2 past its share of the budget, which another link of that address holds most of with a
// frame it never finishes. The requests pause the link's backlog (8 may wait) and the unfinished
// log-in pauses it for the budget: when the backlog has drained and lets go, the budget's pause
// stays, so the log-in is not read while the other link holds the share. That link is given up at
// its frame deadline, counted from its first byte; the waiting link's time stands still meanwhile,
// and it is then read on: every request and the log-in are answered. A PC at another address logs in.
// The two pauses meet only when the server's reads bring the log-in's bytes while requests still
// wait; a loaded machine may hand it the requests alone first (then they are all rightly answered
// before the budget comes into it), so the round is played up to three times: a resume that lifts
// the budget's pause shows in every round.
TEST_F(PauseOwnersE2E, a_backlog_resume_leaves_the_budget_pause_in_place) {
    write_config("<net>\n<link_queued_requests>8</link_queued_requests>\n"
                 "<logged_in_claimant_bytes>262144</logged_in_claimant_bytes>\n"
                 "<logged_in_frame_ms>1500</logged_in_frame_ms>\n</net>\n");
    start("owners");
    constexpr size_t kRequests = 64;
    size_t fewest_while_held = kRequests;
    for (int round = 0; round < 3 && fewest_while_held == kRequests; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int holder = logged_in_agent(agent_port_, loopback(2));
        ASSERT_GE(holder, 0);
        server_closed(holder);
        std::vector<char> held = agent_head(250 * 1024);
        held.resize(held.size() + 240 * 1024, 'x');
        ASSERT_TRUE(send_fully(holder, held));
        ASSERT_TRUE(wait_for([&] { return ProcFigures::unread_bytes(pid_, agent_port_) == 0; }));

        const int agent = logged_in_agent(agent_port_, loopback(2));
        ASSERT_GE(agent, 0);
        server_closed(agent);
        const std::vector<char> request = peers::AgentStandin::frame(peers::AgentStandin::empty_request(kPkgInfo));
        std::vector<char> stream;
        for (size_t i = 0; i < kRequests; ++i) stream.insert(stream.end(), request.begin(), request.end());
        const std::vector<char> login = large_login(900 * 1024);
        stream.insert(stream.end(), login.begin(), login.end());
        Answers answers;
        size_t while_held = 0;  // requests answered while the other link held the share
        bool held_open = true;
        const auto begun = std::chrono::steady_clock::now();
        double held_s = 0;
        // Until the log-in is answered or the link is closed.
        const bool ended = wait_for([&] {
            send_some(agent, stream);
            answers.read(agent);
            // What was read so far was sent before this look at the other link.
            if (held_open && server_closed(holder)) {
                held_open = false;
                held_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
            }
            if (held_open) while_held = answers.frames - answers.logins;
            return answers.logins > 0 || answers.closed;
        });
        std::printf("[figures] %zu of %zu requests answered while the other link held the address's share (given up "
                    "after %.1f s); then %zu answered, log-in %s, link %s after %.1f s\n",
                    while_held, kRequests, held_s, answers.frames - answers.logins,
                    answers.logins > 0 ? "answered" : "not answered", answers.closed ? "closed" : "open",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
        fewest_while_held = std::min(fewest_while_held, while_held);
        EXPECT_TRUE(ended);
        EXPECT_FALSE(held_open) << "the link holding the share past its deadline was not given up";
        EXPECT_EQ(answers.logins, 1u) << "the waiting link was not read on" << tail(log_text());
        EXPECT_EQ(answers.frames - answers.logins, kRequests);
        EXPECT_FALSE(answers.closed);
        ::close(agent);
        ::close(holder);
    }
    EXPECT_LT(fewest_while_held, kRequests) << "the backlog's resume lifted the budget's pause";
    agent_logs_in("127.0.0.3");
    stop();
}

// Four PCs hold the agents' whole budget (8 MiB, 2 MiB each) with unfinished frames of four links
// each. A PC at a fifth address, within its fair part of the budget, sends a log-in of 32 KiB in two
// pieces and is answered at once; the hostile links stay open, paused. Each PC is registered under
// its address, so that each counts alone (loopback is an own subnet of the server, whose
// unregistered addresses count as one PC).
TEST_F(PauseOwnersE2E, an_address_within_its_fair_part_is_served_when_a_few_fill_the_budget) {
    write_config("<net>\n<logged_in_held_bytes>8388608</logged_in_held_bytes>\n"
                 "<logged_in_claimant_bytes>2097152</logged_in_claimant_bytes>\n</net>\n");
    ASSERT_NO_FATAL_FAILURE(start("register"));
    stop();
    ASSERT_EQ(test_server_.sqlite(register_pcs_sql({loopback(2), loopback(3), loopback(4), loopback(5), loopback(9)})),
              "");
    start("fairpart");
    std::vector<char> part = agent_head(1000 * 1024);
    part.resize(part.size() + 700 * 1024, 'x');
    std::vector<int> hostile;
    std::vector<std::vector<char>> rest;
    for (int i = 0; i < 16; ++i) {
        const int fd = logged_in_agent(agent_port_, loopback(2 + i / 4));
        if (fd < 0) continue;
        server_closed(fd);
        hostile.push_back(fd);
        rest.push_back(part);
    }
    ASSERT_EQ(hostile.size(), 16u);
    long read = 0;
    // Every address takes its share and then some: the budget is full.
    const bool full = wait_for([&] {
        long arrived = 0;
        for (size_t i = 0; i < hostile.size(); ++i) {
            send_some(hostile[i], rest[i]);
            arrived += static_cast<long>(part.size() - rest[i].size()) - not_arrived(hostile[i]);
        }
        read = arrived - ProcFigures::unread_bytes(pid_, agent_port_);
        return read > 8 * 1024 * 1024;
    });
    ASSERT_TRUE(full) << "read " << read << tail(log_text());
    const int agent = logged_in_agent(agent_port_, loopback(9));
    ASSERT_GE(agent, 0);
    server_closed(agent);
    std::vector<char> login = large_login(32 * 1024);
    std::vector<char> second(login.begin() + 16 * 1024, login.end());
    login.resize(16 * 1024);
    ASSERT_TRUE(send_fully(agent, login));
    // The first piece is taken before the second is sent.
    ASSERT_TRUE(wait_for([&] { return ProcFigures::unread_bytes(pid_, agent_port_, loopback(9)) == 0; }, 10000));
    ASSERT_TRUE(send_fully(agent, second));
    const auto begun = std::chrono::steady_clock::now();
    Answers answers;
    const bool served = wait_for(
        [&] {
            answers.read(agent);
            return answers.logins > 0 || answers.closed;
        },
        20000);
    std::printf("[figures] 4 addresses x 4 links read %ld KiB of the 8192 KiB budget; the fifth address's split "
                "32 KiB log-in %s after %.1f s; %zu of 16 hostile links open\n",
                read / 1024, served && answers.logins > 0 ? "answered" : "not answered",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count(), count_open(hostile));
    EXPECT_TRUE(served && answers.logins > 0) << tail(log_text());
    ::close(agent);
    close_all(hostile);
    stop();
}

// 40 agents of ten addresses each send 900 KiB of a log-in of 1000 KiB and never the rest: the
// budget (8 MiB) stops reading most of them. Past the frame deadline the server closes the links
// it paused, so that they hold no part of the budget for ever (nor would links whose peer closed
// while paused: their close waits behind the bytes the server does not read). The rest of the
// agents then go, and a PC at another address is served throughout.
TEST_F(PauseOwnersE2E, links_paused_over_budget_finish_their_frame_or_are_closed) {
#ifdef ORV_TEST_TSAN_SERVER
    GTEST_SKIP() << "the thread checker's shadow memory swamps the figures";
#endif
    write_config("<net>\n<logged_in_held_bytes>8388608</logged_in_held_bytes>\n"
                 "<logged_in_frame_ms>1000</logged_in_frame_ms>\n</net>\n");
    start("framedeadline");
    agent_logs_in("127.0.0.9");
    const int idle_fds = ProcFigures::open_descriptors(pid_);
    const long idle_kib = ProcFigures::kib(pid_, "VmRSS:");
    std::vector<char> part = large_login(1000 * 1024);
    part.resize(part.size() - 100 * 1024);
    std::vector<int> hostile;
    std::vector<std::vector<char>> rest;
    for (int i = 0; i < 40; ++i) {
        const int fd = logged_in_agent(agent_port_, loopback(10 + i % 10));
        if (fd < 0) continue;
        server_closed(fd);
        hostile.push_back(fd);
        rest.push_back(part);
    }
    ASSERT_EQ(hostile.size(), 40u);
    // Sent as the sockets take it, until the server has paused a link and closed one past the deadline.
    size_t open = hostile.size();
    const auto begun = std::chrono::steady_clock::now();
    const bool closed = wait_for([&] {
        for (size_t i = 0; i < hostile.size(); ++i) send_some(hostile[i], rest[i]);
        open = count_open(hostile);
        return open < hostile.size();
    }, 30000);
    const double closed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    const long peak_kib = ProcFigures::kib(pid_, "VmHWM:");
    agent_logs_in("127.0.0.9");
    close_all(hostile);
    int fds = 0;
    long rss = 0;
    wait_for([&] {
        fds = ProcFigures::open_descriptors(pid_);
        rss = ProcFigures::kib(pid_, "VmRSS:");
        return fds <= idle_fds + 3;  // a log file or two the server may have opened meanwhile
    }, 30000);
    std::printf("[figures] 40 agents held 900 KiB of a 1000 KiB frame each: %zu open after %.1f s; peak RSS +%ld KiB "
                "against a budget of 8192 KiB; after their close the server holds %d links of theirs and +%ld KiB\n",
                open, closed_s, peak_kib - idle_kib, fds - idle_fds, rss - idle_kib);
    EXPECT_TRUE(closed) << tail(log_text());
    EXPECT_NE(log_text().find("did not finish its frame"), std::string::npos);
    EXPECT_LE(fds, idle_fds + 3);
    agent_logs_in("127.0.0.9");
    stop();
}

}  // namespace

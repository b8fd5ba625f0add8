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

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "net_server_fixture.h"
#include "raw_links.h"

namespace {

using namespace netserver;

constexpr uint32_t kLoginAck = 0x80000001;

uint32_t be32(const std::vector<char>& p, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(p[at + i]);
    return v;
}

// An agent's log-in of about `bytes` bytes in its frame: a well-formed packet the server answers
// whenever it arrives, however large.
std::vector<char> large_login(size_t bytes) {
    return peers::AgentStandin::frame(peers::AgentStandin::login_packet(0, std::string(bytes, 't'), "b", "c"));
}

// Sends what the non-blocking link takes now; the bytes taken are dropped from the front of `bytes`.
void send_some(int fd, std::vector<char>& bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.erase(bytes.begin(), bytes.begin() + n);
    }
}

// Sends every byte, waiting for room on the non-blocking link; false when the server closed it.
bool send_fully(int fd, std::vector<char> bytes) {
    return wait_for([&] {
        send_some(fd, bytes);
        if (bytes.empty()) return true;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        return (p.revents & (POLLERR | POLLHUP)) != 0;
    }) && bytes.empty();
}

// The answers the server sent on one link, counted frame by frame as they are read.
struct Answers {
    std::vector<char> pending;
    size_t frames = 0;
    size_t logins = 0;  // log-in answers
    bool closed = false;

    void read(int fd) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                closed = true;
                return;
            }
            if (n < 0) return;
            pending.insert(pending.end(), buffer, buffer + n);
            size_t at = 0;
            while (pending.size() - at >= 12) {
                const uint32_t length = be32(pending, at + 4);
                if (pending.size() - at < 12 + size_t{length}) break;
                if (length >= 16 && be32(pending, at + 12 + 8) == kLoginAck) ++logins;
                ++frames;
                at += 12 + size_t{length};
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
};

// Bytes of the link's sends that have not reached its peer yet.
long not_arrived(int fd) {
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

class PauseOwnersE2E : public NetServerE2E {};

// One agent link sends package-list requests and, behind them, a log-in of 200 KiB that takes
// 127.0.0.2 past its share of the budget, which another link of that address holds most of. The
// requests pause the link's backlog (8 may wait) and the unfinished log-in pauses it for the
// budget: when the backlog has drained and lets go, the budget's pause stays, so the log-in is not
// read while the other link holds the share. The link is given up at the frame deadline instead,
// its requests before the pause answered; a PC at another address logs in.
TEST_F(PauseOwnersE2E, a_backlog_resume_leaves_the_budget_pause_in_place) {
    write_config("<net>\n<link_queued_requests>8</link_queued_requests>\n"
                 "<logged_in_address_bytes>262144</logged_in_address_bytes>\n"
                 "<logged_in_frame_ms>1500</logged_in_frame_ms>\n</net>\n");
    start("owners");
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
    constexpr size_t kRequests = 64;
    const std::vector<char> request = peers::AgentStandin::frame(peers::AgentStandin::empty_request(kPkgInfo));
    std::vector<char> stream;
    for (size_t i = 0; i < kRequests; ++i) stream.insert(stream.end(), request.begin(), request.end());
    const std::vector<char> login = large_login(200 * 1024);
    stream.insert(stream.end(), login.begin(), login.end());
    Answers answers;
    const auto begun = std::chrono::steady_clock::now();
    // Until the log-in is answered (read past the budget) or the link is closed at the deadline.
    const bool ended = wait_for([&] {
        send_some(agent, stream);
        answers.read(agent);
        return answers.logins > 0 || answers.closed;
    });
    std::printf("[figures] %zu of %zu requests answered, log-in %s; link %s after %.1f s while the other link held "
                "the address's share\n",
                answers.frames - answers.logins, kRequests, answers.logins > 0 ? "answered" : "not answered",
                answers.closed ? "closed" : "open",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
    EXPECT_TRUE(ended);
    EXPECT_LT(answers.frames - answers.logins, kRequests) << "the backlog's resume lifted the budget's pause";
    EXPECT_EQ(answers.logins, 0u) << "the log-in was read past the address's share";
    EXPECT_TRUE(answers.closed);
    ::close(agent);
    ::close(holder);
    agent_logs_in("127.0.0.3");
    stop();
}

// Four addresses hold the agents' whole budget (8 MiB, 2 MiB each) with unfinished frames of four
// links each. A PC at a fifth address, within its fair part of the budget, sends a log-in of 32 KiB
// in two pieces and is answered at once; the hostile links stay open, paused.
TEST_F(PauseOwnersE2E, an_address_within_its_fair_part_is_served_when_a_few_fill_the_budget) {
    write_config("<net>\n<logged_in_held_bytes>8388608</logged_in_held_bytes>\n"
                 "<logged_in_address_bytes>2097152</logged_in_address_bytes>\n</net>\n");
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

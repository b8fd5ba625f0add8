// Turns between the links of one service on the real server program: a console that pipelines
// requests delays another console by a request or so, not by its whole queue; pipelined
// client-list requests cost one list build, not one each; a console that closes while its link is
// paused has its waiting requests dropped at once. What is counted is requests handled (answers
// seen in the other console's ordered stream), never time; figures are printed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "net_server_fixture.h"
#include "support/eventually.h"

namespace {

using namespace netserver;

constexpr uint32_t kKeepAlive = 0x00000003;
constexpr uint32_t kKeepAliveAck = 0x80000003;
constexpr uint32_t kClientList = 0x00010001;
constexpr uint32_t kClientListAck = 0x80010001;
// Its answer, the safety-centre lists, goes to every console: the other console sees each one.
constexpr uint32_t kSafeLists = 0x00010041;
constexpr uint32_t kSafeListsAck = 0x80010041;

std::vector<char> burst_of(uint32_t cmd, int count) {
    const std::vector<char> one = peers::ConsoleStandin::frame(peers::ConsoleStandin::packet(cmd));
    std::vector<char> out;
    for (int i = 0; i < count; ++i) out.insert(out.end(), one.begin(), one.end());
    return out;
}

// Writes what the socket takes at once; returns the bytes written.
size_t send_what_fits(int fd, const std::vector<char>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

uint16_t local_port(int fd) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    return ntohs(local.sin_port);
}

// Reads packets until `until` arrives, counting those with command `counted`; -1 when the
// stream ends first.
int count_until(peers::ConsoleStandin& console, uint32_t until, uint32_t counted) {
    int n = 0;
    for (;;) {
        std::vector<char> packet;
        if (!console.read_packet(packet)) return -1;
        const uint32_t cmd = peers::ConsoleStandin::cmd_of(packet);
        if (cmd == until) return n;
        if (cmd == counted) ++n;
    }
}

class LinkTurnsE2E : public NetServerE2E {
protected:
    void SetUp() override {
        NetServerE2E::SetUp();
        write_config("");
        start("turns");
        for (peers::ConsoleStandin* c : {&piper_, &other_}) {
            ASSERT_TRUE(c->connect(console_port_, "127.0.0.1"));
            ASSERT_EQ(c->login(""), 0u);
            c->set_timeout_ms(60000);
        }
    }
    void TearDown() override {
        ::kill(pid_, SIGCONT);
        piper_.disconnect();
        other_.disconnect();
        stop();
    }
    // The server's threads stand still while both consoles' bytes reach its sockets.
    void freeze() { ASSERT_EQ(::kill(pid_, SIGSTOP), 0); }
    void thaw() { ASSERT_EQ(::kill(pid_, SIGCONT), 0); }

    peers::ConsoleStandin piper_;  // pipelines and never reads
    peers::ConsoleStandin other_;  // one request at a time
};

// One console pipelines thousands of requests whose answers go to every console; while a couple
// of hundred of them wait, the other console's keep-alive arrives. It is answered after a few of
// the first console's requests, not after all of them (the old single queue: thousands), and
// while both have requests waiting they take turns: a request of each at a time on average. The
// other console's link is paused and read again as its queue fills and drains, so on a loaded
// machine its next requests may not be queued yet when a turn comes, and the pipelining console's
// next is handled meanwhile (the threads never wait for a link that has nothing queued): a few
// in a row, never its queue.
TEST_F(LinkTurnsE2E, a_pipelining_console_delays_another_by_a_request_at_a_time) {
    const size_t sent = send_what_fits(piper_.raw_fd(), burst_of(kSafeLists, 4000));
    std::vector<char> first;
    ASSERT_TRUE(other_.wait_for(kSafeListsAck, first)) << "the piper's requests are being handled";
    freeze();
    ASSERT_TRUE(other_.send_bytes(burst_of(kKeepAlive, 100)));
    thaw();
    const int before_first = count_until(other_, kKeepAliveAck, kSafeListsAck);
    ASSERT_GE(before_first, 0);
    int max_between = 0;
    int between_all = 0;
    for (int i = 1; i < 100; ++i) {
        const int n = count_until(other_, kKeepAliveAck, kSafeListsAck);
        ASSERT_GE(n, 0);
        max_between = std::max(max_between, n);
        between_all += n;
    }
    std::printf("[figures] %zu requests pipelined; the other console's first keep-alive answered after %d of "
                "them, its 99 more with %d in between (at most %d between two)\n",
                sent / 36, before_first, between_all, max_between);
    EXPECT_LT(before_first, 128) << "the keep-alive waited for the pipelined queue";
    EXPECT_LE(between_all, 2 * 99) << "the links did not take turns";
    EXPECT_LE(max_between, 8) << "the other console waited for more than a few of the pipelined requests";
}

// Pipelined client-list requests merge into the one waiting: the other console sees one list or
// two (the next build waits for the interval), not one per request.
TEST_F(LinkTurnsE2E, pipelined_client_list_requests_cost_one_build) {
    ASSERT_TRUE(piper_.send_bytes(burst_of(kClientList, 300)));
    std::vector<char> first;
    ASSERT_TRUE(other_.wait_for(kClientListAck, first));
    ASSERT_TRUE(other_.send_packet(kKeepAlive));
    const int before_ack = count_until(other_, kKeepAliveAck, kClientListAck);
    ASSERT_GE(before_ack, 0);
    // The other console asks too: its answer is the next list, whenever it is built.
    ASSERT_TRUE(other_.send_packet(kClientList));
    int lists = 1 + before_ack;
    std::vector<char> packet;
    while (other_.read_packet(packet)) {
        if (peers::ConsoleStandin::cmd_of(packet) != kClientListAck) continue;
        ++lists;
        // Answered once no list is left to come: a keep-alive's answer follows every build due.
        ASSERT_TRUE(other_.send_packet(kKeepAlive));
        const int more = count_until(other_, kKeepAliveAck, kClientListAck);
        ASSERT_GE(more, 0);
        lists += more;
        break;
    }
    std::printf("[figures] 300 pipelined client-list requests and one more: %d lists built, %d of them before "
                "the keep-alive sent after the first\n",
                lists, before_ack);
    EXPECT_LE(before_ack, 1);
    EXPECT_LE(lists, 4);
}

// The server stands still while a console pipelines 1,000 requests and closes its side. When it
// runs again, it takes one pause's worth (256 waiting) of them, notices the close although the
// link is paused, and drops what waits: the other console sees those 256 at most, and the few
// handled while they were being queued (the old pause: all but the last 128). The server sees
// the FIN of a console that quits; the stand-in keeps its socket open, so that the answers the server
// still sends it do not fail and end the link another way. The pause is logged naming the link.
TEST_F(LinkTurnsE2E, a_console_closing_while_paused_has_its_queue_dropped) {
    const uint16_t piper_port = local_port(piper_.raw_fd());
    freeze();
    const size_t sent = send_what_fits(piper_.raw_fd(), burst_of(kSafeLists, 1000));
    ASSERT_EQ(::shutdown(piper_.raw_fd(), SHUT_WR), 0);
    thaw();
    // The pause line says that the server has read the requests.
    const std::string line = "127.0.0.1:" + std::to_string(piper_port) + " has 256 requests";
    EXPECT_TRUE(support::eventually([&] { return log_text().find(line) != std::string::npos; },
                                    std::chrono::seconds(30), std::chrono::milliseconds(100)))
        << tail(log_text());
    // Every answer the closed console's requests cause has arrived once two keep-alive round
    // trips pass with none: while its requests wait, they take turns with the keep-alives.
    int answers = 0;
    for (int quiet = 0; quiet < 2;) {
        ASSERT_TRUE(other_.send_packet(kKeepAlive));
        const int n = count_until(other_, kKeepAliveAck, kSafeListsAck);
        ASSERT_GE(n, 0);
        answers += n;
        quiet = n == 0 ? quiet + 1 : 0;
    }
    std::printf("[figures] %zu requests sent before the close, %d handled\n", sent / 36, answers);
    EXPECT_EQ(sent, size_t{1000} * 36) << "the burst did not fit the socket buffers";
    EXPECT_LE(answers, 256 + 128) << "requests of a closed console were handled";
}

}  // namespace

// What one peer may take from the real server program: a logged-in console that pipelines
// requests without reading, idle links that would hold every place of a port, links that never
// say a word, and logged-in agents that announce huge bodies. The server must stay bounded, drop
// the work of links that went away, stop promptly, and let the local operator and the peers of
// other ports in. Figures are printed; waits poll for an event with a generous deadline.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net_server_fixture.h"
#include "support/eventually.h"

namespace {

using namespace netserver;

constexpr uint32_t kConsoleKeepAlive = 0x00000003;
constexpr uint32_t kConsolePkgInfo = 0x00000009;

// True once the server has closed `fd` (end of stream or reset), within a generous deadline.
bool closed_by_server(int fd, int deadline_ms = 30000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    char byte = 0;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
        }
    }
    return false;
}

// `count` plain links to `port`, spread over `addresses` source addresses from `first_ip` on.
std::vector<int> idle_links(uint16_t port, int count, uint32_t first_ip, int addresses) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) {
        const int fd = open_link(port, first_ip + static_cast<uint32_t>(i % addresses));
        if (fd >= 0) out.push_back(fd);
    }
    return out;
}

void close_all(std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
    fds.clear();
}

// `count` links from `source` to `port`, one after the other, each sending `bytes` (no packet of
// any family) and waiting for the server to close it; returns how many the server closed.
size_t stray_links(uint16_t port, uint32_t source, int count, const std::string& bytes) {
    size_t closed = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = open_link(port, source);
        if (fd < 0) continue;
        (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        closed += closed_by_server(fd, 10000) ? 1 : 0;
        ::close(fd);
    }
    return closed;
}

size_t line_count(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// The lines of `text` at `level` ("[Warning]"); with `address`, only those naming it (not as the
// head of a longer address).
std::vector<std::string> lines_at(const std::string& text, const char* level, const std::string& address = "") {
    const auto names = [&address](const std::string& line) {
        for (size_t at = line.find(address); at != std::string::npos; at = line.find(address, at + 1)) {
            const size_t after = at + address.size();
            if (after == line.size() || !std::isdigit(static_cast<unsigned char>(line[after]))) return true;
        }
        return false;
    };
    std::vector<std::string> out;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (line.find(level) != std::string::npos && (address.empty() || names(line))) out.push_back(std::move(line));
    }
    return out;
}

class PeerBudgetE2E : public NetServerE2E {};

// A console on 127.0.0.1 logs in and pipelines package-list requests (a few hundred KB of answer
// each) without reading a single answer. The server stops reading it whenever a few dozen requests
// wait, and closes it once the unread answers pass the send limit (a handful of answers): so it
// takes in no more than that handful, the waiting few dozen, one receive and what the sockets
// buffer, instead of every request sent before the close. It then serves the next console at once.
TEST_F(PeerBudgetE2E, console_pipelining_without_reading_is_paused_and_its_queue_dropped) {
#ifdef ORV_TEST_TSAN_SERVER
    GTEST_SKIP() << "the thread checker's shadow memory swamps the figures";
#endif
    fill_packages(4000);
    write_config("<net>\n<link_queued_requests>64</link_queued_requests>\n<send_queue_limit>4194304</send_queue_limit>\n"
                 "</net>\n");
    start("pipeline");
    const long idle_kib = ProcFigures::kib(pid_, "VmRSS:");
    const std::vector<char> one = peers::ConsoleStandin::frame(peers::ConsoleStandin::packet(kConsolePkgInfo));
    std::vector<char> burst;
    for (int i = 0; i < 1024; ++i) burst.insert(burst.end(), one.begin(), one.end());
    size_t sent = 0;
    {
        peers::ConsoleStandin console;
        ASSERT_TRUE(console.connect(console_port_, "127.0.0.1"));
        ASSERT_EQ(console.login(""), 0u);
        const int fd = console.raw_fd();
        const int small = 4096;  // what this side's socket buffers stays small
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        // Up to a million requests (36 MB), until the server closes the link or stops reading.
        size_t offset = 0;
        while (sent < size_t{1000000} * one.size()) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 3000) <= 0) break;  // the server does not read any more: the sends stall
            const ssize_t n = ::send(fd, burst.data() + offset, burst.size() - offset, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                break;  // closed by the server
            }
            offset = (offset + static_cast<size_t>(n)) % burst.size();
            sent += static_cast<size_t>(n);
        }
    }
    // The next console gets in, and its keep-alive is answered after everything queued before it.
    peers::ConsoleStandin next;
    ASSERT_TRUE(next.connect(console_port_, "127.0.0.1"));
    ASSERT_EQ(next.login(""), 0u);
    next.set_timeout_ms(60000);
    std::vector<char> answer;
    ASSERT_TRUE(next.send_packet(kConsoleKeepAlive));
    EXPECT_TRUE(next.wait_for(kConsoleKeepAlive | 0x80000000u, answer));
    const long peak_kib = ProcFigures::kib(pid_, "VmHWM:");
    const size_t requests = sent / one.size();
    std::printf("[figures] %zu requests taken before the close; idle RSS %ld KiB, peak %ld KiB (+%ld KiB)\n",
                requests, idle_kib, peak_kib, peak_kib - idle_kib);
    EXPECT_TRUE(log_text().find("peer does not read") != std::string::npos);
    // The figure counts what the kernel buffers on the server's socket too: autotuning grows that
    // buffer while the server still reads, more under load (5,120 alone here, 16,384 at twice
    // the suite's load), and only the server's own taking is bounded.
    EXPECT_LT(requests, 65536u) << "the server went on reading requests it could not serve";
    stop();
}

// 600 links from ten addresses that never say a word fill the console port's pool of links not
// logged in (512); the local console on 127.0.0.1 still logs in at its first try, at once.
TEST_F(PeerBudgetE2E, idle_strangers_never_lock_the_local_console_out) {
    write_config("");
    start("lockout");
    std::vector<int> idle = idle_links(console_port_, 600, 0x7F000002, 10);
    ASSERT_GT(idle.size(), 520u);
    peers::ConsoleStandin console;
    ASSERT_TRUE(console.connect(console_port_, "127.0.0.1"));
    EXPECT_EQ(console.login(""), 0u) << tail(log_text());
    close_all(idle);
    stop();
}

// Links that say nothing are closed after the silent limit on every port with a log-in (agent,
// monitor, console, block server); idle links on the monitor port never keep an agent out, because
// each port has a pool of its own.
TEST_F(PeerBudgetE2E, silent_links_are_closed_and_each_port_has_its_own_pool) {
    write_config("<net>\n<login_silent_ms>1000</login_silent_ms>\n</net>\n");
    start("silent");
    // The monitor port's pool is full (512 links from ten addresses, none of them 127.0.0.1).
    std::vector<int> monitors = idle_links(config_.bm_port, 600, 0x7F000020, 10);
    ASSERT_GT(monitors.size(), 520u);
    peers::AgentStandin agent;
    std::vector<char> ack;
    ASSERT_TRUE(agent.connect(agent_port_, "127.0.0.40"));
    ASSERT_TRUE(agent.send_bytes(peers::AgentStandin::frame(peers::AgentStandin::login_packet(0, "a", "b", "c"))));
    EXPECT_TRUE(agent.read_packet(ack)) << "an agent was kept out by idle monitor links";
    // Every silent link is closed by the server, on each port.
    struct Port {
        const char* name;
        uint16_t port;
    };
    for (const Port& p : {Port{"agent", agent_port_}, Port{"monitor", config_.bm_port},
                          Port{"console", console_port_}, Port{"block server", config_.bsp2p_port}}) {
        std::vector<int> quiet = idle_links(p.port, 5, 0x7F000050, 5);
        ASSERT_EQ(quiet.size(), 5u) << p.name;
        for (int fd : quiet) EXPECT_TRUE(closed_by_server(fd)) << p.name << " keeps a link that said nothing";
        close_all(quiet);
    }
    EXPECT_TRUE(closed_by_server(monitors.front()));
    close_all(monitors);
    stop();
}

// The block server takes no more than its per-address share of links that have not spoken from
// one address: the rest are refused at once (logged), the first ones stay until their silence ends them.
TEST_F(PeerBudgetE2E, block_server_gives_each_address_a_share) {
    write_config("<net>\n<login_links_per_address>8</login_links_per_address>\n</net>\n");
    start("share");
    std::vector<int> one = idle_links(config_.bsp2p_port, 20, 0x7F000060, 1);
    ASSERT_EQ(one.size(), 20u);
    size_t refused = 0;
    for (size_t i = 8; i < one.size(); ++i) refused += closed_by_server(one[i], 10000) ? 1 : 0;
    EXPECT_EQ(refused, 12u);
    // The first eight were taken: they are still open now (closed only later, for their silence).
    size_t open_now = 0;
    for (size_t i = 0; i < 8; ++i) {
        pollfd p{one[i], POLLIN, 0};
        open_now += ::poll(&p, 1, 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(open_now, 8u);
    EXPECT_NE(log_text().find("this address holds too many"), std::string::npos);
    close_all(one);
    stop();
}

// The server-to-server port takes small heads only until a link has logged in: a link that
// announces a 1 MiB body before its log-in is closed at the head (after it, 4 MiB pass).
TEST_F(PeerBudgetE2E, server_to_server_links_are_gated_until_log_in) {
    const std::vector<uint16_t> ports = orvtest::free_loopback_ports(1);
    ASSERT_EQ(ports.size(), 1u);
    dir_.write("orvandel.ini", "[Main]\nType=1\nConverType=0\nBslistenport=" + std::to_string(ports[0]) + "\n");
    write_config("");
    start("s2s");
    const std::vector<char> head = agent_head(1u << 20);
    const std::vector<char> part(64 * 1024, 'x');
    std::vector<int> links = idle_links(ports[0], 4, 0x7F000001, 1);
    ASSERT_EQ(links.size(), 4u);
    for (int fd : links) {
        (void)!::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        (void)!::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
    }
    for (int fd : links) EXPECT_TRUE(closed_by_server(fd, 10000)) << "a link not logged in held a 1 MiB body";
    EXPECT_NE(log_text().find("over the limit 4096"), std::string::npos);
    close_all(links);
    stop();
}

// A logged-in agent may announce what its largest message needs (1 MiB), and the agents' links
// together buffer no more than their budget: 40 agents that each send 900 KiB of a body and stop
// make the server close links at the budget instead of holding 36 MB.
TEST_F(PeerBudgetE2E, logged_in_agents_are_capped_per_link_and_in_total) {
#ifdef ORV_TEST_TSAN_SERVER
    GTEST_SKIP() << "the thread checker's shadow memory swamps the figures";
#endif
    write_config("<net>\n<logged_in_held_bytes>8388608</logged_in_held_bytes>\n</net>\n");
    start("agents");
    const long idle_kib = ProcFigures::kib(pid_, "VmRSS:");
    auto logged_in_agent = [&](peers::AgentStandin& agent, const char* source) {
        std::vector<char> ack;
        return agent.connect(agent_port_, source) &&
               agent.send_bytes(peers::AgentStandin::frame(peers::AgentStandin::login_packet(0, "a", "b", "c"))) &&
               agent.read_packet(ack);
    };
    {
        peers::AgentStandin big;
        ASSERT_TRUE(logged_in_agent(big, "127.0.0.30"));
        ASSERT_TRUE(big.send_bytes(agent_head(2u << 20)));
        EXPECT_TRUE(closed_by_server(big.raw_fd(), 10000)) << "a logged-in agent announced 2 MiB";
    }
    const std::vector<char> head = agent_head(1000 * 1024);
    const std::vector<char> part(900 * 1024, 'x');
    std::vector<std::unique_ptr<peers::AgentStandin>> agents;
    for (int i = 0; i < 40; ++i) {
        auto agent = std::make_unique<peers::AgentStandin>();
        if (!logged_in_agent(*agent, "127.0.0.31")) continue;
        agent->send_bytes(head);
        agent->send_bytes(part);  // may fail once the server closed the link
        agents.push_back(std::move(agent));
    }
    agent_logs_in("127.0.0.32");
    const long peak_kib = ProcFigures::kib(pid_, "VmHWM:");
    std::printf("[figures] %zu logged-in agents sent 900 KiB each; idle RSS %ld KiB, peak %ld KiB (+%ld KiB)\n",
                agents.size(), idle_kib, peak_kib, peak_kib - idle_kib);
    const std::string log = log_text();
    EXPECT_NE(log.find("over the limit 1048576"), std::string::npos);
    EXPECT_NE(log.find("logged-in links hold more than"), std::string::npos);
    agents.clear();
    stop();
}

// 600 links from one address each send a frame with a bad CRC: every frame would log a hex dump
// at Error. The peer's lines are groups within its log budget (a few a second, the rest
// summarised), and they count against the day's cap.
TEST_F(PeerBudgetE2E, bad_frames_stay_within_the_peers_log_budget) {
    write_config("");
    start("badcrc");
    std::vector<char> frame = {char(0xF0), char(0xF0), 0, 2};  // flag 0x02: CRC checked
    for (int k = 0; k < 2; ++k)
        for (int s = 24; s >= 0; s -= 8) frame.push_back(static_cast<char>(64 >> s));  // length, then a bad CRC
    frame.resize(frame.size() + 64, 'x');
    std::vector<int> links = idle_links(console_port_, 600, 0x7F000070, 1);
    for (int fd : links) (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    for (int fd : links) closed_by_server(fd, 10000);
    close_all(links);
    agent_logs_in("127.0.0.71");  // a later line: the server has logged what the frames caused
    const std::string log = log_text();
    size_t dumps = 0;
    for (size_t at = log.find("read tcp packet exception end"); at != std::string::npos;
         at = log.find("read tcp packet exception end", at + 1))
        ++dumps;
    std::printf("[figures] 600 bad frames from one address: %zu logged with their dump, %ju log bytes\n", dumps,
                log_bytes());
    EXPECT_LT(dumps, 100u);
    stop();
}

// A peer's mistake on the agent and console ports is its own matter, not the operator's: a head
// announcing a body over the port's limit, a line of text, or a frame whose CRC is wrong closes the
// link with one Warning naming the sender (a dump of the frame goes with it in one group of the
// sender's lines) and no Error. A datagram to the agents' discovery port that fails its frame
// checks or does not decode is dropped the same way.
TEST_F(PeerBudgetE2E, a_peers_bad_frame_is_one_warning_naming_it_and_no_error) {
    write_config("");
    start("mistakes");
    std::vector<char> bad_crc = agent_head(64);
    bad_crc[3] = 2;  // flag 0x02: CRC checked; the checksum field holds the length instead
    bad_crc.resize(bad_crc.size() + 64, 'x');
    std::vector<char> no_packet = agent_head(8);
    no_packet.resize(no_packet.size() + 8, char(0xFF));  // a body no packet of the family reads
    const std::string text = "hello, is anybody there?\r\n";
    struct Case {
        const char* what;
        const char* port_name;
        uint16_t port;
        bool datagram;
        std::vector<char> bytes;
    };
    const Case cases[] = {
        {"oversized frame", "agent", agent_port_, false, agent_head(64u << 20)},
        {"stray text", "agent", agent_port_, false, std::vector<char>(text.begin(), text.end())},
        {"frame with a bad CRC", "agent", agent_port_, false, bad_crc},
        {"oversized frame", "console", console_port_, false, agent_head(64u << 20)},
        {"stray text", "console", console_port_, false, std::vector<char>(text.begin(), text.end())},
        {"frame with a bad CRC", "console", console_port_, false, bad_crc},
        {"datagram with a bad CRC", "agent discovery", config_.udp_port, true, bad_crc},
        {"datagram that is no packet", "agent discovery", config_.udp_port, true, no_packet},
    };
    uint32_t source = 0x7F0000D3;  // 127.0.0.211 on: an address of its own for each case
    for (const Case& c : cases) {
        const std::string from = "127.0.0." + std::to_string(source & 0xFF);
        const std::string where = std::string(c.what) + " to the " + c.port_name + " port from " + from;
        const std::string before = log_text();
        const auto added = [&before, this] {
            const std::string after = log_text();
            return after.substr(std::min(before.size(), after.size()));
        };
        if (!c.datagram) {
            const int fd = open_link(c.port, source++);
            ASSERT_GE(fd, 0) << where;
            (void)!::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
            EXPECT_TRUE(closed_by_server(fd)) << where;
            ::close(fd);
        } else {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0) << where;
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(source++);
            sockaddr_in server{};
            server.sin_family = AF_INET;
            server.sin_port = htons(c.port);
            server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << where;
            EXPECT_EQ(::sendto(fd, c.bytes.data(), c.bytes.size(), 0, reinterpret_cast<sockaddr*>(&server),
                               sizeof server),
                      static_cast<ssize_t>(c.bytes.size()))
                << where;
            ::close(fd);
            // Nothing closes: wait for the refusal's lines (a line naming the sender, or an Error).
            support::eventually(
                [&] { return !lines_at(added(), "[Error]").empty() || !lines_at(added(), "|", from).empty(); },
                std::chrono::seconds(10));
        }
        // Warnings and Errors are written at once: the refusal's lines are in the file by now, and
        // a later agent's log-in is written after them.
        agent_logs_in("127.0.0.90");
        const std::string lines = added();
        EXPECT_EQ(lines_at(lines, "[Warning]", from).size(), 1u) << where << "\n" << tail(lines);
        EXPECT_TRUE(lines_at(lines, "[Error]").empty()) << where << "\n" << tail(lines);
    }
    stop();
}

// Plain links that send a line of text (no packet of any family) to the agent port and to the
// block server's port, 600 from one address each: every port closes each link and writes its
// lines within that address's log budget (a few lines a second, the rest summarised), one of them
// naming the address. Lines peers cause stop at three quarters of the day's cap: with today's file
// near its cap, the same links add nothing that takes it past the cap.
TEST_F(PeerBudgetE2E, stray_links_are_logged_within_the_senders_budget_on_every_port) {
    write_config("");
    std::string xml = test_server_.config.xml;
    xml.replace(xml.find("</log>"), 6, "<max_day_mb>1</max_day_mb>\n</log>");
    dir_.write("config.xml", xml);
    start("stray");
    const std::string junk = "GET / HTTP/1.1\r\n\r\n";
    struct Port {
        const char* name;
        uint16_t port;
        uint32_t source;
        const char* source_text;
    };
    const Port ports[] = {{"agent", agent_port_, 0x7F0000A1, "127.0.0.161"},
                          {"block server", config_.bsp2p_port, 0x7F0000A2, "127.0.0.162"}};
    for (const Port& p : ports) {
        const std::string before = log_text();
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(stray_links(p.port, p.source, 600, junk), 600u) << p.name;
        agent_logs_in("127.0.0.90");  // a later line: the server has logged what the links caused
        const long seconds = static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun).count());
        const std::string after = log_text();
        const std::string added = after.substr(std::min(before.size(), after.size()));
        // Five lines and one summary a second for the address, and a few of the server's own.
        const size_t budget = 6 * static_cast<size_t>(seconds + 2) + 20;
        std::printf("[figures] 600 stray links to the %s port in about %ld s: %zu lines, budget %zu\n", p.name,
                    seconds, line_count(added), budget);
        EXPECT_LE(line_count(added), budget) << p.name << "\n" << tail(added);
        EXPECT_NE(added.find(p.source_text), std::string::npos) << p.name << " names no sender\n" << tail(added);
    }
    stop();
    // Today's file a little below the cap of 1 MiB: the peers' part of it is used up.
    constexpr uintmax_t kCap = 1u << 20;
    const std::filesystem::path day = todays_log();
    ASSERT_FALSE(day.empty());
    ASSERT_LT(std::filesystem::file_size(day), kCap - 64 * 1024);
    pad_log(day, kCap - 48 * 1024);
    start("stray_capped");
    for (const Port& p : ports) EXPECT_EQ(stray_links(p.port, p.source, 600, junk), 600u) << p.name;
    agent_logs_in("127.0.0.90");
    stop();
    const uintmax_t size = std::filesystem::file_size(day);
    std::printf("[figures] today's file after 1,200 stray links near the cap: %ju bytes (cap %ju)\n", size, kCap);
    // A line that would pass the cap is replaced by the one note that says so.
    EXPECT_LE(size, kCap + 512) << tail(log_text());
}

}  // namespace

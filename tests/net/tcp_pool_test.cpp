// The TCP link pool on its own: ids, addresses, callbacks exactly once, queued sends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/hex_dump.h"
#include "net_test_util.h"
#include "support/eventually.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/detail/io_completion_port.h"
#include "ustd/net/asio/tcp/edge_armed.h"
#include "ustd/net/asio/tcp/tcp_pool.h"
#include "ustd/net/asio/udp/udp_pool.h"

namespace {

using ustd::net::asio::TcpCallbacks;
using ustd::net::asio::tcp::TcpPool;

// Collects the library's log lines.
struct LogCapture {
    std::mutex lock;
    std::vector<std::string> lines;
    std::vector<int> levels;  // of each line
    bool contains(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // The lines at one of these levels, one a line.
    std::string at_levels(int mask) {
        std::lock_guard<std::mutex> guard(lock);
        std::string out;
        for (size_t i = 0; i < lines.size(); ++i)
            if ((levels[i] & mask) != 0) out += lines[i] + "\n";
        return out;
    }
};
LogCapture g_log;

class TcpPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> guard(g_log.lock);
            g_log.lines.clear();
            g_log.levels.clear();
        }
        ustd::net::asio::set_log_callback([](int level, const char*, int, const char*, const char* format,
                                             va_list args) {
            char text[512];
            std::vsnprintf(text, sizeof text, format, args);
            std::lock_guard<std::mutex> guard(g_log.lock);
            g_log.lines.push_back(text);
            g_log.levels.push_back(level);
        });
        ASSERT_TRUE(ustd::net::asio::tcp_init());
        ASSERT_TRUE(ustd::net::asio::udp_init());
    }
    void TearDown() override {
        ustd::net::asio::tcp_release();
        ustd::net::asio::udp_release();
        ustd::net::asio::set_log_callback(nullptr);
    }
};

// A second init while the port runs reports "already created" and succeeds.
TEST_F(TcpPoolTest, second_init_is_harmless) {
    EXPECT_TRUE(ustd::net::asio::tcp_init());
    EXPECT_TRUE(g_log.contains("完成端口已经创建"));
    EXPECT_GE(ustd::net::asio::worker_count(), 4u);
}

// Ids are consecutive, shared with UDP sockets, and skip 0xFFFFFFFF and 0 when the counter wraps,
// and the id of a link still open.
TEST_F(TcpPoolTest, ids_shared_and_never_zero_or_all_ones) {
    TcpCallbacks none;
    uint32_t a = TcpPool::instance().create(0x7F000001, 0, none);
    uint32_t b = TcpPool::instance().create(0x7F000001, 0, none);
    EXPECT_EQ(b, a + 1);
    uint32_t u = ustd::net::asio::udp_create("127.0.0.1", 0, {}, 0);
    EXPECT_EQ(u, b + 1);
    TcpPool::instance().close(a);  // never connected: no peer of theirs is remembered
    TcpPool::instance().close(b);
    ustd::net::asio::detail::set_link_id_counter(0xFFFFFFFD);
    EXPECT_EQ(TcpPool::instance().create(0x7F000001, 0, none), 0xFFFFFFFEu);
    EXPECT_EQ(TcpPool::instance().create(0x7F000001, 0, none), 1u);
    ustd::net::asio::detail::set_link_id_counter(0);
    EXPECT_EQ(TcpPool::instance().create(0x7F000001, 0, none), 2u);  // 1 is open
}

// Port 0 becomes the system's choice, reported by the local address.
TEST_F(TcpPoolTest, port_zero_reports_chosen_port) {
    uint32_t id = ustd::net::asio::tcp_create("127.0.0.1", 0, {});
    ASSERT_NE(id, 0u);
    std::string ip;
    uint16_t port = 0;
    ASSERT_TRUE(ustd::net::asio::tcp_get_local_address(id, ip, port));
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_NE(port, 0);
}

// Sending on a link that never connected fails and closes it; closed runs before send returns. A
// close of the link then finds nothing to do, and says nothing.
TEST_F(TcpPoolTest, send_on_unconnected_link_closes_it) {
    std::atomic<int> closed{0};
    TcpCallbacks cb;
    cb.closed = [&](uint32_t) { ++closed; };
    uint32_t id = TcpPool::instance().create(0x7F000001, 0, cb);
    EXPECT_FALSE(TcpPool::instance().send(id, "x", 1));
    EXPECT_EQ(closed.load(), 1);
    EXPECT_TRUE(g_log.contains("not connected yet"));
    const int shown = ustd::net::asio::kLogError | ustd::net::asio::kLogWarning | ustd::net::asio::kLogInfo;
    const std::string before = g_log.at_levels(shown);
    TcpPool::instance().close(id);
    EXPECT_EQ(closed.load(), 1);
    EXPECT_EQ(g_log.at_levels(shown), before);
}

// A peer that resets its link (a secondary server killed, a PC switched off) before the server's
// send: the send fails and closes the link once, and the pool logs no Error or Warning: the peer
// left, nothing on this server needs the operator. The reset is made inside the link's own
// receive callback, so the pool's workers cannot see it before the send does.
TEST_F(TcpPoolTest, send_after_the_peer_reset_the_link_is_no_error) {
    std::atomic<int> closed{0};
    std::atomic<int> sent{-1};
    std::atomic<uint32_t> accepted{0};
    std::atomic<int> peer_fd{-1};
    nettest::Waiter waiter;
    TcpCallbacks cb;
    cb.accepted = [&](uint32_t, uint32_t id) { accepted = id; };
    cb.received = [&](uint32_t id, const char*, uint32_t count) {
        if (count == 0 || sent.load() != -1) return;
        // The peer closes with a reset (linger 0) and is gone before this server answers.
        linger off{1, 0};
        ::setsockopt(peer_fd.load(), SOL_SOCKET, SO_LINGER, &off, sizeof off);
        ::close(peer_fd.exchange(-1));
        sent = TcpPool::instance().send(id, "answer", 6) ? 1 : 0;
        // A second send of the same service on the link it just lost.
        static_cast<void>(TcpPool::instance().send(id, "again", 5));
        waiter.notify();
    };
    cb.closed = [&](uint32_t id) {
        if (id == accepted.load()) ++closed;
        waiter.notify();
    };
    const uint32_t listener = TcpPool::instance().create(0x7F000001, 0, cb);
    ASSERT_TRUE(TcpPool::instance().listen(listener));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(nettest::local_port(listener));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    peer_fd = fd;
    ASSERT_EQ(::send(fd, "hello", 5, MSG_NOSIGNAL), 5);
    ASSERT_TRUE(waiter.wait_for([&] { return sent.load() != -1 && closed.load() == 1; }));
    EXPECT_EQ(sent.load(), 0);
    EXPECT_EQ(closed.load(), 1);
    TcpPool::instance().close(accepted.load());
    EXPECT_EQ(g_log.at_levels(ustd::net::asio::kLogError | ustd::net::asio::kLogWarning), "");
    TcpPool::instance().close(listener);
}

// A line written about a link just after its close (a request its worker still handled) counts
// for the link's peer, not for one "unknown" shared by every gone link; the live link's address
// is what it always was, and an id never seen stays unknown.
TEST_F(TcpPoolTest, a_closed_links_peer_is_still_named_for_its_lines) {
    std::atomic<uint32_t> accepted{0};
    nettest::Waiter waiter;
    TcpCallbacks cb;
    cb.accepted = [&](uint32_t, uint32_t id) {
        accepted = id;
        waiter.notify();
    };
    const uint32_t listener = TcpPool::instance().create(0x7F000001, 0, cb);
    ASSERT_TRUE(TcpPool::instance().listen(listener));
    nettest::RawClient client(nettest::local_port(listener), 0, 0x7F000009);
    ASSERT_TRUE(waiter.wait_for([&] { return accepted.load() != 0; }));
    const uint32_t id = accepted.load();
    EXPECT_EQ(cy::net::link_peer(id), "127.0.0.9");
    TcpPool::instance().close(id);
    ASSERT_FALSE(TcpPool::instance().contains(id));
    EXPECT_EQ(cy::net::link_peer(id), "127.0.0.9");
    EXPECT_EQ(cy::net::link_peer(0x7FFFFFF0u), "unknown");
    // Once the id counter comes round to it, the closed link's id is not given to a new link while
    // its peer is remembered: the lines of each still count for its own peer.
    accepted = 0;
    ustd::net::asio::detail::set_link_id_counter(id - 1);
    nettest::RawClient second(nettest::local_port(listener), 0, 0x7F00000A);
    ASSERT_TRUE(waiter.wait_for([&] { return accepted.load() != 0; }));
    const uint32_t next = accepted.load();
    EXPECT_NE(next, id);
    EXPECT_EQ(cy::net::link_peer(id), "127.0.0.9");
    EXPECT_EQ(cy::net::link_peer(next), "127.0.0.10");
    TcpPool::instance().close(next);
    TcpPool::instance().close(listener);
}

// The TCP port's watcher does not wake while no worker is in a round of callbacks, and a round
// (an accepted link) wakes it.
TEST_F(TcpPoolTest, port_watcher_wakes_only_for_work) {
    ustd::net::asio::detail::IoCompletionPort* port = ustd::net::asio::detail::tcp_port();
    ASSERT_NE(port, nullptr);
    nettest::Waiter waiter;
    std::atomic<int> accepted{0};
    TcpCallbacks cb;
    cb.accepted = [&](uint32_t, uint32_t) {
        ++accepted;
        waiter.notify();
    };
    const uint32_t listener = TcpPool::instance().create(0x7F000001, 0, cb);
    ASSERT_TRUE(TcpPool::instance().listen(listener));
    // A window with nothing to handle: the count must not move (a wake ends the wait at once).
    const uint64_t idle = port->watcher_wakes();
    const bool woke_idle = waiter.wait_for([&] { return port->watcher_wakes() != idle; }, std::chrono::seconds(1));
    nettest::RawClient client(nettest::local_port(listener));
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(waiter.wait_for([&] { return accepted.load() == 1; }));
    support::eventually([&] { return port->watcher_wakes() != idle; }, std::chrono::seconds(60),
                        std::chrono::milliseconds(1));
    const bool woke = port->watcher_wakes() > idle;
    std::printf("[figures] watcher wakes: %llu while idle, %llu after one accept\n",
                static_cast<unsigned long long>(idle), static_cast<unsigned long long>(port->watcher_wakes()));
    EXPECT_FALSE(woke_idle);
    EXPECT_TRUE(woke);
    TcpPool::instance().close(listener);
}

// Bad parameters of the host-level calls are refused with a log line.
TEST_F(TcpPoolTest, connect_refuses_port_zero_and_bad_host) {
    uint32_t id = ustd::net::asio::tcp_create("127.0.0.1", 0, {});
    EXPECT_FALSE(ustd::net::asio::tcp_connect(id, "127.0.0.1", 0));
    EXPECT_FALSE(ustd::net::asio::tcp_connect(id, "", 80));
    EXPECT_TRUE(g_log.contains("failed, invalid parameter"));
    EXPECT_TRUE(TcpPool::instance().contains(id));
}

// A refused connect ends as one closed callback and no connected callback.
TEST_F(TcpPoolTest, refused_connect_reports_closed_once) {
    // A port that is bound but not listening refuses connections.
    uint32_t holder = TcpPool::instance().create(0x7F000001, 0, {});
    uint16_t port = nettest::local_port(holder);
    nettest::Waiter waiter;
    std::atomic<int> closed{0}, connected{0};
    TcpCallbacks cb;
    cb.closed = [&](uint32_t) {
        ++closed;
        waiter.notify();
    };
    cb.connected = [&](uint32_t) { ++connected; };
    uint32_t id = ustd::net::asio::tcp_create("127.0.0.1", 0, cb);
    ustd::net::asio::tcp_connect(id, "127.0.0.1", port);
    ASSERT_TRUE(waiter.wait_for([&] { return closed.load() == 1; }));
    EXPECT_EQ(connected.load(), 0);
}

// A listener's links: accepted before received, bytes in order; a 200000-byte send arrives whole;
// the peer's close gives exactly one closed callback.
TEST_F(TcpPoolTest, accept_receive_send_and_peer_close) {
    nettest::Waiter waiter;
    std::mutex lock;
    std::map<uint32_t, std::string> received;  // guarded by lock
    std::vector<uint32_t> order_errors, accepted_ids;
    std::atomic<int> closed{0};
    TcpCallbacks cb;
    cb.accepted = [&](uint32_t, uint32_t id) {
        std::lock_guard<std::mutex> guard(lock);
        accepted_ids.push_back(id);
        received[id];
    };
    cb.received = [&](uint32_t id, const char* data, uint32_t n) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!received.count(id)) order_errors.push_back(id);
            received[id].append(data, n);
        }
        waiter.notify();
    };
    cb.closed = [&](uint32_t) {
        ++closed;
        waiter.notify();
    };
    uint32_t listener = ustd::net::asio::tcp_create("127.0.0.1", 0, cb);
    ASSERT_TRUE(TcpPool::instance().listen(listener));
    nettest::RawClient client(nettest::local_port(listener));
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send_all({'h', 'e', 'l', 'l', 'o'}));
    ASSERT_TRUE(waiter.wait_for([&] {
        std::lock_guard<std::mutex> guard(lock);
        return accepted_ids.size() == 1 && received[accepted_ids[0]] == "hello";
    }));
    uint32_t link = accepted_ids[0];
    std::vector<char> big(200000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
    ASSERT_TRUE(TcpPool::instance().send(link, big.data(), static_cast<uint32_t>(big.size())));
    std::vector<char> back(big.size());
    ASSERT_TRUE(client.read_exact(back.data(), back.size()));
    EXPECT_EQ(back, big);
    ::shutdown(client.fd(), SHUT_WR);
    ASSERT_TRUE(waiter.wait_for([&] { return closed.load() == 1; }));
    EXPECT_TRUE(order_errors.empty());
    EXPECT_FALSE(TcpPool::instance().contains(link));
    TcpPool::instance().close(listener);
    EXPECT_EQ(closed.load(), 2);
}


// Links armed one-shot and links that stay armed keep the same guarantees: a link's callbacks
// never overlap, requests answered one at a time arrive in order, a burst larger than one round
// reads (a round cut short) arrives whole, a receive paused inside the callback and resumed from
// another thread brings the rest (after one call with no bytes), and closed runs once.
TEST_F(TcpPoolTest, links_that_stay_armed_keep_the_pools_guarantees) {
    for (const bool stay_armed : {false, true}) {
        SCOPED_TRACE(stay_armed ? "stays armed" : "one-shot");
        nettest::Waiter waiter;
        std::mutex lock;
        std::string received;  // guarded by lock
        std::atomic<uint32_t> link{0};
        std::atomic<int> inside{0}, overlaps{0}, closed{0}, empty_calls{0};
        std::atomic<bool> pause_at_next{false}, answer{true};
        TcpCallbacks cb;
        cb.accepted = [&](uint32_t, uint32_t id) { link = id; };
        cb.received = [&](uint32_t id, const char* data, uint32_t n) {
            if (inside.fetch_add(1) != 0) ++overlaps;
            if (n == 0) ++empty_calls;
            {
                std::lock_guard<std::mutex> guard(lock);
                received.append(data, n);
            }
            // One request, one answer: the byte back.
            if (n > 0 && answer.load()) {
                EXPECT_TRUE(TcpPool::instance().send(id, data + n - 1, 1));
            }
            if (n > 0 && pause_at_next.exchange(false)) TcpPool::instance().pause_receive(id, true);
            inside.fetch_sub(1);
            waiter.notify();
        };
        cb.closed = [&](uint32_t) {
            ++closed;
            waiter.notify();
        };
        const uint32_t listener = ustd::net::asio::tcp_create("127.0.0.1", 0, cb);
        ASSERT_TRUE(TcpPool::instance().listen(listener));
        if (stay_armed) ustd::net::asio::tcp::keep_accepted_links_armed(listener);
        nettest::RawClient client(nettest::local_port(listener));
        ASSERT_TRUE(client.connected());
        std::string sent;
        for (int i = 0; i < 300; ++i) {
            const unsigned char byte = static_cast<unsigned char>('a' + i % 26);
            ASSERT_TRUE(client.send_all({byte}));
            sent.push_back(static_cast<char>(byte));
            char back = 0;
            ASSERT_TRUE(client.read_exact(&back, 1));
            ASSERT_EQ(back, static_cast<char>(byte));
        }
        // More than the 16 receives of 128 KiB a round takes: the rest comes in later rounds.
        answer = false;
        std::vector<unsigned char> burst(3 << 20);
        for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<unsigned char>(i * 13 + 1);
        ASSERT_TRUE(client.send_all(burst));
        sent.append(burst.begin(), burst.end());
        ASSERT_TRUE(waiter.wait_for([&] {
            std::lock_guard<std::mutex> guard(lock);
            return received.size() == sent.size();
        }));
        // Paused inside the callback: what follows waits until another thread resumes the link.
        pause_at_next = true;
        ASSERT_TRUE(client.send_all({'p'}));
        sent.push_back('p');
        ASSERT_TRUE(waiter.wait_for([&] { return TcpPool::instance().receive_paused(link.load()); }));
        ASSERT_TRUE(client.send_all({'q', 'r'}));
        sent.append("qr");
        std::thread([&] { TcpPool::instance().pause_receive(link.load(), false); }).join();
        ASSERT_TRUE(waiter.wait_for([&] {
            std::lock_guard<std::mutex> guard(lock);
            return received.size() == sent.size();
        }));
        EXPECT_GE(empty_calls.load(), 1);
        {
            std::lock_guard<std::mutex> guard(lock);
            EXPECT_TRUE(received == sent);
        }
        ::shutdown(client.fd(), SHUT_WR);
        ASSERT_TRUE(waiter.wait_for([&] { return closed.load() == 1; }));
        EXPECT_EQ(overlaps.load(), 0);
        TcpPool::instance().close(listener);
        EXPECT_EQ(closed.load(), 2);
    }
}

}  // namespace

namespace {

// A raw loopback sender of numbered datagrams.
void send_numbered(uint16_t port, int count) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        const uint32_t n = static_cast<uint32_t>(i);
        ::sendto(fd, &n, sizeof n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ::close(fd);
}

}  // namespace

// A burst queued before any worker wakes (more than one worker's share of a wake-up) is read
// whole, and one sender's datagrams reach the callback in the order they were sent.
TEST_F(TcpPoolTest, udp_burst_read_whole_and_in_order) {
    std::mutex lock;
    std::condition_variable done;
    std::vector<uint32_t> seen;
    constexpr int kCount = 200;  // beyond one burst; well inside the socket's receive buffer
    ustd::net::asio::UdpCallbacks cb;
    cb.received = [&](uint32_t, const char* data, uint32_t count, const char*, uint16_t) {
        ASSERT_EQ(count, 4u);
        uint32_t n;
        std::memcpy(&n, data, 4);
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(n);
        if (seen.size() == kCount) done.notify_all();
    };
    const uint32_t id = ustd::net::asio::udp_create("127.0.0.1", 0, cb, 0);
    ASSERT_NE(id, 0u);
    std::string ip;
    uint16_t port = 0;
    ASSERT_TRUE(ustd::net::asio::udp_get_local_address(id, ip, port));
    send_numbered(port, kCount);
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(10), [&] { return seen.size() == kCount; }));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(seen[i], static_cast<uint32_t>(i));
}

// Sockets made with the reuse-port option share one port and the kernel spreads the senders
// over them: 64 senders on their own ports reach both.
TEST_F(TcpPoolTest, udp_reuse_port_spreads_senders) {
    using ustd::net::asio::udp::kReusePort;
    std::mutex lock;
    std::condition_variable done;
    std::map<uint32_t, int> per_socket;
    int total = 0;
    ustd::net::asio::UdpCallbacks cb;
    cb.received = [&](uint32_t id, const char*, uint32_t, const char*, uint16_t) {
        std::lock_guard<std::mutex> guard(lock);
        ++per_socket[id];
        if (++total == 64) done.notify_all();
    };
    const uint32_t a = ustd::net::asio::udp_create("127.0.0.1", 0, cb, kReusePort);
    ASSERT_NE(a, 0u);
    std::string ip;
    uint16_t port = 0;
    ASSERT_TRUE(ustd::net::asio::udp_get_local_address(a, ip, port));
    const uint32_t b = ustd::net::asio::udp_create("127.0.0.1", port, cb, kReusePort);
    ASSERT_NE(b, 0u);
    for (int i = 0; i < 64; ++i) send_numbered(port, 1);
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(10), [&] { return total == 64; }));
    EXPECT_GT(per_socket[a], 0);
    EXPECT_GT(per_socket[b], 0);
}

// A reuse-port socket on a port of the kernel's choice (a service started on any free port, as the
// tests start the TFTP server) takes a port no other socket holds: 1,000 reuse-port sockets of this
// user, bound by hand as another process's service would be, never share theirs with one of 300
// such picks (before, about one pick in thirty landed on theirs, and the two shared clients).
TEST_F(TcpPoolTest, udp_reuse_port_on_any_port_shares_no_other_services_port) {
    using ustd::net::asio::udp::kReusePort;
    std::set<uint16_t> held;
    std::vector<int> holders;
    struct Closed {  // also when an assertion ends the test early
        std::vector<int>& fds;
        ~Closed() {
            for (int fd : fds) ::close(fd);
        }
    } closed{holders};
    for (int i = 0; i < 1000; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        holders.push_back(fd);
        const int one = 1;
        ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one), 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        socklen_t len = sizeof local;
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len), 0);
        held.insert(ntohs(local.sin_port));
    }
    ustd::net::asio::UdpCallbacks cb;
    cb.received = [](uint32_t, const char*, uint32_t, const char*, uint16_t) {};
    size_t shared = 0;
    for (int k = 0; k < 300; ++k) {
        const uint32_t id = ustd::net::asio::udp_create("127.0.0.1", 0, cb, kReusePort);
        ASSERT_NE(id, 0u);
        std::string ip;
        uint16_t port = 0;
        ASSERT_TRUE(ustd::net::asio::udp_get_local_address(id, ip, port));
        shared += held.count(port);
        ustd::net::asio::udp::UdpPool::instance().close(id);
    }
    EXPECT_EQ(shared, 0u) << "picks that share the port of another service's socket, of 300";
}

namespace {

// One worker on the port: a callback held (as by a slow disk read) does not hold the other
// links of its epoll instance; the standby steps in, accepts a new link and serves it while
// the first is still held, and the held link is served once let go.
TEST(TcpPoolStandby, a_held_worker_leaves_the_other_links_served) {
    ASSERT_TRUE(ustd::net::asio::tcp_init(1));
    nettest::Waiter waiter;
    std::mutex lock;
    bool holding = false, let_go = false;  // guarded by lock
    std::string served;                    // guarded by lock
    TcpCallbacks cb;
    cb.received = [&](uint32_t, const char* data, uint32_t n) {
        std::unique_lock<std::mutex> guard(lock);
        if (n > 0 && data[0] == 'H') {
            holding = true;
            waiter.notify();
            guard.unlock();
            waiter.wait_for([&] { return let_go; });
            guard.lock();
        }
        served.append(data, n);
        guard.unlock();
        waiter.notify();
    };
    const uint32_t listener = ustd::net::asio::tcp_create("127.0.0.1", 0, cb);
    ASSERT_TRUE(TcpPool::instance().listen(listener));
    nettest::RawClient held(nettest::local_port(listener));
    ASSERT_TRUE(held.send_all({'H'}));
    ASSERT_TRUE(waiter.wait_for([&] { return holding; }));
    nettest::RawClient other(nettest::local_port(listener));
    ASSERT_TRUE(other.send_all({'x', 'y'}));
    const bool other_served = waiter.wait_for([&] { return served == "xy"; }, std::chrono::seconds(30));
    {
        std::lock_guard<std::mutex> guard(lock);
        let_go = true;
    }
    waiter.notify();
    EXPECT_TRUE(other_served);
    EXPECT_TRUE(waiter.wait_for([&] { return served == "xyH"; }));
    TcpPool::instance().close(listener);
    ustd::net::asio::tcp_release();
}

}  // namespace

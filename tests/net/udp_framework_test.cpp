// The UDP transport templates over loopback: one packet per datagram.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "diskless_net_framework/udp_framework.h"
#include "loopback_socket.h"
#include "net/udp_framework.h"
#include "net_test_util.h"
#include "support/eventually.h"
#include "test_codec.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/detail/io_completion_port.h"
#include "ustd/net/asio/udp/udp_pool.h"

namespace {

using nettest::PacketHead;
using nettest::PacketIo;
using PacketPtr = std::shared_ptr<PacketHead>;
using Bytes = std::vector<unsigned char>;

// Records every packet (and raw datagram) that reaches a UDP framework.
template <class Base>
class Recorder : public Base {
public:
    ~Recorder() override { this->detach(); }
    void on_closed(uint32_t) override { ++closed; }
    void on_packet(uint32_t, PacketPtr& p, const char* ip, uint16_t) override {
        {
            std::lock_guard<std::mutex> guard(waiter.lock());
            packets.push_back(p);
            senders.push_back(ip);
        }
        waiter.notify();
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(waiter.lock());
        return packets.size();
    }
    nettest::Waiter waiter;
    std::vector<PacketPtr> packets;
    std::vector<std::string> senders;
    std::atomic<int> closed{0};
};

class P2pRecorder : public Recorder<cy::net::UdpP2pFramework<PacketHead, PacketIo, 0>> {
public:
    ~P2pRecorder() override { detach(); }  // the most derived class stops the callbacks first
    void on_raw_datagram(uint32_t, const char* data, uint32_t n, const char*, uint16_t) override {
        {
            std::lock_guard<std::mutex> guard(waiter.lock());
            raw.emplace_back(data, data + n);
        }
        waiter.notify();
    }
    std::vector<std::vector<char>> raw;
};

class UdpFrameworkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ustd::net::asio::udp_init()); }
    void TearDown() override { ustd::net::asio::udp_release(); }

    // Sends raw datagrams from a plain socket to the given loopback port.
    static void send_raw(uint16_t port, const std::vector<Bytes>& datagrams) {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (const Bytes& d : datagrams)
            ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::close(fd);
    }
    static uint16_t udp_port(uint32_t id) {
        uint32_t ip = 0;
        uint16_t port = 0;
        ustd::net::asio::udp::UdpPool::instance().get_local_address(id, ip, port);
        return port;
    }
};

// Each datagram carries one frame; short, truncated and bad datagrams are dropped; a second frame
// in one datagram is ignored; the socket keeps serving.
TEST_F(UdpFrameworkTest, framed_one_packet_per_datagram) {
    Recorder<cy::net::UdpFramework<PacketHead, PacketIo, 0>> rx;
    uint32_t id = rx.udp_create("127.0.0.1", 0);
    ASSERT_NE(id, 0u);
    Bytes two = nettest::frame_bytes(0xF0F0, 0, 4, 4, {0, 0, 0, 2});
    Bytes extra = nettest::frame_bytes(0xF0F0, 0, 4, 4, {0, 0, 0, 99});
    two.insert(two.end(), extra.begin(), extra.end());
    send_raw(udp_port(id), {
        Bytes(11, 0),                                                  // shorter than a head
        nettest::frame_bytes(0xF0F0, 0, 8, 8, {0, 0, 0, 7}),           // shorter than announced
        nettest::frame_bytes(0xF0F0, 0x02, 4, 0x12345678, {0, 0, 0, 8}),  // wrong CRC
        nettest::frame_bytes(0xF0F0, 0, 4, 4, {0, 0, 0, 0}),           // codec refuses
        {},                                                            // empty datagram
        nettest::frame_bytes(0xF0F0, 0, 4, 4, {0, 0, 0, 1}),
        two,
    });
    ASSERT_TRUE(rx.waiter.wait_for([&] { return rx.packets.size() == 2; }));
    // The sending side of the template: 20 packets, 20 datagrams, 20 packets.
    Recorder<cy::net::UdpFramework<PacketHead, PacketIo, 1>> tx;
    uint32_t out = tx.udp_create("127.0.0.1", 0);
    for (uint32_t i = 0; i < 20; ++i) {
        PacketHead p;
        p.cmd_id = 100 + i;
        p.payload.assign(i * 100, static_cast<char>(i));
        ASSERT_TRUE(tx.send_packet(out, p, "127.0.0.1", udp_port(id)));
    }
    ASSERT_TRUE(rx.waiter.wait_for([&] { return rx.packets.size() == 22; }));
    std::vector<uint32_t> cmds;
    for (auto& p : rx.packets) {
        cmds.push_back(p->cmd_id);
        if (p->cmd_id >= 100) {
            EXPECT_EQ(p->payload, std::vector<char>((p->cmd_id - 100) * 100, static_cast<char>(p->cmd_id - 100)));
        }
    }
    std::sort(cmds.begin(), cmds.end());
    EXPECT_EQ(cmds[0], 1u);
    EXPECT_EQ(cmds[1], 2u);
    EXPECT_EQ(rx.senders[0], "127.0.0.1");
    EXPECT_EQ(rx.closed.load(), 0);
    ustd::net::asio::udp::UdpPool::instance().close(id);
    EXPECT_EQ(rx.closed.load(), 1);
}

// The diskless copy carries the bare packet, without a frame head.
TEST_F(UdpFrameworkTest, diskless_bare_packet) {
    Recorder<cy::net::diskless::UdpFramework<PacketHead, PacketIo, 0>> rx;
    uint32_t id = rx.udp_create("127.0.0.1", 0);
    send_raw(udp_port(id), {{0, 0, 0, 0, 5}, {0, 0, 0, 3, 'a', 'b'}});
    ASSERT_TRUE(rx.waiter.wait_for([&] { return rx.packets.size() == 1; }));
    EXPECT_EQ(rx.packets[0]->cmd_id, 3u);
    EXPECT_EQ(rx.packets[0]->payload, std::vector<char>({'a', 'b'}));
    PacketHead p;
    p.cmd_id = 4;
    ASSERT_TRUE(rx.send_packet(id, p, "127.0.0.1", udp_port(id)));
    ASSERT_TRUE(rx.waiter.wait_for([&] { return rx.packets.size() == 2; }));
}

// The p2p template hands over the packet and then the whole datagram, head included.
TEST_F(UdpFrameworkTest, p2p_packet_then_raw_datagram) {
    P2pRecorder rx;
    uint32_t id = rx.udp_create("127.0.0.1", 0);
    Bytes d = nettest::frame_bytes(0xF0F0, 0, 5, 5, {0, 0, 0, 6, 'z'});
    send_raw(udp_port(id), {nettest::frame_bytes(0xF0F0, 0, 4, 4, {0, 0, 0, 0}), d});
    ASSERT_TRUE(rx.waiter.wait_for([&] { return rx.raw.size() == 1; }));
    std::lock_guard<std::mutex> guard(rx.waiter.lock());
    ASSERT_EQ(rx.packets.size(), 1u);
    EXPECT_EQ(rx.raw[0], std::vector<char>(d.begin(), d.end()));
}

// The pool refuses datagrams above 65536 bytes.
TEST_F(UdpFrameworkTest, pool_refuses_oversized_datagram) {
    uint32_t id = ustd::net::asio::udp_create("127.0.0.1", 0, {}, 0);
    std::vector<char> big(65537);
    EXPECT_FALSE(ustd::net::asio::udp_send(id, big.data(), 65537, "127.0.0.1", udp_port(id)));
    EXPECT_FALSE(ustd::net::asio::udp_send(id, big.data(), 1, "127.0.0.1", 0));
}

// A plain loopback UDP socket on a port of the system's choice.
struct PlainSocket {
    PlainSocket() { fd = nettest::bind_loopback(SOCK_DGRAM, port); }
    ~PlainSocket() { ::close(fd); }
    void send(uint16_t to_port, const std::vector<char>& d) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(to_port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    int fd = -1;
    uint16_t port = 0;
};

// A pool socket reports queued datagrams of every size whole and in their order, taken several
// at a time, each with its own sender.
TEST_F(UdpFrameworkTest, pool_socket_reports_queued_datagrams_whole_and_in_order) {
    nettest::Waiter waiter;
    std::vector<std::pair<uint16_t, std::vector<char>>> got;  // guarded by waiter.lock()
    ustd::net::asio::UdpCallbacks cb;
    cb.received = [&](uint32_t, const char* data, uint32_t n, const char*, uint16_t port) {
        {
            std::lock_guard<std::mutex> guard(waiter.lock());
            got.emplace_back(port, std::vector<char>(data, data + n));
        }
        waiter.notify();
    };
    auto& pool = ustd::net::asio::udp::UdpPool::instance();
    const uint32_t id = pool.create(0x7F000001, 0, cb, 0);
    ASSERT_NE(id, 0u);
    PlainSocket a, b;
    // Several batches' worth, one near the largest datagram, all within the socket's default
    // receive buffer (so that none is dropped, however late the worker reads).
    std::vector<std::vector<char>> sent;
    for (int i = 0; i < 20; ++i) sent.emplace_back(i == 13 ? 60000 : 1 + i * 37, static_cast<char>(i));
    for (const auto& d : sent) a.send(udp_port(id), d);
    b.send(udp_port(id), {'b'});
    ASSERT_TRUE(waiter.wait_for([&] { return got.size() == sent.size() + 1; }));
    {
        std::lock_guard<std::mutex> guard(waiter.lock());
        std::vector<std::vector<char>> from_a, from_b;
        for (const auto& [port, d] : got) (port == a.port ? from_a : from_b).push_back(d);
        EXPECT_EQ(from_a, sent);
        EXPECT_EQ(from_b, std::vector<std::vector<char>>{{'b'}});
    }
    pool.close(id);
}

// Callbacks that count the datagrams a socket reports and wake the waiter at each.
ustd::net::asio::UdpCallbacks counting(std::atomic<int>& got, nettest::Waiter& waiter) {
    ustd::net::asio::UdpCallbacks cb;
    cb.received = [&got, &waiter](uint32_t, const char*, uint32_t, const char*, uint16_t) {
        ++got;
        waiter.notify();
    };
    return cb;
}

// A socket whose datagrams come one at a time, each read in a round of its own (a transfer's
// ACKs), stays armed on the port: no system call arms it again after each.
TEST_F(UdpFrameworkTest, pool_socket_stays_armed_between_datagrams) {
    nettest::Waiter waiter;
    std::atomic<int> got{0};
    auto& pool = ustd::net::asio::udp::UdpPool::instance();
    const uint32_t id = pool.create(0x7F000001, 0, counting(got, waiter), 0);
    ASSERT_NE(id, 0u);
    PlainSocket a;
    const uint64_t before = pool.rearms();
    constexpr int kDatagrams = 100;
    for (int i = 0; i < kDatagrams; ++i) {
        a.send(udp_port(id), {static_cast<char>(i)});
        ASSERT_TRUE(waiter.wait_for([&] { return got.load() == i + 1; })) << "datagram " << i;
    }
    EXPECT_EQ(pool.rearms() - before, 0u) << "armed again after datagrams each read on its own";
    pool.close(id);
}

// While the worker reading a socket is held in a callback, datagrams keep coming, more than one
// worker takes in a burst: once it is free, every one is reported in order, by one worker at a
// time (the held worker's standby, sent in meanwhile, never reads the same socket alongside).
TEST_F(UdpFrameworkTest, pool_socket_held_reader_then_a_long_burst_in_order_one_reader_at_a_time) {
    nettest::Waiter waiter;
    std::atomic<bool> release{false};
    std::atomic<int> inside{0}, most_inside{0};
    std::vector<int> got;  // guarded by waiter.lock()
    ustd::net::asio::UdpCallbacks cb;
    cb.received = [&](uint32_t, const char* data, uint32_t n, const char*, uint16_t) {
        const int now = ++inside;
        for (int seen = most_inside.load(); now > seen && !most_inside.compare_exchange_weak(seen, now);) {
        }
        const int value = n == 2 ? static_cast<unsigned char>(data[0]) << 8 | static_cast<unsigned char>(data[1]) : -1;
        if (value == 0) {
            waiter.notify();
            support::eventually([&] { return release.load(); }, std::chrono::seconds(60), std::chrono::milliseconds(1));
        }
        --inside;
        {
            std::lock_guard<std::mutex> guard(waiter.lock());
            got.push_back(value);
        }
        waiter.notify();
    };
    auto& pool = ustd::net::asio::udp::UdpPool::instance();
    const uint32_t id = pool.create(0x7F000001, 0, cb, 0);
    ASSERT_NE(id, 0u);
    PlainSocket a;
    // Two bursts' worth and more, all within the socket's default receive buffer.
    constexpr int kDatagrams = 150;
    const auto datagram = [](int i) { return std::vector<char>{static_cast<char>(i >> 8), static_cast<char>(i & 0xFF)}; };
    a.send(udp_port(id), datagram(0));
    ASSERT_TRUE(waiter.wait_for([&] { return inside.load() == 1; }));
    for (int i = 1; i < kDatagrams; ++i) a.send(udp_port(id), datagram(i));
    release = true;
    ASSERT_TRUE(waiter.wait_for([&] { return got.size() == kDatagrams; }));
    {
        std::lock_guard<std::mutex> guard(waiter.lock());
        std::vector<int> expected(kDatagrams);
        for (int i = 0; i < kDatagrams; ++i) expected[i] = i;
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(most_inside.load(), 1);
    pool.close(id);
}

// Sockets whose peers answer each datagram at once (TFTP transfers: a block, its ACK, the next
// block), read by workers that look for the answer before they sleep: every datagram is
// reported once and in order, by one worker at a time, while an ordinary socket beside them is
// served all along; closing one while its peer still answers ends its reports.
TEST_F(UdpFrameworkTest, ping_pong_sockets_report_every_answer_in_order_beside_an_ordinary_socket) {
    using ustd::net::asio::udp::kPingPong;
    constexpr int kRounds = 3000;
    struct Party {
        nettest::Waiter waiter;
        std::vector<int> got;  // guarded by waiter.lock()
        std::atomic<int> inside{0}, most_inside{0};
        uint32_t id = 0;
    };
    const auto value = [](const char* data, uint32_t n) {
        return n == 2 ? static_cast<unsigned char>(data[0]) << 8 | static_cast<unsigned char>(data[1]) : -1;
    };
    const auto bytes = [](int i) { return std::vector<char>{static_cast<char>(i >> 8), static_cast<char>(i & 0xFF)}; };
    auto& pool = ustd::net::asio::udp::UdpPool::instance();
    // Each party's socket sends the next number back to whoever sent one, up to kRounds.
    Party parties[2];
    for (Party& party : parties) {
        ustd::net::asio::UdpCallbacks cb;
        cb.received = [&party, &pool, value, bytes](uint32_t id, const char* data, uint32_t n, const char*,
                                                   uint16_t port) {
            const int now = ++party.inside;
            int seen = party.most_inside.load();
            while (now > seen && !party.most_inside.compare_exchange_weak(seen, now)) {
            }
            const int v = value(data, n);
            if (v >= 0 && v < kRounds) {
                const std::vector<char> next = bytes(v + 1);
                EXPECT_TRUE(pool.send_to(id, next.data(), 2, 0x7F000001, port));
            }
            --party.inside;
            {
                std::lock_guard<std::mutex> guard(party.waiter.lock());
                party.got.push_back(v);
            }
            party.waiter.notify();
        };
        party.id = pool.create(0x7F000001, 0, cb, kPingPong);
        ASSERT_NE(party.id, 0u);
    }
    nettest::Waiter plain_waiter;
    std::atomic<int> plain_got{0};
    const uint32_t plain = pool.create(0x7F000001, 0, counting(plain_got, plain_waiter), 0);
    ASSERT_NE(plain, 0u);
    // Each peer echoes what it gets at once, until kRounds or a second without anything.
    std::vector<std::thread> peers;
    for (Party& party : parties) {
        const uint16_t to = udp_port(party.id);
        peers.emplace_back([to, value] {
            PlainSocket peer;
            timeval wait{1, 0};
            ::setsockopt(peer.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            peer.send(to, {0, 0});
            char data[16];
            for (;;) {
                const ssize_t n = ::recv(peer.fd, data, sizeof data, 0);
                if (n <= 0) return;
                peer.send(to, std::vector<char>(data, data + n));
                if (value(data, static_cast<uint32_t>(n)) >= kRounds) return;
            }
        });
    }
    PlainSocket other;
    constexpr int kPlain = 50;
    for (int i = 0; i < kPlain; ++i) other.send(udp_port(plain), {static_cast<char>(i)});
    EXPECT_TRUE(plain_waiter.wait_for([&] { return plain_got.load() == kPlain; }));
    std::vector<int> expected(kRounds + 1);
    for (int i = 0; i <= kRounds; ++i) expected[i] = i;
    for (Party& party : parties) {
        ASSERT_TRUE(party.waiter.wait_for([&] { return party.got.size() >= expected.size(); }));
        std::lock_guard<std::mutex> guard(party.waiter.lock());
        EXPECT_EQ(party.got, expected);
        EXPECT_EQ(party.most_inside.load(), 1);
    }
    pool.close(parties[0].id);
    for (std::thread& peer : peers) peer.join();
    pool.close(parties[1].id);
    pool.close(plain);
}

// A worker waits for a ping-pong socket's next answer only while no other ping-pong socket shares
// its shard (another one's answer would wait behind it), so each goes to a shard of its own while
// one is free, whatever id the counter would hand out next; a socket closed frees its shard.
TEST_F(UdpFrameworkTest, ping_pong_sockets_take_shards_of_their_own_while_one_is_free) {
    using ustd::net::asio::udp::kPingPong;
    auto& pool = ustd::net::asio::udp::UdpPool::instance();
    ustd::net::asio::detail::IoCompletionPort* port = ustd::net::asio::detail::udp_port();
    ASSERT_NE(port, nullptr);
    const size_t shards = port->shard_count();
    ASSERT_GE(shards, 2u);
    ustd::net::asio::UdpCallbacks cb;
    cb.received = [](uint32_t, const char*, uint32_t, const char*, uint16_t) {};
    std::vector<uint32_t> ids;
    ids.push_back(pool.create(0x7F000001, 0, cb, kPingPong));
    ASSERT_NE(ids[0], 0u);
    const uint32_t first = ids[0];
    // Every next id the counter hands out leads to the first socket's shard.
    const auto aim_at_first = [&](size_t round) {
        ustd::net::asio::detail::set_link_id_counter(static_cast<uint32_t>(first + shards * round - 1));
    };
    std::vector<bool> taken(shards, false);
    taken[first % shards] = true;
    for (size_t i = 1; i < shards; ++i) {
        aim_at_first(i * shards);
        const uint32_t id = pool.create(0x7F000001, 0, cb, kPingPong);
        ASSERT_NE(id, 0u);
        EXPECT_FALSE(taken[id % shards]) << "ping-pong socket " << i << " put into a shard that holds one";
        taken[id % shards] = true;
        ids.push_back(id);
    }
    // An ordinary socket takes the id it is given.
    aim_at_first(shards * shards);
    const uint32_t plain = pool.create(0x7F000001, 0, cb, 0);
    EXPECT_EQ(plain % shards, first % shards);
    pool.close(plain);
    // Closed, a ping-pong socket's shard is the one free for the next.
    const uint32_t gone = ids[shards / 2];
    pool.close(gone);
    aim_at_first(shards * shards + shards);
    const uint32_t again = pool.create(0x7F000001, 0, cb, kPingPong);
    ASSERT_NE(again, 0u);
    EXPECT_EQ(again % shards, gone % shards);
    ids[shards / 2] = again;
    for (uint32_t id : ids) pool.close(id);
}

// Reads one datagram from a plain socket, waiting up to 5 s; empty when none came.
std::vector<char> receive_one(const PlainSocket& s) {
    timeval wait{5, 0};
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::vector<char> d(2048);
    const ssize_t n = ::recv(s.fd, d.data(), d.size(), 0);
    d.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return d;
}

// A ping-pong socket tied to its peer hears that peer only (a datagram from anyone else, sent
// before the peer's next, is never reported), answers it, and can still send elsewhere.
TEST_F(UdpFrameworkTest, a_socket_tied_to_its_peer_hears_that_peer_alone) {
    nettest::Waiter waiter;
    std::vector<std::pair<uint16_t, char>> got;  // guarded by waiter.lock()
    auto& pool = ustd::net::asio::udp::UdpPool::instance();
    PlainSocket peer, stranger;
    ustd::net::asio::UdpCallbacks cb;
    cb.received = [&](uint32_t id, const char* data, uint32_t, const char*, uint16_t from) {
        {
            std::lock_guard<std::mutex> guard(waiter.lock());
            got.emplace_back(from, data[0]);
        }
        // The answer leaves from the callback, as a TFTP block does.
        if (from == peer.port) {
            EXPECT_TRUE(pool.send_to(id, data, 1, 0x7F000001, peer.port));
        }
        waiter.notify();
    };
    const uint32_t id = pool.create(0x7F000001, 0, cb, ustd::net::asio::udp::kPingPong);
    ASSERT_NE(id, 0u);
    peer.send(udp_port(id), {'1'});
    ASSERT_TRUE(waiter.wait_for([&] { return got.size() == 1; }));
    EXPECT_EQ(receive_one(peer), std::vector<char>{'1'});
    ASSERT_TRUE(pool.tie_to_peer(id, 0x7F000001, peer.port));
    for (char c : {'2', '3', '4'}) {
        stranger.send(udp_port(id), {'x'});
        peer.send(udp_port(id), {c});
        ASSERT_TRUE(waiter.wait_for([&] { return got.size() == static_cast<size_t>(c - '0'); })) << c;
        EXPECT_EQ(receive_one(peer), std::vector<char>{c}) << "the answer to the tied peer";
    }
    {
        std::lock_guard<std::mutex> guard(waiter.lock());
        const std::vector<std::pair<uint16_t, char>> expected = {
            {peer.port, '1'}, {peer.port, '2'}, {peer.port, '3'}, {peer.port, '4'}};
        EXPECT_EQ(got, expected) << "a stranger's datagram reached the tied socket";
    }
    EXPECT_TRUE(pool.send_to(id, "s", 1, 0x7F000001, stranger.port));
    EXPECT_EQ(receive_one(stranger), std::vector<char>{'s'});
    pool.close(id);
    EXPECT_FALSE(pool.tie_to_peer(id, 0x7F000001, peer.port)) << "a closed socket tied";
}


// The UDP port with one worker, held in a callback (as by a slow disk read): its standby is sent
// in only while something waits in its shard that the standby could read. The held socket's own
// further datagrams in a shard of its own (one worker reads a socket at a time), or a second socket
// with nothing to read, leave the standby out, where it would only take a processor; a datagram
// for the second socket brings it in, and that socket is served while the first is still held.
// Every datagram of the held socket comes once, in order.
TEST(UdpPortStandby, steps_in_only_for_another_socket_with_something_to_read) {
    struct Case {
        const char* name;
        bool second_socket;
        bool more_for_held;
        bool datagram_for_second;
    };
    const Case cases[] = {
        {"the held socket alone, more datagrams for it", false, true, false},
        {"a second socket with nothing to read", true, false, false},
        {"a datagram for the second socket", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ustd::net::asio::udp_init(1));
        ustd::net::asio::detail::IoCompletionPort* port = ustd::net::asio::detail::udp_port();
        ASSERT_NE(port, nullptr);
        nettest::Waiter waiter;
        std::atomic<bool> held{false}, release{false};
        std::vector<char> got;  // the held socket's datagrams, guarded by waiter.lock()
        std::atomic<int> second_served{0};
        ustd::net::asio::UdpCallbacks hold;
        hold.received = [&](uint32_t, const char* data, uint32_t n, const char*, uint16_t) {
            if (n == 1 && data[0] == 'H') {
                held = true;
                waiter.notify();
                support::eventually([&] { return release.load(); }, std::chrono::seconds(60),
                                    std::chrono::milliseconds(1));
            }
            {
                std::lock_guard<std::mutex> guard(waiter.lock());
                got.insert(got.end(), data, data + n);
            }
            waiter.notify();
        };
        ustd::net::asio::UdpCallbacks second;
        second.received = [&](uint32_t, const char*, uint32_t, const char*, uint16_t) {
            ++second_served;
            waiter.notify();
        };
        auto& pool = ustd::net::asio::udp::UdpPool::instance();
        const auto udp_port = [&pool](uint32_t id) {
            uint32_t ip = 0;
            uint16_t number = 0;
            pool.get_local_address(id, ip, number);
            return number;
        };
        const uint32_t held_id = pool.create(0x7F000001, 0, hold, 0);
        ASSERT_NE(held_id, 0u);
        const uint32_t second_id = c.second_socket ? pool.create(0x7F000001, 0, second, 0) : 0;
        ASSERT_EQ(second_id != 0, c.second_socket);
        PlainSocket peer;
        peer.send(udp_port(held_id), {'H'});
        ASSERT_TRUE(waiter.wait_for([&] { return held.load(); }));
        const std::string more = c.more_for_held ? "abc" : "";
        for (char datagram : more) peer.send(udp_port(held_id), {datagram});
        if (c.datagram_for_second) {
            peer.send(udp_port(second_id), {'x'});
            EXPECT_TRUE(waiter.wait_for([&] { return second_served.load() == 1; }, std::chrono::seconds(30)));
            EXPECT_GE(port->step_ins(), 1u);
        } else {
            // Five looks of the watcher since the hold began: at least four waits of its shortest
            // period, past the time after which a held worker counts as held.
            const uint64_t looks = port->watcher_wakes() + 5;
            support::eventually([&] { return port->watcher_wakes() >= looks; }, std::chrono::seconds(60),
                                std::chrono::milliseconds(1));
            EXPECT_GE(port->watcher_wakes(), looks);
            EXPECT_EQ(port->step_ins(), 0u);
        }
        release = true;
        EXPECT_TRUE(waiter.wait_for([&] { return got.size() == 1 + more.size(); }));
        {
            std::lock_guard<std::mutex> guard(waiter.lock());
            EXPECT_EQ(std::string(got.begin(), got.end()), "H" + more);
        }
        pool.close(held_id);
        if (second_id != 0) pool.close(second_id);
        ustd::net::asio::udp_release();
    }
}

}  // namespace

// The TCP transport template over loopback: framing rules met on a real link.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "diskless_net_framework/tcp_framework.h"
#include "net/login_gate.h"
#include "net/receive_pause.h"
#include "net_test_util.h"
#include "peers/socket_io.h"
#include "support/eventually.h"
#include "test_framework.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/edge_armed.h"

namespace {

using nettest::PacketHead;
using Bytes = std::vector<unsigned char>;

class TcpFrameworkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ustd::net::asio::tcp_init()); }
    void TearDown() override { ustd::net::asio::tcp_release(); }
};

// Waits until `done` holds within a generous deadline (time passes only for real here).
bool poll_until(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    return support::eventually(done, deadline);
}

// What a server saw on its links.
struct Seen {
    nettest::Waiter waiter;
    std::vector<std::shared_ptr<PacketHead>> packets;  // guarded by waiter.lock()
    std::atomic<int> closed{0};
    std::atomic<uint32_t> accepted{0};
    template <class F>
    void attach(F& server) {
        server.accepted = [this](uint32_t, uint32_t id) { accepted = id; };
        server.packet = [this](uint32_t, std::shared_ptr<PacketHead>& p) {
            {
                std::lock_guard<std::mutex> guard(waiter.lock());
                packets.push_back(p);
            }
            waiter.notify();
        };
        server.closed = [this](uint32_t) {
            ++closed;
            waiter.notify();
        };
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(waiter.lock());
        return packets.size();
    }
};

// Keep-alive heads take 12 bytes each, whatever their length field says; the link stays open.
TEST_F(TcpFrameworkTest, keep_alive_heads_are_skipped) {
    Seen seen;  // declared first: outlives the framework that reports into it
    nettest::TestFramework<0> server;
    seen.attach(server);
    uint32_t listener = server.listen("127.0.0.1", 0);
    ASSERT_NE(listener, 0u);
    nettest::RawClient client(nettest::local_port(listener));
    Bytes keep_alive = nettest::frame_bytes(0xFEFE, 0, 500, 0, {});
    Bytes stream = keep_alive;
    for (Bytes part : {nettest::frame_bytes(0xF0F0, 0, 5, 5, {0, 0, 0, 9, 0x41}), keep_alive,
                       nettest::frame_bytes(0xF0F0, 0, 4, 4, {0, 0, 0, 10})})
        stream.insert(stream.end(), part.begin(), part.end());
    ASSERT_TRUE(client.send_all(stream));
    ASSERT_TRUE(seen.waiter.wait_for([&] { return seen.packets.size() == 2; }));
    EXPECT_EQ(seen.packets[0]->cmd_id, 9u);
    EXPECT_EQ(seen.packets[0]->payload, std::vector<char>({0x41}));
    EXPECT_EQ(seen.packets[1]->cmd_id, 10u);
    EXPECT_EQ(seen.closed.load(), 0);
}

// A CRC-flagged frame with the right CRC is delivered; one with a wrong CRC closes the link,
// and nothing after it in the stream is delivered.
TEST_F(TcpFrameworkTest, wrong_crc_refused_and_link_closed) {
    Seen seen;  // declared first: outlives the framework that reports into it
    nettest::TestFramework<0> server;
    seen.attach(server);
    uint32_t listener = server.listen("127.0.0.1", 0);
    nettest::RawClient client(nettest::local_port(listener));
    const Bytes body = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};  // CRC-32 check value 0xCBF43926
    Bytes stream = nettest::frame_bytes(0xF0F0, 0x02, 9, 0xCBF43926, body);
    Bytes bad = nettest::frame_bytes(0xF0F0, 0x02, 9, 0xCBF43927, body);
    Bytes after = nettest::frame_bytes(0xF0F0, 0, 4, 4, {0, 0, 0, 1});
    stream.insert(stream.end(), bad.begin(), bad.end());
    stream.insert(stream.end(), after.begin(), after.end());
    ASSERT_TRUE(client.send_all(stream));
    EXPECT_TRUE(client.wait_closed());
    ASSERT_TRUE(seen.waiter.wait_for([&] { return seen.closed.load() == 1; }));
    ASSERT_EQ(seen.count(), 1u);
    EXPECT_EQ(seen.packets[0]->cmd_id, 0x31323334u);
    EXPECT_EQ(seen.packets[0]->payload, std::vector<char>({'5', '6', '7', '8', '9'}));
}

// A scrambled body is restored before decoding. The 12 body bytes below were scrambled by
// hand (m = 12 % 127 + 1 = 13, keys 7F 0A 0A 0A 0B 0B 0B 0B 07 07 07 07) from the packet
// 00 00 00 01 | 00 00 00 0C 00 00 00 07.
TEST_F(TcpFrameworkTest, scrambled_body_restored) {
    Seen seen;  // declared first: outlives the framework that reports into it
    nettest::TestFramework<0> server;
    seen.attach(server);
    uint32_t listener = server.listen("127.0.0.1", 0);
    nettest::RawClient client(nettest::local_port(listener));
    Bytes scrambled = {0x7F, 0x0A, 0x0A, 0x0B, 0x0B, 0x0B, 0x0B, 0x07, 0x07, 0x07, 0x07, 0x00};
    ASSERT_TRUE(client.send_all(nettest::frame_bytes(0xF0F0, 0x10, 12, 12, scrambled)));
    ASSERT_TRUE(seen.waiter.wait_for([&] { return seen.packets.size() == 1; }));
    EXPECT_EQ(seen.packets[0]->cmd_id, 1u);
    EXPECT_EQ(seen.packets[0]->payload, std::vector<char>({0, 0, 0, 0x0C, 0, 0, 0, 7}));
}

// A head announcing more than the family's limit closes the link at once, before any body byte.
TEST_F(TcpFrameworkTest, oversized_length_refused_at_once) {
    Seen seen;
    nettest::TestFramework<0> server(1024);
    seen.attach(server);
    uint32_t listener = server.listen("127.0.0.1", 0);
    nettest::RawClient client(nettest::local_port(listener));
    ASSERT_TRUE(client.send_all(nettest::frame_bytes(0xF0F0, 0, 1025, 1025, {0, 0, 0, 1})));
    EXPECT_TRUE(client.wait_closed());
    ASSERT_TRUE(seen.waiter.wait_for([&] { return seen.closed.load() == 1; }));
    EXPECT_EQ(seen.count(), 0u);
}

// A body the codec refuses, or a frame with the refuse flag, closes the link.
TEST_F(TcpFrameworkTest, undecodable_frames_close_link) {
    const std::vector<Bytes> bad = {
        nettest::frame_bytes(0xF0F0, 0, 4, 4, {0, 0, 0, 0}),     // command id 0: codec refuses
        nettest::frame_bytes(0xF0F0, 0x01, 4, 4, {0, 0, 0, 1}),  // refuse flag
        nettest::frame_bytes(0xF0F0, 0, 0x80000000u, 0, {}),    // absurd length
    };
    for (const Bytes& frame : bad) {
        Seen seen;
        nettest::TestFramework<0> server;
        seen.attach(server);
        uint32_t listener = server.listen("127.0.0.1", 0);
        nettest::RawClient client(nettest::local_port(listener));
        ASSERT_TRUE(client.send_all(frame));
        EXPECT_TRUE(client.wait_closed());
        ASSERT_TRUE(seen.waiter.wait_for([&] { return seen.closed.load() == 1; }));
        EXPECT_EQ(seen.count(), 0u);
        server.close(listener);
    }
}

// A link paused inside on_packet is handed no further packet of the receive at hand; after the
// resume it gets the rest, in order, without a new byte from its peer. Paused by two owners, it
// stays paused until both have let go. A peer that closes while its link is paused ends the link
// at once, the packets held back are dropped and the link's pauses are forgotten.
TEST_F(TcpFrameworkTest, a_pause_holds_the_rest_of_a_receive_and_a_peer_close_ends_a_paused_link) {
    using cy::net::ReceivePause;
    Seen seen;  // declared first: outlives the framework that reports into it
    nettest::TestFramework<0> server;
    seen.attach(server);
    auto& pool = ustd::net::asio::tcp::TcpPool::instance();
    std::atomic<uint32_t> paused_link{0};
    server.packet = [&](uint32_t id, std::shared_ptr<PacketHead>& p) {
        size_t n = 0;
        {
            std::lock_guard<std::mutex> guard(seen.waiter.lock());
            seen.packets.push_back(p);
            n = seen.packets.size();
        }
        if (n == 10) ReceivePause::hold(id, ReceivePause::kBudget);
        if (n == 10 || n == 500) {
            ReceivePause::hold(id, ReceivePause::kBacklog);
            paused_link = id;
        }
        seen.waiter.notify();
    };
    const uint32_t listener = server.listen("127.0.0.1", 0);
    ASSERT_NE(listener, 0u);
    auto client = std::make_unique<nettest::RawClient>(nettest::local_port(listener));
    Bytes stream;
    for (int i = 1; i <= 1000; ++i) {
        const Bytes frame = nettest::frame_bytes(0xF0F0, 0, 4, 4, {0, 0, static_cast<unsigned char>(i >> 8),
                                                                   static_cast<unsigned char>(i & 0xFF)});
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(client->send_all(stream));
    ASSERT_TRUE(seen.waiter.wait_for([&] { return paused_link.load() != 0; }));
    const uint32_t link = paused_link.load();
    EXPECT_EQ(seen.count(), 10u);
    EXPECT_TRUE(pool.receive_paused(link));
    // One owner lets go: the other's pause stays, and nothing more is handed on.
    ReceivePause::release(link, ReceivePause::kBudget);
    EXPECT_TRUE(pool.receive_paused(link));
    EXPECT_EQ(ReceivePause::owners(link), ReceivePause::kBacklog);
    EXPECT_EQ(seen.count(), 10u);
    ReceivePause::release(link, ReceivePause::kBacklog);
    ASSERT_TRUE(seen.waiter.wait_for([&] { return seen.packets.size() >= 500; }));
    {
        std::lock_guard<std::mutex> guard(seen.waiter.lock());
        for (size_t i = 0; i < seen.packets.size(); ++i) ASSERT_EQ(seen.packets[i]->cmd_id, i + 1);
    }
    client.reset();  // the peer closes; its link stays paused
    ASSERT_TRUE(seen.waiter.wait_for([&] { return seen.closed.load() == 1; }));
    EXPECT_EQ(seen.count(), 500u);
    // Forgotten once the close has run its course (the closed callback comes first).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReceivePause::owners(link) != 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(ReceivePause::owners(link), 0);
    server.close(listener);
}

// A frame's deadline counts only the time its link is read: while the link's request backlog holds
// it (a slow task thread), another link waiting for room does not make it late; once it is read
// again, its time runs on.
TEST_F(TcpFrameworkTest, a_frame_deadline_stands_still_while_the_backlog_holds_the_link) {
    using cy::net::LoginGate;
    using cy::net::ReceivePause;
    Seen seen;
    nettest::TestFramework<0> server;
    seen.attach(server);
    const uint32_t listener = server.listen("127.0.0.1", 0);
    ASSERT_NE(listener, 0u);
    nettest::RawClient client(nettest::local_port(listener));
    ASSERT_TRUE(poll_until([&] { return seen.accepted.load() != 0; }));
    const uint32_t link = seen.accepted.load();
    LoginGate budget(LoginGate::Kind::kBudget);
    cy::net::LoginLimits limits;
    limits.logged_in_bytes = 64 * 1024;
    limits.logged_in_frame_ms = 200;
    budget.set_limits(limits);
    const uint32_t ip = 0x0A000001, other = 0x0A000002;
    constexpr uint32_t kWaiter = 0xFFFFFFF0u;  // no link of the pool
    // The link's frame, held from now; another link past the budget waits for room.
    budget.hold_share(ip, 32 * 1024);
    budget.note_frame(link, ip, 32 * 1024, 64 * 1024, LoginGate::now_ms());
    budget.hold_share(other, 64 * 1024);
    std::vector<LoginGate::GivenUp> given_up;
    ASSERT_TRUE(budget.wait_for_room(kWaiter, other, given_up));
    ASSERT_TRUE(ReceivePause::hold(link, ReceivePause::kBacklog));
    // The backlog holds it for longer than its deadline.
    ASSERT_TRUE(poll_until([&] { return ReceivePause::paused_ms(link) > 600; }));
    EXPECT_TRUE(budget.overdue(LoginGate::now_ms()).empty()) << "the link was late for time it was not read";
    EXPECT_EQ(budget.waiting_links(), 1u);
    ReceivePause::release(link, ReceivePause::kBacklog);
    // Late now: given up here, or by the process's own sweep, which then closed it.
    std::vector<LoginGate::GivenUp> late;
    ASSERT_TRUE(poll_until([&] {
        late = budget.overdue(LoginGate::now_ms());
        return !late.empty() || seen.closed.load() == 1;
    }));
    if (!late.empty()) {
        EXPECT_EQ(late, (std::vector<LoginGate::GivenUp>{{link, ip, std::nullopt}})) << "past its deadline";
    }
    budget.forget_waiting(kWaiter);
    budget.release_share(ip, 32 * 1024);
    budget.release_share(other, 64 * 1024);
    server.close(listener);
}

// Links of six addresses, four each, hold a little of a frame while their buffers keep room for much
// more: 100 bytes after a frame of 60 KiB was delivered to them in two pieces (its room is kept for
// the next frame), or a frame of 60 KiB grown from 100 bytes to 3 KiB. Counted as room they would
// fill the budget (1 MiB) and its reserve, though no rule of the budget judges them. Links holding
// 8 KiB of such a frame do fill it, and are judged. A PC's link at a seventh address, to which a
// request of 60 KiB was delivered before, then sends the next one, 100 bytes first: it is delivered.
TEST_F(TcpFrameworkTest, links_holding_small_partial_frames_leave_the_budget_to_a_pc) {
    using cy::net::LoginGate;
    using Server = nettest::TestFramework<6>;
    // Never destroyed: the links' buffers name them until their last close has run.
    static LoginGate* const gate = new LoginGate;
    static LoginGate* const budget = new LoginGate(LoginGate::Kind::kBudget);
    cy::net::LoginLimits limits;
    limits.logged_in_bytes = 1 << 20;
    limits.logged_in_claimant_bytes = 256 * 1024;
    budget->set_limits(limits);
    Server server;
    std::mutex lock;  // guards accepted and delivered
    std::vector<uint32_t> accepted;
    std::map<uint32_t, size_t> delivered;
    server.accepted = [&](uint32_t, uint32_t id) {
        if (Server::gate_link(id, 1 << 20, *gate)) Server::mark_logged_in(id);
        std::lock_guard<std::mutex> guard(lock);
        accepted.push_back(id);
    };
    server.packet = [&](uint32_t id, std::shared_ptr<PacketHead>&) {
        std::lock_guard<std::mutex> guard(lock);
        ++delivered[id];
    };
    Server::set_logged_in_budget(budget);
    const uint32_t listener = server.listen("127.0.0.1", 0);
    ASSERT_NE(listener, 0u);
    struct Link {
        std::unique_ptr<nettest::RawClient> client;
        uint32_t id = 0;
    };
    // Links are opened one at a time: the next one accepted is this one.
    const auto open = [&](uint32_t source) {
        size_t before = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            before = accepted.size();
        }
        Link link;
        link.client = std::make_unique<nettest::RawClient>(nettest::local_port(listener), 0, source);
        if (link.client->connected() && poll_until([&] {
                std::lock_guard<std::mutex> guard(lock);
                return accepted.size() > before;
            })) {
            std::lock_guard<std::mutex> guard(lock);
            link.id = accepted[before];
        }
        return link;
    };
    const auto delivered_to = [&](const Link& link) {
        std::lock_guard<std::mutex> guard(lock);
        return delivered[link.id];
    };
    const auto buffered = [](const Link& link) {
        const std::shared_ptr<Server::Mixer> mixer = Server::get_mixer(link.id);
        return mixer ? mixer->buffered() : SIZE_MAX;
    };
    // Sends bytes [from, to) of frame; true once the server holds `held` bytes of it, or has
    // delivered `frames` frames in all to the link when held is 0.
    const auto send_part = [&](const Link& link, const Bytes& frame, size_t from, size_t to, size_t held,
                               size_t frames = 0) {
        return link.client->send_all(Bytes(frame.begin() + from, frame.begin() + to)) && poll_until([&] {
                   return held != 0 ? buffered(link) == held : delivered_to(link) == frames;
               });
    };
    Bytes body = {0, 0, 0, 1};
    body.resize(4 + 60 * 1024, 'r');
    const Bytes large = nettest::frame_bytes(0xF0F0, 0, static_cast<uint32_t>(body.size()), 0, body);
    struct Kind {
        const char* name;
        bool delivered_first;        // a whole large frame was delivered to the holder before
        std::vector<size_t> pieces;  // then the pieces of the next that it holds
    };
    const Kind kinds[] = {
        {"100 bytes after a frame of 60 KiB was delivered", true, {100}},
        {"a frame of 60 KiB grown from 100 bytes to 3 KiB", false, {100, 3000}},
        {"a frame of 60 KiB grown from 100 bytes to 8 KiB", false, {100, 8000}},
    };
    uint32_t next_address = 0x7F000002;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::vector<Link> holders;
        for (int i = 0; i < 24; ++i) {
            holders.push_back(open(next_address + static_cast<uint32_t>(i / 4)));
            ASSERT_NE(holders.back().id, 0u);
        }
        next_address += 6;
        // The PC's first request, while the budget is free; its buffer keeps the room.
        Link pc = open(next_address++);
        ASSERT_NE(pc.id, 0u);
        ASSERT_TRUE(send_part(pc, large, 0, 1024, 1024));
        ASSERT_TRUE(send_part(pc, large, 1024, large.size(), 0, 1));
        if (kind.delivered_first) {
            for (const Link& holder : holders) {
                ASSERT_TRUE(send_part(holder, large, 0, 1024, 1024));
                ASSERT_TRUE(send_part(holder, large, 1024, large.size(), 0, 1));
            }
        }
        for (const Link& holder : holders) {
            size_t at = 0;
            for (size_t piece : kind.pieces) {
                ASSERT_TRUE(send_part(holder, large, at, at + piece, at + piece));
                at += piece;
            }
        }
        const uint64_t held = budget->held();
        ASSERT_TRUE(send_part(pc, large, 0, 100, 100));
        const auto begun = std::chrono::steady_clock::now();
        ASSERT_TRUE(pc.client->send_all(Bytes(large.begin() + 100, large.end())));
        const bool served = poll_until([&] { return delivered_to(pc) == 2; }, std::chrono::seconds(20));
        std::printf("[figures] %s: 24 holders count %llu bytes in the 1 MiB budget; the PC's next request %s after "
                    "%.1f s; %zu links wait for room\n",
                    kind.name, static_cast<unsigned long long>(held), served ? "delivered" : "NOT delivered",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count(),
                    budget->waiting_links());
        EXPECT_TRUE(served);
        holders.clear();
        pc.client.reset();
        ASSERT_TRUE(poll_until([] { return Server::mixer_count() == 0; }));
        // A closed link's bytes go back on its close, which may finish just after its mixer is gone.
        EXPECT_TRUE(poll_until([&] { return budget->held() == 0; })) << budget->held() << " bytes still held";
    }
    server.close(listener);
    Server::set_logged_in_budget(nullptr);
}

// A reader that does not read while the server sends several MiB meets short writes; every
// byte still arrives, in order.
TEST_F(TcpFrameworkTest, slow_reader_receives_everything) {
    nettest::Waiter waiter;
    std::atomic<bool> sent{false};
    std::atomic<bool> all_ok{true};
    nettest::TestFramework<0> server;
    constexpr int kFrames = 128;
    constexpr size_t kPayload = 65536;
    auto byte_at = [](int frame, size_t i) { return static_cast<char>((frame * 131 + i * 7) & 0xFF); };
    server.accepted = [&](uint32_t, uint32_t id) {
        for (int f = 0; f < kFrames; ++f) {
            PacketHead p;
            p.cmd_id = f + 1;
            p.payload.resize(kPayload);
            for (size_t i = 0; i < kPayload; ++i) p.payload[i] = byte_at(f, i);
            if (!server.send_packet(id, p)) all_ok = false;
        }
        sent = true;
        waiter.notify();
    };
    uint32_t listener = server.listen("127.0.0.1", 0);
    nettest::RawClient client(nettest::local_port(listener), 4096);
    ASSERT_TRUE(waiter.wait_for([&] { return sent.load(); }));
    EXPECT_TRUE(all_ok.load());
    std::vector<char> frame(12 + 4 + kPayload);
    for (int f = 0; f < kFrames; ++f) {
        ASSERT_TRUE(client.read_exact(frame.data(), frame.size())) << f;
        const auto* u = reinterpret_cast<const unsigned char*>(frame.data());
        ASSERT_EQ(u[0], 0xF0);
        ASSERT_EQ((uint32_t{u[4]} << 24) | (uint32_t{u[5]} << 16) | (uint32_t{u[6]} << 8) | u[7], 4 + kPayload);
        ASSERT_EQ(u[15], static_cast<unsigned char>(f + 1));
        for (size_t i = 0; i < kPayload; ++i) ASSERT_EQ(frame[16 + i], byte_at(f, i)) << f << ":" << i;
    }
}

// Frames from two sending threads to a peer that does not read yet, each 32 KiB body with bytes
// of its own. The rests the socket cannot take wait in the queue on the senders' encode buffers
// themselves (no copy): a buffer reused for the next frame would change bytes still queued.
class LargeFrameSenders {
public:
    static constexpr int kThreads = 2;
    static constexpr size_t kPayload = 32768 - 4;

    // The command id names the thread and the frame's place in its sequence.
    static uint32_t cmd_of(int thread, int frame) { return (uint32_t(thread + 1) << 16) | uint32_t(frame + 1); }
    static char byte_at(uint32_t cmd, size_t i) { return static_cast<char>((cmd * 131 + i * 7 + (i >> 9)) & 0xFF); }

    // Each thread sends up to `frames` frames on the link, stopping at the first refusal; after
    // each send the bytes queued on the link are sampled.
    template <class Framework>
    void run(Framework& server, uint32_t link, int frames) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                PacketHead p;
                p.payload.resize(kPayload);
                for (int f = 0; f < frames; ++f) {
                    p.cmd_id = cmd_of(t, f);
                    for (size_t i = 0; i < kPayload; ++i) p.payload[i] = byte_at(p.cmd_id, i);
                    if (!server.send_packet(link, p)) {
                        ++refused;
                        return;
                    }
                    const size_t queued = ustd::net::asio::tcp::TcpPool::instance().queued_bytes(link);
                    size_t seen = max_queued.load();
                    while (queued > seen && !max_queued.compare_exchange_weak(seen, queued)) {
                    }
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
    }

    std::atomic<int> refused{0};
    std::atomic<size_t> max_queued{0};
};

// Once the peer reads, every frame queued that way arrives whole and byte for byte, and each
// thread's frames in the order it sent them.
TEST_F(TcpFrameworkTest, queued_large_frames_from_two_threads_arrive_whole_and_in_order) {
    nettest::Waiter waiter;
    std::atomic<uint32_t> link{0};
    nettest::TestFramework<0> server;
    server.accepted = [&](uint32_t, uint32_t id) {
        link = id;
        waiter.notify();
    };
    const uint32_t listener = server.listen("127.0.0.1", 0);
    nettest::RawClient client(nettest::local_port(listener), 4096);
    ASSERT_TRUE(waiter.wait_for([&] { return link.load() != 0; }));
    constexpr int kFrames = 128;  // 8 MiB in all: more than the system buffers take
    LargeFrameSenders senders;
    senders.run(server, link.load(), kFrames);
    EXPECT_EQ(senders.refused.load(), 0);
    ASSERT_GT(senders.max_queued.load(), 0u) << "the socket took everything: nothing was queued";

    std::vector<char> frame(12 + 4 + LargeFrameSenders::kPayload);
    int next[LargeFrameSenders::kThreads] = {};
    for (int n = 0; n < LargeFrameSenders::kThreads * kFrames; ++n) {
        ASSERT_TRUE(client.read_exact(frame.data(), frame.size())) << n;
        const auto* u = reinterpret_cast<const unsigned char*>(frame.data());
        const auto u32 = [u](size_t at) {
            return (uint32_t{u[at]} << 24) | (uint32_t{u[at + 1]} << 16) | (uint32_t{u[at + 2]} << 8) | u[at + 3];
        };
        ASSERT_EQ(u[0], 0xF0) << n;
        ASSERT_EQ(u32(4), 4 + LargeFrameSenders::kPayload) << n;
        const uint32_t cmd = u32(12);
        const int thread = static_cast<int>(cmd >> 16) - 1;
        ASSERT_TRUE(thread >= 0 && thread < LargeFrameSenders::kThreads) << n << ": " << cmd;
        ASSERT_EQ(cmd, LargeFrameSenders::cmd_of(thread, next[thread])) << n;
        ++next[thread];
        for (size_t i = 0; i < LargeFrameSenders::kPayload; ++i) {
            ASSERT_EQ(frame[16 + i], LargeFrameSenders::byte_at(cmd, i)) << n << ": " << cmd << " at " << i;
        }
    }
    for (int count : next) EXPECT_EQ(count, kFrames);
    server.close(listener);
}

// Rests queued that way count against the send queue limit like copied bytes: a peer that
// never reads has its link closed once the two senders would pass the limit.
TEST_F(TcpFrameworkTest, queued_large_frames_keep_the_send_queue_limit) {
    using ustd::net::asio::tcp::TcpPool;
    struct Limit {
        const size_t saved = TcpPool::send_queue_limit();
        explicit Limit(size_t bytes) { TcpPool::set_send_queue_limit(bytes); }
        ~Limit() { TcpPool::set_send_queue_limit(saved); }
    } limit(size_t{1} << 20);
    nettest::Waiter waiter;
    std::atomic<uint32_t> link{0};
    std::atomic<int> closed{0};
    nettest::TestFramework<0> server;
    server.accepted = [&](uint32_t, uint32_t id) {
        link = id;
        waiter.notify();
    };
    server.closed = [&](uint32_t) {
        ++closed;
        waiter.notify();
    };
    const uint32_t listener = server.listen("127.0.0.1", 0);
    nettest::RawClient client(nettest::local_port(listener), 4096);
    ASSERT_TRUE(waiter.wait_for([&] { return link.load() != 0; }));
    LargeFrameSenders senders;
    senders.run(server, link.load(), 4000);  // 250 MiB in all: far past the limit
    EXPECT_EQ(senders.refused.load(), LargeFrameSenders::kThreads);
    EXPECT_GT(senders.max_queued.load(), 0u);
    EXPECT_LE(senders.max_queued.load(), size_t{1} << 20);
    ASSERT_TRUE(waiter.wait_for([&] { return closed.load() == 1; }));
    EXPECT_FALSE(TcpPool::instance().contains(link.load()));
    server.close(listener);
}

// A handler that closes its own link and goes on sending on it: on_closed once, sends refused, no crash.
TEST_F(TcpFrameworkTest, link_closed_inside_its_callbacks) {
    Seen seen;
    std::atomic<int> refused{0};
    nettest::TestFramework<0> server;
    seen.attach(server);
    server.packet = [&](uint32_t id, std::shared_ptr<PacketHead>&) {
        server.close(id);
        PacketHead p;
        p.cmd_id = 5;
        if (!server.send_packet(id, p)) ++refused;
        seen.waiter.notify();
    };
    uint32_t listener = server.listen("127.0.0.1", 0);
    nettest::RawClient client(nettest::local_port(listener));
    Bytes two = nettest::frame_bytes(0xF0F0, 0, 4, 4, {0, 0, 0, 1});
    Bytes second = nettest::frame_bytes(0xF0F0, 0, 4, 4, {0, 0, 0, 2});
    two.insert(two.end(), second.begin(), second.end());
    ASSERT_TRUE(client.send_all(two));
    EXPECT_TRUE(client.wait_closed());
    ASSERT_TRUE(seen.waiter.wait_for([&] { return seen.closed.load() == 1 && refused.load() >= 1; }));
    EXPECT_EQ(seen.closed.load(), 1);
}

// A peer's last bytes and its end of stream that arrive together (one segment, one wake-up) are
// read whole and end the link at once: every frame before the end reaches on_packet, a half frame
// is dropped, and on_closed follows without the peer sending anything more. So on links armed
// one-shot and on links that stay armed, logged in or not (the listener's log-in deadline is far
// off: only the end of the stream can close them here), and the peer sees its link closed.
TEST_F(TcpFrameworkTest, an_end_of_stream_that_comes_with_the_last_bytes_closes_the_link) {
    constexpr uint32_t kLogIn = 1;
    const auto frame = [](unsigned char cmd) { return nettest::frame_bytes(0xF0F0, 0, 4, 4, {0, 0, 0, cmd}); };
    Bytes half = nettest::frame_bytes(0xF0F0, 0, 8, 8, {0, 0, 0, 9, 1, 2, 3, 4});
    half.resize(15);  // the head and three of the body's eight bytes
    struct Case {
        const char* name;
        Bytes last;                  // sent with the end of the stream
        std::vector<uint32_t> cmds;  // the packets it delivers
    };
    Bytes several;
    for (unsigned char cmd : {2, 3, 4}) {
        const Bytes one = frame(cmd);
        several.insert(several.end(), one.begin(), one.end());
    }
    Bytes several_and_half = several;
    several_and_half.insert(several_and_half.end(), half.begin(), half.end());
    const std::vector<Case> cases = {{"a whole frame", frame(2), {2}},
                                     {"half a frame", half, {}},
                                     {"several frames", several, {2, 3, 4}},
                                     {"several frames and half of one", several_and_half, {2, 3, 4}}};
    constexpr int kLinksPerRow = 3;  // the same row on several links at once
    for (const bool stay_armed : {false, true}) {
        SCOPED_TRACE(stay_armed ? "links that stay armed" : "links armed one-shot");
        // What the server saw of each link, by its peer's port (guarded by waiter.lock()).
        struct LinkSeen {
            std::vector<uint32_t> cmds;
            bool closed = false;
            bool after_close = false;  // a packet after on_closed
        };
        nettest::Waiter waiter;
        std::map<uint16_t, LinkSeen> seen;
        std::map<uint32_t, uint16_t> port_of;
        nettest::TestFramework<0> server;
        server.accepted = [&](uint32_t, uint32_t id) {
            uint32_t ip = 0;
            uint16_t port = 0;
            ustd::net::asio::tcp::TcpPool::instance().get_remote_address(id, ip, port);
            std::lock_guard<std::mutex> guard(waiter.lock());
            port_of[id] = port;
        };
        server.packet = [&](uint32_t id, std::shared_ptr<PacketHead>& p) {
            if (p->cmd_id == kLogIn) nettest::TestFramework<0>::mark_logged_in(id);
            {
                std::lock_guard<std::mutex> guard(waiter.lock());
                LinkSeen& link = seen[port_of[id]];
                link.after_close = link.after_close || link.closed;
                link.cmds.push_back(p->cmd_id);
            }
            waiter.notify();
        };
        server.closed = [&](uint32_t id) {
            {
                std::lock_guard<std::mutex> guard(waiter.lock());
                auto it = port_of.find(id);
                if (it != port_of.end()) seen[it->second].closed = true;
            }
            waiter.notify();
        };
        const uint32_t listener = server.listen("127.0.0.1", 0);
        ASSERT_NE(listener, 0u);
        auto& pool = ustd::net::asio::tcp::TcpPool::instance();
        ASSERT_TRUE(pool.set_login_deadline(listener, 600000));
        if (stay_armed) ustd::net::asio::tcp::keep_accepted_links_armed(listener);
        struct Row {
            const Case* what;
            bool logged_in;
            std::unique_ptr<nettest::RawClient> client;
            uint16_t port = 0;
        };
        std::vector<Row> rows;
        for (const Case& c : cases) {
            for (const bool logged_in : {false, true}) {
                for (int i = 0; i < kLinksPerRow; ++i) {
                    Row row{&c, logged_in, std::make_unique<nettest::RawClient>(nettest::local_port(listener))};
                    ASSERT_TRUE(row.client->connected());
                    sockaddr_in local{};
                    socklen_t length = sizeof local;
                    ::getsockname(row.client->fd(), reinterpret_cast<sockaddr*>(&local), &length);
                    row.port = ntohs(local.sin_port);
                    rows.push_back(std::move(row));
                }
            }
        }
        // The links that log in do so first, each waiting for its log-in to be handed on.
        for (Row& row : rows) {
            if (!row.logged_in) continue;
            ASSERT_TRUE(row.client->send_all(frame(kLogIn)));
            ASSERT_TRUE(waiter.wait_for([&] { return !seen[row.port].cmds.empty(); }));
        }
        for (Row& row : rows) {
            ASSERT_TRUE(peers::send_all_then_end(row.client->fd(), reinterpret_cast<const char*>(row.what->last.data()),
                                                 row.what->last.size()));
        }
        size_t open = rows.size();
        waiter.wait_for([&] {
            open = 0;
            for (const Row& row : rows) open += seen[row.port].closed ? 0 : 1;
            return open == 0;
        }, std::chrono::seconds(60));
        EXPECT_EQ(open, 0u) << "links the server did not close at their peer's end of stream";
        for (Row& row : rows) {
            SCOPED_TRACE(std::string(row.what->name) + (row.logged_in ? ", logged in" : ", not logged in"));
            std::vector<uint32_t> expected = row.what->cmds;
            if (row.logged_in) expected.insert(expected.begin(), kLogIn);
            bool closed = false;
            {
                std::lock_guard<std::mutex> guard(waiter.lock());
                const LinkSeen& link = seen[row.port];
                closed = link.closed;
                EXPECT_FALSE(link.after_close);
                EXPECT_EQ(link.cmds, expected);
            }
            EXPECT_TRUE(closed);
            if (closed) {
                EXPECT_TRUE(row.client->wait_closed());
            }
        }
        server.close(listener);
    }
}

// The diskless variant frames with 0xFDFD and refuses to send packets above 0x1E00000 bytes.
TEST_F(TcpFrameworkTest, diskless_variant_mark_and_send_limit) {
    nettest::Waiter waiter;
    std::atomic<uint32_t> link{0};
    nettest::TestFramework<0, cy::net::diskless::TcpFramework> server;
    server.accepted = [&](uint32_t, uint32_t id) {
        link = id;
        waiter.notify();
    };
    uint32_t listener = server.listen("127.0.0.1", 0);
    nettest::RawClient client(nettest::local_port(listener));
    ASSERT_TRUE(waiter.wait_for([&] { return link.load() != 0; }));
    PacketHead big;
    big.cmd_id = 1;
    big.payload.assign(0x1E00000 - 3, 'x');
    EXPECT_FALSE(server.send_packet(link, big));
    PacketHead small;
    small.cmd_id = 0x0A0B0C0D;
    ASSERT_TRUE(server.send_packet(link, small));
    char bytes[16];
    ASSERT_TRUE(client.read_exact(bytes, sizeof bytes));
    const unsigned char expected[16] = {0xFD, 0xFD, 0, 0, 0, 0, 0, 4, 0, 0, 0, 4, 0x0A, 0x0B, 0x0C, 0x0D};
    EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
    // The general transport of the same family and N is another instantiation: no buffer for this link.
    EXPECT_FALSE((cy::net::TcpFramework<PacketHead, nettest::PacketIo, 0>::send_packet(link, small)));
}

}  // namespace

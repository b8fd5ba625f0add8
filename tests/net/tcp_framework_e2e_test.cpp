// End to end through the real templates on loopback: many links, both directions, and
// stopping the pool while traffic flows.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "net_test_util.h"
#include "test_framework.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace {

using nettest::PacketHead;
using PacketPtr = std::shared_ptr<PacketHead>;

// The payload of frame seq on a link tagged tag: the tag, then a seq-dependent run of bytes.
std::vector<char> make_payload(uint32_t tag, uint32_t seq) {
    size_t length = (seq * 37) % 200 + (seq % 100 == 0 ? 20000 : 0);
    std::vector<char> out(4 + length);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(tag >> (24 - 8 * i));
    for (size_t j = 0; j < length; ++j) out[4 + j] = static_cast<char>(tag + seq * 31 + j);
    return out;
}

uint32_t tag_of(const PacketHead& p) {
    if (p.payload.size() < 4) return 0;
    const auto* u = reinterpret_cast<const unsigned char*>(p.payload.data());
    return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}

// Checks frames of one side: per link, in order, byte-exact.
struct Checker {
    std::mutex lock;
    std::map<uint32_t, uint32_t> next;  // link id -> next expected seq; guarded by lock
    std::atomic<uint64_t> total{0};
    std::atomic<uint64_t> errors{0};
    void check(uint32_t id, const PacketHead& p) {
        uint32_t expected;
        {
            std::lock_guard<std::mutex> guard(lock);
            expected = next[id]++;
        }
        if (p.cmd_id != expected + 1 || p.payload != make_payload(tag_of(p), expected)) ++errors;
        ++total;
    }
};

// Each scenario runs with one worker and with the full port (parameter 0: the default count).
class TcpE2eTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        nettest::raise_fd_limit();
        ASSERT_TRUE(ustd::net::asio::tcp_init(GetParam()));
    }
    void TearDown() override { ustd::net::asio::tcp_release(); }
};

void send_frames(nettest::TestFramework<0>* server, nettest::TestFramework<1>* client, uint32_t id, uint32_t count,
                 std::atomic<uint64_t>& failures) {
    for (uint32_t seq = 0; seq < count; ++seq) {
        PacketHead p;
        p.cmd_id = seq + 1;
        p.payload = make_payload(id, seq);
        bool ok = server ? server->send_packet(id, p) : client->send_packet(id, p);
        if (!ok) ++failures;
    }
}

// 500 links each carry 1000 frames each way; every frame arrives once, in order, byte-exact.
TEST_P(TcpE2eTest, many_links_exchange_frames_both_ways) {
    constexpr uint32_t kLinks = 500;
    constexpr uint32_t kFrames = 1000;
    // State first: the frameworks reporting into it are destroyed (detached) before it.
    Checker at_server, at_client;
    std::atomic<uint64_t> send_failures{0};
    std::atomic<int> closed{0};
    nettest::Waiter waiter;
    nettest::TestFramework<0> server;
    nettest::TestFramework<1> client;
    server.accepted = [&](uint32_t, uint32_t id) { send_frames(&server, nullptr, id, kFrames, send_failures); };
    server.packet = [&](uint32_t id, PacketPtr& p) {
        at_server.check(id, *p);
        if (at_server.total.load() == uint64_t{kLinks} * kFrames) waiter.notify();
    };
    client.connected = [&](uint32_t id) { send_frames(nullptr, &client, id, kFrames, send_failures); };
    client.packet = [&](uint32_t id, PacketPtr& p) {
        at_client.check(id, *p);
        if (at_client.total.load() == uint64_t{kLinks} * kFrames) waiter.notify();
    };
    server.closed = client.closed = [&](uint32_t) { ++closed; };
    uint32_t listener = server.listen("127.0.0.1", 0);
    ASSERT_NE(listener, 0u);
    uint16_t port = nettest::local_port(listener);
    for (uint32_t i = 0; i < kLinks; ++i) ASSERT_NE(client.connect("127.0.0.1", port), 0u);
    ASSERT_TRUE(waiter.wait_for([&] {
        return at_server.total.load() == uint64_t{kLinks} * kFrames &&
               at_client.total.load() == uint64_t{kLinks} * kFrames;
    }, std::chrono::seconds(280)));
    EXPECT_EQ(at_server.errors.load(), 0u);
    EXPECT_EQ(at_client.errors.load(), 0u);
    EXPECT_EQ(send_failures.load(), 0u);
    EXPECT_EQ(closed.load(), 0);
    EXPECT_EQ(at_server.next.size(), kLinks);
    EXPECT_EQ(at_client.next.size(), kLinks);
}

// Ping-pong on many links; links are closed from both ends while frames flow, then the pool is
// stopped under traffic; a fresh start in the same process carries traffic again.
TEST_P(TcpE2eTest, close_and_stop_under_traffic_then_restart) {
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            ASSERT_TRUE(ustd::net::asio::tcp_init(GetParam()));
        }
        std::atomic<uint64_t> bounced{0};
        std::mutex lock;
        std::vector<uint32_t> server_links, client_links;  // guarded by lock
        nettest::Waiter waiter;
        auto server = std::make_unique<nettest::TestFramework<0>>();
        auto client = std::make_unique<nettest::TestFramework<1>>();
        auto bounce = [&](auto* side, uint32_t id, PacketPtr& p) {
            ++bounced;
            // May fail once the link is closing: that is the point.
            static_cast<void>(side->send_packet(id, *p));
            waiter.notify();
        };
        server->accepted = [&](uint32_t, uint32_t id) {
            std::lock_guard<std::mutex> guard(lock);
            server_links.push_back(id);
        };
        server->packet = [&, s = server.get()](uint32_t id, PacketPtr& p) { bounce(s, id, p); };
        client->packet = [&, c = client.get()](uint32_t id, PacketPtr& p) { bounce(c, id, p); };
        client->connected = [&, c = client.get()](uint32_t id) {
            {
                std::lock_guard<std::mutex> guard(lock);
                client_links.push_back(id);
            }
            for (uint32_t seq = 0; seq < 8; ++seq) {
                PacketHead p;
                p.cmd_id = seq + 1;
                p.payload = make_payload(id, seq * 50);
                static_cast<void>(c->send_packet(id, p));
            }
        };
        uint32_t listener = server->listen("127.0.0.1", 0);
        ASSERT_NE(listener, 0u);
        uint16_t port = nettest::local_port(listener);
        for (int i = 0; i < 64; ++i) client->connect("127.0.0.1", port);
        ASSERT_TRUE(waiter.wait_for([&] { return bounced.load() > 20000; }));
        if (round == 0) {
            std::vector<uint32_t> to_close;
            {
                std::lock_guard<std::mutex> guard(lock);
                for (size_t i = 0; i < server_links.size(); i += 3) to_close.push_back(server_links[i]);
                for (size_t i = 1; i < client_links.size(); i += 3) to_close.push_back(client_links[i]);
            }
            for (uint32_t id : to_close) ustd::net::asio::tcp::TcpPool::instance().close(id);
            uint64_t before = bounced.load();
            ASSERT_TRUE(waiter.wait_for([&] { return bounced.load() > before + 5000; }));
            // Stop while the remaining links still bounce frames.
            ustd::net::asio::tcp_release();
        }
        client.reset();
        server.reset();
    }
}

// A frame of exactly the default body limit (32 MiB) arrives whole over many receives; the
// next head, one byte over the limit, closes the link before its body is sent.
TEST_P(TcpE2eTest, frame_at_limit_delivered_next_over_limit_closes_link) {
    std::atomic<int> closed{0};
    std::atomic<size_t> payload{0};
    nettest::Waiter waiter;
    nettest::TestFramework<0> server;
    server.closed = [&](uint32_t) {
        ++closed;
        waiter.notify();
    };
    server.packet = [&](uint32_t, PacketPtr& p) {
        payload = p->payload.size();
        waiter.notify();
    };
    uint32_t listener = server.listen("127.0.0.1", 0);
    nettest::RawClient client(nettest::local_port(listener));
    const uint32_t limit = cy::net::kDefaultMaxBodyLength;
    std::thread writer([&] {
        std::vector<unsigned char> frame = nettest::frame_bytes(0xF0F0, 0, limit, limit, {0, 0, 0, 1});
        frame.resize(12 + limit, 0x55);
        client.send_all(frame);
        client.send_all(nettest::frame_bytes(0xF0F0, 0, limit + 1, limit + 1, {0, 0, 0, 2}));
    });
    EXPECT_TRUE(waiter.wait_for([&] { return closed.load() == 1; }));
    writer.join();
    EXPECT_EQ(payload.load(), size_t{limit} - 4);
    EXPECT_TRUE(client.wait_closed());
}

INSTANTIATE_TEST_SUITE_P(Workers, TcpE2eTest, ::testing::Values(1u, 0u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return info.param == 1 ? std::string("one_worker") : std::string("full_port");
                         });

}  // namespace

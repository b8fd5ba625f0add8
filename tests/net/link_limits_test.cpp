// What one peer may take from the process: links not logged in per address and in total,
// the body such a link may announce, the bytes such links hold together, and the bytes a
// link that does not read may have queued for sending.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/login_gate.h"
#include "net/packet_mixer.h"
#include "net_test_util.h"
#include "test_codec.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace {

using cy::net::LoginGate;
using cy::net::LoginLimits;
using Mixer = cy::net::PacketMixer<nettest::PacketHead, nettest::PacketIo>;
using Admission = LoginGate::Admission;

// Restores the process-wide limits after each test.
class LinkLimits : public ::testing::Test {
protected:
    void SetUp() override { saved_ = LoginGate::instance().limits(); }
    void TearDown() override { LoginGate::instance().set_limits(saved_); }
    LoginLimits saved_;
};

// Admissions and departures in order, with the answer each admission must get.
TEST_F(LinkLimits, gate_caps_links_per_address_and_in_total) {
    LoginGate::instance().set_limits({2, 3, 1 << 20});
    struct Step {
        bool admit;  // false: leave
        uint32_t ip;
        Admission expected;
    };
    const uint32_t a = 0x0A000001, b = 0x0A000002, c = 0x0A000003;
    const Step steps[] = {
        {true, a, Admission::kAdmitted},    {true, a, Admission::kAdmitted},
        {true, a, Admission::kAddressFull},  // third from one address
        {true, b, Admission::kAdmitted},
        {true, c, Admission::kTotalFull},    // three in all
        {false, a, {}},
        {true, c, Admission::kAdmitted},     // room again
        {true, a, Admission::kTotalFull},
        {false, b, {}},                      {false, c, {}},
        {false, a, {}},
        {false, a, {}},                      // one leave too many changes nothing
        {true, b, Admission::kAdmitted},
    };
    const uint32_t before = LoginGate::instance().links();
    int row = 0;
    for (const Step& step : steps) {
        if (step.admit) {
            EXPECT_EQ(LoginGate::instance().admit(step.ip), step.expected) << "row " << row;
        } else {
            LoginGate::instance().leave(step.ip);
        }
        ++row;
    }
    EXPECT_EQ(LoginGate::instance().links(), before + 1);
    LoginGate::instance().leave(b);
    EXPECT_EQ(LoginGate::instance().links(), before);
}

// A frame head of the test family announcing `length` body bytes, and the first `sent` body bytes.
std::vector<char> head_and_part(uint32_t length, uint32_t sent) {
    std::vector<char> out = {char(0xF0), char(0xF0), 0, 0};
    for (int k = 0; k < 2; ++k)
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(length >> s));
    out.resize(out.size() + sent, 1);
    return out;
}

// What a link may buffer before and after its log-in; one row per case.
TEST_F(LinkLimits, gated_link_announces_little_and_holds_within_the_total) {
    struct Case {
        const char* name;
        bool gated;
        uint32_t announced;
        uint32_t sent;
        bool ok;
        bool over;
        size_t buffered;
    };
    const Case cases[] = {
        {"logged in: 32 MiB announced, 1 KiB kept", false, 32u << 20, 1024, true, false, 12 + 1024},
        {"not logged in: 32 MiB refused at the head", true, 32u << 20, 0, false, false, 12},
        {"not logged in: small frame waits", true, 1000, 500, true, false, 12 + 500},
        {"not logged in: at the limit", true, 4096, 4000, true, false, 12 + 4000},
        {"not logged in: past the total held", true, 4096, 4090, false, true, 0},
    };
    LoginGate::instance().set_limits({64, 512, 4100});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t held_before = LoginGate::instance().held();
        {
            Mixer mixer(1);
            if (c.gated) {
                ASSERT_EQ(LoginGate::instance().admit(0x0A000009), Admission::kAdmitted);
                mixer.gate(0x0A000009, 4096, LoginGate::instance());
            }
            const std::vector<char> bytes = head_and_part(c.announced, c.sent);
            bool over = false;
            EXPECT_EQ(mixer.receive(bytes.data(), static_cast<uint32_t>(bytes.size()), over), c.ok);
            EXPECT_EQ(over, c.over);
            EXPECT_EQ(mixer.buffered(), c.buffered);
            if (c.gated && c.ok) {
                EXPECT_EQ(LoginGate::instance().held(), held_before + c.buffered);
            }
        }
        // The mixer's end gives everything back.
        EXPECT_EQ(LoginGate::instance().held(), held_before);
    }
}

// After the log-in the family's full limit applies and the gate forgets the bytes.
TEST_F(LinkLimits, log_in_lifts_the_gate) {
    LoginGate::instance().set_limits({64, 512, 1 << 20});
    const uint32_t links = LoginGate::instance().links();
    Mixer mixer(1);
    ASSERT_EQ(LoginGate::instance().admit(0x0A00000A), Admission::kAdmitted);
    mixer.gate(0x0A00000A, 100, LoginGate::instance());
    EXPECT_EQ(mixer.max_body_length(), 100u);
    const std::vector<char> part = head_and_part(60, 30);
    bool over = false;
    ASSERT_TRUE(mixer.receive(part.data(), static_cast<uint32_t>(part.size()), over));
    EXPECT_EQ(LoginGate::instance().held(), 42u);
    mixer.ungate();
    mixer.ungate();  // twice is harmless
    EXPECT_EQ(LoginGate::instance().held(), 0u);
    EXPECT_EQ(LoginGate::instance().links(), links);
    EXPECT_EQ(mixer.max_body_length(), cy::net::kDefaultMaxBodyLength);
}

// A peer that never reads: sends succeed until the queue would pass the limit, then the link
// is closed with a log line and never holds more than the limit.
TEST_F(LinkLimits, send_queue_limit_closes_a_link_that_does_not_read) {
    static std::mutex log_lock;
    static std::vector<std::string> log_lines;
    ustd::net::asio::set_log_callback([](int, const char*, int, const char*, const char* format, va_list args) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        std::lock_guard<std::mutex> guard(log_lock);
        log_lines.push_back(text);
    });
    ASSERT_TRUE(ustd::net::asio::tcp_init(2));
    using ustd::net::asio::tcp::TcpPool;
    const size_t saved_limit = TcpPool::send_queue_limit();
    const size_t limit = 1 << 20;
    TcpPool::set_send_queue_limit(limit);

    std::atomic<uint32_t> accepted{0};
    nettest::Waiter waiter;
    ustd::net::asio::TcpCallbacks cb;
    cb.accepted = [&](uint32_t, uint32_t id) {
        accepted = id;
        waiter.notify();
    };
    const uint32_t listener = TcpPool::instance().create(0x7F000001, 0, cb);
    ASSERT_TRUE(TcpPool::instance().listen(listener));
    nettest::RawClient client(nettest::local_port(listener), 4096);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(waiter.wait_for([&] { return accepted.load() != 0; }));
    const uint32_t id = accepted.load();
    ASSERT_NE(id, 0u);

    const std::vector<char> chunk(64 * 1024, 'x');
    size_t max_queued = 0;
    bool refused = false;
    for (int i = 0; i < 4000 && !refused; ++i) {
        refused = !TcpPool::instance().send(id, chunk.data(), static_cast<uint32_t>(chunk.size()));
        max_queued = std::max(max_queued, TcpPool::instance().queued_bytes(id));
    }
    EXPECT_TRUE(refused);
    EXPECT_LE(max_queued, limit);
    EXPECT_FALSE(TcpPool::instance().contains(id));
    {
        std::lock_guard<std::mutex> guard(log_lock);
        bool found = false;
        for (const auto& line : log_lines) found = found || line.find("peer does not read") != std::string::npos;
        EXPECT_TRUE(found);
    }
    TcpPool::set_send_queue_limit(saved_limit);
    ustd::net::asio::tcp_release();
    ustd::net::asio::set_log_callback(nullptr);
}

// Memory running out inside a receive ends that link only: its closed callback runs and the
// listener goes on accepting.
TEST_F(LinkLimits, allocation_failure_in_a_receive_closes_only_that_link) {
    ASSERT_TRUE(ustd::net::asio::tcp_init(2));
    using ustd::net::asio::tcp::TcpPool;
    std::atomic<int> accepted{0};
    std::atomic<int> closed{0};
    nettest::Waiter waiter;
    ustd::net::asio::TcpCallbacks cb;
    cb.accepted = [&](uint32_t, uint32_t) {
        ++accepted;
        waiter.notify();
    };
    cb.closed = [&](uint32_t) {
        ++closed;
        waiter.notify();
    };
    cb.received = [](uint32_t, const char*, uint32_t) { throw std::bad_alloc(); };
    const uint32_t listener = TcpPool::instance().create(0x7F000001, 0, cb);
    ASSERT_TRUE(TcpPool::instance().listen(listener));
    nettest::RawClient first(nettest::local_port(listener));
    ASSERT_TRUE(first.send_all({1, 2, 3}));
    ASSERT_TRUE(waiter.wait_for([&] { return closed.load() != 0; }));
    EXPECT_EQ(closed.load(), 1);
    nettest::RawClient second(nettest::local_port(listener));
    ASSERT_TRUE(waiter.wait_for([&] { return accepted.load() >= 2; }));
    EXPECT_TRUE(TcpPool::instance().contains(listener));
    ustd::net::asio::tcp_release();
}

}  // namespace

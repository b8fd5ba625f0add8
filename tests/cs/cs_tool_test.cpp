// The tool service over loopback with a stand-in tool: log-ins answered, garbage closes only its
// own link, a link that never logs in closes after the limit, a link whose bytes wait unread is
// not idle (driven clock).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "kit/TaskThreadPool.h"
#include "cs/tool/ToolManager.h"
#include "peers/tool_standin.h"
#include "support/process_state_test.h"
#include "tool2bs/tool2bs_packet_io.h"
#include "support/eventually.h"
#include "ustd/clock.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"
#include "ustd/task_thread_probe.h"

namespace {

using peers::ToolStandin;
namespace tool2bs = pkt::tool2bs;

class CsTool : public support::ProcessStateTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ustd::net::asio::tcp_init()); }

    void SetUp() override {
        ustd::Clock::drive(1000, 1700000000000);
        ASSERT_TRUE(pool_.start(2));
        tools_ = std::make_unique<businiess::tool2bs::ToolManager>(pool_);
        ASSERT_TRUE(tools_->init("127.0.0.1", 0));
        ASSERT_NE(tools_->port(), 0);
    }
    void TearDown() override {
        tools_.reset();
        pool_.stop();
    }

    static void expect_login_ack(ToolStandin& t) {
        std::vector<char> p;
        ASSERT_TRUE(t.read_packet(p));
        ASSERT_EQ(p.size(), 32u);  // head, u32 0, empty text
        EXPECT_EQ(ToolStandin::u32_at(p, 4), ToolStandin::kLoginAck);
        EXPECT_EQ(ToolStandin::u32_at(p, 8), 32u);
        for (size_t off : {0u, 12u, 16u, 20u, 24u, 28u}) EXPECT_EQ(ToolStandin::u32_at(p, off), 0u) << off;
    }

    // Drives the clock one check period and waits until the check it made due has run.
    void step_check_period() {
        ustd::Clock::advance(businiess::tool2bs::ToolManager::kCheckPeriodMs);
        ASSERT_TRUE(ustd_test::task_thread_settled(pool_.timer_thread()));
    }
    // Server-side ids of the open tool links.
    std::vector<uint32_t> server_links() {
        return tools_->listener().links_older_than(0);
    }

    businiess::TaskThreadPool pool_;
    std::unique_ptr<businiess::tool2bs::ToolManager> tools_;
};

TEST_F(CsTool, two_logins_on_one_link_get_two_answers) {
    ToolStandin t;
    ASSERT_TRUE(t.connect(tools_->port()));
    ASSERT_TRUE(t.send_packet(ToolStandin::kLogin));
    ASSERT_TRUE(t.send_packet(tool2bs::kCommand3));  // ignored
    ASSERT_TRUE(t.send_packet(ToolStandin::kLogin));
    expect_login_ack(t);
    expect_login_ack(t);
}

TEST_F(CsTool, garbage_closes_only_its_link) {
    ToolStandin good, bad;
    ASSERT_TRUE(good.connect(tools_->port()));
    ASSERT_TRUE(bad.connect(tools_->port()));
    ASSERT_TRUE(good.send_packet(ToolStandin::kLogin));
    expect_login_ack(good);
    // A frame of the transport holding no packet of the family.
    ASSERT_TRUE(bad.send_bytes({char(0xFD), char(0xFD), 0, 0, 0, 0, 0, 4, 0, 0, 0, 4, 'j', 'u', 'n', 'k'}));
    EXPECT_TRUE(bad.wait_closed());
    ASSERT_TRUE(good.send_packet(ToolStandin::kLogin));
    expect_login_ack(good);
}

TEST_F(CsTool, silent_link_closes_after_the_limit) {
    ToolStandin silent, tool;
    ASSERT_TRUE(silent.connect(tools_->port()));
    ASSERT_TRUE(tool.connect(tools_->port()));
    ASSERT_TRUE(tool.send_packet(ToolStandin::kLogin));
    expect_login_ack(tool);
    // Past the log-in limit, one check period at a time.
    for (int i = 0; i < 8; ++i) step_check_period();
    EXPECT_TRUE(silent.wait_closed());
    ASSERT_TRUE(tool.send_packet(ToolStandin::kLogin));
    expect_login_ack(tool);
}

// A logged-in tool whose keep-alives wait unread in its socket (the server paused its receive) is
// not idle: the idle check closes a silent logged-in link beside it and keeps it; resumed, it is
// answered.
TEST_F(CsTool, a_link_with_unread_bytes_is_not_idle) {
    auto& gate = cy::net::LoginGate::instance();
    struct Restore {
        cy::net::LoginGate& gate;
        cy::net::LoginLimits saved;
        ~Restore() { gate.set_limits(saved); }
    } restore{gate, gate.limits()};
    cy::net::LoginLimits limits = restore.saved;
    limits.logged_in_idle_s = 15;  // past it at the second check period
    gate.set_limits(limits);

    ToolStandin silent, busy;
    ASSERT_TRUE(silent.connect(tools_->port()));
    ASSERT_TRUE(silent.send_packet(ToolStandin::kLogin));
    expect_login_ack(silent);
    const std::vector<uint32_t> first = server_links();
    ASSERT_EQ(first.size(), 1u);
    const uint32_t silent_id = first[0];
    ASSERT_TRUE(busy.connect(tools_->port()));
    ASSERT_TRUE(busy.send_packet(ToolStandin::kLogin));
    expect_login_ack(busy);
    const std::vector<uint32_t> both = server_links();
    ASSERT_EQ(both.size(), 2u);
    const uint32_t busy_id = both[0] == silent_id ? both[1] : both[0];

    auto& tcp = ustd::net::asio::tcp::TcpPool::instance();
    ASSERT_TRUE(tcp.pause_receive(busy_id, true));
    const std::vector<char> keep_alive = {char(0xFE), char(0xFE), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(busy.send_bytes(keep_alive));
    // The bytes have reached the server's socket before the clock moves (a safety net, not a period).
    ASSERT_TRUE(support::eventually([&] { return tcp.has_unread_bytes(busy_id); }, std::chrono::seconds(10)));
    for (int i = 0; i < 4; ++i) {
        step_check_period();
        static_cast<void>(busy.send_bytes(keep_alive));  // fails only once the link is gone, checked below
    }
    EXPECT_TRUE(silent.wait_closed()) << "the idle check did not close a silent logged-in link";
    EXPECT_FALSE(tcp.contains(silent_id));
    EXPECT_TRUE(tcp.contains(busy_id)) << "a link whose bytes wait unread was closed as idle";
    EXPECT_TRUE(tcp.has_unread_bytes(busy_id));

    ASSERT_TRUE(tcp.pause_receive(busy_id, false));
    ASSERT_TRUE(busy.send_packet(ToolStandin::kLogin));
    expect_login_ack(busy);
    EXPECT_FALSE(tcp.has_unread_bytes(silent_id));  // closed: no socket to ask
}

// A log-in whose link's close overtook it (the pool no longer knows the link) enters nothing.
TEST_F(CsTool, a_login_its_links_close_overtook_enters_nothing) {
    ToolStandin t;
    ASSERT_TRUE(t.connect(tools_->port()));
    ASSERT_TRUE(t.send_packet(ToolStandin::kLogin));
    expect_login_ack(t);
    ASSERT_EQ(tools_->logged_in_count(), 1u);
    constexpr uint32_t kGone = 0x7FFFFF01;  // a link id the pool does not know
    net::tool2bs::Listener::PacketPtr login = 
        std::make_shared<pkt::tool2bs::Packet<pkt::tool2bs::NoBody, pkt::tool2bs::kLogin>>();
    tools_->on_tool_login(kGone, login);
    EXPECT_EQ(tools_->logged_in_count(), 1u);
}

}  // namespace

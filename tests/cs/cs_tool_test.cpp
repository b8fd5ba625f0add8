// The tool service over loopback with a stand-in tool: log-ins answered, garbage closes only its
// own link, a link that never logs in closes after the limit (driven clock).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cs/public/TaskThreadPool.h"
#include "cs/tool/ToolManager.h"
#include "peers/tool_standin.h"
#include "ustd/clock.h"
#include "ustd/net/asio/asio.h"

namespace {

using peers::ToolStandin;

class CsTool : public ::testing::Test {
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
        ustd::Clock::use_system();
    }

    static void expect_login_ack(ToolStandin& t) {
        std::vector<char> p;
        ASSERT_TRUE(t.read_packet(p));
        ASSERT_EQ(p.size(), 32u);  // head, u32 0, empty text
        EXPECT_EQ(ToolStandin::u32_at(p, 4), ToolStandin::kLoginAck);
        EXPECT_EQ(ToolStandin::u32_at(p, 8), 32u);
        for (size_t off : {0u, 12u, 16u, 20u, 24u, 28u}) EXPECT_EQ(ToolStandin::u32_at(p, off), 0u) << off;
    }

    businiess::TaskThreadPool pool_;
    std::unique_ptr<businiess::tool2bs::ToolManager> tools_;
};

TEST_F(CsTool, two_logins_on_one_link_get_two_answers) {
    ToolStandin t;
    ASSERT_TRUE(t.connect(tools_->port()));
    ASSERT_TRUE(t.send_packet(ToolStandin::kLogin));
    ASSERT_TRUE(t.send_packet(0x00080003));  // ignored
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
    for (int i = 0; i < 8; ++i) {
        ustd::Clock::advance(businiess::tool2bs::ToolManager::kCheckPeriodMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(silent.wait_closed());
    ASSERT_TRUE(tool.send_packet(ToolStandin::kLogin));
    expect_login_ack(tool);
}

}  // namespace

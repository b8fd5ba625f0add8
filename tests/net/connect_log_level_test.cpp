// Log levels of a link's failures as the caller sees them: a refused connect is logged by the pool
// at the level the link's creator chose (Error unless it chose otherwise, so the server's own
// links still report it), and a send on no link is the caller's to report: the transport logs
// it at Debug only.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "lumisk_core/log_capture.h"
#include "net_test_util.h"
#include "test_framework.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"

namespace {

using ustd::net::asio::TcpCallbacks;
using ustd::net::asio::tcp::TcpPool;

// The library's lines with their levels.
struct LibraryLines {
    std::mutex lock;
    std::vector<std::pair<int, std::string>> lines;  // guarded by lock
    std::vector<int> levels_of(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<int> levels;
        for (const auto& [level, line] : lines)
            if (line.find(text) != std::string::npos) levels.push_back(level);
        return levels;
    }
};
LibraryLines g_lines;

class ConnectLogLevel : public ::testing::Test {
protected:
    void SetUp() override {
        ustd::net::asio::set_log_callback(
            [](int level, const char*, int, const char*, const char* format, va_list args) {
                char text[512];
                std::vsnprintf(text, sizeof text, format, args);
                std::lock_guard<std::mutex> guard(g_lines.lock);
                g_lines.lines.emplace_back(level, text);
            });
        ASSERT_TRUE(ustd::net::asio::tcp_init());
    }
    void TearDown() override {
        ustd::net::asio::tcp_release();
        ustd::net::asio::set_log_callback(nullptr);
        std::lock_guard<std::mutex> guard(g_lines.lock);
        g_lines.lines.clear();
    }
};

// A connect to a bound port that does not listen is refused; the pool's line has the level the
// link was created with.
TEST_F(ConnectLogLevel, refused_connect_is_logged_at_the_creators_level) {
    using namespace ustd::net::asio;
    const struct {
        const char* who;
        bool choose;  // false: the default a server link keeps
        int chosen;
        int expected;
    } cases[] = {
        {"server link (default)", false, 0, kLogError},
        {"retrying client (Debug)", true, kLogDebug, kLogDebug},
        {"client reporting it (Warning)", true, kLogWarning, kLogWarning},
    };
    for (const auto& c : cases) {
        const uint32_t holder = TcpPool::instance().create(0x7F000001, 0, {});
        const uint16_t port = nettest::local_port(holder);
        nettest::Waiter waiter;
        std::atomic<int> closed{0};
        TcpCallbacks cb;
        cb.closed = [&](uint32_t) {
            ++closed;
            waiter.notify();
        };
        if (c.choose) cb.connect_failure_level = c.chosen;
        {
            std::lock_guard<std::mutex> guard(g_lines.lock);
            g_lines.lines.clear();
        }
        const uint32_t id = tcp_create("127.0.0.1", 0, cb);
        ASSERT_NE(id, 0u) << c.who;
        tcp_connect(id, "127.0.0.1", port);
        ASSERT_TRUE(waiter.wait_for([&] { return closed.load() == 1; })) << c.who;
        EXPECT_EQ(g_lines.levels_of("on_connect, error="), std::vector<int>{c.expected}) << c.who;
        TcpPool::instance().close(holder);
    }
}

// A send on a link that does not exist (none made yet, or closed) fails; the transport writes
// no Warning or Error for it, only a Debug line.
TEST_F(ConnectLogLevel, send_on_no_link_is_not_a_warning_or_error) {
    nettest::TestFramework<41> framework;
    lumisk_test::LogCapture log;
    nettest::PacketHead packet;
    packet.cmd_id = 7;
    for (uint32_t id : {0u, 0x7FFFFFF0u}) EXPECT_FALSE(framework.send_packet(id, packet)) << id;
    ustd::log::flush();
    const std::string text = log.text();
    const size_t line = text.find(reinterpret_cast<const char*>(u8"分配mixer失败 0x00000000"));
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_NE(text.rfind("[Debug]|", line), std::string::npos) << text;
    EXPECT_EQ(text.find("[Warning]"), std::string::npos) << text;
    EXPECT_EQ(text.find("[Error]"), std::string::npos) << text;
}

}  // namespace

// The package source link over loopback sockets against a stand-in package source, on the driven
// clock: the source really connects back to the block port for the node test; the node report's
// bytes equal the hand-written ones; status reports made before the node report was answered go
// out then as one list in (package, version) order; eleven silent keep-alive periods close the
// link, which connects again 10 s later.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "cloud/cloud_fakes.h"
#include "lsss_net/Connector.h"
#include "lsss_net/Lssservertcpmgr.h"
#include "peers/package_source_standin.h"
#include "support/eventually.h"
#include "support/loopback_link.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"
#include "ustd/task_thread_probe.h"
#include "ustd/net/asio/asio.h"

namespace {

using namespace std::chrono_literals;
using cybs::lsssbs::Lssservertcpmgr;
namespace ls = pkt::lsssbs;

using cloudtest::eventually;

// A listening socket on 127.0.0.1 standing for the block server's port; connections wait in
// its backlog.
class BlockPort {
public:
    BlockPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port_ = ntohs(addr.sin_port);
        }
    }
    ~BlockPort() { ::close(fd_); }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

class LsssE2E : public support::ProcessStateTest {
protected:
    void SetUp() override {
        ustd::Clock::drive(1000, 1700000000000LL);
        ASSERT_TRUE(ustd::net::asio::tcp_init());
        auto store = std::make_unique<cloudtest::FakeLsssStore>();
        store->base.bar_id = 12345;
        store->base.bar_league_id = 1;
        store->base.bar_city_id = 2;
        store->base.bar_province_id = 3;
        store->base.bar_isp = 4;
        store->param.user_password = "pw";
        store->param.p2p_enable = 1;
        Lssservertcpmgr::Hooks hooks;
        hooks.down_link_count = [] { return 5u; };
        hooks.serving_count = [] { return 2u; };
        hooks.nat_type = [](uint32_t& out) {
            out = 3;
            return true;
        };
        link_ = std::make_unique<Lssservertcpmgr>(std::make_unique<cybs::lsss::Connector>(), std::move(store), hooks);
    }
    void TearDown() override {
        if (link_) {
            link_->close_link();
            link_->stop();
            link_.reset();
        }
        ustd::net::asio::tcp_release();
    }

    std::unique_ptr<Lssservertcpmgr> link_;
};

// The package source server unreachable (nobody listens at the address the data server named):
// one Warning that names it and says what to check; the refused attempts every 10 s are no Error
// and no further Warning.
TEST_F(LsssE2E, an_unreachable_package_source_is_one_warning_and_no_error) {
    const cloudtest::OutageLog log;
    const support::RefusingPort refused;  // nobody listens there
    const uint16_t port = refused.port();
    ASSERT_NE(port, 0);
    BlockPort block;
    ASSERT_TRUE(link_->start("127.0.0.1", block.port()));
    link_->do_connect_server("127.0.0.1", port, false);
    ASSERT_TRUE(eventually([&] { return link_->reconnects_armed() == 1u; }));
    for (uint32_t i = 1; i <= 3; ++i) {
        ustd::Clock::advance(Lssservertcpmgr::kReconnectPeriod);
        ASSERT_TRUE(eventually([&] { return link_->reconnects_armed() > i; })) << "attempt " << i;
    }
    log.expect_one_warning("cloud's package source server at 127.0.0.1:" + std::to_string(port));
}

TEST_F(LsssE2E, node_test_connects_back_and_node_report_matches_golden) {
    peers::PackageSourceStandin source;
    const uint16_t port = source.start();
    ASSERT_NE(port, 0);
    BlockPort block;
    ASSERT_NE(block.port(), 0);
    ASSERT_TRUE(link_->start("127.0.0.1", block.port()));
    // Reported before the node report is answered: they wait in the table.
    EXPECT_FALSE(link_->do_report_pkg_down_status(10002, 1, 2));
    EXPECT_FALSE(link_->do_report_pkg_down_status(10001, 3, 3));
    ASSERT_TRUE(link_->do_connect_server("127.0.0.1", port, true));

    ASSERT_TRUE(eventually([&] { return !source.status_lists().empty(); }));
    EXPECT_EQ(source.logins(), std::vector<std::string>{"12345/pw"});
    EXPECT_EQ(source.reached_ports(), std::vector<uint16_t>{block.port()});
    const std::vector<std::vector<char>> reports = source.node_reports();
    ASSERT_EQ(reports.size(), 1u);
    char port_hex[8];
    std::snprintf(port_hex, sizeof port_hex, "%04x", block.port());
    // league 1, city 2, province 3; ISP 4, node type 0 (reached), NAT 3; 127.0.0.1; the block
    // port; bar id 12345; 5 + 2 links; one byte: the 2 serving links.
    EXPECT_EQ(reports[0], cloudtest::hex(std::string("00000000 00000000 00000018 00000032 00000001 00000002 00000003"
                                                     "04 00 03 7f000001") +
                                         port_hex + "00003039 00000007 00000001 02"));
    const auto lists = source.status_lists();
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].size(), 2u);
    EXPECT_EQ(lists[0][0].pkg_id, 10001u);
    EXPECT_EQ(lists[0][0].version, 3u);
    EXPECT_EQ(lists[0][0].status, 3);
    EXPECT_EQ(lists[0][1].pkg_id, 10002u);
    EXPECT_EQ(lists[0][1].version, 1u);
    EXPECT_EQ(lists[0][1].status, 2);
    EXPECT_EQ(link_->node_type(), 0u);
}

TEST_F(LsssE2E, eleven_silent_keep_alives_close_and_reconnect_10_s_later) {
    peers::PackageSourceStandin source;
    const uint16_t port = source.start();
    ASSERT_NE(port, 0);
    source.set_silent(true);
    ASSERT_TRUE(link_->start("127.0.0.1", 0));
    ASSERT_TRUE(link_->do_connect_server("127.0.0.1", port, true));
    ASSERT_TRUE(eventually([&] {
        return link_->logged_in() && link_->task_thread().timers().contains(Lssservertcpmgr::kTimerKeepAlive) &&
               link_->external_address() == "127.0.0.1";  // the last packet the source sends
    }));
    const auto keep_alives = [&] {
        uint32_t n = 0;
        for (uint32_t id : source.received()) n += id == ls::kKeepAlive ? 1 : 0;
        return n;
    };
    // One keep-alive period at a time, each sent before the next period starts.
    for (uint32_t n = 1; n <= 10; ++n) {
        ustd::Clock::advance(Lssservertcpmgr::kKeepAlivePeriod);
        ASSERT_TRUE(eventually([&] { return keep_alives() == n; })) << n;
    }
    EXPECT_TRUE(link_->logged_in());
    ustd::Clock::advance(Lssservertcpmgr::kKeepAlivePeriod);
    ASSERT_TRUE(eventually([&] { return !link_->logged_in() && source.links() == 0; }));
    ASSERT_TRUE(eventually([&] { return link_->task_thread().timers().contains(Lssservertcpmgr::kTimerReconnect); }));
    ustd::Clock::advance(Lssservertcpmgr::kReconnectPeriod - 1);
    // Still armed once the task thread ran what fell due: the reconnection has not run.
    ASSERT_TRUE(ustd_test::task_thread_settled(link_->task_thread()));
    EXPECT_TRUE(link_->task_thread().timers().contains(Lssservertcpmgr::kTimerReconnect));
    EXPECT_EQ(source.accepted(), 1u);
    ustd::Clock::advance(1);
    ASSERT_TRUE(eventually([&] { return source.accepted() == 2 && source.logins().size() == 2; }));
}

}  // namespace

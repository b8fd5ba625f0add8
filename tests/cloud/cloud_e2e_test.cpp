// The cloud start chain over loopback sockets against stand-ins, on the driven clock: the
// gateway names the data server, the speed test probes it eight times and picks it, the link
// connects, logs in and sends the exact sequence after LoginAck 0; UserInfoAck leads to
// LsssNodeInfo and the package source node reaches its hook.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "cloud/cloud_fakes.h"
#include "ibg/IbgMgr.h"
#include "lsvs/Lsvsconnector.h"
#include "lsvs/LsvsudpMgr.h"
#include "lsvs/Lsvservertcpmgr.h"
#include "peers/data_server_standin.h"
#include "peers/gateway_standin.h"
#include "support/eventually.h"
#include "support/loopback_link.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace {

using namespace std::chrono_literals;

using cloudtest::eventually;

// Hooks of a link to the data server at the loopback port that count the gateway's requeries.
cybs::lsvs::Lsvservertcpmgr::Hooks counting_hooks(uint16_t port, std::atomic<int>& requeries) {
    cybs::lsvs::Lsvservertcpmgr::Hooks hooks;
    hooks.chosen_node = [port] { return cloudtest::loopback_node(port); };
    hooks.requery_gateway = [&requeries] {
        ++requeries;
        return true;
    };
    return hooks;
}

// A loopback listener that never accepts: links to it come up in the kernel and stay, and the
// pool holds no accepted link of its own. Closed with the object.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port_ = ntohs(addr.sin_port);
        }
    }
    ~SilentListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The data server's connector, with a step of the test's own run inside each close report,
// before the link manager hears of it (as a timer of the manager's thread could come due then),
// and a count of the connects asked of it.
class CloseStepConnector : public cybs::lsvs::Lsvsconnector {
public:
    std::function<void()> during_close;
    std::atomic<int> connects{0};

    void set_callbacks(Callbacks callbacks) override {
        auto closed = std::move(callbacks.closed);
        callbacks.closed = [this, closed] {
            if (during_close) during_close();
            if (closed) closed();
        };
        Lsvsconnector::set_callbacks(std::move(callbacks));
    }
    bool connect(const std::string& host, uint16_t port, const std::string& bind_address) override {
        ++connects;
        return Lsvsconnector::connect(host, port, bind_address);
    }
};

class CloudChain : public support::ProcessStateTest {
protected:
    void SetUp() override {
        ustd::Clock::drive(1000, 1700000000000LL);
        ASSERT_TRUE(ustd::net::asio::tcp_init());
        ASSERT_TRUE(ustd::net::asio::udp_init());
    }
    void TearDown() override {
        ustd::net::asio::tcp_release();
        ustd::net::asio::udp_release();
    }
};

TEST_F(CloudChain, gateway_speed_test_and_login_sequence) {
    peers::DataServerStandin data_server;
    peers::DataServerProbe probe(3);
    const uint16_t port = peers::start_with_probe(data_server, probe);
    ASSERT_NE(port, 0);
    data_server.set_package_source("127.0.0.1", 9100);
    pkt::bsgif::SvrNodeInfo item;
    item.port = port;
    item.value2 = 9;
    item.value3 = 1;
    item.text1 = "node";
    item.address = "127.0.0.1";
    peers::GatewayStandin gateway(77, {item});
    const uint16_t gateway_port = gateway.start();
    ASSERT_NE(gateway_port, 0);

    std::string package_source;
    std::mutex source_lock;
    auto store = std::make_unique<cloudtest::FakeStore>();
    store->speed_switch = true;
    cybs::lsvs::Lsvservertcpmgr* link_ptr = nullptr;
    cybs::lsvs::LsvsudpMgr::Hooks speed_hooks;
    speed_hooks.connect = [&link_ptr] { link_ptr->do_connect_server(false); };
    cybs::lsvs::LsvsudpMgr speed(speed_hooks);
    cybs::ibg::IbgMgr::Hooks gateway_hooks;
    gateway_hooks.resolve = [](const std::string& host) { return host; };
    gateway_hooks.dns_servers = [] { return std::vector<std::string>{}; };
    cybs::ibg::IbgMgr ibg(speed, gateway_hooks);
    cybs::lsvs::Lsvservertcpmgr::Hooks hooks;
    hooks.chosen_node = [&speed] { return speed.get_chosen_node(); };
    hooks.requery_gateway = [&ibg] { return ibg.do_requery_lsvs_list_index(); };
    hooks.package_source = [&](const std::string& ip, uint16_t p) {
        std::lock_guard<std::mutex> g(source_lock);
        package_source = ip + ":" + std::to_string(p);
    };
    cybs::lsvs::Lsvservertcpmgr link(std::make_unique<cybs::lsvs::Lsvsconnector>(), std::move(store), hooks);
    link_ptr = &link;

    cybs::config::XmlConfig config;
    config.ibgs_server_ip = "127.0.0.1";
    config.ibgs_udp_port = gateway_port;
    ASSERT_TRUE(ibg.start(config));
    ASSERT_TRUE(speed.start("127.0.0.1"));
    ASSERT_TRUE(link.start("127.0.0.1"));

    // The gateway is asked when the index timer comes due; its answers then follow in real time
    // with the driven clock standing still, so no query is repeated for an answer that is late
    // under load. Then the speed test probes every 2000 ms and the link connects.
    ustd::Clock::advance(cybs::ibg::IbgMgr::kQueryPeriod);
    ASSERT_TRUE(eventually([&] { return speed.nodes().size() == 1; }));
    ASSERT_TRUE(eventually([&] { return !speed.get_chosen_node().empty(); }, 500));
    EXPECT_GE(probe.probes(), 8u);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(source_lock);
        return !package_source.empty();
    }));
    EXPECT_EQ(package_source, "127.0.0.1:9100");
    EXPECT_EQ(gateway.index_queries(), 1u);
    EXPECT_EQ(gateway.list_queries(), 1u);

    // Login, then the sequence after LoginAck 0, then LsssNodeInfo after UserInfoAck.
    const std::vector<uint32_t> expected = {0x01, 0x03,  0x12,  0x04, 0x14, 0x06,
                                            0x09, 0x1a, 0x100, 0x103, 0x104, 0x0c};
    std::vector<uint32_t> got = data_server.received();
    got.resize(std::min(got.size(), expected.size()));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(data_server.login_names(), std::vector<std::string>{"bar001"});

    link.close_link();
    link.stop();
    speed.close_socket();
    speed.stop();
    ibg.close_socket();
    ibg.stop();
}

// Five closes by the data server in a row send the search back to the gateway.
TEST_F(CloudChain, five_closes_requery_the_gateway) {
    peers::DataServerStandin data_server;
    const uint16_t port = data_server.start();
    ASSERT_NE(port, 0);
    std::atomic<int> requeries{0};
    const cybs::lsvs::Lsvservertcpmgr::Hooks hooks = counting_hooks(port, requeries);
    auto store = std::make_unique<cloudtest::FakeStore>();
    cybs::lsvs::Lsvservertcpmgr link(std::make_unique<cybs::lsvs::Lsvsconnector>(), std::move(store), hooks);
    ASSERT_TRUE(link.start("127.0.0.1"));
    for (uint32_t accepted = 1; accepted <= 5; ++accepted) {
        SCOPED_TRACE(accepted);
        ASSERT_TRUE(eventually([&] { return data_server.login_names().size() == accepted; }, 1000));
        // Each reconnection succeeds, so the count of closes in a row starts again at each one.
        data_server.drop_links();
        ASSERT_TRUE(eventually([&] { return link.close_count() == 1; }));
    }
    EXPECT_EQ(requeries, 0);  // every reconnection succeeded in between
    data_server.stop();        // now nobody listens: the attempts fail
    ASSERT_TRUE(eventually([&] { return requeries >= 1; }, 1000));
    EXPECT_EQ(link.close_count(), 5u);
    link.close_link();
    link.stop();
}

// The cloud's data server unreachable (nobody listens at the chosen address): one Warning that
// names it and says what to check; the refused attempts every 5 s are no Error and no further
// Warning, up to the gateway's requery.
TEST_F(CloudChain, an_unreachable_data_server_is_one_warning_and_no_error) {
    const cloudtest::OutageLog log;
    const support::RefusingPort refused;  // nobody listens there
    const uint16_t port = refused.port();
    ASSERT_NE(port, 0);
    std::atomic<int> requeries{0};
    const cybs::lsvs::Lsvservertcpmgr::Hooks hooks = counting_hooks(port, requeries);
    cybs::lsvs::Lsvservertcpmgr link(std::make_unique<cybs::lsvs::Lsvsconnector>(),
                                     std::make_unique<cloudtest::FakeStore>(), hooks);
    ASSERT_TRUE(link.start("127.0.0.1"));
    ASSERT_TRUE(eventually([&] { return requeries == 1; }, cybs::lsvs::Lsvservertcpmgr::kReconnectPeriod));
    EXPECT_EQ(link.close_count(), cybs::lsvs::Lsvservertcpmgr::kClosesBeforeRequery);
    link.close_link();
    link.stop();
    log.expect_one_warning("cloud's data server at 127.0.0.1:" + std::to_string(port));
}

// One close, one attempt after it: while a refused attempt's close is being reported, the driven
// clock passes a reconnection period and the link's timers that came due run; they start no
// attempt of their own, so five refused attempts make exactly five closes and one requery of the
// gateway, whoever runs first.
TEST_F(CloudChain, a_timer_due_during_a_close_starts_no_second_attempt) {
    using Mgr = cybs::lsvs::Lsvservertcpmgr;
    const support::RefusingPort refused;  // nobody listens there
    const uint16_t port = refused.port();
    ASSERT_NE(port, 0);
    std::atomic<int> requeries{0};
    auto connector = std::make_unique<CloseStepConnector>();
    CloseStepConnector& transport = *connector;
    Mgr link(std::move(connector), std::make_unique<cloudtest::FakeStore>(), counting_hooks(port, requeries));
    std::atomic<int> closes{0};
    std::atomic<int> started_during_close{0};
    std::atomic<bool> barrier_missed{false};
    transport.during_close = [&] {
        ++closes;
        const int before = transport.connects.load();
        // A timer of the test's own, due with the reconnection period from now: once it has run,
        // so has every timer of the link that came due by then.
        // (A close reported on the link's own thread cannot wait for it; none is, here.)
        if (link.task_thread().thread_id() == static_cast<uint32_t>(::gettid())) return;
        constexpr uint32_t kBarrier = 99;
        auto passed = std::make_shared<std::atomic<bool>>(false);
        link.task_thread().add_timer(kBarrier, Mgr::kReconnectPeriod, [&link, passed](unsigned int) {
            link.task_thread().kill_timer(kBarrier);
            *passed = true;
        });
        ustd::Clock::advance(Mgr::kReconnectPeriod);
        if (!eventually([&] { return passed->load(); })) barrier_missed = true;
        started_during_close += transport.connects.load() - before;
    };
    ASSERT_TRUE(link.start("127.0.0.1"));
    ASSERT_TRUE(eventually([&] { return requeries >= 1; }, Mgr::kReconnectPeriod));
    EXPECT_FALSE(barrier_missed.load());
    EXPECT_EQ(started_during_close.load(), 0);
    EXPECT_EQ(closes.load(), static_cast<int>(Mgr::kClosesBeforeRequery));
    EXPECT_EQ(link.close_count(), Mgr::kClosesBeforeRequery);
    EXPECT_EQ(requeries.load(), 1);
    link.close_link();
    link.stop();
}

// The connector follows one link at a time: a connect while an attempt is under way, or while
// the link is up, starts no second link (two callers that both found no link cannot make two).
TEST_F(CloudChain, a_second_connect_while_one_is_under_way_or_up_starts_no_second_link) {
    SilentListener listener;
    ASSERT_NE(listener.port(), 0);
    cybs::lsvs::Lsvsconnector connector;
    std::atomic<int> connected{0};
    connector.set_callbacks({[&] { ++connected; }, [] {}, [](cybs::lsvs::LsvsTransport::PacketPtr&) {}});
    auto& pool = ustd::net::asio::tcp::TcpPool::instance();
    const size_t before = pool.size();
    ASSERT_TRUE(connector.connect("127.0.0.1", listener.port(), "127.0.0.1"));
    EXPECT_TRUE(connector.connect("127.0.0.1", listener.port(), "127.0.0.1"));  // under way
    EXPECT_EQ(pool.size(), before + 1);
    ASSERT_TRUE(eventually([&] { return connected.load() == 1; }));  // the connected callback has run
    EXPECT_NE(connector.link_id(), 0u);
    EXPECT_TRUE(connector.connect("127.0.0.1", listener.port(), "127.0.0.1"));  // up
    EXPECT_EQ(pool.size(), before + 1);
    connector.close();
    EXPECT_EQ(pool.size(), before);
    connector.release_callbacks();
}

// A diskless disk server's alarm, handed to the link as the cloud-link service, reaches the data
// server as ReportAlarmInfo: bar id, the disk server's address, the time, the kind.
TEST_F(CloudChain, disk_server_alarm_reaches_the_data_server) {
    peers::DataServerStandin data_server;
    const uint16_t port = data_server.start();
    ASSERT_NE(port, 0);
    cybs::lsvs::Lsvservertcpmgr::Hooks hooks;
    hooks.chosen_node = [port] { return cloudtest::loopback_node(port); };
    cybs::lsvs::Lsvservertcpmgr link(std::make_unique<cybs::lsvs::Lsvsconnector>(),
                                     std::make_unique<cloudtest::FakeStore>(), hooks);
    ASSERT_TRUE(link.start("127.0.0.1"));
    // The account data (bar id 4242) has arrived once the package source node is asked for.
    ASSERT_TRUE(eventually([&] {
        const std::vector<uint32_t> got = data_server.received();
        return std::find(got.begin(), got.end(), 0x0cu) != got.end();
    }, 1000));
    cybs::lsvs::LsvservertcpmgrService& service = link;
    service.report_alarm_info(0x0A000005, 1, 0x65000000);
    ASSERT_TRUE(eventually([&] { return data_server.bodies(0x11).size() == 1; }));
    EXPECT_EQ(data_server.bodies(0x11)[0], cloudtest::hex("00001092 0a000005 65000000 00000001"));
    link.close_link();
    link.stop();
}

}  // namespace

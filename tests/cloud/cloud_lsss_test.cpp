// The package source link over a recording transport, a store in memory and a recording console
// sink, on the driven clock: log-in, external address and node test, the node report's bytes, the
// package status table, keep-alive misses and the reconnections.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cloud/cloud_fakes.h"
#include "lsss_net/Lssservertcpmgr.h"
#include "support/eventually.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"
#include "ustd/task_thread_probe.h"

namespace {

namespace ls = pkt::lsssbs;
using cloudtest::hex;
using cybs::lsssbs::Lssservertcpmgr;
using cloudtest::FakeLsssStore;
using FakeLsssTransport = cloudtest::FakeLinkTransport<ls::PacketHead, ls::PacketIo>;

template <class Body, uint32_t Id>
Lssservertcpmgr::PacketPtr incoming(Body body = {}) {
    auto p = std::make_shared<ls::Packet<Body, Id>>();
    static_cast<Body&>(*p) = body;
    return p;
}

class LsssTest : public support::ProcessStateTest {
protected:
    void SetUp() override {
        ustd::Clock::drive(1000, 1700000000000LL);
        cybs::bv::BvClientMgrService::set(&consoles_);
        auto transport = std::make_unique<FakeLsssTransport>();
        auto store = std::make_unique<FakeLsssStore>();
        transport_ = transport.get();
        store_ = store.get();
        store_->base.bar_id = 12345;
        store_->base.bar_league_id = 1;
        store_->base.bar_city_id = 2;
        store_->base.bar_province_id = 3;
        store_->base.bar_isp = 4;
        store_->param.user_password = "pw";
        store_->param.p2p_enable = 1;
        Lssservertcpmgr::Hooks hooks;
        hooks.source_packet = [this](Lssservertcpmgr::PacketPtr& p) { handed_.push_back(p->cmd_id); };
        hooks.down_link_count = [] { return 5u; };
        hooks.serving_count = [] { return 2u; };
        hooks.nat_type = [this](uint32_t& out) {
            if (!nat_ready_) return false;
            out = 3;
            return true;
        };
        hooks.set_p2p_enable = [this](bool on) { p2p_.push_back(on); };
        mgr_ = std::make_unique<Lssservertcpmgr>(std::move(transport), std::move(store), hooks);
    }
    void TearDown() override {
        mgr_.reset();
        cybs::bv::BvClientMgrService::set(nullptr);
    }

    // Starts, connects to the node and answers the log-in with `code`.
    void log_in(uint32_t code) {
        ASSERT_TRUE(mgr_->start("0.0.0.0", 9802));
        ASSERT_TRUE(mgr_->do_connect_server("10.0.0.5", 8900, true));
        transport_->come_up();
        ls::LoginAck ack;
        ack.record.v0 = code;
        auto p = incoming<ls::LoginAck, ls::kLogin | ls::kAckBit>(ack);
        mgr_->on_packet(p);
    }
    void deliver(Lssservertcpmgr::PacketPtr p) { mgr_->on_packet(p); }
    void answer_external(const std::string& address) {
        ls::QueryExternalAddrAck ack;
        ack.address = address;
        deliver(incoming<ls::QueryExternalAddrAck, ls::kQueryExternalAddr | ls::kAckBit>(ack));
    }
    void answer_test(uint32_t result) {
        ls::TestP2pNodeInfoAck ack;
        ack.value = result;
        deliver(incoming<ls::TestP2pNodeInfoAck, ls::kTestP2pNodeInfo | ls::kAckBit>(ack));
    }
    std::vector<char> last() {
        std::lock_guard<std::mutex> g(transport_->lock);
        return transport_->sent.empty() ? std::vector<char>{} : transport_->sent.back();
    }
    bool armed(uint32_t id) { return mgr_->task_thread().timers().contains(id); }
    // Waits (briefly, in real time) until the task thread armed the reconnection, moves the
    // driven clock and lets the task thread run what fell due; whether `count` connections were
    // attempted by then (the attempt is made on the task thread).
    bool connects_after(uint32_t ms, size_t count) {
        support::eventually([&] { return armed(Lssservertcpmgr::kTimerReconnect); }, std::chrono::seconds(2));
        ustd::Clock::advance(ms);
        return ustd_test::task_thread_settled(mgr_->task_thread()) && transport_->connect_count() >= count;
    }

    cloudtest::FakeConsoles consoles_;
    FakeLsssTransport* transport_ = nullptr;
    FakeLsssStore* store_ = nullptr;
    std::unique_ptr<Lssservertcpmgr> mgr_;
    std::vector<uint32_t> handed_;
    std::vector<bool> p2p_;
    bool nat_ready_ = false;
};

// The link comes up: the consoles see 101, the bar logs in with its id as decimal text and the
// bar password, and the log-in watchdog is armed.
TEST_F(LsssTest, login_bytes_and_state) {
    ASSERT_TRUE(mgr_->start("0.0.0.0", 9802));
    EXPECT_TRUE(transport_->connects.empty());  // idle until the data server names the node
    ASSERT_TRUE(mgr_->do_connect_server("10.0.0.5", 8900, true));
    ASSERT_EQ(transport_->connects, std::vector<std::string>{"10.0.0.5:8900 from 0.0.0.0"});
    transport_->come_up();
    EXPECT_EQ(consoles_.sent, std::vector<std::string>{"status 101 101"});
    EXPECT_EQ(last(), hex("00000000 00000000 00020001 00000023 00000005 3132333435 00000002 7077 00000000"));
    EXPECT_TRUE(armed(Lssservertcpmgr::kTimerLoginGuard));
}

// Without a password the link stays up without logging in.
TEST_F(LsssTest, no_login_without_password) {
    store_->param.user_password.clear();
    ASSERT_TRUE(mgr_->start("0.0.0.0", 9802));
    mgr_->do_connect_server("10.0.0.5", 8900, true);
    transport_->come_up();
    EXPECT_TRUE(transport_->sent.empty());
    EXPECT_FALSE(armed(Lssservertcpmgr::kTimerLoginGuard));
}

// An empty address or port 0 changes nothing.
TEST_F(LsssTest, connect_without_address_changes_nothing) {
    ASSERT_TRUE(mgr_->start("0.0.0.0", 9802));
    EXPECT_FALSE(mgr_->do_connect_server("", 8900, true));
    EXPECT_FALSE(mgr_->do_connect_server("10.0.0.5", 0, true));
    EXPECT_TRUE(transport_->connects.empty());
}

// A refused log-in shows its code to the consoles, arms no keep-alive and refuses the downloads'
// queries.
TEST_F(LsssTest, refused_login) {
    log_in(7);
    EXPECT_FALSE(mgr_->logged_in());
    EXPECT_FALSE(armed(Lssservertcpmgr::kTimerKeepAlive));
    EXPECT_EQ(consoles_.sent.back(), "status 101 7");
    const size_t sent = transport_->sent.size();
    ls::Packet<ls::QueryPkgDownInfo, ls::kQueryPkgDownInfo> q;
    EXPECT_FALSE(mgr_->send_packet(q));
    EXPECT_EQ(transport_->sent.size(), sent);
}

// Log-in, external address, node test passed: peer-to-peer on, the consoles told, and the node
// reported at once (node type 0) with the NAT helper's type when it has one.
TEST_F(LsssTest, node_test_passed_reports_node_with_golden_bytes) {
    nat_ready_ = true;
    log_in(0);
    EXPECT_TRUE(mgr_->logged_in());
    EXPECT_TRUE(armed(Lssservertcpmgr::kTimerKeepAlive));
    EXPECT_EQ(transport_->sent_ids().back(), ls::kQueryExternalAddr);
    answer_external("1.2.3.4");
    EXPECT_EQ(last(), hex("00000000 00000000 0000001c 0000001d 00000007 312e322e332e34 264a"));
    answer_test(0);
    EXPECT_EQ(p2p_, std::vector<bool>{true});
    EXPECT_EQ(consoles_.sent.back(), "nat 0");
    // league 1, city 2, province 3; u8 ISP 4, node 0, NAT 3; 1.2.3.4 first field highest; port
    // 9802; bar id 12345; 5 download links + 2 serving; one byte: the serving count.
    EXPECT_EQ(last(), hex("00000000 00000000 00000018 00000032 00000001 00000002 00000003 04 00 03 01020304 264a"
                          "00003039 00000007 00000001 02"));
    EXPECT_TRUE(armed(Lssservertcpmgr::kTimerNodeReport));
}

// A failed node test turns peer-to-peer off and waits for the NAT result, polling every second;
// an external address that is not a dotted quad goes out as 0xFFFFFFFF.
TEST_F(LsssTest, node_test_failed_waits_for_nat_and_reports_type_2) {
    log_in(0);
    answer_external("host.example");
    answer_test(1);
    EXPECT_EQ(p2p_, std::vector<bool>{false});
    EXPECT_EQ(consoles_.sent.back(), "nat 1");
    EXPECT_NE(transport_->sent_ids().back(), ls::kReportP2pNodeInfo);
    EXPECT_TRUE(armed(Lssservertcpmgr::kTimerNatRetry));
    mgr_->on_timer(Lssservertcpmgr::kTimerNatRetry);  // not ready yet
    EXPECT_NE(transport_->sent_ids().back(), ls::kReportP2pNodeInfo);
    nat_ready_ = true;
    mgr_->on_timer(Lssservertcpmgr::kTimerNatRetry);
    EXPECT_FALSE(armed(Lssservertcpmgr::kTimerNatRetry));
    const std::vector<char> report = last();
    ASSERT_EQ(cloudtest::be32(report, 8), ls::kReportP2pNodeInfo);
    EXPECT_EQ(uint8_t(report[16 + 13]), 2);  // node type
    EXPECT_EQ(uint8_t(report[16 + 14]), 3);  // NAT type
    EXPECT_EQ(cloudtest::be32(report, 16 + 15), 0xFFFFFFFFu);
}

// With p2p_enable 0 the server never asks its external address; it polls the NAT helper.
TEST_F(LsssTest, p2p_off_polls_nat_without_external_query) {
    store_->param.p2p_enable = 0;
    log_in(0);
    for (uint32_t id : transport_->sent_ids()) EXPECT_NE(id, ls::kQueryExternalAddr);
    EXPECT_TRUE(armed(Lssservertcpmgr::kTimerNatPoll));
    EXPECT_EQ(mgr_->node_type(), 2u);
}

// With the block port at 0 no node test follows the external address.
TEST_F(LsssTest, no_node_test_without_block_port) {
    ASSERT_TRUE(mgr_->start("0.0.0.0", 0));
    mgr_->do_connect_server("10.0.0.5", 8900, true);
    transport_->come_up();
    ls::LoginAck ack;
    deliver(incoming<ls::LoginAck, ls::kLogin | ls::kAckBit>(ack));
    answer_external("1.2.3.4");
    for (uint32_t id : transport_->sent_ids()) EXPECT_NE(id, ls::kTestP2pNodeInfo);
}

// Status reports wait until the node is reported; then they go out as one list in (package,
// version) order, a later status of the same version replacing the earlier one. Afterwards each
// report goes out at once.
TEST_F(LsssTest, status_table_sent_once_the_node_report_is_answered) {
    log_in(0);
    EXPECT_FALSE(mgr_->do_report_pkg_down_status(10002, 1, 2));
    EXPECT_FALSE(mgr_->do_report_pkg_down_status(10001, 3, 2));
    EXPECT_FALSE(mgr_->do_report_pkg_down_status(10002, 1, 3));
    for (uint32_t id : transport_->sent_ids()) EXPECT_NE(id, ls::kReportPkgStatList);
    deliver(incoming<ls::ReportP2pNodeInfoAck, ls::kReportP2pNodeInfo | ls::kAckBit>());
    EXPECT_EQ(last(), hex("00000000 00000000 02000007 00000026 00000002 00002711 02 00000003 00002712 03 00000001"));
    EXPECT_TRUE(mgr_->do_report_pkg_down_status(10003, 4, 3));
    EXPECT_EQ(last(), hex("00000000 00000000 02000007 0000001d 00000001 00002713 03 00000004"));
}

// Eleven keep-alives without any packet close the link; a packet in between starts the count
// again. The close reconnects 10 s later on the driven clock.
TEST_F(LsssTest, eleven_silent_keep_alives_close_and_reconnect_10_s_later) {
    log_in(0);
    for (int i = 0; i < 10; ++i) mgr_->on_timer(Lssservertcpmgr::kTimerKeepAlive);
    deliver(incoming<ls::KeepAliveAck, ls::kKeepAlive | ls::kAckBit>());
    for (int i = 0; i < 10; ++i) mgr_->on_timer(Lssservertcpmgr::kTimerKeepAlive);
    EXPECT_EQ(transport_->closes, 0);
    mgr_->on_timer(Lssservertcpmgr::kTimerKeepAlive);
    EXPECT_EQ(transport_->closes, 1);
    EXPECT_FALSE(mgr_->logged_in());
    EXPECT_EQ(consoles_.sent.back(), "status 101 100");
    EXPECT_FALSE(connects_after(9999, 2));
    ASSERT_TRUE(connects_after(1, 2));
    EXPECT_EQ(transport_->connects.back(), "10.0.0.5:8900 from 0.0.0.0");
}

// A second node answer while connected drops the link; the reconnection goes to the new node.
TEST_F(LsssTest, new_node_while_connected_reconnects_to_it) {
    log_in(0);
    ASSERT_TRUE(mgr_->do_connect_server("10.0.0.6", 8901, true));
    EXPECT_EQ(transport_->closes, 1);
    ASSERT_TRUE(connects_after(10000, 2));
    EXPECT_EQ(transport_->connects.back(), "10.0.0.6:8901 from 0.0.0.0");
}

// A socket that cannot be made does not end the reconnections.
TEST_F(LsssTest, failed_socket_creation_retries) {
    ASSERT_TRUE(mgr_->start("0.0.0.0", 9802));
    transport_->connect_result = false;
    EXPECT_FALSE(mgr_->do_connect_server("10.0.0.5", 8900, true));
    EXPECT_TRUE(armed(Lssservertcpmgr::kTimerReconnect));
    transport_->connect_result = true;
    ASSERT_TRUE(connects_after(10000, 2));
}

// Every packet the link does not handle itself goes to the download task manager.
TEST_F(LsssTest, other_packets_go_to_the_task_manager) {
    log_in(0);
    deliver(incoming<ls::QueryPkgDownInfoAck, ls::kQueryPkgDownInfo | ls::kAckBit>());
    deliver(incoming<ls::KeepAliveAck, ls::kKeepAlive | ls::kAckBit>());
    EXPECT_EQ(handed_, std::vector<uint32_t>{ls::kQueryPkgDownInfo | ls::kAckBit});
}

// The shut-down close starts no reconnection.
TEST_F(LsssTest, shutdown_close_does_not_reconnect) {
    log_in(0);
    mgr_->close_link();
    ustd::Clock::advance(10000);
    ASSERT_TRUE(ustd_test::task_thread_settled(mgr_->task_thread()));
    EXPECT_FALSE(armed(Lssservertcpmgr::kTimerReconnect));
    EXPECT_EQ(transport_->connect_count(), 1u);
}

}  // namespace

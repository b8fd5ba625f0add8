// The data-server link over a recording transport, a store in memory and a recording console
// sink, on the driven clock: the log-in chain, the refused log-in, the account data, the
// reconnections and the gateway requery, the watchdog and the re-log-in.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud_fakes.h"
#include "lumisk_core/log_capture.h"
#include "lsvs/Lsvservertcpmgr.h"
#include "support/eventually.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"

namespace {

namespace ls = pkt::lsvsbsibs;
using cybs::lsvs::Lsvservertcpmgr;
using cloudtest::be32;

constexpr int64_t kWall = 1700000000000LL;

template <class Body, uint32_t Id>
Lsvservertcpmgr::PacketPtr incoming(Body body = {}) {
    auto p = std::make_shared<ls::Packet<Body, Id>>();
    static_cast<Body&>(*p) = body;
    return p;
}

class LinkTest : public support::ProcessStateTest {
protected:
    void SetUp() override {
        ustd::Clock::drive(1000, kWall);
        consoles_.sent.clear();
        consoles_.user_infos.clear();
        cybs::bv::BvClientMgrService::set(&consoles_);
        auto transport = std::make_unique<cloudtest::FakeTransport>();
        auto store = std::make_unique<cloudtest::FakeStore>();
        transport_ = transport.get();
        store_ = store.get();
        Lsvservertcpmgr::Hooks hooks;
        hooks.chosen_node = [this] { return node_; };
        hooks.requery_gateway = [this] {
            ++requeries_;
            return true;
        };
        hooks.upload_speed = [] { return std::pair<uint32_t, uint32_t>{5000, 8000}; };
        hooks.package_source = [this](const std::string& ip, uint16_t port) {
            package_source_ = ip + ":" + std::to_string(port);
        };
        hooks.notify_secondaries = [this] { ++secondary_notices_; };
        mgr_ = std::make_unique<Lsvservertcpmgr>(std::move(transport), std::move(store), hooks);
        node_.address = "127.0.0.1";
        node_.port = 7000;
    }
    void TearDown() override {
        mgr_.reset();
        cybs::bv::BvClientMgrService::set(nullptr);
    }

    // Starts, connects and answers the log-in with `code`; returns the ids sent after Login.
    std::vector<uint32_t> log_in(uint32_t code) {
        EXPECT_TRUE(mgr_->start("0.0.0.0"));
        transport_->come_up();
        const size_t before = transport_->sent_ids().size();
        ls::LoginAck ack;
        ack.result = code;
        auto p = incoming<ls::LoginAck, ls::kLogin | ls::kAckBit>(ack);
        mgr_->on_packet(p);
        std::vector<uint32_t> ids = transport_->sent_ids();
        return std::vector<uint32_t>(ids.begin() + static_cast<long>(before), ids.end());
    }
    bool armed(uint32_t id) { return mgr_->task_thread().timers().contains(id); }

    cloudtest::FakeConsoles consoles_;
    cloudtest::FakeTransport* transport_ = nullptr;
    cloudtest::FakeStore* store_ = nullptr;
    std::unique_ptr<Lsvservertcpmgr> mgr_;
    cybs::lsvs::LsvsNodeInfo node_;
    int requeries_ = 0;
    int secondary_notices_ = 0;
    std::string package_source_;
};

// After LoginAck 0 the link asks, in this order, for the account data, sends a keep-alive, the
// six index queries, the upload speed when the first switch is on, and the game-option time.
TEST_F(LinkTest, login_ack_zero_is_followed_by_the_exact_sequence) {
    for (bool speed_switch : {false, true}) {
        SCOPED_TRACE(speed_switch);
        TearDown();
        SetUp();
        store_->speed_switch = speed_switch;
        std::vector<uint32_t> expected = {0x03, 0x12, 0x04, 0x14, 0x06, 0x09, 0x1a, 0x100};
        if (speed_switch) expected.push_back(0x103);
        expected.push_back(0x104);
        EXPECT_EQ(log_in(0), expected);
        // The log-in itself carried the stored account.
        const std::vector<char>& login = transport_->sent.front();
        ASSERT_EQ(be32(login, 8), 1u);
        EXPECT_EQ(std::string(login.begin() + 20, login.begin() + 26), "bar001");
        ASSERT_EQ(login.size(), 38u);
        EXPECT_EQ(be32(login, 26), 8u);
        EXPECT_EQ(std::string(login.begin() + 30, login.end()), "70617373");
        // The game-option report carries flag 0.
        EXPECT_EQ(be32(transport_->sent.back(), transport_->sent.back().size() - 4), 0u);
        for (uint32_t t : {3u, 4u, 5u, 6u, 8u}) EXPECT_TRUE(armed(t)) << t;
        EXPECT_FALSE(armed(7));
        EXPECT_EQ(consoles_.sent, (std::vector<std::string>{"status 101 100", "status 0 100", "login 0"}));
    }
}

// A refused log-in reaches the consoles with its code, arms nothing and puts the stored account
// back in place of the console's.
TEST_F(LinkTest, refused_login_reports_code_and_arms_no_keep_alive) {
    ASSERT_TRUE(mgr_->start("0.0.0.0"));
    transport_->come_up();
    mgr_->do_login_server("console-user", "61626364");
    EXPECT_TRUE(armed(7));
    // The first answer is the link's own log-in's; the second the console's.
    for (int answer = 0; answer < 2; ++answer) {
        auto p = incoming<ls::LoginAck, ls::kLogin | ls::kAckBit>(ls::LoginAck{7, 0});
        mgr_->on_packet(p);
    }
    for (uint32_t t : {3u, 4u, 5u, 6u, 7u, 8u}) EXPECT_FALSE(armed(t)) << t;
    EXPECT_EQ(consoles_.sent, (std::vector<std::string>{"status 101 100", "status 7 100", "login 7"}));
    EXPECT_EQ(mgr_->account(), (std::pair<std::string, std::string>{"bar001", "70617373"}));
    EXPECT_EQ(store_->account_writes, 0);
    EXPECT_NE(transport_->link, 0u);  // the link stays open
}

// A console account is written to the bar parameters only once the cloud accepted it.
TEST_F(LinkTest, accepted_console_account_is_saved) {
    ASSERT_TRUE(mgr_->start("0.0.0.0"));
    transport_->come_up();
    mgr_->do_login_server("Console-User", "61626364");
    // The first answer is the link's own log-in's; the second the console's.
    for (int answer = 0; answer < 2; ++answer) {
        auto p = incoming<ls::LoginAck, ls::kLogin | ls::kAckBit>(ls::LoginAck{0, 0});
        mgr_->on_packet(p);
    }
    EXPECT_EQ(store_->name, "Console-User");
    EXPECT_EQ(store_->password, "61626364");
    EXPECT_EQ(store_->account_writes, 1);
}

// The user names of the Login packets sent so far, in order.
std::vector<std::string> login_names(cloudtest::FakeTransport& transport) {
    std::lock_guard<std::mutex> g(transport.lock);
    std::vector<std::string> names;
    for (const auto& b : transport.sent) {
        if (be32(b, 8) != ls::kLogin) continue;
        const uint32_t length = be32(b, 16);
        names.emplace_back(b.begin() + 20, b.begin() + 20 + length);
    }
    return names;
}

// A console's log-in that comes while the link is up but before the manager has handled the
// link's coming up (the connector records the link, then reports it) joins the link's own
// log-in: one Login, with the console's account, whose answer is the consoles' answer.
TEST_F(LinkTest, console_login_before_the_link_reports_up_makes_one_login) {
    ASSERT_TRUE(mgr_->start("0.0.0.0"));
    transport_->link = 0x101;  // recorded by the connector, not yet reported
    mgr_->do_login_server("console-user", "61626364");
    transport_->come_up();
    EXPECT_EQ(login_names(*transport_), (std::vector<std::string>{"console-user"}));
    auto p = incoming<ls::LoginAck, ls::kLogin | ls::kAckBit>(ls::LoginAck{0, 0});
    mgr_->on_packet(p);
    EXPECT_EQ(consoles_.sent, (std::vector<std::string>{"status 101 100", "status 0 100", "login 0"}));
    EXPECT_EQ(store_->name, "console-user");
    EXPECT_EQ(login_names(*transport_), (std::vector<std::string>{"console-user"}));
}

// A console's log-in while the link's own is unanswered sends nothing beside it: the same
// account waits for that answer; another account is sent once that answer came, and only the
// answer to the console's account reaches the consoles.
TEST_F(LinkTest, console_login_while_a_login_is_unanswered_waits_for_its_answer) {
    struct Case {
        const char* name;
        const char* password;
        std::vector<std::string> logins;  // after the first answer
        std::vector<std::string> answers;
    };
    const Case cases[] = {
        {"bar001", "70617373", {"bar001"}, {"status 101 100", "status 0 100", "login 0"}},
        {"console-user", "61626364", {"bar001", "console-user"}, {"status 101 100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_TRUE(mgr_->start("0.0.0.0"));
        transport_->come_up();
        mgr_->do_login_server(c.name, c.password);
        EXPECT_EQ(login_names(*transport_), (std::vector<std::string>{"bar001"}));
        auto p = incoming<ls::LoginAck, ls::kLogin | ls::kAckBit>(ls::LoginAck{0, 0});
        mgr_->on_packet(p);
        EXPECT_EQ(login_names(*transport_), c.logins);
        EXPECT_EQ(consoles_.sent, c.answers);
    }
}

// A Login that could not be sent waits for no answer: the console's log-in after it is sent.
TEST_F(LinkTest, console_login_after_an_unsent_login_is_sent) {
    ASSERT_TRUE(mgr_->start("0.0.0.0"));
    transport_->send_result = false;
    transport_->come_up();
    transport_->send_result = true;
    mgr_->do_login_server("console-user", "61626364");
    EXPECT_EQ(login_names(*transport_), (std::vector<std::string>{"console-user"}));
    EXPECT_TRUE(armed(7));
}

// UserInfoAck stores the account data, tells the consoles and the secondary servers and asks for
// the package source node, whose answer goes to the package source link.
TEST_F(LinkTest, account_data_leads_to_package_source_node) {
    log_in(0);
    ls::UserInfoAck info;
    info.bar_id = 77;
    info.bar_name = "bar";
    info.alliance_name = "alliance";
    info.alliance_phone = "555";
    info.province_id = 1;
    info.city_id = 2;
    info.league_id = 3;
    auto p = incoming<ls::UserInfoAck, ls::kUserInfo | ls::kAckBit>(info);
    mgr_->on_packet(p);
    EXPECT_EQ(store_->base.bar_id, 77u);
    EXPECT_EQ(store_->base.bar_alliance_telenum, "555");
    EXPECT_EQ(store_->base.bar_league_id, 3u);
    EXPECT_EQ(store_->stamp, static_cast<uint32_t>(kWall / 1000));
    EXPECT_EQ(consoles_.user_infos, std::vector<uint32_t>{77});
    EXPECT_EQ(secondary_notices_, 1);
    EXPECT_EQ(transport_->sent_ids().back(), 0x0cu);

    ls::LsssNodeInfoAck node;
    node.node.port = 0x00012328;  // only the low 16 bits are the port
    node.node.address = "127.0.0.9";
    auto n = incoming<ls::LsssNodeInfoAck, ls::kLsssNodeInfo | ls::kAckBit>(node);
    mgr_->on_packet(n);
    EXPECT_EQ(package_source_, "127.0.0.9:9000");
}

// Four closes in a row arm the 5000 ms reconnection; the fifth sends the search back to the
// gateway and leaves the reconnection stopped. A connection starts the count again.
TEST_F(LinkTest, fifth_close_requeries_the_gateway) {
    ASSERT_TRUE(mgr_->start("0.0.0.0"));
    for (uint32_t close = 1; close <= 6; ++close) {
        SCOPED_TRACE(close);
        mgr_->on_closed();
        EXPECT_EQ(mgr_->close_count(), close);
        EXPECT_EQ(armed(1), close < 5);
        EXPECT_EQ(requeries_, close < 5 ? 0 : static_cast<int>(close) - 4);
    }
    EXPECT_EQ(consoles_.sent.back(), "status 100 100");
    transport_->come_up();
    EXPECT_EQ(mgr_->close_count(), 0u);
    EXPECT_FALSE(armed(1));
}

// The reconnection timer really fires on the driven clock: 5000 ms after a close the link
// connects again to the chosen node.
TEST_F(LinkTest, reconnects_5000_ms_after_a_close) {
    ASSERT_TRUE(mgr_->start("127.0.0.2"));
    EXPECT_EQ(transport_->connects.size(), 1u);
    mgr_->on_closed();
    ustd::Clock::advance(4999);
    ustd::Clock::advance(1);
    support::eventually(
        [&] {
            std::lock_guard<std::mutex> g(transport_->lock);
            return transport_->connects.size() == 2;
        },
        std::chrono::seconds(2));
    std::lock_guard<std::mutex> g(transport_->lock);
    ASSERT_EQ(transport_->connects.size(), 2u);
    EXPECT_EQ(transport_->connects[1], "127.0.0.1:7000 from 127.0.0.2");
}

// The watchdog closes the link only after three checks in a row that each find 15000 ms of
// silence on the steady clock; any packet in between starts the count again, and a step of the
// calendar changes nothing. The test runs the checks itself (its own timer is stopped).
TEST_F(LinkTest, watchdog_closes_after_three_silent_checks) {
    constexpr int64_t kHourMs = 3600000;
    for (const int64_t calendar_step : {int64_t{0}, 2 * kHourMs, -2 * kHourMs, 24 * kHourMs}) {
        SCOPED_TRACE(calendar_step);
        if (calendar_step != 0) {  // a new link on a new driven clock
            TearDown();
            SetUp();
        }
        log_in(0);  // the LoginAck was received now
        mgr_->task_thread().kill_timer(Lsvservertcpmgr::kTimerWatchdog);
        struct Step {
            uint32_t after_ms;  // since the step before
            bool packet_before;
            uint32_t silence;
            int closes;
        };
        const Step steps[] = {
            {14999, false, 0, 0},  // not yet silent
            {1, false, 1, 0},
            {30000, false, 2, 0},
            {30000, true, 0, 0},  // a keep-alive answer arrived just before
            {15000, false, 1, 0},
            {30000, false, 2, 0},
            {30000, false, 3, 1},
        };
        for (const Step& s : steps) {
            ustd::Clock::advance(s.after_ms);
            if (&s == &steps[0]) ustd::Clock::set_wall_ms(ustd::Clock::wall_ms() + calendar_step);
            if (s.packet_before) {
                auto p = incoming<ls::KeepAliveAck, ls::kKeepAlive | ls::kAckBit>();
                mgr_->on_packet(p);
            }
            mgr_->on_timer(Lsvservertcpmgr::kTimerWatchdog);
            EXPECT_EQ(mgr_->silence_count(), s.silence);
            EXPECT_EQ(transport_->closes, s.closes);
        }
    }
}

// LoginIdc mode 2 drops the link; the close handling reconnects and logs in with the new account.
TEST_F(LinkTest, relogin_drops_the_link_and_logs_in_with_the_new_account) {
    log_in(0);
    mgr_->relogin_server("second", "6262");
    EXPECT_EQ(transport_->closes, 1);
    EXPECT_TRUE(armed(1));
    mgr_->on_timer(1);
    transport_->come_up();
    const std::vector<char>& login = transport_->sent.back();
    ASSERT_EQ(be32(login, 8), 1u);
    EXPECT_EQ(std::string(login.begin() + 20, login.begin() + 26), "second");
}

// Without a link every send fails at once; the login guard drops a link that got no answer.
TEST_F(LinkTest, login_guard_drops_the_link_and_sends_fail_without_link) {
    ls::Packet<ls::KeepAlive, ls::kKeepAlive> keep;
    EXPECT_FALSE(mgr_->send_packet(keep));
    ASSERT_TRUE(mgr_->start("0.0.0.0"));
    transport_->come_up();
    mgr_->on_timer(7);
    EXPECT_EQ(transport_->closes, 1);
    EXPECT_FALSE(armed(7));
}

// While an attempt is under way the reconnection timer starts no second link.
TEST_F(LinkTest, no_second_attempt_while_connecting) {
    ASSERT_TRUE(mgr_->start("0.0.0.0"));
    transport_->pending = true;
    mgr_->on_timer(1);
    EXPECT_EQ(transport_->connects.size(), 1u);
    transport_->pending = false;
    mgr_->on_timer(1);
    EXPECT_EQ(transport_->connects.size(), 2u);
}

// Without a chosen node the link waits and re-logs in every hour.
TEST_F(LinkTest, start_without_node_arms_the_hourly_relogin) {
    node_ = {};
    ASSERT_TRUE(mgr_->start("0.0.0.0"));
    EXPECT_TRUE(transport_->connects.empty());
    EXPECT_TRUE(armed(2));
    EXPECT_FALSE(mgr_->do_connect_server(false));
}

// Packets the server would send while the link is down (an idle server without internet sends
// a report every 30 minutes) cost one Warning per outage, saying what to check; the next outage
// has its own line.
TEST_F(LinkTest, sends_while_the_link_is_down_are_logged_once_per_outage) {
    lumisk_test::LogCapture log;
    ustd::log::Logger::instance().set_mask(ustd::log::kStartup | ustd::log::kShutdown | ustd::log::kInfo |
                                           ustd::log::kWarning | ustd::log::kError);  // the server's mask
    ASSERT_TRUE(mgr_->start("0.0.0.0"));
    const ls::Packet<ls::KeepAlive, ls::kKeepAlive> packet;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(mgr_->send_packet(packet));
    transport_->come_up();
    transport_->close();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(mgr_->send_packet(packet));
    ustd::log::flush();
    const std::string text = log.text();
    EXPECT_EQ(lumisk_test::count_of(text, "not sent"), 2u) << text;
    EXPECT_EQ(lumisk_test::count_of(text, "check"), 2u) << text;
    EXPECT_EQ(lumisk_test::count_of(text, "connect is close"), 0u) << text;
}

}  // namespace

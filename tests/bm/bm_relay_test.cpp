// The monitor service end to end: monitor log-in, the relay of a console's session query to
// the client's monitor and of its answer back to that console only, and the keep-alive limit.
#include "../bv/bv_fixture.h"
#include "bm/ClientMgr.h"
#include "bmbs/bmbs_packet_io.h"
#include "bsbv/bsbv_packet_io.h"
#include "peers/monitor_standin.h"
#include "support/eventually.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"

namespace bv_test {
namespace {

using peers::ConsoleBody;
using peers::ConsoleReader;
using peers::ConsoleStandin;
using peers::MonitorStandin;
namespace bmbs = pkt::bmbs;
namespace bsbv = pkt::bsbv;

constexpr uint32_t kMonitorPc = 0x7F000003;  // 127.0.0.3

class BmRelay : public BvFixture {
protected:
    void SetUp() override {
        BvFixture::SetUp();
        bm_ = std::make_unique<cybs::bm::ClientMgr>();
        ASSERT_TRUE(bm_->start("127.0.0.1", 0));
        bm_port_ = bm_->local_port();
    }
    void TearDown() override {
        bm_.reset();
        BvFixture::TearDown();
    }
    // A monitor of the PC 127.0.0.3, logged in.
    std::unique_ptr<MonitorStandin> monitor() {
        auto m = std::make_unique<MonitorStandin>();
        EXPECT_TRUE(m->connect(bm_port_, "127.0.0.3"));
        EXPECT_TRUE(m->send_login());
        std::vector<char> p;
        EXPECT_TRUE(m->read_packet(p));
        EXPECT_EQ(MonitorStandin::cmd_of(p), bmbs::kLoginAck);
        EXPECT_EQ(MonitorStandin::body_u32(p, 0), 0u);
        return m;
    }
    // Reads the console's answer to its query for the monitored PC: failed (status 1, no
    // password), naming the query's tag.
    static void expect_query_failed(ConsoleStandin& c, uint32_t tag) {
        std::vector<char> p;
        ASSERT_TRUE(c.wait_for(bsbv::kQuerySessionInfo | bsbv::kAckBit, p));
        ConsoleReader r(p);
        EXPECT_EQ(r.text(), "");
        r.u32();
        EXPECT_EQ(r.u32(), kMonitorPc);
        EXPECT_EQ(r.u32(), 1u);
        EXPECT_EQ(r.u32(), tag);
    }
    // The server's id of a monitor link of the PC that logged in and has closed since.
    void closed_monitor_link(uint32_t& closed_link) {
        auto m = monitor();
        ASSERT_TRUE(bm_->find_client_link(kMonitorPc, closed_link));
        m->disconnect();
        ASSERT_TRUE(support::eventually([&] { return bm_->link_count() == 0; }));
    }
    std::unique_ptr<cybs::bm::ClientMgr> bm_;
    uint16_t bm_port_ = 0;
};

// A query for a PC without a monitor is answered at once with status 1.
TEST_F(BmRelay, QueryWithoutMonitorFailsAtOnce) {
    auto c = console();
    ASSERT_TRUE(c->send_packet(bsbv::kQuerySessionInfo, ConsoleBody().u32(kMonitorPc).u32(1)));
    expect_query_failed(*c, 1);
}

// The query reaches the PC's monitor, and its answer reaches the console that asked, once.
TEST_F(BmRelay, AnswerIsRelayedToTheAskingConsoleOnly) {
    auto m = monitor();
    auto asking = console();
    auto other = console();
    ASSERT_TRUE(asking->send_packet(bsbv::kQuerySessionInfo, ConsoleBody().u32(kMonitorPc).u32(7)));
    std::vector<char> q;
    ASSERT_TRUE(m->read_packet(q));
    ASSERT_EQ(MonitorStandin::cmd_of(q), bmbs::kQuerySessionInfo);
    const uint32_t console_link = MonitorStandin::body_u32(q, 0);
    EXPECT_EQ(MonitorStandin::body_u32(q, 4), 7u);
    ASSERT_TRUE(m->send_session_answer("vnc-pass", 42, console_link, 7));
    ASSERT_TRUE(m->send_session_answer("again", 43, console_link, 7));  // no longer pending
    std::vector<char> p;
    ASSERT_TRUE(asking->wait_for(bsbv::kQuerySessionInfo | bsbv::kAckBit, p));
    ConsoleReader r(p);
    EXPECT_EQ(r.text(), "vnc-pass");
    EXPECT_EQ(r.u32(), 42u);
    EXPECT_EQ(r.u32(), kMonitorPc);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u32(), 7u);
    // Nothing more for either console: the next packet each sees answers its keep-alive.
    for (auto* c : {asking.get(), other.get()}) {
        ASSERT_TRUE(c->send_packet(bsbv::kKeepAlive));
        ASSERT_TRUE(c->read_packet(p));
        EXPECT_EQ(ConsoleStandin::cmd_of(p), bsbv::kKeepAlive | bsbv::kAckBit);
    }
}

// The monitor's link closes between the look-up of the PC and the send of the query (the entry
// is put back as the look-up found it): the console hears of the failure at once and nothing is
// left pending, so no later answer can be taken for a query that never left.
TEST_F(BmRelay, QueryThatDidNotLeaveLeavesNothingPending) {
    uint32_t closed_link = 0;
    ASSERT_NO_FATAL_FAILURE(closed_monitor_link(closed_link));
    bm_->enter_client_link_for_test(closed_link, kMonitorPc);
    auto c = console();
    ASSERT_TRUE(c->send_packet(bsbv::kQuerySessionInfo, ConsoleBody().u32(kMonitorPc).u32(5)));
    ASSERT_NO_FATAL_FAILURE(expect_query_failed(*c, 5));
    EXPECT_EQ(bm_->pending_query_count(), 0u);
}

// An answer that no console asked for is dropped, even when it names a live console link.
TEST_F(BmRelay, UnsolicitedAnswerIsDropped) {
    auto m = monitor();
    auto c = console();
    for (uint32_t link = 1; link < 16; ++link) ASSERT_TRUE(m->send_session_answer("x", 1, link, 0));
    ASSERT_TRUE(m->send_login());  // answered after the answers above were handled
    std::vector<char> ack;
    ASSERT_TRUE(m->read_packet(ack));
    EXPECT_EQ(bm_->pending_query_count(), 0u);
    ASSERT_TRUE(c->send_packet(bsbv::kKeepAlive));
    std::vector<char> p;
    ASSERT_TRUE(c->read_packet(p));
    EXPECT_EQ(ConsoleStandin::cmd_of(p), bsbv::kKeepAlive | bsbv::kAckBit);
}

// A second log-in from the same PC takes over its entry; closing the older link keeps it.
TEST_F(BmRelay, SecondLoginReplacesTheEntry) {
    auto first = monitor();
    uint32_t link1 = 0;
    ASSERT_TRUE(bm_->find_client_link(kMonitorPc, link1));
    auto second = monitor();
    uint32_t link2 = 0;
    ASSERT_TRUE(bm_->find_client_link(kMonitorPc, link2));
    EXPECT_NE(link1, link2);
    first->disconnect();
    support::eventually([&] { return bm_->link_count() <= 1; });  // the first link's end
    uint32_t now = 0;
    ASSERT_TRUE(bm_->find_client_link(kMonitorPc, now));
    EXPECT_EQ(now, link2);
}

class BmKeepAlive : public BmRelay {
protected:
    support::ClockScope clock_scope_;  // the system clock before and after each test
    void SetUp() override {
        ustd::Clock::drive(1000, 1700000000000LL);
        BmRelay::SetUp();
    }
};

// A monitor that keeps sending keep-alives stays; a silent one is closed after 60 seconds.
TEST_F(BmKeepAlive, SilentMonitorIsClosed) {
    auto talking = monitor();
    MonitorStandin silent;
    ASSERT_TRUE(silent.connect(bm_port_, "127.0.0.4"));
    ASSERT_TRUE(support::eventually([&] { return bm_->link_count() >= 2; }));
    ASSERT_EQ(bm_->link_count(), 2u);
    for (int step = 0; step < 4; ++step) {
        ASSERT_TRUE(talking->send_keep_alive());
        // The keep-alive must be seen before the clock moves on.
        ASSERT_TRUE(talking->send_login());
        std::vector<char> p;
        ASSERT_TRUE(talking->read_packet(p));
        ustd::Clock::advance(30000);
    }
    EXPECT_TRUE(silent.wait_closed());
    EXPECT_EQ(bm_->link_count(), 1u);
}

}  // namespace

// A monitor's log-in whose link's close overtook it (the pool no longer knows the link and its
// close has been handled) maps the PC to no link: the PC's live monitor stays the one asked.
TEST_F(BmRelay, LoginItsLinksCloseOvertookMapsNoLink) {
    uint32_t closed_link = 0;
    ASSERT_NO_FATAL_FAILURE(closed_monitor_link(closed_link));
    bm_->set_client_link(closed_link, kMonitorPc);
    uint32_t link = 0;
    EXPECT_FALSE(bm_->find_client_link(kMonitorPc, link));
    auto live = monitor();
    ASSERT_TRUE(bm_->find_client_link(kMonitorPc, link));
    bm_->set_client_link(closed_link, kMonitorPc);
    uint32_t after = 0;
    ASSERT_TRUE(bm_->find_client_link(kMonitorPc, after));
    EXPECT_EQ(after, link);
}

}  // namespace

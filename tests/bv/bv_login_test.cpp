// Console log-in: local and remote rules, refused attempts, the log-in time-out, requests that
// come before the log-in, and bad input from one console that must not harm another.
#include <memory>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "bv_fixture.h"
#include "support/eventually.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"

namespace bv_test {
namespace {

using peers::ConsoleBody;
using peers::ConsoleReader;
using peers::ConsoleStandin;
namespace bsbv = pkt::bsbv;

class BvLogin : public BvFixture {};

// A console on the server's own machine logs in with the empty automatic password.
TEST_F(BvLogin, LocalConsolePassesWithEmptyPassword) {
    ConsoleStandin c;
    ASSERT_TRUE(c.connect(port_));
    uint32_t is_local = 9;
    EXPECT_EQ(c.login("", &is_local), 0u);
    EXPECT_EQ(is_local, 1u);
}

// A remote console (another loopback source address, not one of the server's own) needs
// remote log-in switched on and the password of user_local_password (letter case ignored).
TEST_F(BvLogin, RemoteConsoleNeedsRemoteLoginAndPassword) {
    struct Case {
        uint32_t remote_login;
        const char* password;
        uint32_t result;
    } cases[] = {{1, "Secret1", 0}, {1, "SECRET1", 0}, {1, "wrong", 1}, {1, "", 1}, {0, "Secret1", 1}};
    for (const auto& k : cases) {
        auto param = cache_->get_bar_param_info();
        param.bv_remote_login = k.remote_login;
        cache_->set_bar_param_info(param);
        ConsoleStandin c;
        ASSERT_TRUE(c.connect(port_, "127.0.0.2"));
        uint32_t is_local = 9;
        EXPECT_EQ(c.login(k.password, &is_local), k.result) << k.remote_login << " " << k.password;
        EXPECT_EQ(is_local, 0u);
    }
}

// A log-in that its link's close overtook (the server closed the link while the log-in ran, and
// the close has been handled: the pool no longer knows the link and it has no session) enters
// no session: consoles counted and broadcast to are only those whose link is open.
TEST_F(BvLogin, ALoginItsLinksCloseOvertookEntersNoSession) {
    auto param = cache_->get_bar_param_info();
    param.bv_remote_login = 1;
    param.user_local_password = "Secret1";
    ASSERT_TRUE(cache_->set_bar_param_info(param));
    auto open = console();
    ASSERT_EQ(mgr_->session_count(), 1u);
    constexpr uint32_t kGone = 0x7FFFFF01;  // a link id the pool does not know
    for (const bool classic : {true, false}) {
        SCOPED_TRACE(classic);
        std::shared_ptr<pkt::bsbv::PacketHead> login;
        if (classic) {
            auto p = std::make_shared<pkt::bsbv::Packet<pkt::bsbv::LoginBs, pkt::bsbv::kLoginBs>>();
            p->password = "Secret1";
            p->version = "1.1.1";
            login = p;
        } else {
            auto p = std::make_shared<pkt::bsbv::Packet<pkt::bsbv::LoginBsEx, pkt::bsbv::kLoginBsEx>>();
            p->password = "Secret1";
            login = p;
        }
        mgr_->on_packet(kGone, login);
        std::shared_ptr<cybs::bv::BvClient> session;
        EXPECT_FALSE(mgr_->find_session(kGone, session));
        EXPECT_EQ(mgr_->session_count(), 1u);
    }
    // A refused log-in of such a link is counted against no link.
    auto wrong = std::make_shared<pkt::bsbv::Packet<pkt::bsbv::LoginBsEx, pkt::bsbv::kLoginBsEx>>();
    wrong->password = "wrong";
    std::shared_ptr<pkt::bsbv::PacketHead> packet = wrong;
    mgr_->on_packet(kGone, packet);
    EXPECT_EQ(mgr_->failed_login_links(), 0u);
}

// An empty console password never admits a remote console, even with remote log-in on (the
// state a half-written parameter table once left); a local console still passes.
TEST_F(BvLogin, RemoteConsoleIsRefusedWhileTheConsolePasswordIsEmpty) {
    auto param = cache_->get_bar_param_info();
    param.bv_remote_login = 1;
    param.user_local_password = "";
    ASSERT_TRUE(cache_->set_bar_param_info(param));
    for (const char* password : {"", "anything"}) {
        ConsoleStandin remote;
        ASSERT_TRUE(remote.connect(port_, "127.0.0.2"));
        EXPECT_EQ(remote.login(password), 1u) << password;
    }
    ConsoleStandin local;
    ASSERT_TRUE(local.connect(port_));
    EXPECT_EQ(local.login(""), 0u);
}

// Refused log-ins are counted per source address over all its links: after three in one second
// even the right password is refused from that address for the rest of the second, while
// another address logs in at once.
TEST_F(BvLogin, FailedLoginsAreThrottledPerAddressAcrossLinks) {
    bool checked = false;
    for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
        const int64_t second = ustd::Clock::steady_seconds();
        for (int i = 0; i < 3; ++i) {
            ConsoleStandin c;  // a new link each time: the count is the address's
            ASSERT_TRUE(c.connect(port_, "127.0.0.4"));
            EXPECT_EQ(c.login("wrong"), 1u);
        }
        ConsoleStandin right;
        ASSERT_TRUE(right.connect(port_, "127.0.0.4"));
        const uint32_t result = right.login("Secret1");
        if (ustd::Clock::steady_seconds() != second) continue;  // the second ended meanwhile: again
        EXPECT_EQ(result, 1u);
        checked = true;
    }
    EXPECT_TRUE(checked);
    ConsoleStandin other;
    ASSERT_TRUE(other.connect(port_, "127.0.0.5"));
    EXPECT_EQ(other.login("Secret1"), 0u);
}

// The classic log-in follows the same password rule.
TEST_F(BvLogin, ClassicLoginFollowsTheSameRule) {
    ConsoleStandin c;
    ASSERT_TRUE(c.connect(port_, "127.0.0.2"));
    ASSERT_TRUE(c.send_packet(bsbv::kLoginBs, ConsoleBody().text("1.1.1").text("nope")));
    std::vector<char> ack;
    ASSERT_TRUE(c.wait_for(bsbv::kLoginBs | bsbv::kAckBit, ack));
    ConsoleReader r(ack);
    EXPECT_EQ(r.u32(), 0u);  // not local
    EXPECT_EQ(r.u32(), 1u);  // refused
    ASSERT_TRUE(c.send_packet(bsbv::kLoginBs, ConsoleBody().text("1.1.1").text("secret1")));
    ASSERT_TRUE(c.wait_for(bsbv::kLoginBs | bsbv::kAckBit, ack));
    ConsoleReader r2(ack);
    r2.u32();
    EXPECT_EQ(r2.u32(), 0u);
}

// The classic log-in with a version text other than "1.1.1" is refused by a server of Type 0
// and accepted by one of Type 1 or 2.
TEST_F(BvLogin, ClassicLoginVersionDependsOnServerType) {
    struct Case {
        int type;
        const char* version;
        uint32_t result;
    } cases[] = {{0, "2.0.0", 1}, {0, "1.1.1", 0}, {1, "2.0.0", 0}, {2, "2.0.0", 0}};
    for (const auto& k : cases) {
        dir_.write("orvandel.ini", "[Main]\r\nType=" + std::to_string(k.type) + "\r\n");
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir_.file("orvandel.ini"));
        ConsoleStandin c;
        ASSERT_TRUE(c.connect(port_));
        ASSERT_TRUE(c.send_packet(bsbv::kLoginBs, ConsoleBody().text(k.version).text("")));
        std::vector<char> ack;
        ASSERT_TRUE(c.wait_for(bsbv::kLoginBs | bsbv::kAckBit, ack));
        ConsoleReader r(ack);
        EXPECT_EQ(r.u32(), 1u);
        EXPECT_EQ(r.u32(), k.result) << k.type << " " << k.version;
    }
}

// A server that is not the main server refuses the console log-in with 103.
TEST_F(BvLogin, SecondaryServerAnswers103) {
    dir_.write("orvandel.ini", "[Main]\r\nType=2\r\n");
    cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir_.file("orvandel.ini"));
    ConsoleStandin c;
    ASSERT_TRUE(c.connect(port_));
    EXPECT_EQ(c.login(""), 103u);
}

// Three refused log-ins close the link.
TEST_F(BvLogin, RepeatedRefusedLoginsCloseTheLink) {
    ConsoleStandin c;
    ASSERT_TRUE(c.connect(port_, "127.0.0.2"));
    EXPECT_EQ(c.login("bad1"), 1u);
    EXPECT_EQ(c.login("bad2"), 1u);
    EXPECT_EQ(c.login("bad3"), 1u);
    EXPECT_TRUE(c.wait_closed());
}

// Requests sent before the log-in get no answer, even when the log-in follows at once.
TEST_F(BvLogin, RequestsBeforeLoginGetNoAnswer) {
    ConsoleStandin c;
    ASSERT_TRUE(c.connect(port_));
    using namespace pkt::bsbv;
    ASSERT_TRUE(c.send_packet(kUserInfo));
    ASSERT_TRUE(c.send_packet(kPkgInfo));
    ASSERT_TRUE(c.send_packet(kLoginBsEx, ConsoleBody().text("127.0.0.1").text("")));
    ASSERT_TRUE(c.send_packet(kKeepAlive));
    std::vector<char> p;
    ASSERT_TRUE(c.read_packet(p));
    EXPECT_EQ(ConsoleStandin::cmd_of(p), uint32_t{kLoginBsEx | kAckBit});
    ASSERT_TRUE(c.read_packet(p));
    EXPECT_EQ(ConsoleStandin::cmd_of(p), uint32_t{kKeepAlive | kAckBit});
}

// Malformed frames and ids the family does not know close that console's link; an answer id
// that a console should never send is dropped; the other console is served throughout.
TEST_F(BvLogin, BadInputHarmsOnlyItsOwnLink) {
    auto good = console();
    std::vector<std::vector<char>> bad = {
        ConsoleStandin::frame(ConsoleStandin::packet(0x00000099)),  // unknown command id
        ConsoleStandin::frame(ConsoleStandin::packet(bsbv::kLoginBs,
                                                     ConsoleBody().u32(0x7FFFFFFF))),  // text past the end
    };
    std::vector<char> refused = ConsoleStandin::frame(ConsoleStandin::packet(bsbv::kKeepAlive));
    refused[3] = '\x01';  // frame flag "refuse"
    bad.push_back(refused);
    for (const auto& bytes : bad) {
        ConsoleStandin c;
        ASSERT_TRUE(c.connect(port_));
        ASSERT_TRUE(c.send_bytes(bytes));
        EXPECT_TRUE(c.wait_closed());
        std::vector<char> p;
        ASSERT_TRUE(good->send_packet(bsbv::kKeepAlive));
        ASSERT_TRUE(good->wait_for(bsbv::kKeepAlive | bsbv::kAckBit, p));
    }
    auto other = console();
    ASSERT_TRUE(other->send_packet(bsbv::kKeepAlive | bsbv::kAckBit,
                                   ConsoleBody().u32(0)));  // an answer id: dropped
    ASSERT_TRUE(other->send_packet(bsbv::kKeepAlive));
    std::vector<char> p;
    ASSERT_TRUE(other->read_packet(p));
    EXPECT_EQ(ConsoleStandin::cmd_of(p), bsbv::kKeepAlive | bsbv::kAckBit);
}

// The console port counts its links not logged in apart from the agent and monitor ports: with the
// process-wide pool full, a console still gets in, and once logged in it leaves its own pool.
TEST_F(BvLogin, ConsolePortKeepsItsOwnPoolOfLinksNotLoggedIn) {
    cy::net::LoginGate& shared = cy::net::LoginGate::instance();
    cy::net::LoginGate& consoles = cybs::bv::Listener::login_gate();
    const cy::net::LoginLimits saved = shared.limits();
    shared.set_limits({0, 0, saved.held_bytes});
    const uint32_t before = consoles.links();
    {
        ConsoleStandin waiting;
        ASSERT_TRUE(waiting.connect(port_));
        support::eventually([&] { return consoles.links() != before; });  // the accept
        EXPECT_EQ(consoles.links(), before + 1);
        EXPECT_EQ(waiting.login(""), 0u);
        support::eventually([&] { return consoles.links() == before; });
        EXPECT_EQ(consoles.links(), before);
    }
    shared.set_limits(saved);
}

class BvLoginTimeout : public BvFixture {
protected:
    support::ClockScope clock_scope_;  // the system clock before and after each test
    void SetUp() override {
        ustd::Clock::drive(1000, 1700000000000LL);
        BvFixture::SetUp();
    }
};

// A link that never logs in is closed after the log-in time-out; a logged-in one stays.
TEST_F(BvLoginTimeout, LinkWithoutLoginIsClosedAfterTimeOut) {
    auto logged = console();
    ConsoleStandin idle;
    ASSERT_TRUE(idle.connect(port_));
    support::eventually([&] { return mgr_->link_count() >= 2; });  // the accept
    ASSERT_EQ(mgr_->link_count(), 2u);
    for (int i = 0; i < 130; ++i) ustd::Clock::advance(500);
    EXPECT_TRUE(idle.wait_closed());
    std::vector<char> p;
    ASSERT_TRUE(logged->send_packet(bsbv::kKeepAlive));
    EXPECT_TRUE(logged->wait_for(bsbv::kKeepAlive | bsbv::kAckBit, p));
}

constexpr int64_t kHourMs = 3600000;

// The log-in time-out runs on the steady clock: a step of the calendar does not cut short the
// time a link has to log in.
TEST_F(BvLoginTimeout, ACalendarStepLeavesALinkItsTimeToLogIn) {
    std::vector<std::unique_ptr<ConsoleStandin>> links;  // each stays open: the count only grows
    for (const int64_t step_ms : {2 * kHourMs, 24 * kHourMs, -2 * kHourMs}) {
        SCOPED_TRACE(step_ms);
        links.push_back(std::make_unique<ConsoleStandin>());
        ConsoleStandin& waiting = *links.back();
        ASSERT_TRUE(waiting.connect(port_));
        support::eventually([&] { return mgr_->link_count() >= links.size(); });  // the accept
        ASSERT_EQ(mgr_->link_count(), links.size());
        ustd::Clock::set_wall_ms(ustd::Clock::wall_ms() + step_ms);
        for (int i = 0; i < 20; ++i) ustd::Clock::advance(500);  // 20 checks, 10 s of the 60
        EXPECT_EQ(waiting.login(""), 0u);
    }
}

// The refused log-ins of an address are counted within one second of the steady clock: a step
// of the calendar within that second does not open the throttle.
TEST_F(BvLoginTimeout, ACalendarStepDoesNotOpenTheLogInThrottle) {
    for (const int64_t step_ms : {-2 * kHourMs, 2 * kHourMs, int64_t{1000}}) {
        SCOPED_TRACE(step_ms);
        for (int i = 0; i < 3; ++i) {
            ConsoleStandin c;  // a new link each time: the count is the address's
            ASSERT_TRUE(c.connect(port_, "127.0.0.4"));
            EXPECT_EQ(c.login("wrong"), 1u);
        }
        ustd::Clock::set_wall_ms(ustd::Clock::wall_ms() + step_ms);
        ConsoleStandin right;
        ASSERT_TRUE(right.connect(port_, "127.0.0.4"));
        EXPECT_EQ(right.login("Secret1"), 1u);
        ustd::Clock::advance(1000);  // the next second
        ConsoleStandin later;
        ASSERT_TRUE(later.connect(port_, "127.0.0.4"));
        EXPECT_EQ(later.login("Secret1"), 0u);
    }
}

}  // namespace
}  // namespace bv_test

// The control-server link between bar servers on loopback with a driven clock: a secondary
// server's session against a stand-in main server that answers, stays silent, closes or is not
// there, and the main server's manager against a stand-in secondary server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "cs/cs2cs/ControlServerManager.h"
#include "cs/cs2cs/ControlServerSession.h"
#include "kit/TaskThreadPool.h"
#include "lumisk_core/log_capture.h"
#include "peers/control_server_standin.h"
#include "peers/socket_io.h"
#include "support/eventually.h"
#include "support/loopback_link.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/task_thread_probe.h"
#include "ustd/timer.h"

namespace {

using peers::ControlServerLink;
using peers::ControlServerMainStandin;
using Session = businiess::cs2cs::ControlServerSession;

constexpr int64_t kStartWallMs = 1700000000000;

using support::eventually;

// True once the pool's timer thread has run every timer the last clock step made due: what a
// keep-alive run or a sweep would send or close at that step has been sent or closed (a send on
// an idle link and a close are made by the calling thread).
bool tick_handled(businiess::TaskThreadPool& pool) { return ustd_test::task_thread_settled(pool.timer_thread()); }

// The session's side ends the link: every packet it sent before is read before the end, so the
// end coming next proves that nothing was sent beyond what the test has read.
void expect_end_without_packet(ControlServerLink& link) {
    std::vector<char> packet;
    EXPECT_FALSE(link.read_packet(packet)) << "a packet the test did not expect: 0x" << std::hex
                                           << ControlServerLink::cmd_of(packet);
    EXPECT_TRUE(link.wait_closed());
}

class Cs2csSession : public support::ProcessStateTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ustd::net::asio::tcp_init()); }

    void SetUp() override {
        ustd::Clock::drive(1000, kStartWallMs);
        ASSERT_NO_FATAL_FAILURE(fresh());
    }

    // A new stand-in main server and a new session with zeroed counters.
    void fresh() {
        // The pool's workers are joined first: a keep-alive run may still be finishing on the
        // old session after its close was seen.
        pool_.stop();
        session_.reset();
        ASSERT_TRUE(pool_.start(2));
        main_.stop_listening();
        ASSERT_TRUE(main_.listen());
        cs_temp_main_ = bs_temp_main_ = cs_agent_ = bs_agent_ = 0;
        session_ = std::make_unique<Session>(pool_);
        session_->set_cs_temp_main_callback([this] {
            ++cs_temp_main_;
            return cs_temp_main_.load() > fail_switches_;
        });
        session_->set_bs_temp_main_callback([this] { ++bs_temp_main_; });
        session_->set_cs_agent_callback([this] { ++cs_agent_; });
        session_->set_bs_agent_callback([this] { ++bs_agent_; });
    }

    void TearDown() override {
        pool_.stop();
        session_.reset();
    }

    void start_session(const std::string& ip = "127.0.0.1") { ASSERT_TRUE(session_->init(ip, main_.port())); }

    // One step of the reconnect timer: the next attempt is made.
    void next_attempt() { ustd::Clock::advance(Session::kKeepAliveMs); }

    // The next attempt reaches the stand-in main server, which reads the log-in.
    ControlServerLink accept_login() {
        next_attempt();
        ControlServerLink link = main_.accept();
        EXPECT_TRUE(link.is_open());
        std::vector<char> login;
        EXPECT_TRUE(link.read_packet(login));
        EXPECT_EQ(ControlServerLink::cmd_of(login), ControlServerLink::kLogin);
        EXPECT_EQ(login.size(), 28u);
        return link;
    }

    void answer_login(ControlServerLink& link) {
        const int agents = cs_agent_.load();
        ASSERT_TRUE(link.send_packet(ControlServerLink::kLoginAck));
        ASSERT_TRUE(eventually([&] { return cs_agent_.load() == agents + 1; }));
    }

    // Connects that are refused, each one close.
    void refused_attempts(int count) {
        main_.stop_listening();
        for (int i = 0; i < count; ++i) {
            const int32_t before = session_->close_count();
            next_attempt();
            ASSERT_TRUE(eventually([&] { return session_->close_count() == before + 1 && session_->link_id() == 0; }))
                << "attempt " << i;
        }
    }

    // Moves the clock in keep-alive steps until `seconds` have passed.
    void advance_s(int seconds) {
        for (int i = 0; i < seconds / 2; ++i) ustd::Clock::advance(2000);
    }

    businiess::TaskThreadPool pool_;
    ControlServerMainStandin main_;
    std::unique_ptr<Session> session_;
    std::atomic<int> cs_temp_main_{0}, bs_temp_main_{0}, cs_agent_{0}, bs_agent_{0};
    int fail_switches_ = 0;
};

TEST_F(Cs2csSession, tenth_close_switches_once_and_the_eleventh_does_not) {
    start_session();
    // Two closes of accepted links, then refused connects: every kind counts.
    for (int i = 0; i < 2; ++i) {
        ControlServerLink link = accept_login();
        link.close();
        ASSERT_TRUE(eventually([&] { return session_->close_count() == i + 1; }))
            << session_->close_count() << " " << session_->link_id() << " " << session_->connected();
    }
    ASSERT_NO_FATAL_FAILURE(refused_attempts(7));
    EXPECT_EQ(cs_temp_main_.load(), 0);
    ASSERT_NO_FATAL_FAILURE(refused_attempts(1));
    EXPECT_EQ(cs_temp_main_.load(), 1);
    EXPECT_EQ(bs_temp_main_.load(), 1);
    ASSERT_NO_FATAL_FAILURE(refused_attempts(3));
    EXPECT_EQ(session_->close_count(), 13);
    EXPECT_EQ(cs_temp_main_.load(), 1);
    EXPECT_EQ(bs_temp_main_.load(), 1);
    EXPECT_EQ(cs_agent_.load(), 0);
}

// The main server going away (its link closed, then refused attempts every 2 s) is one Warning
// that names it and says what to check; the refused attempts are no Error and no further line.
TEST_F(Cs2csSession, an_outage_of_the_main_server_is_one_warning_and_no_error) {
    lumisk_test::LogCapture log;
    ustd::log::install_asio_log_hook(&ustd::net::asio::set_log_callback);
    start_session();
    ControlServerLink link = accept_login();
    ASSERT_NO_FATAL_FAILURE(answer_login(link));
    link.close();
    ASSERT_TRUE(eventually([&] { return session_->close_count() == 1; }));
    ASSERT_NO_FATAL_FAILURE(refused_attempts(3));
    ustd::log::flush();
    const std::string text = log.text();
    size_t warnings = 0;
    for (size_t at = text.find("[Warning]"); at != std::string::npos; at = text.find("[Warning]", at + 1)) ++warnings;
    EXPECT_EQ(warnings, 1u) << text;
    EXPECT_NE(text.find("main server's control server at 127.0.0.1"), std::string::npos) << text;
    EXPECT_EQ(text.find("[Error]"), std::string::npos) << text;
    ustd::net::asio::set_log_callback(nullptr);
}

TEST_F(Cs2csSession, login_answer_runs_the_agent_callbacks_and_resets_the_count) {
    start_session();
    for (int i = 0; i < 3; ++i) {
        ControlServerLink link = accept_login();
        link.close();
        ASSERT_TRUE(eventually([&] { return session_->close_count() == i + 1; }));
    }
    ControlServerLink link = accept_login();
    ASSERT_NO_FATAL_FAILURE(answer_login(link));
    EXPECT_EQ(bs_agent_.load(), 1);
    EXPECT_EQ(session_->close_count(), 0);
    EXPECT_TRUE(session_->logged_in());
    // After the answer ten further closes are needed for the switch.
    link.close();
    ASSERT_TRUE(eventually([&] { return session_->close_count() == 1; }));
    ASSERT_NO_FATAL_FAILURE(refused_attempts(8));
    EXPECT_EQ(cs_temp_main_.load(), 0);
    ASSERT_NO_FATAL_FAILURE(refused_attempts(1));
    EXPECT_EQ(cs_temp_main_.load(), 1);
}

TEST_F(Cs2csSession, keep_alives_every_two_seconds_only_after_the_login_answer) {
    start_session();
    ControlServerLink link = accept_login();
    for (int i = 0; i < 3; ++i) {
        ustd::Clock::advance(2000);
        ASSERT_TRUE(tick_handled(pool_));
        EXPECT_TRUE(link.quiet_for(0)) << "keep-alive before the log-in answer";
    }
    ASSERT_NO_FATAL_FAILURE(answer_login(link));
    EXPECT_TRUE(link.quiet_for(0));
    for (int i = 0; i < 4; ++i) {
        ustd::Clock::advance(1999);
        ASSERT_TRUE(tick_handled(pool_));
        EXPECT_TRUE(link.quiet_for(0)) << "keep-alive early";
        ustd::Clock::advance(1);
        EXPECT_EQ(link.read_cmd(2000), ControlServerLink::kKeepAlive);
        ASSERT_TRUE(link.send_packet(ControlServerLink::kKeepAliveAck));
    }
    ASSERT_TRUE(tick_handled(pool_));
    session_->stop();
    expect_end_without_packet(link);
}

// The link is closed at the first keep-alive tick at which the last answer is 41 s or more old;
// at 40 s a keep-alive is still sent. Cases: seconds between the log-in answer and the last
// keep-alive answer (0: none answered), and the tick (seconds after the log-in answer) at which
// the link closes.
TEST_F(Cs2csSession, link_closed_when_the_last_answer_is_41_seconds_old) {
    struct Case {
        int answered_at;
        int closes_at;
    };
    for (const Case c : {Case{0, 42}, Case{2, 44}, Case{1, 42}}) {
        SCOPED_TRACE(c.answered_at);
        ASSERT_NO_FATAL_FAILURE(fresh());
        start_session();
        ControlServerLink link = accept_login();
        ASSERT_NO_FATAL_FAILURE(answer_login(link));
        const int64_t login_s = session_->last_ack_time();
        if (c.answered_at != 0) {
            ustd::Clock::advance(c.answered_at * 1000);
            ASSERT_TRUE(link.send_packet(ControlServerLink::kKeepAliveAck));
            ASSERT_TRUE(eventually([&] { return session_->last_ack_time() == login_s + c.answered_at; }));
            ustd::Clock::advance((2 - c.answered_at % 2) % 2 * 1000);
        }
        // Keep-alive ticks until the one before the close: the link stays open.
        int now = c.answered_at + (2 - c.answered_at % 2) % 2;
        while (now + 2 < c.closes_at) {
            ustd::Clock::advance(2000);
            now += 2;
        }
        EXPECT_EQ(session_->close_count(), 0);
        EXPECT_NE(session_->link_id(), 0u);
        ustd::Clock::advance(2000);
        ASSERT_TRUE(eventually([&] { return session_->close_count() == 1; })) << "not closed at " << c.closes_at;
        EXPECT_TRUE(link.wait_closed());
    }
}

TEST_F(Cs2csSession, unanswered_login_closed_after_40_seconds) {
    start_session();
    ControlServerLink link = accept_login();
    advance_s(40);
    ASSERT_TRUE(tick_handled(pool_));
    EXPECT_TRUE(link.quiet_for(0));
    EXPECT_EQ(session_->close_count(), 0);
    ustd::Clock::advance(2000);
    ASSERT_TRUE(eventually([&] { return session_->close_count() == 1; }));
    // No keep-alive came before the close.
    expect_end_without_packet(link);
    // The next attempt follows 2 s later.
    ControlServerLink again = accept_login();
    EXPECT_TRUE(again.is_open());
}

// A step of the calendar neither ends a link whose keep-alives are answered nor hides a main
// server that stopped answering: the 40-s limit runs on the steady clock. Cases: the step, made
// with the first keep-alive tick after the log-in answer; whether the stand-in answers every
// keep-alive; the tick (seconds after the log-in answer) at which the link closes (0: it stays
// open for 80 s).
TEST_F(Cs2csSession, a_calendar_step_neither_ends_an_answered_link_nor_hides_a_hung_main_server) {
    struct Case {
        int64_t step_ms;
        bool answers;
        int closes_at;
    };
    constexpr int64_t kHourMs = 3600000;
    for (const Case c : {Case{60000, true, 0}, Case{2 * kHourMs, true, 0}, Case{24 * kHourMs, true, 0},
                         Case{-2 * kHourMs, false, 42}, Case{2 * kHourMs, false, 42}}) {
        SCOPED_TRACE(c.step_ms);
        ASSERT_NO_FATAL_FAILURE(fresh());
        start_session();
        ControlServerLink link = accept_login();
        ASSERT_NO_FATAL_FAILURE(answer_login(link));
        const int last = c.closes_at != 0 ? c.closes_at - 2 : 80;
        for (int now = 2; now <= last; now += 2) {
            if (now == 2) ustd::Clock::set_wall_ms(ustd::Clock::wall_ms() + c.step_ms);
            ustd::Clock::advance(2000);
            ASSERT_EQ(link.read_cmd(2000), ControlServerLink::kKeepAlive) << "at " << now << " s";
            if (c.answers) {
                const int64_t before = session_->last_ack_time();
                ASSERT_TRUE(link.send_packet(ControlServerLink::kKeepAliveAck));
                ASSERT_TRUE(eventually([&] { return session_->last_ack_time() != before; }))
                    << "at " << now << " s";
            }
        }
        ASSERT_TRUE(tick_handled(pool_));
        EXPECT_EQ(session_->close_count(), 0);
        EXPECT_NE(session_->link_id(), 0u);
        if (c.closes_at == 0) {
            session_->stop();
            continue;
        }
        ustd::Clock::advance(2000);
        ASSERT_TRUE(eventually([&] { return session_->close_count() == 1; }))
            << "not closed at " << c.closes_at;
        expect_end_without_packet(link);
    }
}

// A main server whose address does not resolve, or port 0: every attempt counts as a close and
// the next one follows.
TEST_F(Cs2csSession, attempt_that_cannot_start_is_counted_and_retried) {
    for (const bool port_zero : {false, true}) {
        SCOPED_TRACE(port_zero);
        ASSERT_NO_FATAL_FAILURE(fresh());
        if (port_zero) {
            ASSERT_TRUE(session_->init("127.0.0.1", 0));
        } else {
            start_session("");
        }
        for (int i = 0; i < 10; ++i) {
            next_attempt();
            ASSERT_TRUE(eventually([&] { return session_->close_count() == i + 1; })) << i;
        }
        EXPECT_EQ(cs_temp_main_.load(), 1);
    }
}

TEST_F(Cs2csSession, failed_switch_is_tried_again_at_each_later_close) {
    fail_switches_ = 2;
    start_session();
    ASSERT_NO_FATAL_FAILURE(refused_attempts(10));
    EXPECT_EQ(cs_temp_main_.load(), 1);
    ASSERT_NO_FATAL_FAILURE(refused_attempts(1));
    EXPECT_EQ(cs_temp_main_.load(), 2);
    ASSERT_NO_FATAL_FAILURE(refused_attempts(1));
    EXPECT_EQ(cs_temp_main_.load(), 3);
    ASSERT_NO_FATAL_FAILURE(refused_attempts(2));
    EXPECT_EQ(cs_temp_main_.load(), 3);
    EXPECT_EQ(bs_temp_main_.load(), 1);
}

// The close made by stop() at shut-down is not counted: nine closes and a stop switch nothing.
TEST_F(Cs2csSession, stop_closes_the_link_without_counting_it) {
    start_session();
    for (int i = 0; i < 9; ++i) {
        ControlServerLink link = accept_login();
        link.close();
        ASSERT_TRUE(eventually([&] { return session_->close_count() == i + 1; }));
    }
    ControlServerLink link = accept_login();
    session_->stop();
    EXPECT_TRUE(link.wait_closed());
    ASSERT_TRUE(eventually([&] { return session_->link_id() == 0; }));  // the close was handled
    EXPECT_EQ(session_->close_count(), 9);
    EXPECT_EQ(cs_temp_main_.load(), 0);
    // No further attempt: once the shared timer thread has run what the step made due, an attempt
    // would hold a link (the stand-in never closes it) and wait in the listener's queue.
    next_attempt();
    ASSERT_TRUE(ustd_test::task_thread_settled(bs::timer::Timer::instance()->thread()));
    EXPECT_EQ(session_->link_id(), 0u);
    EXPECT_FALSE(main_.accept(0).is_open());
}

TEST_F(Cs2csSession, second_login_answer_replaces_the_keep_alive_timer) {
    start_session();
    ControlServerLink link = accept_login();
    ASSERT_NO_FATAL_FAILURE(answer_login(link));
    const uint32_t first = session_->keep_alive_timer_id();
    ustd::Clock::advance(1000);
    ASSERT_NO_FATAL_FAILURE(answer_login(link));
    EXPECT_NE(session_->keep_alive_timer_id(), first);
    // One timer: one keep-alive per tick.
    for (int i = 0; i < 3; ++i) {
        ustd::Clock::advance(2000);
        EXPECT_EQ(link.read_cmd(2000), ControlServerLink::kKeepAlive);
        ASSERT_TRUE(tick_handled(pool_));
        EXPECT_TRUE(link.quiet_for(0)) << "a second keep-alive in one tick";
    }
    session_->stop();
    expect_end_without_packet(link);
}

class Cs2csManager : public support::ProcessStateTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ustd::net::asio::tcp_init()); }

    void SetUp() override {
        ustd::Clock::drive(1000, kStartWallMs);
        ASSERT_TRUE(pool_.start(2));
        manager_ = std::make_unique<businiess::cs2cs::ControlServerManager>(pool_);
        ASSERT_TRUE(manager_->init("127.0.0.1", 0));
    }
    void TearDown() override {
        pool_.stop();
        manager_.reset();
    }

    businiess::TaskThreadPool pool_;
    std::unique_ptr<businiess::cs2cs::ControlServerManager> manager_;
};

TEST_F(Cs2csManager, answers_keep_alives_before_and_after_a_login) {
    ControlServerLink link;
    ASSERT_TRUE(link.connect(manager_->port()));
    ASSERT_TRUE(link.send_packet(ControlServerLink::kKeepAlive));
    EXPECT_EQ(link.read_cmd(5000), ControlServerLink::kKeepAliveAck);
    ASSERT_TRUE(link.send_packet(ControlServerLink::kLogin, true, 7));
    EXPECT_EQ(link.read_cmd(5000), ControlServerLink::kLoginAck);
    ASSERT_TRUE(link.send_packet(ControlServerLink::kKeepAlive));
    EXPECT_EQ(link.read_cmd(5000), ControlServerLink::kKeepAliveAck);
    // Another id is no packet of this family: not answered, the link closed.
    ASSERT_TRUE(link.send_packet(0x00001002));
    EXPECT_TRUE(link.wait_closed());
}

// A link that sends nothing is dropped at the first 5 s check after 60 s: between 61 and 66 s
// after its last packet. A packet moves the limit.
TEST_F(Cs2csManager, silent_link_dropped_61_to_66_seconds_after_its_last_packet) {
    ControlServerLink silent;
    ControlServerLink talking;
    ASSERT_TRUE(silent.connect(manager_->port()));
    ASSERT_TRUE(talking.connect(manager_->port()));
    ASSERT_TRUE(eventually([&] { return manager_->link_count() == 2; }));
    for (int i = 0; i < 6; ++i) ustd::Clock::advance(5000);
    ASSERT_TRUE(talking.send_packet(ControlServerLink::kKeepAlive));  // at 30 s
    EXPECT_EQ(talking.read_cmd(5000), ControlServerLink::kKeepAliveAck);
    for (int i = 0; i < 6; ++i) ustd::Clock::advance(5000);  // 60 s: not yet
    // The sweep closes on its own thread: once that thread has run the 60 s check, a close it
    // made is counted.
    ASSERT_TRUE(tick_handled(pool_));
    EXPECT_EQ(manager_->link_count(), 2u);
    EXPECT_TRUE(silent.quiet_for(0));
    ustd::Clock::advance(5000);  // 65 s
    EXPECT_TRUE(silent.wait_closed());
    ASSERT_TRUE(tick_handled(pool_));
    EXPECT_EQ(manager_->link_count(), 1u);
    EXPECT_TRUE(talking.quiet_for(0));
    for (int i = 0; i < 6; ++i) ustd::Clock::advance(5000);  // 95 s: 65 s after its packet
    EXPECT_TRUE(talking.wait_closed());
}

// A step of the calendar ends no link that keeps talking and keeps no silent link open: a
// logged-in secondary sending a keep-alive every 5 s stays, a silent link is still dropped at
// the first check more than 60 s after its accept. The step comes with the first check.
TEST_F(Cs2csManager, a_calendar_step_ends_no_talking_link_and_keeps_no_silent_one) {
    constexpr int64_t kHourMs = 3600000;
    for (const int64_t step_ms : {int64_t{90000}, 2 * kHourMs, 24 * kHourMs, -2 * kHourMs}) {
        SCOPED_TRACE(step_ms);
        const size_t before = manager_->link_count();
        ControlServerLink silent;
        ControlServerLink talking;
        ASSERT_TRUE(silent.connect(manager_->port()));
        ASSERT_TRUE(talking.connect(manager_->port()));
        ASSERT_TRUE(eventually([&] { return manager_->link_count() == before + 2; }));
        ASSERT_TRUE(talking.send_packet(ControlServerLink::kLogin, true, 7));
        EXPECT_EQ(talking.read_cmd(5000), ControlServerLink::kLoginAck);
        for (int now = 5; now <= 75; now += 5) {
            if (now == 5) ustd::Clock::set_wall_ms(ustd::Clock::wall_ms() + step_ms);
            ustd::Clock::advance(5000);
            if (now == 60) {
                ASSERT_TRUE(tick_handled(pool_));
                EXPECT_TRUE(silent.quiet_for(0)) << "silent link dropped before its 60 s";
            }
            if (now == 65) {
                EXPECT_TRUE(silent.wait_closed()) << "silent link kept past its 60 s";
            }
            ASSERT_TRUE(talking.send_packet(ControlServerLink::kKeepAlive)) << "at " << now << " s";
            ASSERT_EQ(talking.read_cmd(5000), ControlServerLink::kKeepAliveAck) << "at " << now << " s";
        }
        ASSERT_TRUE(tick_handled(pool_));
        EXPECT_TRUE(talking.quiet_for(0));
        talking.close();
        ASSERT_TRUE(eventually([&] { return manager_->link_count() == before; }));
    }
}

// Any source address is taken (a refused secondary would start a second DHCP server).
TEST_F(Cs2csManager, links_from_any_loopback_address_are_answered) {
    const int fd = support::connect_from("127.0.0.9", manager_->port());
    ASSERT_GE(fd, 0);
    ControlServerLink link(fd);
    ASSERT_TRUE(link.send_packet(ControlServerLink::kLogin, true, 0));
    EXPECT_EQ(link.read_cmd(5000), ControlServerLink::kLoginAck);
}

}  // namespace

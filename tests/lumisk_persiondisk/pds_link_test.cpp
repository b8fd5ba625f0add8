// The personal-disk link against stand-in personal-disk servers on loopback: discovery every
// 3000 ms on the driven clock, the first answer of a cycle wins, port 0 means 8819, refused and
// accepted log-ins, the keep-alive period, the user map replaced by a query answer and merged
// by a push, the page's requests on the wire, and a new discovery after the server closes or
// is killed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client2pds/client2pds_packet_io.h"
#include "pds_link_fixture.h"
#include "persiondiskserver/CDlgPersionDiskModel.h"
#include "support/process_state_test.h"
#include "ustd/task_thread_probe.h"

using namespace pds_test;
using peers::PdsStandin;

namespace {

namespace pds = pkt::client2pds;
constexpr uint32_t kUdpLogin = pds::kUdpLogin, kBvLogin = pds::kBvLogin, kQueryParam = pds::kQueryParamInfo,
                   kUpdateParam = pds::kUpdateParamInfo, kQueryUser = pds::kQueryUserInfo,
                   kClearType = pds::kUpdateUserInfoClearType, kDelete = pds::kDeleteUserInfoList,
                   kKeepAlive = pds::kBvKeepAlive;

peers::PdsUser user(const std::string& key, const std::string& name, uint32_t mark = 0) {
    peers::PdsUser u;
    u.key = key;
    u.name = name;
    u.never_clean = mark;
    u.last_ip = 0xC0A80105;
    u.last_time = 1700000000;
    u.total_mb = "1024";
    u.free_mb = "900";
    return u;
}

size_t count_of(PdsStandin& s, uint32_t type) {
    size_t n = 0;
    for (uint32_t t : s.received_types()) n += t == type;
    return n;
}

class PdsLinkTest : public support::ProcessStateTest {
protected:
    void SetUp() override { ustd::Clock::drive(1000, 1700000000000); }
    void TearDown() override {
        core.reset();
    }
    // A stand-in answering on loopback with two users.
    static PdsStandin::Options server(const std::string& address = "127.0.0.1") {
        PdsStandin::Options o;
        o.address = address;
        o.params.enabled = 1;
        o.params.drive_letter = 'P';
        o.params.user_space_mb = 2048;
        o.params.server_dir = "D:\\pds";
        o.params.word5 = 7;
        o.params.text2 = "kept";
        o.users = {user("k1", "alice"), user("k2", "bob", 1)};
        return o;
    }
    bool logged_in() { return core->model.get_pds_link_state() == 3; }
    // True once the link's thread has run what the last clock step made due: a packet it sent
    // then is on the link ahead of any sent after.
    bool tick_handled() { return ustd_test::task_thread_settled(core->link->command_thread()); }
    // No discovery beyond `expected`: once the link's thread has run what the clock made due,
    // every datagram it sent is counted, and the stand-in has received exactly those.
    void expect_discoveries(PdsStandin& s, uint64_t expected) {
        ASSERT_TRUE(tick_handled());
        const uint64_t sent = core->link->get_udp().logins_sent();
        EXPECT_EQ(sent, expected) << "discovery datagrams sent";
        EXPECT_TRUE(s.wait_for([sent](PdsStandin& x) { return x.datagrams().size() >= sent; }));
        EXPECT_EQ(s.datagrams().size(), sent) << "datagrams the stand-in received";
    }
    std::unique_ptr<PdsLink> core = std::make_unique<PdsLink>();
};

TEST_F(PdsLinkTest, no_server_one_broadcast_at_start_then_every_3000_ms) {
    PdsStandin::Options o = server();
    o.answer_udp = false;
    PdsStandin quiet(o);
    ASSERT_EQ(quiet.start(), "");
    ASSERT_TRUE(core->start("127.0.0.1", quiet.udp_port()));
    ASSERT_TRUE(quiet.wait_for([](PdsStandin& s) { return s.datagrams().size() == 1; }));
    const peers::PdsDatagram first = quiet.datagrams()[0];
    EXPECT_EQ(first.type, kUdpLogin);
    EXPECT_EQ(first.token, "vlk_trenoqu");
    EXPECT_EQ(first.kind, 2u);
    ustd::Clock::advance(2999);
    ASSERT_NO_FATAL_FAILURE(expect_discoveries(quiet, 1));
    ustd::Clock::advance(1);
    ASSERT_TRUE(quiet.wait_for([](PdsStandin& s) { return s.datagrams().size() == 2; }));
    ustd::Clock::advance(3000);
    ASSERT_TRUE(quiet.wait_for([](PdsStandin& s) { return s.datagrams().size() == 3; }));
    EXPECT_EQ(core->model.get_pds_link_state(), 0u);
    EXPECT_EQ(quiet.accepted(), 0);
}

TEST_F(PdsLinkTest, two_answers_of_one_cycle_give_exactly_one_connect) {
    PdsStandin::Options o = server();
    o.answer_udp = false;
    PdsStandin first(o), second(server());
    ASSERT_EQ(first.start(), "");
    ASSERT_EQ(second.start(), "");
    ASSERT_TRUE(core->start("127.0.0.1", first.udp_port()));
    ASSERT_TRUE(first.wait_for([](PdsStandin& s) { return !s.datagrams().empty(); }));
    const peers::PdsDatagram d = first.datagrams()[0];
    first.answer_to(d.from_ip, d.from_port);
    second.answer_to(d.from_ip, d.from_port);
    ASSERT_TRUE(eventually([&] { return logged_in(); }));
    ASSERT_TRUE(first.wait_for([](PdsStandin& s) { return count_of(s, kQueryUser) == 1; }));
    // Both answers handled: a taken second answer would have set its port, and the connect it
    // posts has run once the link's thread caught up.
    ASSERT_TRUE(eventually([&] { return core->link->get_udp().answers_handled() == 2; }));
    EXPECT_EQ(core->endpoint.get_pds_ip(), "127.0.0.1");
    EXPECT_EQ(core->endpoint.pds_port(), first.tcp_port());
    ASSERT_TRUE(tick_handled());
    EXPECT_EQ(first.accepted() + second.accepted(), 1);
    EXPECT_EQ(first.accepted(), 1);
    // The answer stops the broadcast: no datagram after the clock moves on.
    ustd::Clock::advance(6000);
    ASSERT_NO_FATAL_FAILURE(expect_discoveries(first, 1));
}

TEST_F(PdsLinkTest, announced_port_0_connects_to_8819) {
    // An address of its own in 127/8, so port 8819 is free whatever else runs here.
    const std::string address = "127.88." + std::to_string(::getpid() % 200 + 1) + ".19";
    PdsStandin::Options o = server(address);
    o.tcp_port = 8819;
    o.announce_zero = true;
    PdsStandin s(o);
    const std::string why = s.start();
    if (!why.empty()) GTEST_SKIP() << why << " on " << address << ":8819";
    ASSERT_TRUE(core->start(address, s.udp_port()));
    ASSERT_TRUE(s.wait_for([](PdsStandin& x) { return x.accepted() == 1; }));
    EXPECT_EQ(core->endpoint.pds_port(), 8819);
    ASSERT_TRUE(eventually([&] { return logged_in(); }));
}

TEST_F(PdsLinkTest, refused_login_gives_state_2_and_nothing_more) {
    PdsStandin::Options o = server();
    o.login_result = 1;
    PdsStandin s(o);
    ASSERT_EQ(s.start(), "");
    ASSERT_TRUE(core->start("127.0.0.1", s.udp_port()));
    ASSERT_TRUE(eventually([&] { return core->model.get_pds_link_state() == 2; }));
    ustd::Clock::advance(5000);
    ustd::Clock::advance(5000);
    // Nothing after the log-in: once the link's thread has run what the clock made due, the next
    // packet on the link is the query asked after.
    ASSERT_TRUE(tick_handled());
    ASSERT_TRUE(core->link->query_user_info());
    ASSERT_TRUE(s.wait_for([](PdsStandin& x) { return count_of(x, kQueryUser) == 1; }));
    EXPECT_EQ(s.received_types(), (std::vector<uint32_t>{kBvLogin, kQueryUser}));
    EXPECT_EQ(s.datagrams().size(), 1u);  // no new discovery: the link stays open
}

TEST_F(PdsLinkTest, a_token_the_server_does_not_know_is_refused) {
    PdsStandin s(server());
    ASSERT_EQ(s.start(), "");
    ASSERT_TRUE(core->start("127.0.0.1", s.udp_port(), "other"));
    ASSERT_TRUE(eventually([&] { return core->model.get_pds_link_state() == 2; }));
}

TEST_F(PdsLinkTest, accepted_login_keep_alive_then_queries_and_data_in_the_model) {
    PdsStandin s(server());
    ASSERT_EQ(s.start(), "");
    ASSERT_TRUE(core->start("127.0.0.1", s.udp_port()));
    ASSERT_TRUE(s.wait_for([](PdsStandin& x) { return x.received().size() == 4; }));
    EXPECT_EQ(s.received_types(), (std::vector<uint32_t>{kBvLogin, kKeepAlive, kQueryParam, kQueryUser}));
    ASSERT_TRUE(eventually([&] { return core->bus.count(25654) == 1 && core->bus.count(25653) == 1; }));
    EXPECT_EQ(core->model.get_pds_link_state(), 3u);
    EXPECT_EQ(core->model.get_pds_login_flag(), 1u);
    std::string version, note;
    core->model.get_pds_info(version, note);
    EXPECT_EQ(version, "2.1.0.8");
    EXPECT_EQ(note, "test");
    const cy::bv::PdsParamInfo p = core->model.get_pds_param_info();
    EXPECT_EQ(p.values, (std::array<uint32_t, 6>{1, 'P', 2048, 0, 0, 7}));
    EXPECT_EQ(p.text1, "D:\\pds");
    EXPECT_EQ(p.text2, "kept");
    std::map<std::string, cy::bv::PdsUserInfo> users;
    core->model.get_pds_user_map(users);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users["k2"].text2, "bob");
    EXPECT_EQ(users["k2"].clear_type, 1u);
    EXPECT_EQ(users["k1"].value2, 0xC0A80105u);
    // Keep-alives every 5000 ms.
    ustd::Clock::advance(4999);
    ASSERT_TRUE(tick_handled());
    ASSERT_TRUE(core->link->query_user_info());
    ASSERT_TRUE(s.wait_for([](PdsStandin& x) { return count_of(x, kQueryUser) == 2; }));
    EXPECT_EQ(count_of(s, kKeepAlive), 1u) << "keep-alive early";
    ustd::Clock::advance(1);
    ASSERT_TRUE(s.wait_for([](PdsStandin& x) { return count_of(x, kKeepAlive) == 2; }));
    ustd::Clock::advance(5000);
    ASSERT_TRUE(s.wait_for([](PdsStandin& x) { return count_of(x, kKeepAlive) == 3; }));
}

TEST_F(PdsLinkTest, push_merges_users_and_a_query_answer_replaces_them) {
    PdsStandin s(server());
    ASSERT_EQ(s.start(), "");
    ASSERT_TRUE(core->start("127.0.0.1", s.udp_port()));
    ASSERT_TRUE(eventually([&] { return core->bus.count(25654) == 1; }));
    s.push_users({user("k1", "alice2", 1)});
    ASSERT_TRUE(eventually([&] { return core->bus.count(25654) == 2; }));
    std::map<std::string, cy::bv::PdsUserInfo> users;
    core->model.get_pds_user_map(users);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users["k1"].text2, "alice2");
    EXPECT_EQ(users["k1"].clear_type, 1u);
    EXPECT_EQ(users["k2"].text2, "bob");
    // The server dropped both and keeps a third: the next query answer is the whole list.
    s.set_users({user("k3", "carol")});
    ASSERT_TRUE(core->link->query_user_info());
    ASSERT_TRUE(eventually([&] { return core->bus.count(25654) == 3; }));
    core->model.get_pds_user_map(users);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users.begin()->first, "k3");
}

TEST_F(PdsLinkTest, page_ok_sends_parameters_marks_and_deletions_the_server_applies) {
    PdsStandin s(server());
    ASSERT_EQ(s.start(), "");
    ASSERT_TRUE(core->start("127.0.0.1", s.udp_port()));
    ASSERT_TRUE(eventually([&] { return core->bus.count(25654) == 1 && core->bus.count(25653) == 1; }));
    cy::bv::CDlgPersionDiskModel page(core->model, *core->link);
    page.Open();
    ASSERT_TRUE(page.Mark({"k1"}));
    ASSERT_TRUE(page.Delete({"k2"}));
    cy::bv::PdsPageParams shown = page.ShowParams();
    shown.server_dir = "E:\\disks";
    shown.clean_enabled = true;
    shown.clean_days = "45";
    ASSERT_EQ(page.Ok(shown), cy::bv::CDlgPersionDiskModel::OkResult::kClosed);
    ASSERT_TRUE(s.wait_for([](PdsStandin& x) { return count_of(x, kDelete) == 1; }));
    EXPECT_EQ(count_of(s, kUpdateParam), 1u);
    EXPECT_EQ(count_of(s, kClearType), 1u);
    const peers::PdsParams p = s.params();
    EXPECT_EQ(p.server_dir, "E:\\disks");
    EXPECT_EQ(p.drive_letter, static_cast<uint32_t>('P'));
    EXPECT_EQ(p.clean_enabled, 1u);
    EXPECT_EQ(p.clean_days, 45u);
    EXPECT_EQ(p.word5, 7u);  // as the server's last answer carried them
    EXPECT_EQ(p.text2, "kept");
    const auto users = s.users();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users.at("k1").never_clean, 1u);
}

TEST_F(PdsLinkTest, server_closing_starts_a_new_discovery_and_log_in) {
    PdsStandin s(server());
    ASSERT_EQ(s.start(), "");
    ASSERT_TRUE(core->start("127.0.0.1", s.udp_port()));
    ASSERT_TRUE(s.wait_for([](PdsStandin& x) { return count_of(x, kQueryUser) == 1; }));
    s.close_links();
    ASSERT_TRUE(s.wait_for([](PdsStandin& x) { return x.datagrams().size() == 2 && x.accepted() == 2; }));
    ASSERT_TRUE(s.wait_for([](PdsStandin& x) { return count_of(x, kBvLogin) == 2 && count_of(x, kQueryUser) == 2; }));
    ASSERT_TRUE(eventually([&] { return logged_in(); }));
}

// The server process is killed: the console notices the close and finds the server that
// takes its place at the same address.
TEST_F(PdsLinkTest, server_killed_with_sigkill_is_found_again) {
    int ports[2];
    ASSERT_EQ(::pipe(ports), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PdsStandin killed(server());
        const bool ok = killed.start().empty();
        const uint16_t p[2] = {ok ? killed.udp_port() : uint16_t{0}, killed.tcp_port()};
        [[maybe_unused]] ssize_t n = ::write(ports[1], p, sizeof p);
        for (;;) ::pause();
    }
    uint16_t p[2] = {0, 0};
    ASSERT_EQ(::read(ports[0], p, sizeof p), static_cast<ssize_t>(sizeof p));
    ::close(ports[0]);
    ::close(ports[1]);
    ASSERT_NE(p[0], 0);
    ASSERT_TRUE(core->start("127.0.0.1", p[0]));
    ASSERT_TRUE(eventually([&] { return logged_in(); }));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    ASSERT_TRUE(eventually([&] { return core->model.get_pds_link_state() == 0; }));
    PdsStandin::Options o = server();
    o.udp_port = p[0];
    PdsStandin next(o);
    ASSERT_EQ(next.start(), "");
    // The broadcast the close started may have gone before the new server bound its port; its
    // timer was armed before it left, so one period later a broadcast reaches the new server
    // (unless an answer stopped the search first).
    ustd::Clock::advance(cy::bv::TcpPersionDiskpktmgr::kDiscoveryPeriodMs);
    ASSERT_TRUE(next.wait_for([](PdsStandin& x) { return count_of(x, kQueryUser) == 1; }));
    EXPECT_EQ(count_of(next, kBvLogin), 1u);
    ASSERT_TRUE(eventually([&] { return logged_in(); }));
}

}  // namespace

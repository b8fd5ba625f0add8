// The connection against the stand-in bar server: log-in results, the query burst in order,
// the rows the real server does not serve yet (block-serving port, server disks, diskless
// servers, images, client network cards) with their follow-ups, the keep-alive on the driven
// clock, and what a bad body or a bad frame does to the link.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdio>

#include "bsbv/bsbv_packet_io.h"
#include "console_link_fixture.h"
#include "log_capture.h"
#include "msg/notify_ids.h"
#include "orvandel/server_net.h"
#include "peers/barserver_standin.h"
#include "support/eventually.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"

namespace bsbv = pkt::bsbv;

namespace {

using cy::bv::DataMgr;
using lumisk_test::ConsoleCore;
namespace answers = peers::bar_answers;

class StandinLink : public support::ProcessStateTest {
protected:
    void SetUp() override { ASSERT_TRUE(bar_.start()); }
    std::vector<uint32_t> request_ids() {
        std::vector<uint32_t> ids;
        for (const auto& r : bar_.requests()) ids.push_back(r.first);
        return ids;
    }
    peers::BarServerStandin bar_;
};

struct LoginCase {
    uint32_t result;
    uint32_t state;
};

// Results 1, 103 and 5 refuse (states 2, 3, 4) and send nothing more; any other result logs in
// and sends one keep-alive and the seventeen queries, in order.
TEST_F(StandinLink, login_results) {
    for (const LoginCase& c : {LoginCase{1, 2}, LoginCase{103, 3}, LoginCase{5, 4}, LoginCase{0, 5}, LoginCase{7, 5}}) {
        peers::BarServerStandin bar;
        ASSERT_TRUE(bar.start());
        bar.answer(pkt::bsbv::kLoginBsEx, {answers::login(c.result)});
        ConsoleCore console;
        ASSERT_TRUE(console.start(bar.port()));
        ASSERT_TRUE(console.notes.wait_state(c.state)) << c.result;
        std::vector<uint32_t> expected = {pkt::bsbv::kLoginBsEx};
        if (c.state == 5) {
            ASSERT_TRUE(bar.wait_request(bsbv::kQueryProcessSafeInfo));
            expected.push_back(bsbv::kKeepAlive);
            for (uint32_t id : cy::bv::Tcppktmgr::query_burst_ids()) expected.push_back(id);
        }
        std::vector<uint32_t> got;
        for (const auto& r : bar.requests()) got.push_back(r.first);
        EXPECT_EQ(got, expected) << c.result;
        EXPECT_EQ(console.model.get_connection_state(), c.state);
    }
}

// The rows the real server does not answer yet, from the stand-in: each is stored, notified and
// followed up.
TEST_F(StandinLink, unserved_rows_are_stored_notified_and_followed_up) {
    bar_.answer(pkt::bsbv::kLoginBsEx, {answers::login(0)});
    bar_.answer(bsbv::kQuerySsnPortInfo, {answers::ssn_port(8811)});
    bar_.answer(bsbv::kBarServerDiskInfo, {answers::server_disks({"D:", "E:"})});
    bar_.answer(bsbv::kQueryDisklessServerInfo, {answers::diskless_servers({"10.0.0.1", "10.0.0.2"})});
    bar_.answer(bsbv::kQueryDiskInfors, {answers::images(0x0A000001, 301, "Win10", 1, {5, 6})});
    bar_.answer(bsbv::kQueryClientPnpInfo, {answers::client_pnp({"Intel"})});
    ConsoleCore console;
    ASSERT_TRUE(console.start(bar_.port()));
    ASSERT_TRUE(console.notes.wait_ids({25615, 25621, 25617, 25619, 25620, 25637}));
    EXPECT_EQ(console.model.get_ssn_port(), 8811u);
    std::vector<pkt::bsbv::BarServerDiskItem> disks;
    console.model.get_bar_server_disk_info(disks);
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[1].free_bytes, 500u);
    std::vector<cy::bv::GameDiskPair> pairs;
    EXPECT_TRUE(console.model.get_server_pkg_disks(0x0A000002, pairs));
    cy::bv::ConfigNodeInfo node;
    ASSERT_TRUE(console.model.get_config_node(301, 1, node));
    EXPECT_EQ(node.name, "s5");
    std::vector<pkt::bsbv::ClientPnpItem> pnp;
    console.model.get_client_pnp_info(pnp);
    ASSERT_EQ(pnp.size(), 1u);
    EXPECT_EQ(pnp[0].text, "Intel");
    // Follow-ups: per-server rounds, sync lists and disk types once, the group list after images.
    ASSERT_TRUE(bar_.wait_request(bsbv::kQueryDiskTypeInfo));
    ASSERT_TRUE(bar_.wait_request(bsbv::kQueryGroupList, 2));
    std::vector<std::pair<uint32_t, uint32_t>> rounds;
    for (const auto& r : bar_.requests()) {
        if (r.first >= bsbv::kQueryHardwareMonitorInfor && r.first <= bsbv::kQueryCacheInfor)
            rounds.push_back(r);
        if (r.first == bsbv::kDiskInfo || r.first == bsbv::kSyncPkgInfo) rounds.push_back(r);
    }
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {bsbv::kQueryHardwareMonitorInfor, 0x0A000001},
        {bsbv::kQueryHardwareMonitorInfor, 0x0A000002},
        {bsbv::kQueryNetCardInfor, 0x0A000001},
        {bsbv::kQueryNetCardInfor, 0x0A000002},
        {bsbv::kQueryCacheInfor, 0x0A000001},
        {bsbv::kQueryCacheInfor, 0x0A000002},
        {bsbv::kDiskInfo, 0x0A000001},
        {bsbv::kDiskInfo, 0x0A000002},
        {bsbv::kSyncPkgInfo, 0x0A000001},
        {bsbv::kSyncPkgInfo, 0x0A000002}};
    EXPECT_EQ(rounds, expected);
}

// While logged in a keep-alive goes out every 5000 ms of the driven clock.
TEST_F(StandinLink, keep_alive_every_5000_ms) {
    ustd::Clock::drive(1000, 1700000000000);
    bar_.answer(pkt::bsbv::kLoginBsEx, {answers::login(0)});
    ConsoleCore console;
    ASSERT_TRUE(console.start(bar_.port()));
    ASSERT_TRUE(bar_.wait_request(bsbv::kQueryProcessSafeInfo));
    ASSERT_TRUE(bar_.wait_request(bsbv::kKeepAlive, 1));
    ustd::Clock::advance(5000);
    ASSERT_TRUE(bar_.wait_request(bsbv::kKeepAlive, 2));
    ustd::Clock::advance(5000);
    ASSERT_TRUE(bar_.wait_request(bsbv::kKeepAlive, 3));
}

// A body that does not decode is dropped and the link stays; a broken frame closes the link,
// and the console reconnects 5000 ms later and logs in again.
TEST_F(StandinLink, bad_body_dropped_bad_frame_closes_and_reconnects) {
    ustd::Clock::drive(1000, 1700000000000);
    bar_.answer(pkt::bsbv::kLoginBsEx, {answers::login(0)});
    ConsoleCore console;
    ASSERT_TRUE(console.start(bar_.port()));
    ASSERT_TRUE(console.notes.wait_state(DataMgr::kLoggedIn));
    ASSERT_TRUE(bar_.wait_request(bsbv::kQueryProcessSafeInfo));
    ASSERT_TRUE(bar_.push(peers::ConsoleStandin::packet(bsbv::kQuerySsnPortInfo | bsbv::kAckBit,
                                                        peers::ConsoleBody().u32(1))));  // text missing
    ASSERT_TRUE(bar_.push(peers::ConsoleStandin::packet(0x7777, peers::ConsoleBody())));             // unknown id
    ASSERT_TRUE(bar_.push(answers::ssn_port(9000)));
    ASSERT_TRUE(console.notes.wait_count(25600, 2));  // connected, logged in
    support::eventually([&] { return console.model.get_ssn_port() == 9000; }, std::chrono::seconds(2));
    EXPECT_EQ(console.model.get_ssn_port(), 9000u);
    EXPECT_EQ(console.model.get_connection_state(), DataMgr::kLoggedIn);

    const size_t before = console.notes.size();
    // A frame head announcing a body over the console's limit.
    const std::vector<char> broken = {'\xF0', '\xF0', 0, 0, 0x7F, '\xFF', '\xFF', '\xFF', 0x7F, '\xFF', '\xFF', '\xFF'};
    ASSERT_TRUE(bar_.push_raw(broken));
    ASSERT_TRUE(console.notes.wait_state(DataMgr::kLinkDown, before));
    ustd::Clock::advance(5000);
    ASSERT_TRUE(console.notes.wait_state(DataMgr::kLoggedIn, before));
    ASSERT_TRUE(bar_.wait_request(pkt::bsbv::kLoginBsEx, 2));
}

}  // namespace

namespace {

// The body of the last request with this id, after the 24-byte head.
std::vector<std::vector<char>> bodies_of(peers::BarServerStandin& bar, uint32_t id) {
    std::vector<std::vector<char>> out;
    for (const auto& p : bar.packets()) {
        if (peers::ConsoleStandin::cmd_of(p) == id) out.emplace_back(p.begin() + 24, p.end());
    }
    return out;
}

std::vector<char> bytes_of(const peers::ConsoleBody& body) {
    return body.bytes();
}

constexpr int kSkipNoNamespace = 77;

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// In the child, in a network namespace of its own with loopback alone: the server's address has
// no route, so every connect fails at once (ENETUNREACH). Three rounds of retries on the driven
// clock leave one Warning that says why, and nothing else above Info.
int unroutable_scenario() {
    if (::unshare(CLONE_NEWNET) != 0 || !orvtest::loopback_up()) return kSkipNoNamespace;
    ustd::Clock::drive(1000, 1700000000000);
    std::string text;
    {
        lumisk_test::LogCapture log;
        ConsoleCore console;
        if (!ustd::net::asio::tcp_init()) return 10;
        console.model.set_server_address("10.255.0.1", "");
        console.manager.set_settings({8808, "0.0.0.0"});
        if (!console.manager.start_module()) return 11;
        console.manager.reconnect(false);  // a reconnect after the log-in: failures are retried
        // Each failed attempt announces the link down; the retry timer may be armed a little
        // after the announcement, so the clock moves on until three rounds were seen.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (console.notes.count(25600) < 3 && std::chrono::steady_clock::now() < deadline) {
            if (console.notes.wait_count(25600, console.notes.count(25600) + 1, 1)) continue;
            ustd::Clock::advance(5000);
        }
        if (console.notes.count(25600) < 3) return 12;
        console.manager.stop_module();
        ustd::log::flush();
        text = log.text();
    }
    std::fprintf(stderr, "%s", text.c_str());
    if (count_of(text, "[Warning]") + count_of(text, "[Error]") != 1) return 13;
    if (text.find("Network is unreachable") == std::string::npos) return 14;
    if (text.find("cannot find the linker") != std::string::npos) return 15;
    return 0;
}

// With no route to the server every 5-s retry fails at once: one Warning per outage gives the
// reason, the retries are Debug (as for a refused connect).
TEST(UnroutableServer, one_warning_with_the_reason_per_outage) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(unroutable_scenario());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    if (code == kSkipNoNamespace) GTEST_SKIP() << "no network namespace of its own here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(code, 0) << "step " << code << " of the unroutable server scenario failed (its log is above)";
}

// A page that sends a request the moment the connection announces the log-in (on the link's
// own thread, the earliest any page can).
class PageOnLogIn : public cy::msg::Notifier {
public:
    explicit PageOnLogIn(cy::bv::Tcppktmgr& manager) : manager_(manager) {}
    void notify(uint32_t id, uint32_t, int32_t, cy::msg::Payload payload) override {
        const auto* note = cy::msg::payload_as<cy::msg::LinkStateNote>(payload);
        if (id == cy::msg::kNotifyConnectionState && note && note->state == DataMgr::kLoggedIn)
            sent_.store(manager_.send_refresh_pkg_info());
    }
    bool sent() const { return sent_.load(); }

private:
    cy::bv::Tcppktmgr& manager_;
    std::atomic<bool> sent_{false};
};

size_t index_of(const std::vector<uint32_t>& ids, uint32_t id, size_t from = 0) {
    for (size_t i = from; i < ids.size(); ++i) {
        if (ids[i] == id) return i;
    }
    return ids.size();
}

// Requests owed while the link was down (a mount's discard, the driver stores' reload) leave
// after the log-in before anything a page sends when the log-in is announced: a page's request
// never overtakes them.
TEST_F(StandinLink, owed_requests_leave_before_a_page_hears_of_the_log_in) {
    bar_.answer(pkt::bsbv::kLoginBsEx, {answers::login(0)});
    ConsoleCore console;
    EXPECT_FALSE(console.manager.send_cancel_mount_disk(4, 0, ""));
    EXPECT_FALSE(console.manager.send_request_1001e());
    PageOnLogIn page(console.manager);
    console.notes.forward = &page;
    ASSERT_TRUE(console.start(bar_.port()));
    ASSERT_TRUE(console.notes.wait_state(DataMgr::kLoggedIn));
    ASSERT_TRUE(bar_.wait_request(bsbv::kRefreshPkgInfo));
    ASSERT_TRUE(bar_.wait_request(bsbv::kCancelMountDiskInfor));
    ASSERT_TRUE(bar_.wait_request(bsbv::kReloadNetCardDriver));
    console.notes.forward = nullptr;
    EXPECT_TRUE(page.sent());
    const std::vector<uint32_t> ids = request_ids();
    EXPECT_LT(index_of(ids, bsbv::kCancelMountDiskInfor), index_of(ids, bsbv::kRefreshPkgInfo));
    EXPECT_LT(index_of(ids, bsbv::kReloadNetCardDriver), index_of(ids, bsbv::kRefreshPkgInfo));
    EXPECT_TRUE(console.manager.owed_requests().empty());
}

// A log-in the server refuses (the password changed while the link was down) leaves a link on
// which the server drops every request: nothing is sent on it, a request made then is said not
// to have left, and what was owed stays owed until a log-in succeeds.
TEST_F(StandinLink, a_refused_log_in_sends_nothing_and_keeps_what_is_owed) {
    ustd::Clock::drive(1000, 1700000000000);
    bar_.answer(pkt::bsbv::kLoginBsEx, {answers::login(1)});
    ConsoleCore console;
    EXPECT_FALSE(console.manager.send_cancel_mount_disk(4, 0, ""));
    ASSERT_TRUE(console.start(bar_.port()));
    ASSERT_TRUE(console.notes.wait_state(DataMgr::kWrongPassword));
    EXPECT_FALSE(console.manager.send_refresh_pkg_info());
    EXPECT_FALSE(console.manager.send_request_1001e());
    EXPECT_EQ(console.manager.owed_requests(),
              (std::vector<uint32_t>{bsbv::kCancelMountDiskInfor, bsbv::kReloadNetCardDriver}));
    // The operator types the new password: the log-in dialog closes the link and connects again.
    bar_.answer(pkt::bsbv::kLoginBsEx, {answers::login(0)});
    const size_t from = console.notes.size();
    console.model.set_server_address("127.0.0.1", "new");
    console.manager.close_link();
    console.manager.reconnect(true);
    ASSERT_TRUE(console.notes.wait_state(DataMgr::kLoggedIn, from));
    ASSERT_TRUE(bar_.wait_request(bsbv::kQueryProcessSafeInfo));
    const std::vector<uint32_t> ids = request_ids();
    const size_t second_log_in = index_of(ids, pkt::bsbv::kLoginBsEx, index_of(ids, pkt::bsbv::kLoginBsEx) + 1);
    ASSERT_LT(second_log_in, ids.size());
    EXPECT_EQ(bar_.count(bsbv::kRefreshPkgInfo), 0u);
    EXPECT_EQ(bar_.count(bsbv::kCancelMountDiskInfor), 1u);
    EXPECT_EQ(bar_.count(bsbv::kReloadNetCardDriver), 1u);
    EXPECT_GT(index_of(ids, bsbv::kCancelMountDiskInfor), second_log_in);
    EXPECT_GT(index_of(ids, bsbv::kReloadNetCardDriver), second_log_in);
    EXPECT_TRUE(console.manager.owed_requests().empty());
}

// Senders build their bodies field by field from their arguments; the per-element senders send
// one packet per element.
TEST_F(StandinLink, senders_build_the_bodies_of_the_protocol) {
    bar_.answer(pkt::bsbv::kLoginBsEx, {answers::login(0)});
    ConsoleCore console;
    ASSERT_TRUE(console.start(bar_.port()));
    ASSERT_TRUE(bar_.wait_request(bsbv::kQueryProcessSafeInfo));
    cy::bv::Tcppktmgr& m = console.manager;
    EXPECT_TRUE(m.send_update_pkg_download_option_info(7, 99, 4, "D:\\x"));
    EXPECT_TRUE(m.send_p2p_nat_test_ex(5, 2, 8899));
    EXPECT_TRUE(m.send_delete_snapshot(301, {1, 2, 3}));
    EXPECT_TRUE(m.send_switch_main_server(0x0A000002));
    EXPECT_TRUE(m.send_client_command({1, 2}, "Restart"));
    EXPECT_TRUE(m.send_update_disk_type_info({{2, {'E'}}, {1, {}}}));
    EXPECT_TRUE(m.send_query_net_card({0x0A000001, 0x0A000002}));
    EXPECT_TRUE(m.send_image_base_info(9, "img", 3));
    ASSERT_TRUE(bar_.wait_request(bsbv::kImageBaseInfor));
    EXPECT_EQ(
        bodies_of(bar_, bsbv::kUpdatePkgDownLoadOptionInfo),
        (std::vector<std::vector<char>>{bytes_of(peers::ConsoleBody().u32(7).u32(0).u32(4).text("D:\\x"))}));
    EXPECT_EQ(
        bodies_of(bar_, bsbv::kNotifyP2pNatTestEx),
        (std::vector<std::vector<char>>{bytes_of(peers::ConsoleBody().u32(1).u32(2).u16(8899).text(""))}));
    EXPECT_EQ(bodies_of(bar_, bsbv::kDeleteSnapshotInfor),
              (std::vector<std::vector<char>>{bytes_of(peers::ConsoleBody().u32(301).u32(1)),
                                              bytes_of(peers::ConsoleBody().u32(301).u32(2)),
                                              bytes_of(peers::ConsoleBody().u32(301).u32(3))}));
    EXPECT_EQ(bodies_of(bar_, bsbv::kSwitchMainServerInfo),
              (std::vector<std::vector<char>>{bytes_of(peers::ConsoleBody().u32(0x0A000002).text(""))}));
    EXPECT_EQ(bodies_of(bar_, bsbv::kClientCommd),
              (std::vector<std::vector<char>>{
                  bytes_of(peers::ConsoleBody().u32(2).u32(1).text("Restart").u32(2).text("Restart"))}));
    EXPECT_EQ(bodies_of(bar_, bsbv::kUpdateDiskTypeInfo),
              (std::vector<std::vector<char>>{bytes_of(
                  peers::ConsoleBody().u32(2).u32(1).u32(0).text("").u32(2).u32(1).u32('E').text(""))}));
    EXPECT_EQ(bodies_of(bar_, bsbv::kQueryNetCardInfor).size(), 2u);
    EXPECT_EQ(bodies_of(bar_, bsbv::kImageBaseInfor),
              (std::vector<std::vector<char>>{bytes_of(peers::ConsoleBody().u32(0).text("img").u32(3))}));
}

}  // namespace

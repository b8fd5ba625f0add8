// The P2P test dialog against the stand-in bar server: the port request two timer steps after
// opening with its bytes, then success, a listen failure, and the time-out text followed by a
// late answer. The timers are driven by the test; the answers come over the console's link.
#include <gtest/gtest.h>

#include <QLabel>

#include "bsbv/bsbv_packet_io.h"
#include "lumisk_core/standin_console_fixture.h"
#include "controls/GbkText.h"
#include "msg/notify_ids.h"
#include "peers/barserver_standin.h"
#include "peers/console_standin.h"
#include "policy/DlgP2PConnectTest.h"
#include "policy/PolicyRequests.h"
#include "policy_fakes.h"

namespace bsbv = pkt::bsbv;

namespace lumisk::policy {
namespace {

// The body is a single 32-bit result. Callers join the ack bit to the request's id themselves, so
// one helper serves both the port answer and the reachability answer; 0 is success, and the tests
// send 1 for a failure.
std::vector<char> result_answer(uint32_t id, uint32_t result) {
    return peers::ConsoleStandin::packet(id, peers::ConsoleBody().u32(result));
}

class P2pStandin : public lumisk_test::StandinConsoleTest {
protected:
    // Hands the console's notification to the dialog as the bus would, once it has arrived.
    void deliver(DlgP2PConnectTest& dialog, uint32_t id, size_t count = 1) {
        // The answer crosses a real link, so it is awaited before the dialog is told. A failed
        // ASSERT leaves this helper only; the test body goes on and its later expectations then
        // fail as well.
        ASSERT_TRUE(console_.notes.wait_count(id, count));
        // The dialog gets the result through wparam alone: the newest one recorded for this id,
        // with no payload.
        dialog.handle_notify(id, console_.notes.last_wparam(id), 0, nullptr, 0);
    }
    // Bound to the console in the base fixture, which is constructed before this member.
    TcppktmgrPolicyRequests requests_{console_.manager};
    lumisk_test::DrivenTimers timers_;
    std::vector<std::string> boxes_;
    // Collects the text of each box and drops the first argument, so a test can compare the boxes
    // in order without a window waiting for a click.
    std::function<void(const std::string&, const std::string&)> inform_ = [this](const std::string&,
                                                                                const std::string& text) {
        boxes_.push_back(text);
    };
};

TEST_F(P2pStandin, success) {
    bar_.answer(bsbv::kNotifyP2pNatTestEx, {result_answer(bsbv::kNotifyP2pNatTestEx | bsbv::kAckBit, 0)});
    bar_.answer(bsbv::kNotifyP2pNatTest, {result_answer(bsbv::kNotifyP2pNatTest | bsbv::kAckBit, 0)});
    DlgP2PConnectTest dialog(requests_, nullptr, 1, 9802, inform_, &timers_);
    // The driven timers only record the interval; nothing fires until the test calls OnTimer
    // itself.
    EXPECT_EQ(timers_.running.at(P2pTest::kStartTimer), 2000);
    dialog.OnTimer(P2pTest::kStartTimer);
    ASSERT_TRUE(bar_.wait_request(bsbv::kNotifyP2pNatTestEx));
    for (const auto& packet : bar_.packets()) {
        // Packets of other commands may be in the record too, so only the port request is decoded.
        if (peers::ConsoleStandin::cmd_of(packet) != bsbv::kNotifyP2pNatTestEx) continue;
        peers::ConsoleReader r(packet);
        EXPECT_EQ(r.u32(), 1u);  // switch
        EXPECT_EQ(r.u32(), 1u);  // UPnP
        EXPECT_EQ(r.u16(), 9802u);
        EXPECT_EQ(r.text(), "");
        // Reading to the exact end shows that the empty text is the last field and that no bytes
        // follow it.
        EXPECT_TRUE(r.ok() && r.at_end());
    }
    // Accepting the port is what makes the dialog send the reachability request awaited below.
    deliver(dialog, cy::msg::kNotifyP2pNatTestEx);
    EXPECT_TRUE(dialog.test().port_accepted());
    ASSERT_TRUE(bar_.wait_request(bsbv::kNotifyP2pNatTest));
    for (int i = 0; i < 3; ++i) dialog.OnTimer(P2pTest::kDotsTimer);
    EXPECT_EQ(dialog.dots().text().toStdString(), "...");
    deliver(dialog, cy::msg::kNotifyP2pNatTest);
    EXPECT_EQ(boxes_, std::vector<std::string>{"连接成功"});
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(P2pStandin, listen_failure) {
    bar_.answer(bsbv::kNotifyP2pNatTestEx, {result_answer(bsbv::kNotifyP2pNatTestEx | bsbv::kAckBit, 1)});
    DlgP2PConnectTest dialog(requests_, nullptr, 0, 9802, inform_, &timers_);
    dialog.OnTimer(P2pTest::kStartTimer);
    deliver(dialog, cy::msg::kNotifyP2pNatTestEx);
    EXPECT_EQ(boxes_, std::vector<std::string>{"端口9802监听失败，可能是被占用导致，请修改端口重试。"});
    EXPECT_FALSE(dialog.test().port_accepted());
    // A refused port ends the test: no timer may stay behind to fire on a finished dialog, and the
    // reachability request must not go out.
    EXPECT_TRUE(timers_.running.empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    for (const auto& [id, word] : bar_.requests()) EXPECT_NE(id, bsbv::kNotifyP2pNatTest);
}

TEST_F(P2pStandin, time_out_then_a_late_answer) {
    // Only the port request has a prepared answer; the reachability request stays open until the
    // push further down.
    bar_.answer(bsbv::kNotifyP2pNatTestEx, {result_answer(bsbv::kNotifyP2pNatTestEx | bsbv::kAckBit, 0)});
    DlgP2PConnectTest dialog(requests_, nullptr, 0, 9802, inform_, &timers_);
    dialog.OnTimer(P2pTest::kStartTimer);
    deliver(dialog, cy::msg::kNotifyP2pNatTestEx);
    ASSERT_TRUE(bar_.wait_request(bsbv::kNotifyP2pNatTest));
    dialog.OnTimer(P2pTest::kTimeoutTimer);
    EXPECT_TRUE(dialog.test().timed_out());
    QLabel& shown = dialog.resultLabel();
    EXPECT_FALSE(shown.isHidden());
    EXPECT_TRUE(dialog.testing().isHidden());
    // A text without a GBK form becomes "?" and fails the comparison.
    EXPECT_EQ(controls::gbk::fromQString(shown.text()).value_or("?"), "P2P通讯测试超时");
    // The time-out is shown in the dialog's own label, not as a box, so the box of a late answer
    // is the first one.
    EXPECT_TRUE(boxes_.empty());
    // The server's answer after all: its box, and the dialog closes.
    ASSERT_TRUE(bar_.push(result_answer(bsbv::kNotifyP2pNatTest | bsbv::kAckBit, 1)));
    deliver(dialog, cy::msg::kNotifyP2pNatTest);
    EXPECT_EQ(boxes_, std::vector<std::string>{"链接失败"});
}

}  // namespace
}  // namespace lumisk::policy

/*
 * Puts a P2pTest on screen: timer ticks and bus notices are fed to the test, and Show() then
 * copies its dots, time-out and closing message into the widgets. When the caller passes no timer
 * source the dialog is that source itself, so the test's start and stop calls come back to this
 * class. The dialog subscribes before it starts the test; the destructor unsubscribes and stops
 * the dialog's own timers.
 */
#include "policy/DlgP2PConnectTest.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "controls/GbkText.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"

namespace lumisk::policy {

using controls::gbk::toQString;

DlgP2PConnectTest::DlgP2PConnectTest(PolicyRequests& requests, cy::msg::NotifyMgr* bus, uint32_t nat_type,
                                     uint16_t port, std::function<void(const std::string&, const std::string&)> inform,
                                     P2pTimers* timers, QWidget* parent)
    : QDialog(parent),
      bus_(bus),
      inform_(std::move(inform)),
      outer_timers_(timers),
      test_(requests, timers != nullptr ? *timers : static_cast<P2pTimers&>(*this), nat_type, port) {
    setWindowTitle(toQString("P2P通讯测试"));
    auto* group = new QGroupBox(toQString("详细信息"), this);
    testing_ = new QLabel(toQString("正在测试中"), group);
    dots_ = new QLabel(group);
    result_ = new QLabel(group);
    result_->hide();
    auto* line = new QHBoxLayout(group);
    line->addWidget(testing_);
    line->addWidget(dots_, 1);
    line->addWidget(result_, 1);
    auto* close = new QPushButton(toQString("关闭"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(close, 0, Qt::AlignRight);
    resize(320, 140);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    if (bus_) {
        bus_->subscribe(cy::msg::kNotifyP2pNatTest, this);
        bus_->subscribe(cy::msg::kNotifyP2pNatTestEx, this);
    }
    test_.Start();
}

DlgP2PConnectTest::~DlgP2PConnectTest() {
    if (bus_) {
        bus_->unsubscribe(cy::msg::kNotifyP2pNatTest, this);
        bus_->unsubscribe(cy::msg::kNotifyP2pNatTestEx, this);
    }
    for (auto& [id, timer] : timers_) timer->stop();
}

// Keeps one QTimer per id and connects it only on creation, so a restart sets the new period
// without making each tick arrive twice. The timer repeats until stop() is called.
void DlgP2PConnectTest::start(int id, int period_ms) {
    QTimer*& timer = timers_[id];
    if (timer == nullptr) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] { OnTimer(id); });
    }
    timer->start(period_ms);
}

void DlgP2PConnectTest::stop(int id) {
    const auto found = timers_.find(id);
    if (found != timers_.end()) found->second->stop();
}

void DlgP2PConnectTest::OnTimer(int id) {
    test_.OnTimer(id);
    Show();
}

void DlgP2PConnectTest::handle_notify(uint32_t id, uint32_t wparam, int32_t, const cy::msg::Payload&, int32_t) {
    if (id == cy::msg::kNotifyP2pNatTestEx) test_.OnPortAnswer(wparam);
    if (id == cy::msg::kNotifyP2pNatTest) test_.OnTestAnswer(wparam);
    Show();
}

void DlgP2PConnectTest::Show() {
    dots_->setText(QString::fromStdString(test_.dots()));
    // A time-out only swaps the labels; the dialog stays open, and a late reachability answer can
    // still close it through the branch below.
    if (test_.timed_out()) {
        testing_->hide();
        dots_->hide();
        result_->setText(toQString("P2P通讯测试超时"));
        result_->show();
    }
    // closed_ is set before inform_ runs: a modal box there spins the event loop, and another tick
    // or notice could re-enter Show() and open the box a second time.
    if (test_.state() == P2pTest::State::kClosed && !closed_) {
        closed_ = true;
        if (inform_ && !test_.message().empty()) inform_("提示", test_.message());
        done(QDialog::Accepted);
    }
}

}  // namespace lumisk::policy

#pragma once
// "P2P通讯测试": asks the server to listen on the port (after 2 s), then to test reachability,
// with dots while it runs and "P2P通讯测试超时" after 10 s; the answers 25675 and 25616 close it
// with their box. The steps are P2pTest's; the timers are window timers unless the caller
// gives its own source. UI thread only.
#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "msg/Observer.h"
#include "policy/P2pTest.h"

class QLabel;
class QTimer;

namespace cy::msg {
class NotifyMgr;
}

namespace lumisk::policy {

class DlgP2PConnectTest : public QDialog, public cy::msg::Observer, private P2pTimers {
    Q_OBJECT
public:
    // timers: null for the dialog's own window timers; a test passes a source it drives and
    // calls OnTimer.
    DlgP2PConnectTest(PolicyRequests& requests, cy::msg::NotifyMgr* bus, uint32_t nat_type, uint16_t port,
                      std::function<void(const std::string&, const std::string&)> inform, P2pTimers* timers = nullptr,
                      QWidget* parent = nullptr);
    ~DlgP2PConnectTest() override;

    void OnTimer(int id);
    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

    const P2pTest& test() const { return test_; }
    QLabel& testing() { return *testing_; }
    QLabel& dots() { return *dots_; }
    QLabel& resultLabel() { return *result_; }

private:
    void start(int id, int period_ms) override;
    void stop(int id) override;
    void Show();

    cy::msg::NotifyMgr* bus_;
    std::function<void(const std::string&, const std::string&)> inform_;
    P2pTimers* outer_timers_;
    std::map<int, QTimer*> timers_;
    P2pTest test_;
    QLabel* testing_;
    QLabel* dots_;
    QLabel* result_;
    bool closed_ = false;  // the closing box was shown
};

}  // namespace lumisk::policy

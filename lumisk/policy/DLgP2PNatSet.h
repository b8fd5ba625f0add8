#pragma once
// "P2P高级设置": the P2P switch and the NAT type of the bar parameters, the block-serving port
// and the test. "确定" stores and sends the bar parameters (0x10) with the switch and the type;
// "P2P测试" runs DlgP2PConnectTest on the typed port, which becomes the block-serving port only
// when the server listened on it. UI thread only.
#include <QDialog>

#include <functional>
#include <string>

#include "policy/PolicyRequests.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace cy::bv {
class DataMgr;
}
namespace cy::msg {
class NotifyMgr;
}

namespace lumisk::policy {

class P2pTimers;

class DLgP2PNatSet : public QDialog {
    Q_OBJECT
public:
    // run_test(nat_type, port) runs the test dialog and answers whether the server took the
    // port; tests replace it. inform(caption, text) shows a box.
    DLgP2PNatSet(cy::bv::DataMgr& model, PolicyRequests& requests, cy::msg::NotifyMgr* bus,
                 std::function<void(const std::string&, const std::string&)> inform, QWidget* parent = nullptr);

    std::function<bool(uint32_t nat_type, uint16_t port)> run_test;

    QCheckBox& enable() { return *enable_; }
    QRadioButton& staticNat() { return *static_nat_; }
    QRadioButton& upnp() { return *upnp_; }
    QLineEdit& port() { return *port_; }
    QPushButton& testButton() { return *test_; }
    void OnTest();
    void accept() override;

private:
    void UpdateEnableStates();

    cy::bv::DataMgr& model_;
    PolicyRequests& requests_;
    cy::msg::NotifyMgr* bus_;
    std::function<void(const std::string&, const std::string&)> inform_;
    QCheckBox* enable_;
    QRadioButton* static_nat_;
    QRadioButton* upnp_;
    QLineEdit* port_;
    QPushButton* test_;
};

}  // namespace lumisk::policy

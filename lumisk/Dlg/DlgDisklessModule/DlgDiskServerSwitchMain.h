#pragma once
// "服务器主副切换设置": the operator picks the secondary server that becomes the main server;
// the switch request names it by its address. Only a listed secondary server's exact address
// is sent: typed text that is not one is refused, since the switch restarts every server.
// UI thread only.
#include <QDialog>

#include <functional>
#include <string>

#include "Dlg/DlgDisklessModule/DisklessRequests.h"

class QComboBox;

namespace cy::bv {
class DataMgr;
}

namespace lumisk::diskless {

class DlgDiskServerSwitchMain : public QDialog {
    Q_OBJECT
public:
    // inform shows a box (caption, text); GBK.
    using Inform = std::function<void(const std::string&, const std::string&)>;
    DlgDiskServerSwitchMain(cy::bv::DataMgr& model, DisklessRequests& requests, Inform inform,
                            QWidget* parent = nullptr);

    QComboBox& serverCombo() { return *combo_; }
    void OnBnClickedStart();

private:
    cy::bv::DataMgr& model_;
    DisklessRequests& requests_;
    Inform inform_;
    QComboBox* combo_;
};

}  // namespace lumisk::diskless

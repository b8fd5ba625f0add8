#pragma once
// "网卡分流设置": the network cards of one disk server with a tick per card the server uses;
// "保存" sends the server's record with the ticked cards (0x10016) and is enabled while at
// least one card is ticked. A server without a record in the data model cannot be saved (an
// empty record would wipe its settings). UI thread only.
#include <QDialog>

#include <cstdint>
#include <optional>

#include "Dlg/DlgDisklessModule/DisklessRequests.h"

class QPushButton;

namespace cy::bv {
class DataMgr;
}
namespace lumisk::controls {
class CXListCtrl;
}

namespace lumisk::diskless {

class CDlgDiskLessNetCardSet : public QDialog {
    Q_OBJECT
public:
    CDlgDiskLessNetCardSet(cy::bv::DataMgr& model, DisklessRequests& requests, uint32_t server,
                           QWidget* parent = nullptr);

    controls::CXListCtrl& list() { return *list_; }
    QPushButton& saveButton() { return *save_; }
    // A tick changed (the list's check-box signal and tests).
    void update_save_state();
    void save_selection();

private:
    void fill_list();

    cy::bv::DataMgr& model_;
    DisklessRequests& requests_;
    uint32_t server_;
    std::optional<pkt::bsbv::DisklessServerInfoItem> record_;
    controls::CXListCtrl* list_;
    QPushButton* save_;
};

}  // namespace lumisk::diskless

#pragma once
// The hardware inventory the client page shows for its tree's hardware node: one row per known
// client, hardware cells red where the client reported a change. 25642 merges the model's
// records into the list (by MAC), 25643 rewrites one client. Double click opens the details,
// whose confirmation is sent once; the context menu confirms every selected row. UI thread.
#include <QDialog>
#include <QWidget>

#include "client/ClientRequests.h"
#include "client/HardwareRows.h"
#include "msg/Observer.h"

namespace cy::bv {
class DataMgr;
}
namespace lumisk::controls {
class CXListCtrl;
}

namespace lumisk::client {

class CDlgClientHardWare : public QWidget {
    Q_OBJECT
public:
    CDlgClientHardWare(cy::bv::DataMgr& model, ClientRequests& requests, QWidget* parent = nullptr);

    // 25642 (all records) and 25643 (the client of this MAC); other ids are ignored.
    void handle_notify(uint32_t id, const std::string* mac);
    void ConfirmSelected();
    void OpenDetails(int row);
    controls::CXListCtrl& list() { return *list_; }

private:
    void writeRow(int row, const HardwareRow& values);
    int rowOfMac(const std::string& mac) const;

    cy::bv::DataMgr& model_;
    ClientRequests& requests_;
    controls::CXListCtrl* list_;
};

// "硬件详细信息": the confirmed and the reported description of each item of one client.
class DlgHardwareInfo : public QDialog {
    Q_OBJECT
public:
    DlgHardwareInfo(cy::bv::DataMgr& model, ClientRequests& requests, std::string mac, QWidget* parent = nullptr);
    controls::CXListCtrl& list() { return *list_; }
    void accept() override;  // "确定硬件变更": sends the confirmation

private:
    ClientRequests& requests_;
    std::string mac_;
    controls::CXListCtrl* list_;
};

}  // namespace lumisk::client

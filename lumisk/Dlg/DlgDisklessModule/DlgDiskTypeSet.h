#pragma once
// "磁盘信息设置": the disks of one diskless server with an SSD tick each and a role menu (game
// disk with its client letter D to Z, image disk, write-back disk, none). "保存设置" sends the
// server's record with the game-disk and write-back lists rebuilt (0x10016) and its SSD list
// (0x1003C), stores both in the data model and posts 25628. A game disk without a client
// letter keeps the dialog open with a message; a server whose record is gone sends nothing.
// UI thread only.
#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Dlg/DlgDisklessModule/DiskRoles.h"
#include "Dlg/DlgDisklessModule/DisklessRequests.h"

class QMenu;

namespace cy::bv {
class DataMgr;
}
namespace cy::msg {
class Notifier;
}
namespace lumisk::controls {
class CXListCtrl;
}

namespace lumisk::diskless {

class DlgDiskTypeSet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kCmdPlainGame = 1331, kCmdImage = 1332, kCmdWriteBack = 1333, kCmdNoRole = 1334;

    DlgDiskTypeSet(cy::bv::DataMgr& model, cy::msg::Notifier* bus, DisklessRequests& requests, uint32_t server,
                   std::function<void(const std::string& caption, const std::string& text)> inform,
                   QWidget* parent = nullptr);

    controls::CXListCtrl& list() { return *list_; }
    const std::vector<DiskRow>& rows() const { return rows_; }
    // The role menu of a list row as it would open now (null without a server or a row); its
    // commands act on that row's disk.
    QMenu* roleMenu(int row);
    void onCommand(int row, int command);
    // "保存设置": true when the dialog may close.
    bool save();

private:
    void fill();
    DiskRow* diskOfRow(int row);
    void show_row(const DiskRow& row);
    void applyCommand(char letter, int command);

    cy::bv::DataMgr& model_;
    cy::msg::Notifier* bus_;
    DisklessRequests& requests_;
    uint32_t server_;
    std::function<void(const std::string&, const std::string&)> inform_;
    controls::CXListCtrl* list_;
    std::vector<DiskRow> rows_;  // in drive order; each list row holds its letter as item data
    QMenu* menu_ = nullptr;
};

}  // namespace lumisk::diskless

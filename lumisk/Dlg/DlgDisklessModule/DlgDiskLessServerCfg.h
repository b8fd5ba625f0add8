#pragma once
// "服务器功能设置": the functions of all servers as check boxes (DHCP, system disk, game disk,
// enabled), saved in one go. Only one server may run DHCP. The records are taken once when
// the save starts, so a server that leaves the data model meanwhile is still sent as it was
// (not half the list). UI thread only.
#include <QDialog>

#include <functional>
#include <map>
#include <string>

#include "Dlg/DlgDisklessModule/DisklessRequests.h"

namespace cy::bv {
class DataMgr;
}
namespace lumisk::controls {
class CXListCtrl;
}

namespace lumisk::diskless {

class DlgDiskLessServerCfg : public QDialog {
    Q_OBJECT
public:
    enum Column { kColName, kColAddress, kColDhcp, kColSystemDisk, kColGameDisk, kColEnabled };
    using Inform = std::function<void(const std::string&, const std::string&)>;

    DlgDiskLessServerCfg(cy::bv::DataMgr& model, DisklessRequests& requests, Inform inform, QWidget* parent = nullptr);

    controls::CXListCtrl& list() { return *list_; }
    void save_settings();

private:
    void fill_list();

    cy::bv::DataMgr& model_;
    DisklessRequests& requests_;
    Inform inform_;
    controls::CXListCtrl* list_;
};

}  // namespace lumisk::diskless

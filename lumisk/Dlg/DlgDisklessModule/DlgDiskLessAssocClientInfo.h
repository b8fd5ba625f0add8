#pragma once
// "客户机信息(%u台)": the online client PCs bound to one disk server in one of three modes
// (1 system boot server, 2 game boot server, 3 assigned or game boot server), with "刷新".
// UI thread only.
#include <QDialog>

#include <cstdint>

class QPushButton;

namespace cy::bv {
class DataMgr;
}
namespace lumisk::controls {
class CXListCtrl;
}

namespace lumisk::diskless {

class DlgDiskLessAssocClientInfo : public QDialog {
    Q_OBJECT
public:
    DlgDiskLessAssocClientInfo(cy::bv::DataMgr& model, uint32_t mode, uint32_t server, QWidget* parent = nullptr);

    controls::CXListCtrl& list() { return *list_; }
    void fill_list();

private:
    cy::bv::DataMgr& model_;
    uint32_t mode_;
    uint32_t server_;
    controls::CXListCtrl* list_;
};

}  // namespace lumisk::diskless

#pragma once
// "还原点管理": the restore points of one configuration; choose the current one, change a
// description, delete (never the configuration's own entry, the current one or one an online
// client runs) and merge (after the warning). Follows 25620; a successful merge answer (25667)
// shows the configuration named by the merged restore point. Modal; UI thread only.
#include <QDialog>

#include <vector>

#include "Dlg/DlgDisklessModule/ImageContext.h"
#include "Dlg/DlgDisklessModule/ImageRules.h"
#include "msg/Observer.h"

class QLabel;

namespace lumisk::controls {
class CXListCtrl;
class CSkinButton;
}

namespace lumisk::diskless {

class DlgDiskSystemImageSnapShot : public QDialog, public cy::msg::Observer {
    Q_OBJECT
public:
    enum Column { kColTime = 0, kColState = 1, kColDescription = 2, kColCurrent = 3 };

    DlgDiskSystemImageSnapShot(ImageContext& context, uint32_t image_id, uint32_t config_id, QWidget* parent = nullptr);
    ~DlgDiskSystemImageSnapShot() override;

    controls::CXListCtrl& list() { return *list_; }
    uint32_t configId() const { return config_id_; }
    std::vector<uint32_t> selectedKeys() const;
    SnapshotButtons buttons() const { return buttons_; }
    void load();
    void updateButtons();
    void OnMakeCurrent();
    void OnModify();
    void OnDelete();
    void OnMerge();

    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    ImageContext& context_;
    uint32_t image_id_, config_id_;
    uint32_t merge_target_;
    controls::CXListCtrl* list_;
    controls::CSkinButton* current_;
    controls::CSkinButton* modify_;
    controls::CSkinButton* delete_;
    controls::CSkinButton* merge_;
    SnapshotButtons buttons_;
};

}  // namespace lumisk::diskless

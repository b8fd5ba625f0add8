#pragma once
// "游戏移动设置" / "游戏复制设置": moves or copies packages to another drive of the server that
// holds them. The server does the work and reports each package's progress (25668) and the end
// (25669); the dialog shows them and can stop the run. UI thread only.
#include <QDialog>

#include "Dlg/DlgResourceModule/PkgMoveModel.h"
#include "Dlg/DlgResourceModule/ResourceCommands.h"
#include "msg/Observer.h"

class QComboBox;
class QPushButton;

namespace cy::msg {
class NotifyMgr;
}
namespace lumisk::controls {
class CColorStatic;
class CXListCtrl;
}  // namespace lumisk::controls

namespace lumisk::resource {

class DlgResourcePkgMove : public QDialog, public cy::msg::Observer {
    Q_OBJECT
public:
    // ui answers the boxes (inform, confirm); bus delivers 25668 and 25669.
    DlgResourcePkgMove(cy::bv::DataMgr& model, ResourceRequests& requests, cy::msg::NotifyMgr& bus, CommandUi ui,
                       PkgMoveModel::Setup setup, PkgMoveModel::LocalDrives local = {}, QWidget* parent = nullptr);
    ~DlgResourcePkgMove() override;

    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

    void OnCbnSelchangeDisk();
    void OnBnClickedStart();

    const PkgMoveModel& model() const { return model_; }
    controls::CXListCtrl& list() { return *list_; }
    QComboBox& driveCombo() { return *drives_; }
    QPushButton& startButton() { return *start_; }
    controls::CColorStatic& spaceLine() { return *space_; }
    controls::CColorStatic& progressLine() { return *progress_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showRow(int row);
    char chosenLetter() const;

    PkgMoveModel model_;
    cy::msg::NotifyMgr& bus_;
    CommandUi ui_;
    controls::CXListCtrl* list_;
    QComboBox* drives_;
    QPushButton* start_;
    controls::CColorStatic* prompt_;
    controls::CColorStatic* space_;
    controls::CColorStatic* progress_;
};

}  // namespace lumisk::resource

#pragma once
// "个人磁盘": the personal-disk parameters and users. The logic is CDlgPersionDiskModel's;
// this is its window. Marks and deletions stay on the page until OK; Cancel drops them.
// UI thread only.
#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "msg/NotifyMgr.h"
#include "msg/Observer.h"
#include "persiondiskserver/CDlgPersionDiskModel.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QString;

namespace platform {
class DriveMap;
}

namespace lumisk::controls {
class CXListCtrl;
}

namespace cy::bv {

class CDlgPersionDisk : public QDialog, public cy::msg::Observer {
    Q_OBJECT
public:
    // show_box(caption, text) shows a warning; ask(caption, text) is an OK/Cancel question.
    CDlgPersionDisk(DataMgr& model, PdsPageLink& link, std::function<void(const std::string&, const std::string&)> show_box,
                    std::function<bool(const std::string&, const std::string&)> ask, QWidget* parent = nullptr);

    ~CDlgPersionDisk() override;

    // Redraws on the bus's 25653 and 25654 until the dialog goes. UI thread.
    void Subscribe(cy::msg::NotifyMgr& bus);
    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

    // Notifications 25653 (parameters) and 25654 (users). The server's parameters replace only
    // what the operator has not changed since they were last shown: typed values stay through the
    // log-in's reload, and when an OK could not send them the operator is offered to send them.
    void ShowParams();
    void RefreshList();
    // The context menu's actions on the selected rows.
    void OnMark();
    void OnUnmark();
    void OnDelete();
    void OnRefresh();
    std::unique_ptr<QMenu> BuildContextMenu();
    std::vector<std::string> SelectedKeys() const;
    // "...": the folder picked on this machine becomes the server's drive-letter form in the
    // folder edit; a folder on none of the server's drives, or one with a name that has no GBK
    // form, is refused with a message and changes nothing (nor does a cancelled pick).
    void OnBrowse();

    // The server's drive map, through which "..." converts the picked folder (set by the
    // opener; without it "..." changes nothing).
    platform::DriveMap* server_drives = nullptr;
    // The folder picker of "..." (a native folder, empty when cancelled), starting at start;
    // Qt's dialog unless a test sets it.
    std::function<QString(QWidget* parent, const QString& start)> pick_folder;

    lumisk::controls::CXListCtrl& List() { return *list_; }
    QLineEdit& Folder() { return *folder_; }
    QCheckBox& Enable() { return *enable_; }
    QPushButton& Browse() { return *browse_; }

public slots:
    void accept() override;

private:
    void UpdateEnableStates();
    PdsPageParams ReadControls() const;

    DataMgr& model_;
    CDlgPersionDiskModel page_;
    PdsPageLink& link_;
    std::function<void(const std::string&, const std::string&)> show_box_;
    std::function<bool(const std::string&, const std::string&)> ask_;
    QCheckBox* enable_ = nullptr;
    QComboBox* drive_ = nullptr;
    QComboBox* space_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QPushButton* browse_ = nullptr;
    QCheckBox* clean_ = nullptr;
    QLineEdit* days_ = nullptr;
    lumisk::controls::CXListCtrl* list_ = nullptr;
    cy::msg::NotifyMgr* bus_ = nullptr;
    PdsPageParams shown_;     // what the controls showed when the server's parameters were last put in
    bool unsent_ = false;     // the last OK found no link
    bool offering_ = false;   // the send offer's question is open
};

}  // namespace cy::bv

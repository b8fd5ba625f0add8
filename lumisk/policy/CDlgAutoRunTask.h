#pragma once
// "开机启动任务": the boot-task list with add, change, delete and enable, its editor
// (CDlgAutoRunTaskInfo), and the whole list sent when the dialog is closed through its close
// box (a list that did not leave keeps the dialog open). Follows the server's list through 25639.
// UI thread.
#include <QDialog>

#include <functional>

#include "client/ClientPrompt.h"
#include "msg/Observer.h"
#include "policy/BootTasks.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QGroupBox;

namespace platform {
class DriveMap;
}

namespace cy::msg {
class NotifyMgr;
}
namespace lumisk::controls {
class CXListCtrl;
class GbkLineEdit;
class CNumEdit;
}

namespace lumisk::policy {

class CDlgAutoRunTaskInfo : public QDialog {
    Q_OBJECT
public:
    CDlgAutoRunTaskInfo(cy::bv::DataMgr& model, client::ClientPrompt& prompt, int mode, BootTask task,
                        QWidget* parent = nullptr);
    void accept() override;  // "保存设置"
    const BootTask& task() const { return task_; }
    controls::GbkLineEdit& nameBox() { return *name_; }
    QComboBox& kindCombo() { return *kind_; }
    controls::CXListCtrl& groups() { return *groups_; }
    controls::GbkLineEdit& pathBox() { return *path_; }
    controls::GbkLineEdit& paramsBox() { return *params_; }
    QPushButton& browseButton() { return *browse_; }
    // The server's drive map: "..." turns the picked file into the server's drive form
    // ("D:\tools\run.bat"), and a download task's file is looked for through it. Without it
    // (a console on another machine) no such file can be picked or found.
    platform::DriveMap* server_drives = nullptr;
    // Whether the server has a file at a drive-form path (by default through server_drives).
    std::function<bool(const std::string&)> exists;
    // The file picker of "...": a native path, empty when cancelled (Qt's dialog unless a test sets it).
    std::function<std::string()> pick_file;
    void OnBrowse();

private:
    void applyKind();

    client::ClientPrompt& prompt_;
    BootTask task_;
    bool local_;
    controls::GbkLineEdit* name_;
    QComboBox* kind_;
    controls::CXListCtrl* groups_;
    QCheckBox* all_groups_;
    QCheckBox* delay_on_;
    controls::CNumEdit* delay_;
    QGroupBox* path_box_;
    QLabel* path_label_;
    controls::GbkLineEdit* path_;
    QPushButton* browse_;
    controls::GbkLineEdit* params_;
};

class CDlgAutoRunTask : public QDialog, public cy::msg::Observer {
    Q_OBJECT
public:
    CDlgAutoRunTask(cy::bv::DataMgr& model, PolicyRequests& requests, client::ClientPrompt& prompt,
                    cy::msg::NotifyMgr* subscriptions, QWidget* parent = nullptr);
    ~CDlgAutoRunTask() override;
    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

    void OnAdd();
    void OnModify();
    void OnDelete();
    controls::CXListCtrl& list() { return *list_; }
    const BootTaskList& tasks() const { return tasks_; }
    // The server's drive map, handed to the editor (set by the opener on the server's machine).
    platform::DriveMap* server_drives = nullptr;
    // How the editor runs (tests script it); returns the dialog's result.
    std::function<int(CDlgAutoRunTaskInfo&)> run_editor = [](CDlgAutoRunTaskInfo& d) { return d.exec(); };

protected:
    void closeEvent(QCloseEvent* event) override;  // the close box sends the whole list
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fill();
    std::vector<uint32_t> selectedIds() const;
    void updateButtons();

    cy::bv::DataMgr& model_;
    client::ClientPrompt& prompt_;
    cy::msg::NotifyMgr* subscriptions_;
    BootTaskList tasks_;
    controls::CXListCtrl* list_;
    QCheckBox* all_;
    QPushButton* modify_;
    QPushButton* delete_;
    QPushButton* open_;
};

}  // namespace lumisk::policy

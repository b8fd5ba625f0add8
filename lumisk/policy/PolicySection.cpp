/*
 * Opens the policy dialogs, handing each the process-wide data model, this object's request sender
 * and, where it takes one, the notification bus. Each call builds its dialog on the stack and
 * blocks in exec() until it closes, which is why callbacks may capture this object and the dialogs
 * by reference. Nested dialogs are opened through such callbacks, so the dialogs need not know how
 * their children are built. Icon files and server drives must be set beforehand for the features
 * that use them.
 */
#include "policy/PolicySection.h"

#include <QFile>
#include <QMessageBox>
#include <QPushButton>

#include "barserver/Tcppktmgr.h"
#include "common/ServerDrivePaths.h"
#include "controls/FilePicker.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"
#include "policy/CDlgAutoRunTask.h"
#include "policy/CDlgDeskTopShortCutSet.h"
#include "policy/CDlgDesktopShortCut.h"
#include "policy/CDlgEnableTemplateSetWarn.h"
#include "policy/CDlgShortCutCustomInfo.h"
#include "policy/CDlgSystemSetMgr.h"
#include "policy/DLgP2PNatSet.h"
#include "policy/ProcessSafeCenterSetDlg.h"

namespace lumisk::policy {

std::string PickShortcutIcon(QWidget* parent, platform::DriveMap* drives) {
    // Without a drive map the picker simply gets no drive folders. encodeName turns the chosen
    // path into the file system's 8-bit encoding, and a cancelled pick stays empty through it.
    const QStringList drive_folders = drives ? controls::PickerPaths(common::drive_folders(*drives)) : QStringList();
    const QString path = controls::PickOpenFile(parent, QString(), QString(),
                                                controls::gbk::toQString("所有图标 (*.exe *.ico)"), drive_folders);
    return QFile::encodeName(path).toStdString();
}

// The requests go through the one process-wide connection, so every dialog opened from here shares
// it.
PolicySection::PolicySection(QWidget* window, QString images)
    : window_(window), images_(std::move(images)), prompt_(window), requests_(cy::bv::Tcppktmgr::instance()) {}

void PolicySection::OpenSafetyCentre() {
    ProcessSafeCenterSetDlg dialog(*cy::bv::DataMgr::instance(), requests_, prompt_, window_);
    dialog.exec();
}

void PolicySection::OpenBootTasks() {
    CDlgAutoRunTask dialog(*cy::bv::DataMgr::instance(), requests_, prompt_, &cy::msg::NotifyMgr::instance(), window_);
    // The drive map describes the server's machine, so the dialog gets it only when the console
    // runs there.
    if (cy::bv::DataMgr::instance()->is_local_console() == 1) dialog.server_drives = server_drives_;
    dialog.exec();
}

void PolicySection::OpenSystemSettings(int tab) {
    CDlgSystemSetMgr dialog(*cy::bv::DataMgr::instance(), requests_, cy::msg::NotifyMgr::instance(), tab, window_);
    // The callback holds a reference to the local dialog, so it may run only while exec() below is
    // active. The inner dialog and its message boxes take that dialog as parent, not the main
    // window, so that they open above it.
    dialog.open_p2p_settings = [this, &dialog] {
        DLgP2PNatSet settings(*cy::bv::DataMgr::instance(), requests_, &cy::msg::NotifyMgr::instance(),
                              [&dialog](const std::string& caption, const std::string& text) {
                                  QMessageBox::information(&dialog, controls::gbk::toQString(caption),
                                                           controls::gbk::toQString(text));
                              },
                              &dialog);
        settings.exec();
    };
    dialog.exec();
}

void PolicySection::OpenShortcuts() {
    CDlgDesktopShortCut::Ui ui;
    // Anything but Ok counts as a refusal, including closing the box, which QMessageBox reports as
    // Cancel.
    ui.confirm = [this](const std::string& caption, const std::string& text) {
        return QMessageBox::warning(window_, controls::gbk::toQString(caption), controls::gbk::toQString(text),
                                    QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };
    // "选择使用方式": keep (0), overwrite (1), give up (2, also when closed).
    ui.template_choice = [this] {
        CDlgEnableTemplateSetWarn choice(images_, window_);
        choice.exec();
        return choice.result_choice();
    };
    ui.inform = [this](const std::string& caption, const std::string& text) {
        QMessageBox::information(window_, controls::gbk::toQString(caption), controls::gbk::toQString(text));
    };
    const bool local = cy::bv::DataMgr::instance()->is_local_console() != 0;
    ui.icons = local ? icons_ : nullptr;
    // ui is captured by value while settings is still unset, so the copy holds the callbacks and
    // icons assigned above. A member assigned after this point would be missing from it, so new
    // ones belong before this line.
    ui.settings = [this, ui, local](const std::string& key, const std::vector<ShortCutGroupEntry>& shown) {
        // Both editors below dereference icons_, so the callback must leave here while no icon
        // store has been set.
        if (icons_ == nullptr) {
            ui.inform("提示", "未找到服务端的图标目录，无法配置桌面快捷方式。");
            return;
        }
        // The picker is captured by value because it is handed on to two places: the settings
        // dialog and the custom shortcut editor. Away from the server's machine it opens without
        // server drives.
        const auto pick_icon = [this, local] { return PickShortcutIcon(window_, local ? server_drives_ : nullptr); };
        CDlgDeskTopShortCutSet::Ui set_ui;
        set_ui.confirm = ui.confirm;
        set_ui.inform = ui.inform;
        set_ui.pick_icon = pick_icon;
        // The caller's row is assigned from the editor only after acceptance; true tells the
        // caller that this happened.
        set_ui.edit_custom = [this, ui, pick_icon](CustomShortcut& row, bool adding) {
            CDlgShortCutCustomInfo editor(*icons_, cy::bv::DataMgr::instance()->shortcut_store(), row, adding,
                                          {ui.inform, pick_icon}, window_);
            if (editor.exec() != QDialog::Accepted) return false;
            row = editor.row();
            return true;
        };
        CDlgDeskTopShortCutSet dialog(*cy::bv::DataMgr::instance(), *icons_, &cy::msg::NotifyMgr::instance(), key, shown,
                                      set_ui, window_);
        dialog.exec();
    };
    CDlgDesktopShortCut dialog(*cy::bv::DataMgr::instance(), requests_, &cy::msg::NotifyMgr::instance(), ui, nullptr,
                               window_);
    dialog.exec();
}

}  // namespace lumisk::policy

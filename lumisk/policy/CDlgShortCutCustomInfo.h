#pragma once
// The editor of one custom shortcut: a file or folder on the client's game drive, or a web
// page, with its name, run arguments and icon (shown as the settings dialog shows the row:
// CustomOwnIcon, else the default of the kind). Accept checks the input (CustomShortcutInput)
// and shows the first fault; the dialog then stays open. UI thread.
#include <QDialog>

#include <functional>
#include <string>

#include "policy/ShortcutSettings.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lumisk::policy {

class CDlgShortCutCustomInfo : public QDialog {
    Q_OBJECT
public:
    struct Ui {
        std::function<void(const std::string& caption, const std::string& text)> inform;
        std::function<std::string()> pick_icon;
    };
    CDlgShortCutCustomInfo(const ShortcutIcons& icons, cy::bv::DeskTopShortCutStore& store, CustomShortcut row,
                           bool adding, Ui ui, QWidget* parent = nullptr);

    const CustomShortcut& row() const { return row_; }
    QComboBox& kind() { return *kind_; }
    QLineEdit& name() { return *name_; }
    QLineEdit& path() { return *path_; }
    QComboBox& prefix() { return *prefix_; }
    QLineEdit& address() { return *address_; }
    QLineEdit& args() { return *args_; }
    QLabel& icon() { return *icon_; }

    void OnKindChanged();
    void OnChangeIcon();
    void OnAccept();

private:
    void ShowIcon(const std::string& path);

    const ShortcutIcons& icons_;
    CustomShortcut row_;
    Ui ui_;
    bool icon_follows_kind_ = true;
    QComboBox* kind_;
    QLabel* icon_;
    QLabel* name_label_;
    QLabel* path_label_;
    QLabel* args_label_;
    QLineEdit* name_;
    QLineEdit* path_;
    QComboBox* prefix_;
    QLineEdit* address_;
    QLineEdit* args_;
};

}  // namespace lumisk::policy

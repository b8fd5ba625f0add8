#pragma once
// "安全中心设置": the four rule lists with their switches, and the editor of one list
// (SafeCenterInfoSetDlg). Both work on copies; "保存" sends everything in one request when
// something changed. UI thread.
#include <QDialog>

#include <array>
#include <functional>

#include "client/ClientPrompt.h"
#include "policy/SafetyRules.h"

class QListWidget;
class QRadioButton;

namespace lumisk::controls {
class GbkLineEdit;
}

namespace lumisk::policy {

class SafeCenterInfoSetDlg : public QDialog {
    Q_OBJECT
public:
    SafeCenterInfoSetDlg(uint32_t kind, std::vector<std::string> entries, client::ClientPrompt& prompt,
                         QWidget* parent = nullptr);
    void OnAdd();
    void OnDelete();
    const SafetyListEditor& editor() const { return editor_; }
    controls::GbkLineEdit& entryBox() { return *entry_; }
    QListWidget& list() { return *list_; }

private:
    void fill();

    SafetyListEditor editor_;
    client::ClientPrompt& prompt_;
    QListWidget* list_;
    controls::GbkLineEdit* entry_;
};

class ProcessSafeCenterSetDlg : public QDialog {
    Q_OBJECT
public:
    ProcessSafeCenterSetDlg(cy::bv::DataMgr& model, PolicyRequests& requests, client::ClientPrompt& prompt,
                            QWidget* parent = nullptr);
    void OnView(uint32_t kind);
    void OnSave();
    QRadioButton& enableButton(size_t index) { return *on_[index]; }
    // How an editor runs (tests script it): returns after the editor ended.
    std::function<void(SafeCenterInfoSetDlg&)> run_editor = [](SafeCenterInfoSetDlg& d) { d.exec(); };

private:
    SafetyCentre centre_;
    client::ClientPrompt& prompt_;
    std::array<QRadioButton*, 4> on_{};
    std::array<QRadioButton*, 4> off_{};
};

}  // namespace lumisk::policy

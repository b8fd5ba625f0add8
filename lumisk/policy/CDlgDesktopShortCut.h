#pragma once
// "桌面快捷方式管理": one client group's desktop shortcuts in their order, with removal, moves
// (saved 5 s after the last one), the shortcut settings, the template taken over and the
// super-administrator option. The logic is DesktopShortcutPage's; this is its window. UI thread.
#include <QDialog>

#include <functional>
#include <map>
#include <string>

#include "msg/Observer.h"
#include "policy/DesktopShortcutPage.h"
#include "policy/ShortcutSettings.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QTimer;

namespace cy::msg {
class NotifyMgr;
}

namespace lumisk::policy {

class CDlgDesktopShortCut : public QDialog, public cy::msg::Observer, private P2pTimers {
    Q_OBJECT
public:
    struct Ui {
        std::function<bool(const std::string& caption, const std::string& text)> confirm;  // OK/Cancel
        // The template choice: 0 keep, 1 overwrite, 2 give up.
        std::function<int()> template_choice;
        std::function<void(const std::string& caption, const std::string& text)> inform;
        // Runs the shortcut settings dialog for the group with its memberships in position order.
        std::function<void(const std::string& key, const std::vector<ShortCutGroupEntry>& shown)> settings;
        // The icon files in the server's folder; null draws no icons.
        const ShortcutIcons* icons = nullptr;
    };
    // timers: null for the dialog's own window timer.
    CDlgDesktopShortCut(cy::bv::DataMgr& model, PolicyRequests& requests, cy::msg::NotifyMgr* bus, Ui ui,
                        P2pTimers* timers = nullptr, QWidget* parent = nullptr);
    ~CDlgDesktopShortCut() override;

    DesktopShortcutPage& page() { return page_; }
    QComboBox& groups() { return *groups_; }
    QListWidget& list() { return *list_; }
    QCheckBox& useTemplate() { return *template_box_; }
    QCheckBox& superAdmin() { return *superadmin_; }

    // "设置(S)": only on the server's own machine, where the icon files are.
    void OnSettings();
    void OnRemove();
    void OnMove(bool up);
    void OnUseTemplate();
    void RefreshList(uint32_t select_id);
    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

    // Esc: leaves without sending, and the store drops the edits that were not sent.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void start(int id, int period_ms) override;
    void stop(int id) override;
    void UpdateTemplateCheck();
    void UpdateButtons();

    cy::bv::DataMgr& model_;
    cy::msg::NotifyMgr* bus_;
    Ui ui_;
    QTimer* save_timer_;
    DesktopShortcutPage page_;
    QComboBox* groups_;
    QCheckBox* template_box_;
    QListWidget* list_;
    QPushButton* set_;
    QPushButton* remove_;
    QPushButton* up_;
    QPushButton* down_;
    QCheckBox* superadmin_;
    bool offering_ = false;  // the send offer's question is open
};

}  // namespace lumisk::policy

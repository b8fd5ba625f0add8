#pragma once
// "系统设置": the tab container with the download, sync, game-menu and security pages. "确定"
// saves every page in tab order and closes, unless the download page refuses, a question is
// declined or a page's request does not leave (no link): then that page and the later ones are
// not saved and the container stays open with the entries; "取消" closes. Escape and Enter never
// close it. UI thread.

#include <functional>

#include "controls/CTabConfigDlg.h"
#include "policy/DownloadSettings.h"
#include "policy/SystemSettings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace lumisk::controls {
class CXListCtrl;
class CNumEdit;
class GbkLineEdit;
}

namespace lumisk::policy {

class CDlgSystemSetMgr : public controls::CTabConfigDlg {
    Q_OBJECT
public:
    enum Tab { kDownloadTab = 0, kSyncTab = 1, kGameMenuTab = 2, kSecurityTab = 3 };
    CDlgSystemSetMgr(cy::bv::DataMgr& model, PolicyRequests& requests, cy::msg::Notifier& bus, int tab,
                     QWidget* parent = nullptr);
    // The download page's boxes and questions (message boxes unless a test sets them).
    DownloadQuestions questions;
    // "P2P下载设置" runs the P2P settings dialog (set by the opener; the button does nothing without).
    std::function<void()> open_p2p_settings;
    QPushButton& p2pButton() { return *p2p_button_; }

    QComboBox& downloadSpeed() { return *down_speed_; }
    QRadioButton& universalOn() { return *universal_on_; }
    QRadioButton& fibre() { return *fibre_; }
    QRadioButton& adsl() { return *adsl_; }
    QRadioButton& universalOff() { return *universal_off_; }
    QComboBox& syncSpeed() { return *sync_speed_; }
    controls::CNumEdit& syncTasks() { return *sync_tasks_; }
    QCheckBox& allowRemote() { return *allow_; }
    QCheckBox& denyRemote() { return *deny_; }
    controls::GbkLineEdit& remotePassword() { return *remote_pwd_; }
    controls::GbkLineEdit& adminPassword() { return *admin_pwd_; }
    controls::GbkLineEdit& lockPassword() { return *lock_pwd_; }
    QRadioButton& noGameMenu() { return *no_menu_; }
    QComboBox& background() { return *background_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    controls::TabPage* buildDownload();
    void fillDownloadSpeeds();
    controls::TabPage* buildSync();
    controls::TabPage* buildGameMenu();
    controls::TabPage* buildSecurity();
    void applyRemote();

    cy::bv::DataMgr& model_;
    PolicyRequests& requests_;
    cy::msg::Notifier& bus_;
    pkt::bsbv::BarParamInfoAck download_copy_;
    QPushButton* p2p_button_ = nullptr;
    QRadioButton* fibre_ = nullptr;
    QRadioButton* adsl_ = nullptr;
    QComboBox* down_speed_ = nullptr;
    controls::CNumEdit* down_tasks_ = nullptr;
    QRadioButton* universal_on_ = nullptr;
    QRadioButton* universal_off_ = nullptr;
    controls::CXListCtrl* disks_ = nullptr;
    pkt::bsbv::BarParamInfoAck sync_copy_;
    pkt::bsbv::BarParamInfoAck security_copy_;
    QComboBox* sync_speed_ = nullptr;
    controls::CNumEdit* sync_tasks_ = nullptr;
    QRadioButton* sync_allow_ = nullptr;
    QCheckBox* allow_ = nullptr;
    QCheckBox* deny_ = nullptr;
    controls::GbkLineEdit* remote_pwd_ = nullptr;
    controls::GbkLineEdit* admin_pwd_ = nullptr;
    controls::GbkLineEdit* lock_pwd_ = nullptr;
    QRadioButton* start_menu_ = nullptr;
    QRadioButton* no_menu_ = nullptr;
    QComboBox* default_show_ = nullptr;
    QCheckBox* run_as_admin_ = nullptr;
    QCheckBox* hide_shortcut_ = nullptr;
    QCheckBox* random_background_ = nullptr;
    QComboBox* background_ = nullptr;
    QCheckBox* sync_time_ = nullptr;
};

}  // namespace lumisk::policy

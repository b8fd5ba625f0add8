// The policy dialogs that send and close, with nothing leaving (the console's link down): they
// stay open with what the operator set, and the model keeps what the server has. Offscreen;
// screenshots under <build>/artifacts/lumisk_gui.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QRadioButton>
#include <QTabWidget>

#include "controls/CXListCtrl.h"
#include "controls/GbkLineEdit.h"

#include "datamgr/DataMgr.h"
#include "lumisk_client/client_fakes.h"
#include "lumisk_gui/gui_test_support.h"
#include "policy/CDlgAutoRunTask.h"
#include "policy/CDlgDesktopShortCut.h"
#include "policy/CDlgSystemSetMgr.h"
#include "policy/DLgP2PNatSet.h"
#include "policy/ProcessSafeCenterSetDlg.h"
#include "policy_fakes.h"

namespace {

using namespace lumisk::policy;

TEST(PolicyUnsent, DialogsStayOpenWithTheirSettings) {
    cy::bv::DataMgr model;
    lumisk_test::RecordedPolicyRequests requests;
    requests.link_up = false;
    lumisk_test::ScriptedPrompt prompt;
    {
        ProcessSafeCenterSetDlg dialog(model, requests, prompt);
        dialog.show();
        dialog.enableButton(1).setChecked(true);
        dialog.OnSave();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.enableButton(1).isChecked());
        lumisk_test::SaveScreenshot(dialog, QStringLiteral("unsent_policy_safety_centre"));
    }
    {
        DLgP2PNatSet dialog(model, requests, nullptr, [](const std::string&, const std::string&) {});
        dialog.show();
        dialog.enable().click();
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.enable().isChecked());
        EXPECT_EQ(model.get_bar_param_info().p2p_enable, 0u);
        lumisk_test::SaveScreenshot(dialog, QStringLiteral("unsent_policy_p2p_settings"));
    }
    EXPECT_TRUE(requests.safety.empty());
    EXPECT_TRUE(requests.bar_params.empty());
}

// "系统设置" with one page changed: "确定" leaves the container open on that page with the
// change, and neither the bar parameters nor the client options change here.
TEST(PolicyUnsent, SystemSettingsStayOpenWithTheirEntries) {
    using Dialog = CDlgSystemSetMgr;
    struct Case {
        const char* what;
        int tab;
        std::function<void(Dialog&)> edit;
        std::function<bool(Dialog&)> kept;
    };
    const Case cases[] = {
        {"download", Dialog::kDownloadTab, [](Dialog& d) { d.adsl().click(); },
         [](Dialog& d) { return d.adsl().isChecked(); }},
        {"sync", Dialog::kSyncTab, [](Dialog& d) { d.syncSpeed().setCurrentIndex(3); },
         [](Dialog& d) { return d.syncSpeed().currentIndex() == 3; }},
        {"game_menu", Dialog::kGameMenuTab, [](Dialog& d) { d.noGameMenu().click(); },
         [](Dialog& d) { return d.noGameMenu().isChecked(); }},
        {"security", Dialog::kSecurityTab, [](Dialog& d) { d.lockPassword().SetWindowText("typed"); },
         [](Dialog& d) { return d.lockPassword().GetWindowText() == "typed"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cy::bv::DataMgr model;
        pkt::bsbv::BarParamInfoAck params;
        params.sync_task_count = 3;  // stored counts the pages show unchanged
        params.down_task_count = 3;
        model.set_bar_param_info(params);
        model.set_barclient_param_info({{"bc_start_game_menu_key", "0"}, {"bc_screenlock_super_pwd", "old"}});
        lumisk_test::RecordedPolicyRequests requests;
        requests.link_up = false;
        lumisk_test::RecordedBus bus;
        Dialog dialog(model, requests, bus, c.tab);
        dialog.questions.show = [](const std::string& text) { ADD_FAILURE() << text; };
        dialog.show();
        c.edit(dialog);
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.tabs().currentIndex(), c.tab);
        EXPECT_TRUE(c.kept(dialog));
        const pkt::bsbv::BarParamInfoAck now = model.get_bar_param_info();
        EXPECT_EQ(now.net_type, 0u);
        EXPECT_EQ(now.sync_speed, 0u);
        std::string value;
        EXPECT_TRUE(model.get_barclient_param("bc_start_game_menu_key", value) && value == "0") << value;
        EXPECT_TRUE(model.get_barclient_param("bc_screenlock_super_pwd", value) && value == "old") << value;
        EXPECT_TRUE(bus.ids.empty());
        EXPECT_TRUE(requests.bar_params.empty());
        EXPECT_TRUE(requests.options.empty());
        lumisk_test::SaveScreenshot(dialog, QStringLiteral("unsent_policy_settings_%1").arg(QLatin1String(c.what)));
    }
}

// The boot-task list sends the whole list when its close box is used: not sent, it stays open
// with the operator's tasks, and the model keeps what the server has.
TEST(PolicyUnsent, BootTaskListStaysOpenWithItsTasks) {
    cy::bv::DataMgr model;
    lumisk_test::RecordedPolicyRequests requests;
    requests.link_up = false;
    lumisk_test::ScriptedPrompt prompt;
    CDlgAutoRunTask dialog(model, requests, prompt, nullptr);
    dialog.run_editor = [](CDlgAutoRunTaskInfo& editor) {
        editor.nameBox().SetWindowText("tool");
        editor.pathBox().SetWindowText("C:\\tools\\setup.exe");
        editor.accept();
        return editor.result();
    };
    dialog.show();
    dialog.OnAdd();
    ASSERT_EQ(dialog.list().items().GetItemCount(), 1);
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.list().items().GetItemCount(), 1);
    std::map<uint32_t, pkt::bsbv::AutoRunTaskItem> stored;
    model.get_autorun_tasks(stored);
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(requests.tasks.empty());
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("unsent_policy_boot_tasks"));
}

// "桌面快捷方式管理" with the link down: a removal and the super-administrator option stay on the
// page when they cannot be sent, and the close cannot send them either; Esc leaves without
// sending, and the console's shortcut list is the server's again.
TEST(PolicyUnsent, ShortcutPageKeepsEditsAndEscTakesTheServersList) {
    cy::bv::DataMgr model;
    using lumisk_test::shortcut_item;
    model.shortcut_store().rebuild({shortcut_item(1, "QQ", {{kAllGroupsKey, 1}}),
                                    shortcut_item(2, "浏览器", {{kAllGroupsKey, 2}})});
    lumisk_test::RecordedPolicyRequests requests;
    requests.link_up = false;
    lumisk_test::DrivenTimers timers;
    CDlgDesktopShortCut::Ui ui;
    ui.confirm = [](const std::string&, const std::string&) { return true; };
    CDlgDesktopShortCut dialog(model, requests, nullptr, ui, &timers);
    dialog.show();
    dialog.list().item(1)->setSelected(true);
    dialog.OnRemove();
    EXPECT_EQ(dialog.list().count(), 1);
    dialog.superAdmin().click();
    EXPECT_TRUE(dialog.superAdmin().isChecked());
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(model.shortcut_store().has_edits());
    dialog.reject();  // Esc
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(model.shortcut_store().has_edits());
    std::map<uint32_t, cy::bv::ShortCutGroupEntry> by_pos;
    model.shortcut_store().get_group_items_by_pos(kAllGroupsKey, by_pos);
    EXPECT_EQ(by_pos.size(), 2u);
    std::string stored;
    EXPECT_FALSE(model.get_barclient_param(kSuperAdminShowKey, stored));
    EXPECT_TRUE(requests.shortcuts.empty() && requests.options.empty());
}

}  // namespace

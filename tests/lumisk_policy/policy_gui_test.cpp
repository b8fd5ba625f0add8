// The safety-centre and boot-task dialogs on Qt's offscreen platform over a filled data model
// and recording requests; screenshots go to <build>/artifacts/lumisk_gui.
#include <gtest/gtest.h>

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include "controls/CXListCtrl.h"
#include "controls/GbkLineEdit.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "lumisk_client/client_fakes.h"
#include "lumisk_gui/gui_test_support.h"
#include "policy/CDlgAutoRunTask.h"
#include "policy/CDlgSystemSetMgr.h"
#include "policy/CDlgDesktopShortCut.h"
#include "policy/DLgP2PNatSet.h"
#include "policy/DlgP2PConnectTest.h"
#include <QLineEdit>
#include "policy/ProcessSafeCenterSetDlg.h"
#include "policy_fakes.h"

namespace {

using namespace lumisk::policy;

TEST(PolicyDialogs, safety_centre_edit_and_save) {
    cy::bv::DataMgr model;
    lumisk_test::RecordedPolicyRequests requests;
    lumisk_test::ScriptedPrompt prompt;
    ProcessSafeCenterSetDlg dialog(model, requests, prompt);
    dialog.run_editor = [&](SafeCenterInfoSetDlg& editor) {
        editor.entryBox().SetWindowText("qq=1");
        editor.OnAdd();
        editor.entryBox().SetWindowText("qq.exe");
        editor.OnAdd();
        editor.entryBox().SetWindowText("360safe.exe");
        editor.OnAdd();
        lumisk_test::SaveScreenshot(editor, QStringLiteral("policy_safety_editor"));
    };
    dialog.OnView(2);
    EXPECT_FALSE(prompt.shown.empty());  // the ini syntax was refused
    dialog.enableButton(1).setChecked(true);
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("policy_safety_centre"));
    dialog.OnSave();
    ASSERT_EQ(requests.safety.size(), 1u);
    ASSERT_EQ(requests.safety[0].items.size(), 2u);
    EXPECT_EQ(requests.safety[0].items[0].entry, "360SAFE.EXE");
    EXPECT_EQ(requests.safety[0].options, 2u);
}

// The list editor refuses an entry the server could not store, naming it, and leaves the list
// as it was; a window title with brackets goes in.
TEST(PolicyDialogs, safety_editor_refuses_an_entry_by_name_before_the_list_changes) {
    cy::bv::DataMgr model;
    lumisk_test::RecordedPolicyRequests requests;
    lumisk_test::ScriptedPrompt prompt;
    ProcessSafeCenterSetDlg dialog(model, requests, prompt);
    dialog.run_editor = [&](SafeCenterInfoSetDlg& editor) {
        editor.entryBox().SetWindowText("D:\\GAME\\WOW.EXE ");
        editor.OnAdd();
        EXPECT_TRUE(editor.editor().entries().empty());
        editor.entryBox().SetWindowText("魔兽世界[怀旧服]");
        editor.OnAdd();
    };
    dialog.OnView(4);
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0], "“D:\\GAME\\WOW.EXE ”无法保存：开头或结尾不能有空格或制表符，请修改后重新输入。");
    dialog.OnSave();
    ASSERT_EQ(requests.safety.size(), 1u);
    ASSERT_EQ(requests.safety[0].items.size(), 1u);
    EXPECT_EQ(requests.safety[0].items[0].entry, "魔兽世界[怀旧服]");
    EXPECT_EQ(requests.safety[0].items[0].list, 4u);
}

// Enter in the editor's box is one "添加": an entry goes in once and the empty box is not
// refused after it; a refused entry gets its one box.
TEST(PolicyDialogs, safety_editor_enter_adds_once) {
    const struct {
        const char* typed;
        std::vector<std::string> entries;
        std::vector<std::string> shown;
    } cases[] = {
        {"D:\\QQ\\QQ.EXE", {"D:\\QQ\\QQ.EXE"}, {}},
        {"qq=1", {}, {"“qq=1”无法保存：不能包含“=”，请修改后重新输入。"}},
        {"", {}, {"请输入客户机上的进程完整路径。"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        cy::bv::DataMgr model;
        lumisk_test::RecordedPolicyRequests requests;
        lumisk_test::ScriptedPrompt prompt;
        ProcessSafeCenterSetDlg dialog(model, requests, prompt);
        dialog.run_editor = [&](SafeCenterInfoSetDlg& editor) {
            editor.show();
            editor.activateWindow();
            editor.entryBox().setFocus();
            QTest::keyClicks(&editor.entryBox(), QString::fromUtf8(c.typed));
            QTest::keyClick(&editor.entryBox(), Qt::Key_Return);
            EXPECT_EQ(editor.editor().entries(), c.entries);
            EXPECT_EQ(editor.list().count(), static_cast<int>(c.entries.size()));
        };
        dialog.OnView(1);
        EXPECT_EQ(prompt.shown, c.shown);
    }
}

TEST(PolicyDialogs, boot_tasks_add_and_close) {
    cy::bv::DataMgr model;
    model.set_group_list({"A"});
    lumisk_test::RecordedPolicyRequests requests;
    lumisk_test::ScriptedPrompt prompt;
    CDlgAutoRunTask dialog(model, requests, prompt, nullptr);
    dialog.run_editor = [&](CDlgAutoRunTaskInfo& editor) {
        // The delay's box stands beside a check box, no label: a refusal names it all the same.
        EXPECT_EQ(lumisk_test::BoxNames(editor),
                  (std::vector<std::string>{"任务名称", "延时启动", "执行文件", "运行参数"}));
        editor.nameBox().SetWindowText("tool");
        editor.pathBox().SetWindowText("setup.exe");
        editor.accept();  // no group: asked, then the bare name is refused
        editor.pathBox().SetWindowText("C:\\tools\\setup.exe");
        editor.kindCombo().setCurrentIndex(1);  // a console elsewhere cannot pick server files
        EXPECT_FALSE(editor.pathBox().isEnabled());
        EXPECT_FALSE(editor.browseButton().isEnabled());
        editor.kindCombo().setCurrentIndex(0);
        lumisk_test::SaveScreenshot(editor, QStringLiteral("policy_boot_task_editor"));
        editor.accept();
        return editor.result();
    };
    dialog.OnAdd();
    ASSERT_GE(prompt.shown.size(), 2u);
    EXPECT_EQ(prompt.shown[1], "要执行的文件的路径不合法，请填写准确的文件路径！");  // after the group question
    ASSERT_EQ(dialog.list().items().GetItemCount(), 1);
    EXPECT_EQ(dialog.list().items().GetItemText(0, 1), "1");
    EXPECT_EQ(dialog.list().items().GetCheckbox(0, 0), 0);
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("policy_boot_tasks"));
    dialog.close();  // the close box sends the whole list
    ASSERT_EQ(requests.tasks.size(), 1u);
    EXPECT_EQ(requests.tasks[0][0].run_file_path, "C:\\tools\\setup.exe");
    EXPECT_TRUE(requests.tasks[0][0].target_client_group.empty());
}

// A boot task's parameters longer than the server stores: the editor says so and stays open,
// the task is not added and the close box sends the list without it.
TEST(PolicyDialogs, boot_task_editor_refuses_a_text_the_server_cannot_store) {
    cy::bv::DataMgr model;
    model.set_group_list({"A"});
    lumisk_test::RecordedPolicyRequests requests;
    lumisk_test::ScriptedPrompt prompt;
    CDlgAutoRunTask dialog(model, requests, prompt, nullptr);
    bool stayed_open = false;
    dialog.run_editor = [&](CDlgAutoRunTaskInfo& editor) {
        editor.show();
        editor.groups().items().SetCheckbox(0, 0, 1);
        editor.nameBox().SetWindowText("tool");
        editor.pathBox().SetWindowText("C:\\tools\\setup.exe");
        editor.paramsBox().SetWindowText(std::string(288, 'p'));
        editor.accept();
        stayed_open = editor.isVisible() && editor.result() != QDialog::Accepted;
        return editor.result();
    };
    dialog.OnAdd();
    EXPECT_EQ(prompt.shown, std::vector<std::string>{
        "运行参数过长：最多可保存255个字节（一个汉字占2个字节），现超出33个字节，请删去末尾的33个字符！"});
    EXPECT_TRUE(stayed_open);
    EXPECT_EQ(dialog.list().items().GetItemCount(), 0);
}

TEST(PolicyDialogs, settings_container_pages) {
    cy::bv::DataMgr model;
    pkt::bsbv::BarParamInfoAck params;
    params.user_local_password = "pw";
    params.sync_task_count = 3;  // (a stored 0 shows 5 and would be saved as a change)
    params.down_task_count = 3;
    model.set_bar_param_info(params);
    lumisk_test::RecordedPolicyRequests requests;
    lumisk_test::RecordedBus bus;
    CDlgSystemSetMgr dialog(model, requests, bus, CDlgSystemSetMgr::kSecurityTab);
    EXPECT_EQ(dialog.tabs().currentIndex(), 3);
    EXPECT_FALSE(dialog.remotePassword().isEnabled());  // remote log-in off
    EXPECT_EQ(dialog.remotePassword().echoMode(), QLineEdit::Password);
    dialog.allowRemote().click();
    EXPECT_FALSE(dialog.denyRemote().isChecked());
    EXPECT_TRUE(dialog.remotePassword().isEnabled());
    dialog.remotePassword().SetWindowText("secret");
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("policy_settings_security"));
    dialog.tabs().setCurrentIndex(0);
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("policy_settings_download"));
    dialog.tabs().setCurrentIndex(1);
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("policy_settings_sync"));
    dialog.tabs().setCurrentIndex(2);
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("policy_settings_game_menu"));
    // Universal mode on with no disk ticked: refused, nothing saved, the container stays.
    std::vector<std::string> boxes;
    dialog.questions.show = [&](const std::string& t) { boxes.push_back(t); };
    dialog.universalOn().setChecked(true);
    dialog.accept();
    ASSERT_EQ(boxes, std::vector<std::string>{"万能盘信息不能为空，请先设置万能盘信息."});
    EXPECT_TRUE(requests.bar_params.empty());
    EXPECT_TRUE(requests.options.empty());
    dialog.universalOff().setChecked(true);
    dialog.questions.yes_no = [](const std::string&) { return true; };
    dialog.accept();
    ASSERT_EQ(requests.bar_params.size(), 1u);
    EXPECT_EQ(requests.bar_params[0].user_local_password, "secret");
    EXPECT_EQ(requests.options.size(), 2u);  // the game-menu and security pages
}

// A data model whose stored task counts the pages show unchanged (a stored 0 shows 5 and would
// be saved as a change), with recording senders.
struct SettingsModel {
    SettingsModel() {
        pkt::bsbv::BarParamInfoAck params;
        params.sync_task_count = 3;
        params.down_task_count = 3;
        model.set_bar_param_info(params);
    }
    cy::bv::DataMgr model;
    lumisk_test::RecordedPolicyRequests requests;
    lumisk_test::RecordedBus bus;
};

// Opened without a chosen tab the first one shows; Escape and Enter neither close the
// container nor save; "取消" closes it without sending anything.
TEST(PolicyDialogs, settings_container_keys) {
    SettingsModel m;
    CDlgSystemSetMgr dialog(m.model, m.requests, m.bus, -1);
    EXPECT_EQ(dialog.currentTab(), CDlgSystemSetMgr::kDownloadTab);
    dialog.show();
    (dialog.fibre().isChecked() ? dialog.adsl() : dialog.fibre()).click();  // a change "确定" would save
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(&dialog, key);
        EXPECT_TRUE(dialog.isVisible()) << key;
    }
    dialog.reject();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(m.requests.bar_params.empty());
    EXPECT_TRUE(m.requests.options.empty());
}

// A password longer than the server stores (255 GBK bytes; it refuses the whole bar parameters
// otherwise): "确定" says so before any page sends anything, and the container stays; exactly
// 255 bytes pass.
TEST(PolicyDialogs, settings_refuse_a_password_the_server_cannot_store) {
    SettingsModel m;
    CDlgSystemSetMgr dialog(m.model, m.requests, m.bus, CDlgSystemSetMgr::kSecurityTab);
    dialog.show();
    std::vector<std::string> boxes;
    dialog.questions.show = [&](const std::string& t) { boxes.push_back(t); };
    dialog.questions.yes_no = [](const std::string&) { return true; };
    std::string han128;
    for (int i = 0; i < 128; ++i) han128 += "密";
    dialog.adminPassword().SetWindowText(han128);
    dialog.accept();
    EXPECT_EQ(boxes, std::vector<std::string>{
        "无盘超管密码过长：最多可保存255个字节（一个汉字占2个字节），现超出1个字节，请删去末尾的1个字符！"});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(m.requests.bar_params.empty());
    EXPECT_TRUE(m.requests.options.empty());
    dialog.allowRemote().click();
    dialog.adminPassword().SetWindowText(std::string(255, 'a'));
    dialog.remotePassword().SetWindowText(std::string(300, 'r'));
    dialog.accept();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].rfind("控制台远程登录服务端密码过长", 0), 0u) << boxes[1];
    EXPECT_TRUE(m.requests.bar_params.empty());
    EXPECT_TRUE(m.requests.options.empty());
    dialog.remotePassword().SetWindowText(std::string(255, 'r'));
    dialog.accept();
    EXPECT_EQ(boxes.size(), 2u);
    ASSERT_EQ(m.requests.bar_params.size(), 1u);
    EXPECT_EQ(m.requests.bar_params[0].ds_admin_pwd.size(), 255u);
}

// "P2P高级设置": disabled choices while P2P is off, the port refused or tested, the port kept
// only after the server listened on it, and "确定" sending the switch and the NAT type.
TEST(PolicyDialogs, p2p_settings_and_test_dialog) {
    cy::bv::DataMgr model;
    pkt::bsbv::BarParamInfoAck params;
    params.p2p_enable = 0;
    params.p2p_nat_type = 1;
    params.down_task_count = 3;
    model.set_bar_param_info(params);
    model.set_ssn_port(9802);
    lumisk_test::RecordedPolicyRequests requests;
    std::vector<std::string> boxes;
    DLgP2PNatSet dialog(model, requests, nullptr, [&boxes](const std::string&, const std::string& t) { boxes.push_back(t); });
    std::vector<std::pair<uint32_t, uint16_t>> tests;
    bool listened = false;
    dialog.run_test = [&](uint32_t nat, uint16_t port) {
        tests.emplace_back(nat, port);
        return listened;
    };
    EXPECT_FALSE(dialog.enable().isChecked());
    EXPECT_TRUE(dialog.staticNat().isChecked());
    EXPECT_FALSE(dialog.upnp().isChecked());
    EXPECT_FALSE(dialog.staticNat().isEnabled());
    EXPECT_FALSE(dialog.testButton().isEnabled());
    EXPECT_EQ(dialog.port().text(), QStringLiteral("9802"));
    dialog.enable().click();
    EXPECT_TRUE(dialog.testButton().isEnabled());
    dialog.upnp().click();
    EXPECT_TRUE(dialog.upnp().isChecked());
    EXPECT_FALSE(dialog.staticNat().isChecked());
    dialog.upnp().click();  // a click on the selected one keeps it
    EXPECT_TRUE(dialog.upnp().isChecked());
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("policy_p2p_settings"));
    dialog.port().setText(QStringLiteral("0"));
    dialog.OnTest();
    EXPECT_EQ(boxes, std::vector<std::string>{"端口不能为空或者为0，请设置！"});
    dialog.port().setText(QStringLiteral("70000"));
    dialog.OnTest();
    EXPECT_TRUE(tests.empty());
    dialog.port().setText(QStringLiteral("9900"));
    dialog.OnTest();  // the server could not listen: the port stays
    EXPECT_EQ(model.get_ssn_port(), 9802u);
    listened = true;
    dialog.OnTest();
    EXPECT_EQ(model.get_ssn_port(), 9900u);
    EXPECT_EQ(tests, (std::vector<std::pair<uint32_t, uint16_t>>{{1, 9900}, {1, 9900}}));
    dialog.accept();
    ASSERT_EQ(requests.bar_params.size(), 1u);
    EXPECT_EQ(requests.bar_params[0].p2p_enable, 1u);
    EXPECT_EQ(requests.bar_params[0].p2p_nat_type, 1u);
    EXPECT_EQ(requests.bar_params[0].down_task_count, 3u);
    EXPECT_EQ(model.get_bar_param_info().p2p_enable, 1u);

    lumisk_test::DrivenTimers timers;
    DlgP2PConnectTest test(requests, nullptr, 1, 9900, nullptr, &timers);
    lumisk_test::SaveScreenshot(test, QStringLiteral("policy_p2p_test"));
}

// "P2P下载设置" opens the P2P dialog; the download page's later save keeps what it stored.
TEST(PolicyDialogs, download_page_p2p_button) {
    SettingsModel m;
    cy::bv::DataMgr& model = m.model;
    lumisk_test::RecordedPolicyRequests& requests = m.requests;
    CDlgSystemSetMgr dialog(model, requests, m.bus, CDlgSystemSetMgr::kDownloadTab);
    int opened = 0;
    dialog.open_p2p_settings = [&] {
        ++opened;
        pkt::bsbv::BarParamInfoAck now = model.get_bar_param_info();
        now.p2p_enable = 1;
        model.set_bar_param_info(now);
    };
    dialog.p2pButton().click();
    EXPECT_EQ(opened, 1);
    (dialog.fibre().isChecked() ? dialog.adsl() : dialog.fibre()).click();  // a change the page saves
    dialog.accept();
    ASSERT_FALSE(requests.bar_params.empty());
    for (const auto& sent : requests.bar_params) EXPECT_EQ(sent.p2p_enable, 1u);
}

// The download page's groups and the words around the task count, in the order the page shows them.
TEST(PolicyDialogs, download_page_texts) {
    using lumisk::controls::gbk::toQString;
    SettingsModel m;
    CDlgSystemSetMgr dialog(m.model, m.requests, m.bus, CDlgSystemSetMgr::kDownloadTab);
    QWidget* page = dialog.fibre().parentWidget()->parentWidget();
    QStringList groups;
    for (const QGroupBox* group : page->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly)) {
        groups << group->title();
    }
    EXPECT_EQ(groups, (QStringList{toQString("网络接入"), toQString("下载速度"),
                                   toQString("下载任务(同时下载任务最大为：5)"), toQString("P2P"),
                                   toQString("万能盘设置")}));
    const auto tasks = page->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(tasks.size(), 5);
    QStringList labels;
    for (const QLabel* label : tasks[2]->findChildren<QLabel*>()) labels << label->text();
    EXPECT_EQ(labels, (QStringList{toQString("最多同时下载"), toQString("个任务")}));
}

// "桌面快捷方式管理": groups in the combo, the template box hidden on the template, moves on the
// driven save timer, removal confirmed, and the template taken over through the choice.
TEST(PolicyDialogs, desktop_shortcut_page) {
    cy::bv::DataMgr model;
    model.set_group_list({"网吧区"});
    using lumisk_test::shortcut_item;
    model.shortcut_store().rebuild({shortcut_item(1, "QQ", {{kAllGroupsKey, 1}, {kTemplateKey, 1}}),
                                    shortcut_item(2, "浏览器", {{kAllGroupsKey, 2}}),
                                    shortcut_item(3, "音乐", {{kTemplateKey, 2}})});
    lumisk_test::RecordedPolicyRequests requests;
    lumisk_test::DrivenTimers timers;
    int asked = 0;
    int choice = 1;
    CDlgDesktopShortCut::Ui ui;
    ui.confirm = [&asked](const std::string&, const std::string&) { return ++asked, true; };
    ui.template_choice = [&choice] { return choice; };
    CDlgDesktopShortCut dialog(model, requests, nullptr, ui, &timers);
    const int last = dialog.groups().count() - 1;  // "<---模板配置--->"
    const int cafe = dialog.groups().findText(lumisk::controls::gbk::toQString("网吧区"));
    ASSERT_GT(cafe, 0);
    ASSERT_EQ(lumisk::controls::gbk::fromQString(dialog.groups().itemText(last)).value_or(""), "<---模板配置--->");
    EXPECT_EQ(dialog.groups().currentIndex(), 0);
    ASSERT_EQ(dialog.list().count(), 2);
    EXPECT_FALSE(dialog.useTemplate().isHidden());
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("policy_desktop_shortcuts"));
    dialog.list().item(1)->setSelected(true);
    dialog.OnMove(true);
    EXPECT_EQ(dialog.list().item(0)->data(Qt::UserRole).toUInt(), 2u);
    EXPECT_TRUE(dialog.list().item(0)->isSelected());
    EXPECT_TRUE(requests.shortcuts.empty());
    dialog.page().OnTimer(DesktopShortcutPage::kSaveTimer);
    EXPECT_EQ(requests.shortcuts.size(), 1u);
    dialog.OnRemove();  // the selected "浏览器"
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(dialog.list().count(), 1);
    EXPECT_EQ(requests.shortcuts.size(), 2u);
    dialog.groups().setCurrentIndex(last);  // the template
    EXPECT_TRUE(dialog.useTemplate().isHidden());
    EXPECT_EQ(dialog.list().count(), 2);
    dialog.groups().setCurrentIndex(cafe);  // empty
    EXPECT_EQ(dialog.list().count(), 0);
    dialog.useTemplate().click();  // overwrite with the template
    EXPECT_EQ(dialog.list().count(), 2);
    choice = 2;  // give up: nothing changes, the box stays ticked
    dialog.groups().setCurrentIndex(0);
    const int before = dialog.list().count();
    dialog.useTemplate().click();
    EXPECT_TRUE(dialog.useTemplate().isChecked());
    EXPECT_EQ(dialog.list().count(), before);
}

}  // namespace

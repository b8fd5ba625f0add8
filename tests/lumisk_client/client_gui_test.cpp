// The client pages as widgets on Qt's offscreen platform, over a filled data model and
// recording stand-ins of the connection and the boxes: the rows and tree, the row key after an
// address change, the search while pushes arrive, the views' columns, live values only while
// visible, the hardware page, the editors and the group manager. Screenshots of each go to
// <build>/artifacts/lumisk_gui.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include "client/CDlgClientColumnSet.h"
#include "client/CDlgClientHardWare.h"
#include "client/ClientBootPanel.h"
#include "client/ClientEditors.h"
#include "client/DlgClientGroupMgr.h"
#include "client/DlgClientmgr.h"
#include "client/RestorePointDialogsQt.h"
#include "client_fakes.h"
#include "client_model_fixture.h"
#include "editor_services.h"
#include "controls/CNumEdit.h"
#include "controls/CPromptEdit.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkLineEdit.h"
#include "controls/GbkText.h"
#include "lumisk_gui/gui_test_support.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"

namespace {

using namespace lumisk::client;
using namespace lumisk_test;
using lumisk::controls::gbk::toQString;

class ClientPage : public ::testing::Test {
protected:
    void SetUp() override {
        model.set_group_list({"网吧", "包间"});
        fill_images(model);
        fill_servers(model);
        Client a = make_client("网吧01", ip(192, 168, 1, 10), true, {rp(6)}, "网吧");
        a.client_startup_system_id = rp(6);
        a.client_server_id = ip(192, 168, 1, 2);
        Client b = make_client("包间02", ip(192, 168, 1, 11), false, {rp(7)}, "包间");
        b.registry_value3 = 100;
        Client c = make_client("PC003", ip(10, 0, 0, 3), false, {rp(6)}, "gone");
        c.client_type = 1;
        Client d = make_client("PC004", ip(10, 0, 0, 4), true, {}, "默认分组");
        d.client_state = 1;
        d.client_server_id = ip(192, 168, 1, 3);
        model.set_client_list({a, b, c, d});
    }
    // subscriptions: the console's bus the page subscribes to (null: the test delivers).
    std::unique_ptr<DlgClientmgr> make_page(cy::msg::NotifyMgr* subscriptions = nullptr) {
        ClientPageServices s;
        s.subscriptions = subscriptions;
        s.model = &model;
        s.requests = &requests;
        s.bus = &bus;
        s.prompt = &prompt;
        s.restore_points = &dialogs;
        s.viewers = &viewers;
        s.now = [] { return 1000u + 3600u; };
        s.post_select = [this](const std::vector<uint32_t>& keys) { selected_keys = keys; };
        auto page = std::make_unique<DlgClientmgr>(s);
        deliver(*page);
        return page;
    }
    // The bus's deliveries, as the UI thread's poster would run them.
    void deliver(DlgClientmgr& page) {
        while (!bus.ids.empty()) {
            const uint32_t id = bus.ids.front();
            bus.ids.erase(bus.ids.begin());
            page.handle_notify(id, 0, 0, nullptr, 0);
        }
    }
    int row_of(DlgClientmgr& page, const std::string& name) {
        auto& items = page.list().items();
        for (int r = 0; r < items.GetItemCount(); ++r) {
            if (items.GetItemText(r, 0) == name) return r;
        }
        return -1;
    }
    void select(DlgClientmgr& page, const std::vector<std::string>& names) {
        page.list().clearSelection();
        for (const std::string& name : names) {
            page.list().selectionModel()->select(page.list().items().index(row_of(page, name), 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    void search(DlgClientmgr& page, const QString& text) {
        QSignalSpy merged(&page, &DlgClientmgr::searchMerged);
        page.searchBox().setText(text);
        ASSERT_TRUE(merged.wait(5000));
        while (page.searchPending()) ASSERT_TRUE(merged.wait(5000));
    }

    cy::bv::DataMgr model;
    RecordedRequests requests;
    ScriptedPrompt prompt;
    RecordedBus bus;
    ScriptedDialogs dialogs;
    FakeViewers viewers;
    std::vector<uint32_t> selected_keys;
};

TEST_F(ClientPage, shows_rows_and_tree) {
    auto page = make_page();
    auto& items = page->list().items();
    ASSERT_EQ(items.GetItemCount(), 4);
    const int admin = row_of(*page, "PC003");
    EXPECT_EQ(items.GetItemText(admin, 1), "超管");
    EXPECT_EQ(items.cell(admin, 1)->crText, kAdminOrange);
    EXPECT_EQ(items.GetItemText(admin, 3), "----");
    EXPECT_EQ(items.cell(admin, 0)->nImage, 5);
    EXPECT_TRUE(page->SelectedRows().empty());  // a super-administrator row is not selected for the operator
    EXPECT_EQ(items.cell(row_of(*page, "包间02"), 6)->crText, kWarningRed);
    EXPECT_EQ(items.GetItemText(row_of(*page, "包间02"), 7), "--");
    QTreeWidgetItem* all = page->tree().topLevelItem(0);
    EXPECT_EQ(all->childCount(), 3);  // 默认分组, 包间, 网吧
    EXPECT_EQ(page->tree().topLevelItem(1)->childCount(), 1);  // restore point 6
    EXPECT_EQ(page->tree().topLevelItem(1)->child(0)->text(0), toQString("Win10<网吧版>"));
    EXPECT_EQ(page->tree().topLevelItem(2)->childCount(), 2);
    page->resize(1200, 600);
    SaveScreenshot(*page, QStringLiteral("client_page_all"));
}

TEST_F(ClientPage, address_change_renames_the_row_key) {
    auto page = make_page();
    Client b;
    model.get_client("包间02", b);
    b.client_ip = ip(192, 168, 1, 99);
    model.update_client(b);
    page->handle_notify(25614, 0, 0, nullptr, 0);
    select(*page, {"包间02"});
    page->RunCommand(kCmdWakeup);
    ASSERT_EQ(requests.commands.size(), 1u);
    EXPECT_EQ(requests.commands[0].clients, std::vector<uint32_t>{ip(192, 168, 1, 99)});
    EXPECT_EQ(selected_keys, std::vector<uint32_t>{ip(192, 168, 1, 99)});
}

TEST_F(ClientPage, refresh_keeps_the_operators_selection) {
    auto page = make_page();
    select(*page, {"包间02"});
    page->handle_notify(25612, 0, 0, nullptr, 0);
    const auto rows = page->SelectedRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "包间02");
    prompt.answers = {true};
    page->RunCommand(kCmdRestart);
    EXPECT_EQ(requests.commands[0].clients, std::vector<uint32_t>{ip(192, 168, 1, 11)});
}

TEST_F(ClientPage, context_menu_for_the_selection) {
    auto page = make_page();
    select(*page, {"网吧01"});
    std::unique_ptr<QMenu> menu(page->BuildContextMenu());
    std::map<int, bool> enabled;
    std::function<void(QMenu*)> walk = [&](QMenu* m) {
        for (QAction* a : m->actions()) {
            if (a->menu()) walk(a->menu());
            else if (!a->isSeparator()) enabled[a->data().toInt()] = a->isEnabled();
        }
    };
    walk(menu.get());
    EXPECT_TRUE(enabled[kCmdRemoteControl]);
    EXPECT_FALSE(enabled[kCmdDelete]);
    EXPECT_TRUE(enabled[kCmdSetAdmin]);
    EXPECT_TRUE(enabled[1481]);
    EXPECT_EQ(enabled.count(kCmdCancelAdmin), 0u);
}

TEST_F(ClientPage, search_by_address_and_initials_while_pushes_arrive) {
    auto page = make_page();
    search(*page, QStringLiteral("192.168"));
    EXPECT_EQ(page->list().items().GetItemCount(), 2);
    // A push while the search holds text searches again instead of showing the whole view.
    Client e = make_client("网吧05", ip(192, 168, 1, 50), false);
    model.update_client(e);
    QSignalSpy merged(page.get(), &DlgClientmgr::searchMerged);
    page->handle_notify(25614, 0, 0, nullptr, 0);
    ASSERT_TRUE(merged.wait(5000));
    EXPECT_EQ(page->list().items().GetItemCount(), 3);
    search(*page, QStringLiteral("wb"));
    EXPECT_EQ(page->list().items().GetItemCount(), 2);
    EXPECT_GE(row_of(*page, "网吧05"), 0);
    page->searchBox().clear();
    deliver(*page);
    EXPECT_EQ(page->list().items().GetItemCount(), 5);
    page->resize(1200, 500);
    SaveScreenshot(*page, QStringLiteral("client_page_search"));
}

TEST_F(ClientPage, destroyed_mid_search_is_clean) {
    for (int round = 0; round < 5; ++round) {
        auto page = make_page();
        page->searchBox().setText(QStringLiteral("1"));
        page->searchBox().setText(QStringLiteral("19"));
        page.reset();  // the worker is joined; its late answer reaches nobody
    }
    // A page made afterwards shows only its own answer: every row it keeps matches "19".
    auto page = make_page();
    search(*page, QStringLiteral("19"));
    auto& items = page->list().items();
    ASSERT_GT(items.GetItemCount(), 0);
    for (int r = 0; r < items.GetItemCount(); ++r)
        EXPECT_NE((items.GetItemText(r, kColName) + items.GetItemText(r, kColIp)).find("19"), std::string::npos) << r;
}

// Dragging selected clients onto a group of the tree moves them there, as the move menu does; a
// node that is no group refuses with the invalid-group message.
TEST_F(ClientPage, drag_clients_onto_a_group) {
    auto page = make_page();
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    select(*page, {"PC003"});
    std::unique_ptr<QMimeData> data(page->list().model()->mimeData(page->list().selectionModel()->selectedIndexes()));
    ASSERT_NE(data, nullptr);
    auto drop_on = [&](QTreeWidgetItem* node) {
        const QPoint at = page->tree().visualItemRect(node).center();
        QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(page->tree().viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(page->tree().viewport(), &move);
        EXPECT_TRUE(move.isAccepted());
        QDropEvent drop(QPointF(at), Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(page->tree().viewport(), &drop);
    };
    const auto groups = page->tree().findItems(toQString("包间"), Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(groups.size(), 1);
    drop_on(groups.front());
    Client c;
    ASSERT_TRUE(model.get_client("PC003", c));
    EXPECT_EQ(c.client_group_name, "包间");
    ASSERT_EQ(requests.modified.size(), 1u);
    drop_on(page->tree().findItems(toQString("按启动镜像显示"), Qt::MatchExactly).front());
    EXPECT_EQ(prompt.shown.back(), "选择的客户机分组无效，请重试！");
    EXPECT_EQ(requests.modified.size(), 1u);
}

TEST_F(ClientPage, views_and_their_columns) {
    auto page = make_page();
    page->show();
    ASSERT_TRUE(page->SelectNode("网吧"));
    deliver(*page);
    EXPECT_EQ(page->list().items().GetItemCount(), 1);
    EXPECT_EQ(page->list().columnWidth(15), 0);
    ASSERT_TRUE(page->SelectNode("Win10<网吧版>"));
    deliver(*page);
    EXPECT_EQ(page->view().kind, kViewSnapshot);
    EXPECT_EQ(page->list().items().GetItemCount(), 1);
    EXPECT_EQ(page->list().columnWidth(kColGroup), 0);
    SaveScreenshot(*page, QStringLiteral("client_page_by_image"));
    ASSERT_TRUE(page->SelectNode("192.168.1.3"));
    deliver(*page);
    EXPECT_EQ(page->list().items().GetItemCount(), 1);
    EXPECT_EQ(page->list().columnWidth(kColSlot0), 0);
    SaveScreenshot(*page, QStringLiteral("client_page_by_server"));
    ASSERT_TRUE(page->SelectNode("按游戏启动服务器显示"));
    deliver(*page);
    EXPECT_EQ(page->list().items().GetItemCount(), 5 - 1);
}

TEST_F(ClientPage, live_values_only_while_visible) {
    auto page = make_page();
    model.set_client_current_info(7, {{301, ip(192, 168, 1, 10), 1000, 4096, 2048}});
    page->handle_notify(25629, 7, 0, nullptr, 0);  // hidden: not applied
    const int row = row_of(*page, "网吧01");
    EXPECT_EQ(page->list().items().GetItemText(row, kColSystemRead), "");
    page->show();
    page->handle_notify(25629, 7, 0, nullptr, 0);
    EXPECT_EQ(page->list().items().GetItemText(row, kColSystemRead), "4 MB");
    EXPECT_EQ(page->list().items().GetItemText(row, kColOnlineTime), "1小时0分钟");
    pkt::bsbv::ReportNetCardCurSpeed speed;
    speed.client_ip = "192.168.1.10";
    speed.down_speed = 2048;
    model.set_net_card_speed(ip(192, 168, 1, 10), speed);
    page->handle_notify(25630, ip(192, 168, 1, 10), 0, nullptr, 0);
    EXPECT_EQ(page->list().items().GetItemText(row, kColDownSpeed), "2.00 MB/S");
    page->handle_notify(25612, 0, 0, nullptr, 0);  // a refresh keeps the live cells
    EXPECT_EQ(page->list().items().GetItemText(row, kColSystemRead), "4 MB");
}

TEST_F(ClientPage, hardware_page_marks_and_clears_changes) {
    auto page = make_page();
    Client a;
    model.get_client("网吧01", a);
    pkt::bsbv::ClientHardwareItem record;
    record.mac = a.client_mac;
    record.items = {{"Z390", 1, "Z390"}, {"8G", 4, "16G"}};  // {reported, type, stored}
    model.set_client_hardware({record});
    page->handle_notify(25642, 0, 0, nullptr, 0);
    page->show();
    ASSERT_TRUE(page->SelectNode("客户机硬件信息"));
    auto& list = page->hardwarePage().list();
    ASSERT_EQ(list.items().GetItemCount(), 1);
    EXPECT_EQ(list.items().cell(0, 4)->crText, lumisk::controls::RGBRef(255, 0, 0));
    SaveScreenshot(*page, QStringLiteral("client_hardware_page"));
    list.selectRow(0);
    page->hardwarePage().ConfirmSelected();
    EXPECT_EQ(requests.hardware, std::vector<std::string>{a.client_mac});
    record.items[1].value = "8G";  // confirmed: the stored value is now the reported one
    model.set_client_hardware_change(record);
    page->handle_notify(25643, 0, 0, cy::msg::make_payload(record.mac), 0);
    EXPECT_EQ(list.items().cell(0, 4)->crText, list.items().windowText());
    // A later full list merges into the rows instead of being dropped.
    Client d;
    model.get_client("PC004", d);
    pkt::bsbv::ClientHardwareItem second;
    second.mac = d.client_mac;
    second.items = {{"i7", 3, "i7"}};
    model.set_client_hardware({record, second});
    page->handle_notify(25642, 0, 0, nullptr, 0);
    EXPECT_EQ(list.items().GetItemCount(), 2);
    DlgHardwareInfo details(model, requests, a.client_mac);
    SaveScreenshot(details, QStringLiteral("client_hardware_details"));
    details.accept();
    EXPECT_EQ(requests.hardware.size(), 2u);  // once per confirmation
}

TEST_F(ClientPage, column_chooser) {
    CDlgClientColumnSet chooser(DefaultClientColumns());
    for (int i = 0; i < chooser.checks().count(); ++i) chooser.checks().item(i)->setCheckState(Qt::Unchecked);
    SaveScreenshot(chooser, QStringLiteral("client_column_chooser"));
    chooser.accept();
    for (const auto& d : chooser.columns()) EXPECT_EQ(d.visible, 0u);
}

TEST_F(ClientPage, client_editor_add_and_modify) {
    DlgClientInfo add(editor_services(model, requests, prompt), 0, "");
    EXPECT_EQ(add.addressBox().GetWindowText(), "192.168.1.1");  // starts from the gateway
    add.nameBox().SetWindowText("PC100");
    add.accept();
    EXPECT_EQ(prompt.shown.back(), "客户机IP地址与网关重复，请重新填写！");
    add.addressBox().SetWindowText("192.168.1.100");
    add.panel().imageCombo(0).setCurrentIndex(1);
    EXPECT_EQ(add.panel().restorePointText(0).text(), toQString("更新0601"));
    SaveScreenshot(add, QStringLiteral("client_editor_add"));
    add.accept();
    ASSERT_EQ(requests.added.size(), 1u);
    EXPECT_EQ(requests.added[0][0].client_name, "PC100");
    EXPECT_EQ(requests.added[0][0].disk_ids, std::vector<uint32_t>{rp(6)});
    EXPECT_EQ(requests.added[0][0].client_resolution, 0x07800438u);
    EXPECT_EQ(requests.added[0][0].client_rate_color, 60u);

    DlgClientInfo admin(editor_services(model, requests, prompt), 1, "PC003");
    EXPECT_FALSE(admin.nameBox().isEnabled());
    EXPECT_FALSE(admin.panel().imageCombo(0).isEnabled());
    DlgClientInfo modify(editor_services(model, requests, prompt), 1, "包间02");
    EXPECT_EQ(modify.panel().configCombo(0).currentText(), toQString("办公版"));
    modify.addressBox().SetWindowText("192.168.1.12");
    modify.gatewayBox().SetWindowText("192.168.1.1");
    modify.dns1Box().SetWindowText("192.168.1.1");  // the record has none
    SaveScreenshot(modify, QStringLiteral("client_editor_modify"));
    modify.accept();
    ASSERT_EQ(requests.modified.size(), 1u);
    EXPECT_EQ(requests.modified[0][0].old_ip, ip(192, 168, 1, 11));
    EXPECT_EQ(requests.modified[0][0].client.client_ip, ip(192, 168, 1, 12));
    DlgClientInfo missing(editor_services(model, requests, prompt), 1, "nobody");
    EXPECT_EQ(missing.exec(), QDialog::Rejected);
    EXPECT_EQ(prompt.shown.back(), "所要修改的客户机信息不存在，请重试！");
}

// A DHCP loan's row: the editor's save is the operator's entry of that PC (sent as no loan, with
// the card and the image he set); the batch editor sends the row back as it was listed.
TEST_F(ClientPage, the_editor_enters_a_loan_and_the_batch_editor_sends_it_back_as_listed) {
    Client lent = make_client("slot-20", ip(192, 168, 1, 20), false, {}, "网吧");
    lent.listed_loan = true;
    model.update_client(lent);
    DlgClientInfo editor(editor_services(model, requests, prompt), 1, "slot-20");
    editor.gatewayBox().SetWindowText("192.168.1.1");
    editor.dns1Box().SetWindowText("192.168.1.1");
    editor.panel().imageCombo(0).setCurrentIndex(1);
    editor.accept();
    ASSERT_EQ(requests.modified.size(), 1u);
    EXPECT_FALSE(requests.modified[0][0].client.listed_loan);
    EXPECT_EQ(requests.modified[0][0].client.client_mac, lent.client_mac);
    EXPECT_EQ(requests.modified[0][0].client.disk_ids, std::vector<uint32_t>{rp(6)});

    DlgModifyMoreClient batch(editor_services(model, requests, prompt), {"网吧01", "slot-20"});
    batch.dns1Box().SetWindowText("192.168.1.1");
    prompt.answers = {true};
    batch.accept();
    ASSERT_EQ(requests.modified.size(), 2u);
    ASSERT_EQ(requests.modified[1].size(), 2u);
    for (const auto& item : requests.modified[1]) {
        EXPECT_EQ(item.client.listed_loan, item.client.client_name == "slot-20") << item.client.client_name;
    }
}

TEST_F(ClientPage, batch_add_and_modify_dialogs) {
    DlgAddMoreClient batch(editor_services(model, requests, prompt));
    EXPECT_EQ(batch.startBox().GetWindowText(), "192.168.1.2");  // .1 is the gateway
    batch.prefixBox().SetWindowText("PC");
    batch.firstBox().setText(QStringLiteral("1"));
    batch.lastBox().setText(QStringLiteral("3"));
    for (const char* unread : {"", "192.168"}) {
        batch.startBox().SetWindowText(unread);
        EXPECT_EQ(batch.endBox().GetWindowText(), "") << unread;
    }
    batch.startBox().SetWindowText("192.168.1.20");
    EXPECT_EQ(batch.endBox().GetWindowText(), "192.168.1.22");
    ASSERT_EQ(batch.preview().count(), 3);
    EXPECT_EQ(batch.preview().item(0)->text(), QStringLiteral("PC001   192.168.1.20"));
    batch.show();
    QApplication::processEvents();
    SaveScreenshot(batch, QStringLiteral("client_batch_add"));
    // The settings panel keeps its own height: no gap opens between its rows.
    EXPECT_LE(batch.panel().height(), batch.panel().sizeHint().height());
    prompt.answers = {true};  // no image chosen: go on
    batch.accept();
    ASSERT_EQ(requests.added.size(), 1u);
    ASSERT_EQ(requests.added[0].size(), 2u);  // PC003 exists: left out silently
    EXPECT_EQ(requests.added[0][1].client_name, "PC002");
    EXPECT_EQ(requests.added[0][1].client_ip, ip(192, 168, 1, 21));

    DlgModifyMoreClient modify(editor_services(model, requests, prompt), {"网吧01", "包间02"});
    EXPECT_EQ(modify.list().items().GetItemCount(), 2);
    modify.dns1Box().SetWindowText("192.168.1.1");  // the records have none
    SaveScreenshot(modify, QStringLiteral("client_batch_modify"));
    modify.accept();
    ASSERT_EQ(requests.modified.size(), 1u);
    EXPECT_EQ(requests.modified[0].size(), 2u);
}

// A paste GBK cannot hold names the box it went to as the operator reads the dialog: boxes
// that share a row's label (the number range, the resolution) and boxes without a label of
// their own are named for what they hold, never by the separator beside them ("-", "×") nor by
// the group box around them.
TEST_F(ClientPage, every_editor_box_is_named_as_the_dialog_shows_it) {
    DlgClientInfo add(editor_services(model, requests, prompt), 0, "");
    DlgAddMoreClient batch(editor_services(model, requests, prompt));
    DlgModifyMoreClient modify(editor_services(model, requests, prompt), {"网吧01", "包间02"});
    DlgClientGroupEdit group(false, "", [](const std::string&) { return GroupManager::Check{}; }, prompt);
    DlgSetSnapshot snapshot(model, prompt, rp(6), 0, nullptr);
    const std::vector<std::string> panel = {"屏幕分辨率(宽)", "屏幕分辨率(高)", "刷新频率"};
    auto with_panel = [&](std::vector<std::string> names) {
        names.insert(names.end(), panel.begin(), panel.end());
        return names;
    };
    const struct {
        const char* what;
        QWidget& dialog;
        std::vector<std::string> names;
    } cases[] = {
        {"添加客户机", add, with_panel({"客户机名称", "分组设置", "IP地址", "默认网关", "MAC地址", "首选DNS", "备用DNS"})},
        {"批量添加客户机", batch,
         with_panel({"名称前缀", "名称后缀", "编号范围(起)", "编号范围(止)", "起始IP", "结束IP", "默认网关", "首选DNS",
                     "备用DNS"})},
        {"批量修改客户机", modify, with_panel({"默认网关", "首选DNS", "备用DNS"})},
        {"添加分组", group, {"分组名称"}},
        {"设置还原点", snapshot, {"名称"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> names = BoxNames(c.dialog);
        EXPECT_EQ(names, c.names) << [&] {
            std::string all;
            for (const std::string& n : names) all += "[" + n + "]";
            return all;
        }();
    }
}

// A PC's editors show the DNS its record holds, never this machine's resolver: a record
// without DNS shows empty boxes (saving them would store the console's resolver for the PC).
// A new PC still starts from this machine's DNS servers.
TEST_F(ClientPage, editors_show_the_records_own_dns) {
    Client b;
    ASSERT_TRUE(model.get_client("包间02", b));
    b.client_dns1 = ip(10, 0, 0, 53);
    model.update_client(b);
    const struct {
        const char* name;
        std::string dns1, dns2;
    } cases[] = {{"网吧01", "", ""}, {"包间02", "10.0.0.53", ""}};
    for (const auto& c : cases) {
        DlgClientInfo modify(editor_services(model, requests, prompt), 1, c.name);
        EXPECT_EQ(modify.dns1Box().GetWindowText(), c.dns1) << c.name;
        EXPECT_EQ(modify.dns2Box().GetWindowText(), c.dns2) << c.name;
        if (c.dns1.empty()) SaveScreenshot(modify, QStringLiteral("client_editor_record_without_dns"));
    }
    DlgModifyMoreClient both(editor_services(model, requests, prompt), {"网吧01", "PC004"});
    EXPECT_EQ(both.dns1Box().GetWindowText(), "");
    DlgClientInfo add(editor_services(model, requests, prompt), 0, "");
    EXPECT_EQ(add.dns1Box().GetWindowText(), "192.168.1.1");
}

TEST_F(ClientPage, group_manager_rename_and_delete) {
    DlgClientGroupMgr manager(model, requests, bus, prompt);
    EXPECT_EQ(manager.list().items().GetItemCount(), 3);
    manager.run_editor = [](DlgClientGroupEdit& editor) {
        editor.nameBox().SetWindowText("VIP");
        editor.accept();
        return editor.result();
    };
    manager.list().selectRow(1);  // 默认分组 (the model's byte order: 包间 < 默认分组 < 网吧)
    manager.OnModify();
    EXPECT_EQ(prompt.shown.back(), "不允许修改“默认分组”!");
    manager.list().selectRow(0);  // 包间
    manager.OnModify();
    EXPECT_EQ(manager.list().items().GetItemText(0, 0), "VIP");
    manager.list().selectRow(2);
    manager.OnModify();  // VIP again: refused among the manager's own rows
    EXPECT_EQ(prompt.shown.back(), "当前已存在该名称的分组, 请重修修改!");
    EXPECT_EQ(manager.list().items().GetItemText(2, 0), "网吧");
    manager.list().selectRow(2);
    SaveScreenshot(manager, QStringLiteral("client_group_manager"));
    manager.accept();
    ASSERT_EQ(requests.groups.size(), 1u);
    Client b;
    model.get_client("包间02", b);
    EXPECT_EQ(b.client_group_name, "VIP");
}

TEST_F(ClientPage, restore_point_dialogs) {
    DlgAdminSet admin(model, prompt, rp(5));
    EXPECT_EQ(admin.list().items().GetItemCount(), 3);
    SaveScreenshot(admin, QStringLiteral("client_admin_set"));
    admin.accept();
    EXPECT_EQ(admin.key(), rp(6));  // the applied one starts selected, not the own entry (4)
    std::vector<pkt::bsbv::CancelClientAdminInfor> sent;
    DlgSetSnapshot snapshot(model, prompt, rp(6), 0, [&](pkt::bsbv::CancelClientAdminInfor r) {
        sent.push_back(r);
        return true;
    });
    snapshot.nameBox().SetWindowText("");
    snapshot.accept();
    EXPECT_EQ(prompt.shown.back(), "还原点名称不能为空，请重新填写!");
    EXPECT_TRUE(sent.empty());
    snapshot.nameBox().SetWindowText("新还原点");
    SaveScreenshot(snapshot, QStringLiteral("client_set_snapshot"));
    snapshot.accept();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].console_value, rp(6));
    EXPECT_EQ(sent[0].description, "新还原点");
    // The mode is lifted once the server answers so, not when the request leaves.
    EXPECT_NE(prompt.shown.back(), "已取消超管，请重启该客户机!");
    EXPECT_EQ(snapshot.QDialog::result(), QDialog::Accepted);
    DlgSetSnapshot missing(model, prompt, rp(77), 0, nullptr);
    EXPECT_EQ(missing.exec(), QDialog::Rejected);
}

// The server keeps a new restore point's name in a field of 260 bytes with its terminator and
// refuses a longer one whole: the dialog measures the name first and says what to remove.
TEST_F(ClientPage, restore_point_name_fits_the_servers_field) {
    std::string han130;  // 130 double-byte characters: 260 bytes
    for (int i = 0; i < 130; ++i) han130 += "汉";
    const struct {
        const char* what;
        std::string name;
        const char* message;  // "" when sent
    } cases[] = {
        {"259 bytes", std::string(259, 'r'), ""},
        {"260 bytes", std::string(260, 'r'),
         "还原点名称过长：最多可保存259个字节（一个汉字占2个字节），现超出1个字节，请删去末尾的1个字符！"},
        {"130 Chinese characters", han130,
         "还原点名称过长：最多可保存259个字节（一个汉字占2个字节），现超出1个字节，请删去末尾的1个字符！"},
        {"300 bytes", std::string(300, 'r'),
         "还原点名称过长：最多可保存259个字节（一个汉字占2个字节），现超出41个字节，请删去末尾的41个字符！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<pkt::bsbv::CancelClientAdminInfor> sent;
        DlgSetSnapshot snapshot(model, prompt, rp(6), 0, [&](pkt::bsbv::CancelClientAdminInfor r) {
            sent.push_back(r);
            return true;
        });
        prompt.shown.clear();
        snapshot.nameBox().SetWindowText(c.name);
        snapshot.accept();
        if (*c.message == '\0') {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].description, c.name);
            EXPECT_EQ(snapshot.QDialog::result(), QDialog::Accepted);
            continue;
        }
        EXPECT_EQ(prompt.shown, std::vector<std::string>{c.message});
        EXPECT_TRUE(sent.empty());
        EXPECT_NE(snapshot.QDialog::result(), QDialog::Accepted);
    }
}

// "取消超管" with a new restore point says the mode is lifted only once the server's answer
// (25656) says so: not when the request leaves, not on a refusal (the main window names the
// failure), and not for the answer to a cancel without a restore point, which tells nothing.
TEST_F(ClientPage, admin_lifted_is_told_on_the_servers_success_only) {
    const std::string lifted = "已取消超管，请重启该客户机!";
    auto told = [&] { return std::count(prompt.shown.begin(), prompt.shown.end(), lifted); };
    auto page = make_page();
    const std::string refused = "取消超级管理员失败！";
    const struct {
        const char* what;
        bool named;  // "是否需要生成一个还原点？" answered yes
        int32_t result;
        bool lifted;
    } cases[] = {
        {"a named cancel the server refuses", true, 1, false},
        {"a cancel without a restore point", false, 0, false},
        {"a named cancel the server carries out", true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        select(*page, {"PC003"});
        const size_t sent = requests.admin_off.size();
        const auto before = told();
        prompt.answers = {c.named};
        page->RunCommand(kCmdCancelAdmin);
        ASSERT_EQ(requests.admin_off.size(), sent + 1);
        EXPECT_EQ(told(), before);  // the request left; the server has not answered
        page->handle_notify(25656, 0, c.result, c.result != 0 ? cy::msg::make_payload(refused) : nullptr, 0);
        EXPECT_EQ(told(), before + (c.lifted ? 1 : 0));
    }
    page->handle_notify(25656, 0, 0, nullptr, 0);  // nothing awaits this answer
    EXPECT_EQ(told(), 1);
}

// The server answers a cancel of super-administrator mode on the link it came by: the answers
// awaited when the link goes are lost with it, and the next cancel's answer, on the next link,
// is its own. A cancel without a restore point whose answer was lost never takes the answer of
// a later cancel with one ("已取消超管…" is told), nor the reverse. The page hears the link
// going on the console's bus.
TEST_F(ClientPage, answers_lost_with_the_link_are_not_matched_to_later_cancels) {
    const std::string lifted = "已取消超管，请重启该客户机!";
    auto told = [&] { return std::count(prompt.shown.begin(), prompt.shown.end(), lifted); };
    const struct {
        const char* what;
        bool lost_named;   // the cancel whose answer the link took had a restore point
        bool later_named;  // the cancel sent on the next link
        int lifted;        // times told once the later cancel is answered with success
    } cases[] = {
        {"a plain cancel lost, then one with a restore point", false, true, 1},
        {"one with a restore point lost, then a plain cancel", true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cy::msg::NotifyMgr bus_of_console;  // delivers on the calling thread (dispatch)
        auto made = make_page(&bus_of_console);
        DlgClientmgr& page = *made;
        prompt.shown.clear();
        select(page, {"PC003"});
        prompt.answers = {c.lost_named};
        page.RunCommand(kCmdCancelAdmin);
        // The link goes before the answer came; the console reconnects and logs in.
        bus_of_console.dispatch(cy::msg::kNotifyConnectionState, 0, 0,
                                cy::msg::make_payload(cy::msg::LinkStateNote{cy::bv::DataMgr::kLinkDown, 7}));
        bus_of_console.dispatch(cy::msg::kNotifyConnectionState, 0, 0,
                                cy::msg::make_payload(cy::msg::LinkStateNote{cy::bv::DataMgr::kLoggedIn, 8}));
        prompt.answers = {c.later_named};
        page.RunCommand(kCmdCancelAdmin);
        bus_of_console.dispatch(cy::msg::kNotifyCancelClientAdmin, 0, 0, nullptr);
        EXPECT_EQ(told(), c.lifted);
        bus_of_console.dispatch(cy::msg::kNotifyCancelClientAdmin, 0, 0, nullptr);  // nothing awaits it
        EXPECT_EQ(told(), c.lifted);
    }
}

}  // namespace

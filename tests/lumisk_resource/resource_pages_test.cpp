// The resource management page and the centre list on the offscreen platform: the tree and its
// class nodes, the update log's order and limit, the views, the search, and screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <list>

#include "Dlg/DlgResourceModule/CDlgLocalSyncPathSet.h"
#include "Dlg/DlgResourceModule/DlgResource.h"
#include "Dlg/DlgResourceModule/DlgResourceIdc.h"
#include "Dlg/DlgResourceModule/DlgResourceLocal.h"
#include "Dlg/DlgResourceModule/DlgResourcePathSet.h"
#include "Dlg/DlgResourceModule/DlgSecondServerPkgPathSet.h"
#include "app/QtNotifyPoster.h"
#include "bsbv/bsbv_packet_io.h"
#include "controls/CPromptEdit.h"
#include "controls/CSkinButton.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "controls/ListSearchWorker.h"
#include "lumisk_gui/gui_test_support.h"
#include "msg/NotifyMgr.h"
#include "resource_fixture.h"

namespace bsbv = pkt::bsbv;

namespace lumisk::resource {
namespace {

// A fixed clock for the pages, so the time stored with a log line can be compared exactly.
constexpr int64_t kNow = 1'700'000'000;

// Tree texts come as QString, the expected values as std::string. Text that cannot be converted
// gives "?", so the comparison fails visibly instead of reading an empty optional.
std::string gbk_of(const QString& text) {
    return controls::gbk::fromQString(text).value_or("?");
}

// Runs the pages against a started DataMgr, with its files in a temporary folder, and a started
// NotifyMgr whose deliveries go through the Qt event loop; requests are recorded. A test that
// needs a callback puts it into context_ before it builds the page. Calling handle_notify on a
// page acts at once, while bus_.notify needs the event loop to run, for which there is settle.
class ResourcePage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The folder is named before start, so the model works with this test's own log file from
        // the beginning.
        model_.set_data_dir(dir_.path().toStdString());
        ASSERT_TRUE(model_.start());
        ASSERT_TRUE(bus_.init());
        bus_.set_poster(std::make_shared<app::QtNotifyPoster>(&context_object_));
        lumisk_test::seed_model(model_, false);
        context_.model = &model_;
        context_.progress = &progress_;
        context_.bus = &bus_;
        context_.requests = &requests_;
        context_.now = [] { return kNow; };
        context_.post_statistics = [this](uint32_t page) { statistics_.push_back(page); };
    }
    void TearDown() override {
        // The poster was built on context_object_, so it is taken away before the bus stops and
        // before that object is destroyed.
        bus_.set_poster(nullptr);
        bus_.stop();
        model_.stop();
    }
    // Lets the bus's queued deliveries run.
    void settle() {
        // Several rounds, because a handler may queue a further delivery while it runs. A call
        // takes about 25 ms.
        for (int i = 0; i < 5; ++i) {
            QTest::qWait(5);
            QCoreApplication::processEvents();
        }
    }
    // Writes stored update-log entries (times 1..n) and waits until they are on disk.
    void store_log(int n) {
        for (int i = 1; i <= n; ++i) {
            cy::bv::DataMgr::Task entry;
            // The times rise with i and lie before kNow, so a line logged during the test is newer
            // than the stored ones as long as n stays below 100000.
            entry.time = static_cast<uint32_t>(kNow - 100000 + i);
            entry.message = "line " + std::to_string(i);
            model_.post_log_info(entry);
        }
        // A page takes over the stored log when it is built, so the entries have to be written
        // before a test makes one.
        model_.flush_logs();
    }
    std::vector<std::string> childTexts(DlgResource& page, int kind) {
        std::vector<std::string> texts;
        // The node is used without a null check, so the kind has to exist in the tree, as 1 and 8
        // do.
        QTreeWidgetItem* parent = page.findNode(kind);
        for (int i = 0; i < parent->childCount(); ++i)
            texts.push_back(gbk_of(parent->child(i)->text(0)));
        return texts;
    }

    // Declared first and so destroyed last, after the model that keeps its files there.
    QTemporaryDir dir_;
    QObject context_object_;
    cy::bv::DataMgr model_;
    cy::bv::PkgProgressStore progress_;
    cy::msg::NotifyMgr bus_;
    lumisk_test::RecordingRequests requests_;
    std::vector<uint32_t> statistics_;
    ResourceContext context_;
};

TEST_F(ResourcePage, StartsOnTheUpdateQueueWithTheClassNodes) {
    DlgResource page(context_);
    page.resize(1000, 650);
    EXPECT_EQ(page.currentKind(), 5);
    // View ids have a numbering of their own: kinds 5, 6, 0 and 2 give 6, 7, 2 and 3.
    EXPECT_EQ(page.viewId(), 6);
    EXPECT_EQ(gbk_of(page.tree().currentItem()->text(0)), "网吧正在下载");
    // Menu class 7 appears twice: under 1 for the centre list and under 8 for the local one. The
    // class nodes themselves have the kinds 2 and 9.
    EXPECT_EQ(childTexts(page, 1), std::vector<std::string>{"网络游戏"});
    EXPECT_EQ(childTexts(page, 8), std::vector<std::string>{"网络游戏"});
    QTreeWidgetItem* class_node = page.findNode(2);
    ASSERT_NE(class_node, nullptr);
    EXPECT_EQ(gbk_of(class_node->text(0)), "网络游戏");
    ASSERT_NE(page.findNode(9), nullptr);
    lumisk_test::SaveScreenshot(page, QStringLiteral("resource_page"));
}

TEST_F(ResourcePage, SelectionShowsTheCentreListAndCallsItsCallbackWithKindAndClass) {
    DlgResource page(context_);
    // isVisible is true just for a widget whose parents are shown as well, so without this the
    // visibility checks below would fail.
    page.show();
    std::vector<std::pair<int, int>> calls;
    auto* update = new QWidget;
    page.SetUpdatePage(update, [&](int kind, int id) { calls.emplace_back(kind, id); });
    // Kinds 0 and 2 belong to the centre page and do not reach the update page's callback. That is
    // why calls ends with the single pair (6, 0), where 0 stands for no class.
    page.SelectNodeByKind(0);
    EXPECT_EQ(page.shownPage(), &page.centrePage());
    EXPECT_EQ(page.viewId(), 2);
    EXPECT_FALSE(update->isVisible());
    page.SelectNodeByKind(2);
    EXPECT_EQ(page.centrePage().currentKind(), 2);
    EXPECT_EQ(page.viewId(), 3);
    page.SelectNodeByKind(6);
    EXPECT_TRUE(update->isVisible());
    EXPECT_FALSE(page.centrePage().isVisible());
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{6, 0}}));
    EXPECT_EQ(page.viewId(), 7);
}

TEST_F(ResourcePage, ClassNodesFollowTheMenuClasses) {
    DlgResource page(context_);
    // Held across the refresh to prove that class 7 keeps its node instead of getting a new one.
    QTreeWidgetItem* renamed = page.findNode(2);
    pkt::bsbv::MenuInfoItem a, b, c;
    a.menu_id = 7;
    a.menu_name = "网游";
    b.menu_id = 9;
    b.menu_name = "单机";
    c.menu_id = 3;
    c.menu_name = "棋牌";
    model_.set_menu_info({a, b, c});
    // The note carries no payload: the page reads the classes from the model, so the model has to
    // be set first.
    page.handle_notify(25648, 0, 0, nullptr, 0);
    EXPECT_EQ(page.findNode(2), renamed);  // renamed in place
    std::vector<std::string> centre, local;
    for (int kind : {1, 8}) {
        QTreeWidgetItem* parent = page.findNode(kind);
        auto& out = kind == 1 ? centre : local;
        for (int i = 0; i < parent->childCount(); ++i) out.push_back(gbk_of(parent->child(i)->text(0)));
    }
    // Class 7 keeps the first place under its new name. The new classes follow with 3 before 9,
    // although the list passed in names 9 first.
    EXPECT_EQ(centre, (std::vector<std::string>{"网游", "棋牌", "单机"}));
    EXPECT_EQ(local, centre);
    model_.set_menu_info({c});
    page.handle_notify(25648, 0, 0, nullptr, 0);
    EXPECT_EQ(page.findNode(1)->childCount(), 1);
    EXPECT_EQ(page.findNode(8)->childCount(), 1);
}

TEST_F(ResourcePage, StoredLogShowsTheNewest1000NewestOnTop) {
    store_log(1003);
    DlgResource page(context_);
    auto& rows = page.updateLog().items();
    ASSERT_EQ(rows.GetItemCount(), 1000);
    EXPECT_EQ(rows.GetItemText(0, 1), "line 1003");
    EXPECT_EQ(rows.GetItemText(999, 1), "line 4");
    // The row's data is the entry's time, not a package id as in the package lists.
    EXPECT_EQ(rows.GetItemData(0), static_cast<uint32_t>(kNow - 100000 + 1003));
}

TEST_F(ResourcePage, NewLinesGoOnTopAndTheOldestLeavesPast1000) {
    store_log(1000);
    DlgResource page(context_);
    pkt::bsbv::NotifyPkgUpdateLogInfo event;
    event.pkg_id = 20001;
    event.kind = 1;
    // 3 * 1024 * 1024 bytes, shown as 3.00 MB.
    event.bytes_to_download = 3145728;
    page.handle_notify(25670, 0, 0, cy::msg::make_payload(event), 0);
    auto& rows = page.updateLog().items();
    ASSERT_EQ(rows.GetItemCount(), 1000);
    EXPECT_EQ(rows.GetItemText(0, 1), "[20001:魔兽世界]正在更新，需要更新3.00(MB)");
    EXPECT_EQ(rows.GetItemText(999, 1), "line 2");
    // Another log kind, an unknown package: no line.
    event.value2 = 1;
    // Refused because value2 is 1. It goes back to 0 before the unknown package is tried, so that
    // the second refusal has the id as its one cause.
    page.handle_notify(25670, 0, 0, cy::msg::make_payload(event), 0);
    event.value2 = 0;
    event.pkg_id = 777;
    page.handle_notify(25670, 0, 0, cy::msg::make_payload(event), 0);
    page.handle_notify(25671, 0, 0, cy::msg::make_payload(UserActionLogItem{20002, 0, 0, "用户已触发删除游戏(仅从列表中删除)"}), 0);
    // The 5 and 1 in the middle fields keep this action out of the list, and the line for 20002
    // stays on top.
    page.handle_notify(25671, 0, 0, cy::msg::make_payload(UserActionLogItem{20002, 5, 1, "sync"}), 0);
    EXPECT_EQ(rows.GetItemText(0, 1), "[20002:梦幻西游]用户已触发删除游戏(仅从列表中删除)");
    EXPECT_EQ(rows.GetItemText(1, 1), "[20001:魔兽世界]正在更新，需要更新3.00(MB)");
    // A note on a package no longer listed (deleted) shows under the name it carries.
    pkt::bsbv::NotifyPkgUpdateLogInfo note;
    note.pkg_id = 777;
    note.kind = kUpdateEventNote;
    // In a note the reason is the line's text, and the text field supplies the package name,
    // giving "[777:游戏合集]" in front.
    note.reason = "游戏路径E:\\g1为游戏[30:游戏一]所用，未删除";
    note.text = "游戏合集";
    page.handle_notify(25670, 0, 0, cy::msg::make_payload(note), 0);
    EXPECT_EQ(rows.GetItemText(0, 1), "[777:游戏合集]游戏路径E:\\g1为游戏[30:游戏一]所用，未删除");
    model_.flush_logs();
    std::list<cy::bv::DataMgr::Task> stored;
    model_.read_update_log(stored);
    // 1000 stored lines plus the update, the removal and the note. The limit of 1000 applies to
    // the rows shown and not to the file, and the refused events were not written either.
    ASSERT_EQ(stored.size(), 1003u);
    EXPECT_EQ(stored.back().message, "[777:游戏合集]游戏路径E:\\g1为游戏[30:游戏一]所用，未删除");
    EXPECT_EQ(stored.back().time, static_cast<uint32_t>(kNow));
}

TEST_F(ResourcePage, LogMenuGreyedWhenEmptyAndClearEmptiesTheFile) {
    DlgResource page(context_);
    for (QAction* action : page.logMenu()->actions()) EXPECT_FALSE(action->isEnabled());
    pkt::bsbv::NotifyPkgUpdateLogInfo event;
    event.pkg_id = 20001;
    event.kind = 3;
    event.reason = "x";
    page.handle_notify(25670, 0, 0, cy::msg::make_payload(event), 0);
    // The menu is asked for again, so its entries are checked against the list as it stands after
    // the new line.
    for (QAction* action : page.logMenu()->actions()) EXPECT_TRUE(action->isEnabled());
    page.onLogCommand(1370);
    EXPECT_EQ(page.updateLog().items().GetItemCount(), 0);
    // Flushed before reading, so the read sees the file after the clearing and not a state before
    // it.
    model_.flush_logs();
    std::list<cy::bv::DataMgr::Task> stored;
    model_.read_update_log(stored);
    EXPECT_TRUE(stored.empty());
}

TEST_F(ResourcePage, CentreViewsAndRows) {
    DlgResourceIdc centre(context_);
    centre.resize(900, 500);
    // The arguments are the tree kind and the class id. Kind 0 lists the centre's packages, so the
    // café's own 123 is missing and three of the four seeded packages remain.
    centre.OnTreeSelect(0, 0);
    controls::CXListCtrl* list = centre.visibleList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->items().GetItemCount(), 3);
    EXPECT_EQ(list->items().GetItemText(0, 0), "20001");
    EXPECT_EQ(list->items().GetItemText(0, 3), "未下载");
    EXPECT_EQ(list->items().GetItemText(1, 3), "最新");
    EXPECT_EQ(list->items().GetItemText(1, 6), "网络游戏");
    // 3072 KB divided by 1024.
    EXPECT_EQ(list->items().GetItemText(0, 8), "3.00");
    EXPECT_EQ(list->items().GetItemData(2), 20003u);
    lumisk_test::SaveScreenshot(centre, QStringLiteral("resource_centre_all"));

    centre.OnTreeSelect(2, 7);
    ASSERT_EQ(centre.visibleList()->items().GetItemCount(), 1);  // not downloaded and in class 7
    EXPECT_EQ(centre.visibleList()->items().GetItemText(0, 1), "魔兽世界");
    EXPECT_FALSE(list->isVisible());

    // The package marked deleted leaves at the next row refresh.
    centre.OnTreeSelect(0, 0);
    auto pkg = lumisk_test::make_pkg(20003, "英雄联盟", 4, 0xFFFFFFFF, 0);
    model_.update_pkg_info(pkg);
    // The second argument of 25610 names the package whose row is refreshed. The local version
    // 0xFFFFFFFF is what marks 20003 as deleted.
    centre.handle_notify(25610, 20003, 0, nullptr, 0);
    EXPECT_EQ(list->items().GetItemCount(), 2);

    // Progress: running, then failed.
    cy::bv::PkgProgressInfo record;
    record.pkg_id = 20002;
    record.state = 4;
    progress_.set_download_progress({record});
    // 25608 carries no data, so the store is filled first and the page looks the progress up
    // there. State 4 shows as running, state 6 as failed.
    centre.handle_notify(25608, 0, 0, nullptr, 0);
    EXPECT_EQ(list->items().GetItemText(1, 3), "正在更新");
    record.state = 6;
    progress_.set_download_progress({record});
    centre.handle_notify(25608, 0, 0, nullptr, 0);
    EXPECT_EQ(list->items().GetItemText(1, 3), "更新失败");
    EXPECT_FALSE(statistics_.empty());
    // The number passed on is the view id of kind 0, the view selected last.
    EXPECT_EQ(statistics_.back(), 2u);
}

TEST_F(ResourcePage, SearchRunsOnTheWorkerAndClearingShowsAllAgain) {
    DlgResourceIdc centre(context_);
    centre.OnTreeSelect(0, 0);
    // The letters are the pinyin initials of 魔兽世界, mo shou shi jie; the name itself contains no
    // Latin letters.
    centre.searchEdit().SetWindowText("mssj");
    // The answer cannot have been taken over yet, because the event loop first runs in the wait
    // below.
    EXPECT_TRUE(centre.searching());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !centre.searching(); }, 5000));
    ASSERT_EQ(centre.visibleList()->items().GetItemCount(), 1);
    EXPECT_EQ(centre.visibleList()->items().GetItemText(0, 1), "魔兽世界");
    // Digits find a package by its id.
    centre.searchEdit().SetWindowText("20003");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !centre.searching(); }, 5000));
    ASSERT_EQ(centre.visibleList()->items().GetItemCount(), 1);
    EXPECT_EQ(centre.visibleList()->items().GetItemData(0), 20003u);
    centre.OnTreeSelect(0, 0);  // empties the box
    EXPECT_EQ(centre.visibleList()->items().GetItemCount(), 3);
}

TEST_F(ResourcePage, ContextMenuFollowsTheSelection) {
    DlgResourceIdc centre(context_);
    centre.resize(900, 500);
    centre.show();
    centre.OnTreeSelect(0, 0);
    QMenu* menu = centre.contextMenu();
    // menu is captured by reference, so once it is assigned again the lambda looks at the newer
    // menu. A command the menu lacks counts as disabled.
    auto enabled = [&](int command) {
        for (QAction* action : menu->actions())
            if (action->data().toInt() == command) return action->isEnabled();
        return false;
    };
    EXPECT_FALSE(enabled(kCmdDownloadDefault));
    EXPECT_TRUE(enabled(kCmdRefreshList));
    // Row 0 is 20001, which is not downloaded: downloading opens up while removal stays grey.
    centre.visibleList()->selectRow(0);
    menu = centre.contextMenu();
    EXPECT_TRUE(enabled(kCmdDownloadDefault));
    EXPECT_FALSE(enabled(kCmdRemoveFromList));
    lumisk_test::SaveScreenshot(*menu, QStringLiteral("resource_centre_menu"));
    // The mode column changes at once, before a server has answered.
    centre.onCommand(kCmdManualUpdate);
    EXPECT_EQ(centre.visibleList()->items().GetItemText(0, 2), "手动");
    ASSERT_FALSE(requests_.sent.empty());
    EXPECT_EQ(requests_.sent.back().cmd, bsbv::kUpdatePkgDownAttributeInfo);
}

}  // namespace
}  // namespace lumisk::resource

namespace lumisk::resource {
namespace {

// Gives the dialog two servers with known disks in a model that is filled but not started. The
// main server has D, marked as SSD, and E; the secondary has G without a disk type, which the
// labels show as an ordinary disk.
class PathDialog : public ::testing::Test {
protected:
    void SetUp() override {
        lumisk_test::seed_model(model_, false);
        const uint32_t main = 0xC0A8000A, second = 0xC0A8000C;
        pkt::bsbv::DiskInfoItem d, e, g;
        d.drive = "D:\\";
        // A shift by 40 gives TB and one by 30 gives GB, so 500ull << 30 reads as 500.00 GB. The
        // ull is needed, since a shift by 40 does not fit a 32-bit int.
        d.total_bytes = 1ull << 40;
        d.free_bytes = 500ull << 30;
        e.drive = "E:\\";
        e.total_bytes = 2ull << 40;
        e.free_bytes = 1ull << 40;
        model_.set_server_disk_info(main, {d, e});
        model_.set_disk_type_info(main, {'D'});
        g.drive = "G:\\";
        g.total_bytes = 1ull << 40;
        g.free_bytes = 1ull << 30;
        model_.set_server_disk_info(second, {g});
        pkt::bsbv::DisklessServerInfoItem main_server, second_server;
        main_server.server_ip = "192.168.0.10";
        main_server.type = 1;
        main_server.game_path = "D:D;E:E";
        second_server.server_ip = "192.168.0.12";
        second_server.host_name = "副服务器一";
        second_server.game_path = "G:E";
        model_.set_diskless_server_list({main_server, second_server});
    }
    cy::bv::DataMgr model_;
};

TEST_F(PathDialog, ChoicesPlannedPathsAndResults) {
    DlgResourcePathSet dialog(model_, {20001, 55555});
    ASSERT_EQ(dialog.pathCombo().count(), 4);  // 不配置, 自动配置, D and E
    // The two fixed choices take the indexes 0 and 1 and the drives follow, so 2 is D and 3 is E.
    // The dialog opens on E.
    EXPECT_EQ(dialog.pathCombo().currentIndex(), 3);
    // A label is made of the drive, the disk kind, the total and the free size. D reads SSD
    // because the model's disk types name it; E is not named there.
    EXPECT_EQ(gbk_of(dialog.pathCombo().itemText(2)), "D:\\(SSD:1.00 TB|500.00 GB)");
    EXPECT_EQ(gbk_of(dialog.pathCombo().itemText(3)), "E:\\(普通盘:2.00 TB|1.00 TB)");
    ASSERT_EQ(dialog.pkgList().items().GetItemCount(), 1);  // an unknown id gets no row
    dialog.pathCombo().setCurrentIndex(2);
    // The planned path is the drive, then the class, then the package name.
    EXPECT_EQ(dialog.pkgList().items().GetItemText(0, 2), "D:\\网络游戏\\魔兽世界");
    dialog.pathCombo().setCurrentIndex(1);
    EXPECT_EQ(dialog.pkgList().items().GetItemText(0, 2), "自动配置");
    // Just the secondary server gets a row; the main server's drive is chosen in the combo box.
    ASSERT_EQ(dialog.serverList().items().GetItemCount(), 1);
    EXPECT_EQ(dialog.serverList().items().GetItemText(0, 2), "自动配置");
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("resource_path_dialog"));
    dialog.OnBnClickedOk();
    // Results are read after OK. An empty path leaves the choice to the server.
    EXPECT_EQ(dialog.GetPathChoice(), "");  // "自动配置" without the universal disk
    // A server left on 自动配置 stays in the result with an empty path. 不配置 leaves it out altogether,
    // as the next test shows.
    EXPECT_EQ(dialog.GetServerChoices(), (std::vector<std::pair<uint32_t, std::string>>{{0xC0A8000C, ""}}));
}

TEST_F(PathDialog, ServerDriveAndUniversalDiskRule) {
    pkt::bsbv::BarParamInfoAck params;
    params.universal_disk_enable = 1;
    // Lower case and with a folder behind the drive, so the match with E below shows that neither
    // matters for the rule.
    params.universal_disk_path = "e:\\pub";
    model_.set_bar_param_info(params);
    DlgResourcePathSet dialog(model_, {20001});
    // The full label is written into the cell, as a choice from the drive list would be. The
    // result keeps just "G:" of it.
    dialog.serverList().items().SetItemText(0, 2, "G:\\(普通盘:1.00 TB|1.00 GB)");
    dialog.OnBnClickedOk();  // E: selected, the universal disk's own drive
    EXPECT_EQ(dialog.GetUniversalPathChoice(), "");
    EXPECT_EQ(dialog.GetServerChoices(), (std::vector<std::pair<uint32_t, std::string>>{{0xC0A8000C, "G:"}}));
    DlgResourcePathSet other(model_, {20001});
    other.pathCombo().setCurrentIndex(2);
    other.serverList().items().SetItemText(0, 2, "不配置");
    other.OnBnClickedOk();
    // D is not the universal disk's own drive, so the choice is handed back, with the label still
    // attached.
    EXPECT_EQ(other.GetUniversalPathChoice(), "D:\\(SSD:1.00 TB|500.00 GB)");
    EXPECT_TRUE(other.GetServerChoices().empty());
}

}  // namespace
}  // namespace lumisk::resource

namespace lumisk::resource {
namespace {

TEST(LocalRules, StatusAndViews) {
    using lumisk_test::make_pkg;
    struct Case {
        pkt::bsbv::PkgInfoItem pkg;
        bool automatic;
        std::optional<uint32_t> progress;
        StatusCell expected;
    };
    // A withdrawn package shows as such even with progress 3. With status 0 and no progress, 未更新
    // needs both a folder and manual mode; an automatic or folderless package reads 最新 although 4
    // is behind 5. Progress 0 waits, 9 runs, and 5 counts as done. Without progress, the statuses
    // 2 and 3 show as paused and failed.
    const Case cases[] = {
        {make_pkg(20001, "a", 5, kDeletedVersion, 1, "D:\\a"), false, 3u, {"已下架", kImageWithdrawn}},
        {make_pkg(20001, "a", 5, 4, 0, "D:\\a"), false, std::nullopt, {"未更新", kImageWaiting}},
        {make_pkg(20001, "a", 5, 4, 0, "D:\\a"), true, std::nullopt, {"最新", kImageNewest}},
        {make_pkg(20001, "a", 5, 4, 0, ""), false, std::nullopt, {"最新", kImageNewest}},
        {make_pkg(20001, "a", 5, 4, 1, "D:\\a"), true, 0u, {"等待更新", kImageWaiting}},
        {make_pkg(20001, "a", 5, 4, 1, "D:\\a"), true, 9u, {"正在更新", kImageRunning}},
        {make_pkg(20001, "a", 5, 4, 1, "D:\\a"), true, 5u, {"最新", kImageNewest}},
        {make_pkg(20001, "a", 5, 4, 2, "D:\\a"), true, std::nullopt, {"暂停更新", kImagePaused}},
        {make_pkg(20001, "a", 5, 4, 3, "D:\\a"), true, std::nullopt, {"更新失败", kImageFailed}},
    };
    for (const Case& c : cases) EXPECT_EQ(local_status(c.pkg, c.automatic, c.progress), c.expected) << c.pkg.pkg_down_status;

    // A class lookup that puts no package in a class, so a view with a class id other than 0 has
    // to refuse.
    auto none = [](uint32_t, uint32_t) { return false; };
    const auto updated = make_pkg(20002, "b", 3, 3, 1, "E:\\b");
    EXPECT_TRUE(in_local_view(7, 0, updated, none, std::nullopt));
    EXPECT_TRUE(in_local_view(8, 0, updated, none, std::nullopt));
    EXPECT_TRUE(in_local_view(8, 0, updated, none, 5u));
    // Progress 3 is still running and takes the package out of view 8, while the finished 5 above
    // leaves it in.
    EXPECT_FALSE(in_local_view(8, 0, updated, none, 3u));
    EXPECT_TRUE(in_local_view(9, 0, updated, none, std::nullopt));   // class 0 skips the class test
    EXPECT_FALSE(in_local_view(9, 7, updated, none, std::nullopt));
    const auto own = make_pkg(123, "c", 1, 1, 0, "D:\\c");
    EXPECT_TRUE(in_local_view(11, 0, own, none, std::nullopt));
    EXPECT_FALSE(in_local_view(8, 0, own, none, std::nullopt));
    // No folder, status 0 and local version 0 keep it out of view 7. The seeded 20003 also lacks a
    // folder and has status 0, but its local version is 2, and the page tests find it in that
    // view.
    const auto absent = make_pkg(20003, "d", 4, 0, 0, "");
    EXPECT_FALSE(in_local_view(7, 0, absent, none, std::nullopt));
}

// The local page opens both sync path dialogs on its selected packages; their requests go out
// through the page's requests.
TEST_F(ResourcePage, LocalListOpensTheSyncPathDialogs) {
    std::vector<std::string> opened;
    // Takes the place of the modal loop, which would wait for an operator. The casts tell which
    // dialog was opened. OK is pressed in the second dialog alone, so the request checked last
    // comes from there.
    context_.run_modal = [&](QDialog& dialog) {
        if (auto* local = dynamic_cast<CDlgLocalSyncPathSet*>(&dialog)) {
            opened.push_back("local " + local->pkgList().items().GetItemText(0, 0));
        } else if (auto* second = dynamic_cast<DlgSecondServerPkgPathSet*>(&dialog)) {
            opened.push_back("second " + second->pkgList().items().GetItemText(0, 0));
            second->OnOK();
        }
    };
    DlgResource page(context_);
    page.show();
    page.SelectNodeByKind(7);
    DlgResourceLocal& local = page.localPage();
    local.visibleList()->selectRow(0);
    const uint32_t pkg_id = local.visibleList()->items().GetItemData(0);
    const std::string id = std::to_string(pkg_id);
    local.OpenLocalSyncPathSet();
    local.OpenSecondServerPkgPathSet("192.168.0.12");
    // The dialogs show the plain number, "123", while the page's own id column pads it to "00123".
    EXPECT_EQ(opened, (std::vector<std::string>{"local " + id, "second " + id}));
    ASSERT_FALSE(requests_.sent.empty());
    // With its first choices left as they are, the dialog sends operation 3 with an empty path to
    // 192.168.0.12.
    EXPECT_EQ(requests_.sent.back(),
              (lumisk_test::SentRequest{bsbv::kUpdatePkgSyncOptionInfo, pkg_id, 3, "", 0xC0A8000C, 0}));
}

// "添加本地游戏" and "修改游戏" open the editor; its record goes out as an addition or a change.
TEST_F(ResourcePage, LocalListOpensThePackageEditor) {
    std::vector<uint32_t> edited;
    // Put into the context before the page is built from it. The editor answers at once with a
    // record that holds just the id, which is enough to tell an addition from a change.
    context_.ui.edit_local_pkg = [&](uint32_t id, const auto& send) -> std::optional<pkt::bsbv::PkgInfoItem> {
        edited.push_back(id);
        pkt::bsbv::PkgInfoItem pkg;
        pkg.pkg_id = id;
        send(pkg);
        return pkg;
    };
    DlgResource page(context_);
    page.show();
    page.SelectNodeByKind(7);
    DlgResourceLocal& local = page.localPage();
    local.visibleList()->selectRow(0);  // 123, the café's own
    QMenu* menu = local.contextMenu();
    auto enabled = [&](int command) {
        for (QAction* action : menu->actions())
            if (action->data().toInt() == command) return action->isEnabled();
        return false;
    };
    EXPECT_TRUE(enabled(kCmdLocalAdd));
    // Adding ignores the selected 123 and opens the editor with id 0.
    local.onCommand(kCmdLocalAdd);
    // The button runs the same command.
    ASSERT_TRUE(local.button(DlgResourceLocal::kButtonAdd).isEnabled());
    local.button(DlgResourceLocal::kButtonAdd).click();
    page.SelectNodeByKind(11);
    // View 11 holds the café's own packages, so selecting everything picks 123 alone, and
    // modifying becomes possible.
    local.visibleList()->selectAll();
    ASSERT_EQ(local.visibleList()->items().GetItemCount(), 1);  // 123
    menu = local.contextMenu();
    EXPECT_TRUE(enabled(kCmdLocalModify));
    local.onCommand(kCmdLocalModify);
    EXPECT_EQ(edited, (std::vector<uint32_t>{0, 0, 123}));
    EXPECT_EQ(requests_.sent,
              (std::vector<lumisk_test::SentRequest>{{bsbv::kUpdateLocalPkgInfo, 0, 1, "", 0, 0},
                                                     {bsbv::kUpdateLocalPkgInfo, 0, 1, "", 0, 0},
                                                     {bsbv::kUpdateLocalPkgInfo, 123, 2, "", 0, 0}}));
}

TEST_F(ResourcePage, LocalListPathMoveAndCopyWithTheirMenuRules) {
    std::vector<std::string> shown;
    std::vector<std::pair<std::vector<uint32_t>, bool>> moves;
    // Plays the path editor: it notes the path it was given and sends a new one. The command has
    // to pass the package's present folder in.
    context_.ui.edit_game_path = [&](const std::string& current, const auto& send) -> std::optional<std::string> {
        shown.push_back(current);
        send("F:\\新\\梦幻");
        return std::string("F:\\新\\梦幻");
    };
    context_.ui.move_packages = [&](const std::vector<uint32_t>& ids, bool move, uint32_t server) {
        EXPECT_EQ(server, 0u);
        moves.push_back({ids, move});
    };
    DlgResource page(context_);
    page.show();
    page.SelectNodeByKind(7);
    DlgResourceLocal& local = page.localPage();
    controls::CXListCtrl* list = local.visibleList();
    ASSERT_EQ(list->items().GetItemCount(), 3);  // 123, 20002, 20003
    // Null until the first case assigns it, so enabled must not be called before that.
    QMenu* menu = nullptr;
    auto enabled = [&](int command) {
        for (QAction* action : menu->actions())
            if (action->data().toInt() == command) return action->isEnabled();
        return false;
    };
    struct Case {
        std::vector<int> rows;
        uint32_t state_of_20002;  // 0: no progress record
        bool path, remove, repair, move, update;
    } cases[] = {
        {{1}, 0, true, true, true, true, true},
        {{0, 1}, 0, false, true, true, true, true},
        {{1}, 4, false, false, false, false, true},   // a running download greys them
        {{0, 1}, 9, false, false, false, false, true},
        {{1}, 6, true, true, true, true, true},       // a failed one does not
    };
    for (const Case& c : cases) {
        cy::bv::PkgProgressInfo record;
        record.pkg_id = 20002;
        record.state = c.state_of_20002;
        // A record with state 0 would read as waiting, so "no progress" has to be an empty list.
        progress_.set_download_progress(c.state_of_20002 ? std::vector<cy::bv::PkgProgressInfo>{record}
                                                         : std::vector<cy::bv::PkgProgressInfo>{});
        local.handle_notify(25608, 0, 0, nullptr, 0);
        list->clearSelection();
        // Selecting through the selection model adds to what is selected, which the cases with two
        // rows need.
        for (int row : c.rows) list->selectionModel()->select(list->model()->index(row, 0),
                                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        menu = local.contextMenu();
        // Names the case in a failure message: two rows with state 9 give 209.
        SCOPED_TRACE(c.rows.size() * 100 + c.state_of_20002);
        EXPECT_EQ(enabled(kCmdLocalSetPath), c.path);
        EXPECT_EQ(enabled(kCmdRemoveWithFiles), c.remove);
        EXPECT_EQ(enabled(kCmdLocalRepair), c.repair);
        EXPECT_EQ(enabled(kCmdLocalMove), c.move);
        // Copying follows the same rule as moving, so the cases have one column for both.
        EXPECT_EQ(enabled(kCmdLocalCopy), c.move);
        EXPECT_EQ(enabled(kCmdLocalUpdate), c.update);
    }
    // The last case left state 6 for 20002; the commands below start without progress.
    progress_.set_download_progress({});
    list->clearSelection();
    list->selectRow(1);
    ASSERT_EQ(list->items().GetItemData(1), 20002u);
    local.onCommand(kCmdLocalSetPath);
    // The editor was opened on the folder the model holds for 20002.
    EXPECT_EQ(shown, (std::vector<std::string>{"E:\\网络游戏\\梦幻西游"}));
    EXPECT_EQ(
        requests_.sent,
        (std::vector<lumisk_test::SentRequest>{{bsbv::kUpdatePkgPath, 20002, 0, "F:\\新\\梦幻", 0, 0}}));
    EXPECT_EQ(list->items().GetItemText(1, DlgResourceLocal::kColPath), "E:\\网络游戏\\梦幻西游");  // the server answers
    list->selectAll();
    local.onCommand(kCmdLocalMove);
    local.onCommand(kCmdLocalCopy);
    ASSERT_EQ(moves.size(), 2u);
    // The selection goes out as one call with its three ids. The flag is true for moving and false
    // for copying.
    EXPECT_EQ(moves[0].first.size(), 3u);
    EXPECT_TRUE(moves[0].second);
    EXPECT_FALSE(moves[1].second);
}

TEST_F(ResourcePage, LocalListViewsUpdateAndRemoval) {
    DlgResource page(context_);
    page.resize(1000, 650);
    page.show();
    page.SelectNodeByKind(7);
    DlgResourceLocal& local = page.localPage();
    controls::CXListCtrl* list = local.visibleList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->items().GetItemCount(), 3);  // 20002 and 20003 on disk, 123 the café's own
    EXPECT_EQ(list->items().GetItemText(0, DlgResourceLocal::kColId), "00123");
    EXPECT_EQ(list->items().GetItemText(1, DlgResourceLocal::kColPath), "E:\\网络游戏\\梦幻西游");
    lumisk_test::SaveScreenshot(page, QStringLiteral("resource_local_page"));

    // "更新游戏" on a withdrawn and a current package: one request, the other logged.
    auto withdrawn = lumisk_test::make_pkg(20003, "英雄联盟", 4, 0xFFFFFFFF, 0, "F:\\x");
    model_.update_pkg_info(withdrawn);
    // Unlike the centre list, this page keeps the withdrawn package and just changes its status.
    local.handle_notify(25610, 20003, 0, nullptr, 0);
    EXPECT_EQ(list->items().GetItemText(2, DlgResourceLocal::kColStatus), "已下架");
    list->selectAll();
    local.onCommand(kCmdLocalUpdate);
    // Three rows are selected, but 123 and the withdrawn 20003 lead to no request. 20002 goes out
    // with its own folder, where the centre's chosen download sends an empty path for it.
    ASSERT_EQ(requests_.sent.size(), 1u);
    EXPECT_EQ(requests_.sent[0], (lumisk_test::SentRequest{bsbv::kUpdatePkgDownLoadOptionInfo, 20002, 3,
                                                           "E:\\网络游戏\\梦幻西游", 0, 0}));

    // Removing the café's own package drops its row and its record at once.
    list->clearSelection();
    list->selectRow(0);
    local.onCommand(kCmdRemoveFromList);
    EXPECT_EQ(requests_.sent.back(), (lumisk_test::SentRequest{bsbv::kUpdateLocalPkgInfo, 123, 3, "", 0, 0}));
    pkt::bsbv::PkgInfoItem gone;
    // The page drops the package without waiting for a server's answer: the recorder returned true
    // and nothing more arrived.
    EXPECT_FALSE(model_.get_pkg_info(123, gone));
    EXPECT_EQ(list->items().GetItemCount(), 2);

    page.SelectNodeByKind(11);
    // 123 was the one package of this view, and its menu still has to exist with no rows left.
    EXPECT_EQ(local.visibleList()->items().GetItemCount(), 0);
    QMenu* menu = local.contextMenu();
    ASSERT_NE(menu, nullptr);
    lumisk_test::SaveScreenshot(page, QStringLiteral("resource_local_own_view"));
}

}  // namespace
}  // namespace lumisk::resource

namespace lumisk::resource {
namespace {

// Pages destroyed while their search worker runs and while progress reports arrive: the
// worker is joined first, no late result reaches a page that is gone.
TEST_F(ResourcePage, PagesDestroyedDuringSearchesAndProgressBursts) {
    for (int round = 0; round < 5; ++round) {
        auto centre = std::make_unique<DlgResourceIdc>(context_);
        auto local = std::make_unique<DlgResourceLocal>(context_);
        centre->OnTreeSelect(0, 0);
        local->OnTreeSelect(7, 0);
        centre->searchEdit().SetWindowText("mssj");
        local->searchEdit().SetWindowText("20");
        // The states run through waiting (0), running (3 and 4), finished (5) and failed (6), so
        // the page's rows would change repeatedly.
        for (uint32_t state = 0; state < 8; ++state) {
            cy::bv::PkgProgressInfo record;
            record.pkg_id = 20002;
            record.state = state;
            progress_.set_download_progress({record});
            bus_.notify(25608, 0, 0);
        }
        // Rounds 1 and 3 deliver while both pages are alive. Rounds 0, 2 and 4 leave the scope at
        // once, so the pages go with their searches and the queued notes still outstanding.
        if (round % 2) settle();
    }
    // Runs what the last round left queued, now that its pages are gone.
    settle();
    // Pages made afterwards show their own lists, untouched by the answers of the pages gone.
    DlgResourceIdc centre(context_);
    centre.OnTreeSelect(0, 0);
    EXPECT_EQ(centre.visibleList()->items().GetItemCount(), 3);
    centre.searchEdit().SetWindowText("mssj");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !centre.searching(); }, 5000));
    ASSERT_EQ(centre.visibleList()->items().GetItemCount(), 1);
    EXPECT_EQ(centre.visibleList()->items().GetItemText(0, 1), "魔兽世界");
}

}  // namespace
}  // namespace lumisk::resource

namespace lumisk::resource {
namespace {

// A search answer that arrives after the box was cleared, or after the view was switched, is
// stale: the list keeps showing what the box and the view now say.
TEST_F(ResourcePage, LateSearchAnswersAreDropped) {
    DlgResourceIdc centre(context_);
    centre.OnTreeSelect(0, 0);
    ASSERT_EQ(centre.visibleList()->items().GetItemCount(), 3);
    // Made before the search starts, so the answer cannot be missed. Its wait runs the event loop
    // until the signal comes or 5 seconds have passed.
    QSignalSpy answered(&centre.searchWorker(), &controls::ListSearchWorker::answered);
    centre.searchEdit().SetWindowText("mssj");
    // No event loop runs between the two calls, so the first search is already out of date when
    // its answer comes.
    centre.searchEdit().SetWindowText("");  // before the answer is handed over
    ASSERT_TRUE(answered.wait(5000));
    // A late answer that was accepted would leave one row, 魔兽世界.
    EXPECT_EQ(centre.visibleList()->items().GetItemCount(), 3);

    // The search runs in the local view; the tools view (no package of it here) is chosen
    // before the answer is handed over, and stays empty.
    DlgResourceLocal local(context_);
    local.OnTreeSelect(7, 0);
    QSignalSpy local_answered(&local.searchWorker(), &controls::ListSearchWorker::answered);
    // 20003 is listed in view 7, so this search has a hit. Accepted late, it would put a row into
    // the tools view, which should stay empty.
    local.searchEdit().SetWindowText("20003");
    local.OnTreeSelect(10, 0);
    ASSERT_TRUE(local_answered.wait(5000));
    EXPECT_EQ(local.visibleList()->items().GetItemCount(), 0);
}

}  // namespace
}  // namespace lumisk::resource

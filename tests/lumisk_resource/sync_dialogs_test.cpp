// The dialogs that put packages into a server's sync list: the disk assignment ("游戏同步配置")
// with its source and target disks, candidates, ticks, targets, summary, search and save; the
// two sync path dialogs with their choices, paths and requests; the sync list's log viewer
// entries and its "游戏同步配置" button; screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include "Dlg/DlgResourceModule/CDlgLocalSyncPathSet.h"
#include "Dlg/DlgResourceModule/DiskPkgSyncCfgDlg.h"
#include "Dlg/DlgResourceModule/DlgDiskPkgInfoList.h"
#include "Dlg/DlgResourceModule/DlgSecondServerPkgPathSet.h"
#include "Dlg/DlgResourceModule/LogListMenu.h"
#include "app/DataMgrLogStore.h"
#include "app/PkgOptionLogInfoDlg.h"
#include "app/QtNotifyPoster.h"
#include "bsbv/bsbv_packet_io.h"
#include "controls/CPromptEdit.h"
#include "controls/CSkinButton.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "lumisk_gui/gui_test_support.h"
#include "msg/NotifyMgr.h"
#include "resource_fixture.h"

namespace bsbv = pkt::bsbv;

namespace lumisk::resource {
namespace {

using lumisk_test::SentRequest;
constexpr uint32_t kMain = 0xC0A8000A, kSecond = 0xC0A8000C;
// The three dialogs all send this one command, so the expected requests differ only in package,
// option, path, server and version, in that order.
constexpr uint32_t kOp = bsbv::kUpdatePkgSyncOptionInfo;
// Runs the dialogs against a real data model and notify bus, but with requests recorded instead of
// sent and message boxes collected as text. The dialogs reach all of it through context_, which
// holds plain pointers to the fixture's members, so a dialog must not outlive the test body.
class SyncDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // A fresh directory for each test, given before the model starts, so that logs stored by
        // one test cannot show up in another.
        model_.set_data_dir(dir_.path().toStdString());
        ASSERT_TRUE(model_.start());
        ASSERT_TRUE(bus_.init());
        // The poster gets the address of context_object_, a member, which is why TearDown takes
        // the poster off the bus again.
        bus_.set_poster(std::make_shared<app::QtNotifyPoster>(&context_object_));
        // Starts with the main server's universal disk off; tests that need it on seed the disks
        // again with true.
        lumisk_test::seed_disks(model_, false);
        context_.model = &model_;
        context_.progress = &progress_;
        context_.bus = &bus_;
        context_.requests = &requests_;
        context_.logs = &logs_;
        // A fixed clock keeps whatever depends on the time the same from run to run.
        context_.now = [] { return int64_t{1'700'000'000}; };
        // Keeps only the text of a box; its first argument is dropped. Nothing modal opens, so a
        // test cannot hang on a message.
        context_.ui.inform = [this](const std::string&, const std::string& text) { boxes_.push_back(text); };
    }
    // Runs after the test's dialogs are gone, since they are locals of the test body. The poster
    // goes first, then the bus, then the model that logs_ reads from.
    void TearDown() override {
        bus_.set_poster(nullptr);
        bus_.stop();
        model_.stop();
    }
    // Reads the wanted columns of each row in the order given, not in the order shown, so a whole
    // list compares against one literal. An empty list gives an empty result.
    static std::vector<std::vector<std::string>> cells(controls::CXListCtrl& list, std::vector<int> columns) {
        std::vector<std::vector<std::string>> out;
        for (int row = 0; row < list.items().GetItemCount(); ++row) {
            std::vector<std::string> line;
            for (int column : columns) line.push_back(list.items().GetItemText(row, column));
            out.push_back(line);
        }
        return out;
    }
    // Setting the checkbox in code is not a click, so the click handler is called by hand to let
    // the dialog work out its needs and summary again.
    static void tick(DiskPkgSyncCfgDlg& dialog, int row, bool on) {
        dialog.pkgList().items().SetCheckbox(row, DiskPkgSyncCfgDlg::kPkgTick, on ? 1 : 0);
        dialog.OnClickPackageList();
    }
    // Clears the old selection first, so that afterwards exactly the given rows are selected. The
    // Rows flag widens the one index in column 0 to the full row.
    static void select(controls::CXListCtrl& list, std::vector<int> rows) {
        list.clearSelection();
        for (int row : rows)
            list.selectionModel()->select(list.items().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Polls up to 400 times with 5 ms between, about 2 seconds, and keeps the event loop turning
    // so that results can arrive. Returns false if the search is still running then, so the caller
    // fails instead of hanging.
    static bool wait_search(DiskPkgSyncCfgDlg& dialog) {
        for (int i = 0; i < 400 && dialog.searching(); ++i) {
            QTest::qWait(5);
            QCoreApplication::processEvents();
        }
        return !dialog.searching();
    }

    QTemporaryDir dir_;
    QObject context_object_;
    cy::bv::DataMgr model_;
    cy::bv::PkgProgressStore progress_;
    cy::msg::NotifyMgr bus_;
    // Built on model_, which therefore has to be declared before it: members are constructed in
    // the order of declaration.
    app::DataMgrLogStore logs_{model_};
    lumisk_test::RecordingRequests requests_;
    ResourceContext context_;
    std::vector<std::string> boxes_;
};

using D = DiskPkgSyncCfgDlg;

TEST_F(SyncDialogs, DiskAssignmentListsTargetsSummaryAndSave) {
    D dialog(context_, kSecond);
    EXPECT_FALSE(dialog.localSync());
    EXPECT_EQ(dialog.targetChoices(), (std::vector<std::string>{"D:(普通盘)", "G:(固态盘)", "自动分配"}));
    // D goes to .12's D by default; .12 has no E: "自动分配"; F has no pair on .12 either.
    EXPECT_EQ(cells(dialog.diskList(), {D::kDiskSource, D::kDiskTotal, D::kDiskFree, D::kDiskTarget,
                                        D::kDiskTargetTotal, D::kDiskTargetFree}),
              (std::vector<std::vector<std::string>>{
                  {"D:(固态盘)", "1000.00 GB", "400.00 GB", "D:(普通盘)", "1000.00 GB", "900.00 GB"},
                  {"E:(普通盘)", "1.95 TB", "1.46 TB", "自动分配", "", ""},
                  {"F:(普通盘)", "500.00 GB", "100.00 GB", "自动分配", "", ""}}));
    // A package's target follows the row of its source disk: the same folder on the target drive,
    // or "自动分配" where that disk has no target. So 20001 from D keeps a path, while 20002 from E
    // and 20007 from F have none.
    EXPECT_EQ(cells(dialog.pkgList(), {D::kPkgId, D::kPkgName, D::kPkgGlobalDp, D::kPkgLocalDp, D::kPkgSize,
                                       D::kPkgSource, D::kPkgTarget}),
              (std::vector<std::vector<std::string>>{
                  {"123", "本地游戏", "23", "7", "1024.00", "D:\\本地\\x", "D:\\本地\\x"},
                  {"20001", "魔兽世界", "1", "7", "1024.00", "D:\\网络游戏\\魔兽世界", "D:\\网络游戏\\魔兽世界"},
                  {"20002", "梦幻西游", "2", "7", "1024.00", "E:\\网络游戏\\梦幻西游", "自动分配"},
                  {"20007", "天涯", "7", "7", "1024.00", "F:\\网络游戏\\天涯", "自动分配"}}));
    // The available space is that of the target disks, not of the source disks: 900 GB on D and
    // 2.93 TB on G give 3.81 TB.
    EXPECT_EQ(dialog.summary(), "共4个游戏,可用空间:3.81 TB,需要同步:0个,需要空间:0.00 B");

    // Disk D now goes to G: its packages follow, the target sizes are G's.
    auto& disks = dialog.diskList().items();
    disks.SetItemText(0, D::kDiskTarget, "G:(固态盘)");
    // Writing the cell alone changes only its text; the combo handler, called here by hand, is
    // what carries the new target over to the sizes and packages.
    dialog.OnComboSelection(0, D::kDiskTarget);
    EXPECT_EQ(disks.GetItemText(0, D::kDiskTargetTotal), "3.91 TB");
    EXPECT_EQ(disks.GetItemText(0, D::kDiskTargetFree), "2.93 TB");
    // Only the drive letter of the target changes, the folder stays. 20002 in the next row comes
    // from E and is not touched.
    EXPECT_EQ(dialog.pkgList().items().GetItemText(1, D::kPkgTarget), "G:\\网络游戏\\魔兽世界");
    EXPECT_EQ(dialog.pkgList().items().GetItemText(2, D::kPkgTarget), "自动分配");

    tick(dialog, 1, true);
    tick(dialog, 2, true);
    // Each package is 1024.00 MB, so two ticks need 2.00 GB. The available space is not reduced by
    // what is ticked.
    EXPECT_EQ(dialog.summary(), "共4个游戏,可用空间:3.81 TB,需要同步:2个,需要空间:2.00 GB");
    // The need is booked on the source disk's row: 20001 counts for D and 20002 for E, 1.00 GB
    // each.
    EXPECT_EQ(disks.GetItemText(0, D::kDiskNeeded), "1.00 GB");
    EXPECT_EQ(disks.GetItemText(1, D::kDiskNeeded), "1.00 GB");
    tick(dialog, 2, false);  // E's last ticked package: its need shows nothing again
    EXPECT_EQ(disks.GetItemText(1, D::kDiskNeeded), "");
    tick(dialog, 2, true);

    // The context menu: one entry per target disk, then automatic and clear.
    std::vector<std::string> entries;
    for (QAction* action : dialog.packageMenu()->actions())
        entries.push_back(controls::gbk::fromQString(action->text()).value_or("?"));
    EXPECT_EQ(entries, (std::vector<std::string>{"同步到D盘", "同步到G盘", "自动分配", "清除"}));
    select(dialog.pkgList(), {2});
    // The command number is a base plus the drive letter itself. It acts on the selected rows, not
    // the ticked ones, and overrides the target that E's row would give.
    dialog.onCommand(D::kCmdLetterBase + 'D');
    EXPECT_EQ(dialog.pkgList().items().GetItemText(2, D::kPkgTarget), "D:\\网络游戏\\梦幻西游");
    select(dialog.pkgList(), {0, 3});
    // The remaining rows move up: 20001 is now row 0 and 20002 row 1, which the next selection
    // relies on. Both keep their ticks.
    dialog.onCommand(D::kCmdClear);  // 123 and 20007 leave the list
    EXPECT_EQ(dialog.summary(), "共2个游戏,可用空间:3.81 TB,需要同步:2个,需要空间:2.00 GB");
    select(dialog.pkgList(), {0});
    // Automatic first, then G: the path must be built anew from the package, since the target cell
    // no longer holds a folder. The last command wins.
    dialog.onCommand(D::kCmdAuto);
    dialog.onCommand(D::kCmdLetterBase + 'G');

    dialog.show();
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("resource_sync_config_dialog"));
    dialog.OnSave();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // One request per ticked row in list order, with option 3 and version 0. 20002 goes to D as
    // set by the menu, although its source disk E is still on "自动分配".
    EXPECT_EQ(requests_.sent, (std::vector<SentRequest>{{kOp, 20001, 3, "G:\\网络游戏\\魔兽世界", kSecond, 0},
                                                        {kOp, 20002, 3, "D:\\网络游戏\\梦幻西游", kSecond, 0}}));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(SyncDialogs, DiskAssignmentSaveNeedsATickAndAutomaticSendsAnEmptyPath) {
    D dialog(context_, kSecond);
    // Saving with no tick only shows the hint. The dialog is not accepted, and the same one is
    // used further below.
    dialog.OnSave();
    EXPECT_EQ(boxes_, (std::vector<std::string>{"请您先选中需要配置的游戏。"}));
    EXPECT_TRUE(requests_.sent.empty());
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    // "反选" works on the selection: rows 0 and 2 selected give 1 and 3 selected and ticked.
    select(dialog.pkgList(), {0, 2});
    dialog.OnInvertSelection();
    std::vector<int> ticks;
    for (int row = 0; row < 4; ++row) ticks.push_back(dialog.pkgList().items().GetCheckbox(row, D::kPkgTick));
    EXPECT_EQ(ticks, (std::vector<int>{0, 1, 0, 1}));
    EXPECT_FALSE(dialog.pkgList().selectionModel()->isRowSelected(0, QModelIndex()));
    EXPECT_TRUE(dialog.pkgList().selectionModel()->isRowSelected(3, QModelIndex()));
    dialog.OnSave();
    // 20007 comes from F, which has no target on this server, so "自动分配" goes out as an empty path
    // and not as the shown text.
    EXPECT_EQ(requests_.sent, (std::vector<SentRequest>{{kOp, 20001, 3, "D:\\网络游戏\\魔兽世界", kSecond, 0},
                                                        {kOp, 20007, 3, "", kSecond, 0}}));
    requests_.sent.clear();

    D all(context_, kSecond);
    all.OnSelectAll();
    // Four packages of 1024.00 MB each need 4.00 GB.
    EXPECT_EQ(all.summary(), "共4个游戏,可用空间:3.81 TB,需要同步:4个,需要空间:4.00 GB");
}

// The main server as the target with its universal disk on: the source disks are the
// universal disks, every package goes to "自动分配", and the option is 7.
TEST_F(SyncDialogs, DiskAssignmentForTheMainServersUniversalDisk) {
    lumisk_test::seed_disks(model_, true);
    // A folder on a share names no drive, though its first byte occurs in the universal disk text.
    model_.update_pkg_info(lumisk_test::make_pkg(20008, "共享", 5, 5, 1, "\\\\nas\\g"));
    // Built only after the model is changed, so that its lists include the new seed and the
    // share's package.
    D dialog(context_, kMain);
    EXPECT_TRUE(dialog.localSync());
    EXPECT_EQ(cells(dialog.diskList(), {D::kDiskSource, D::kDiskTarget}),
              (std::vector<std::vector<std::string>>{{"F:(普通盘)", "自动分配"}}));
    // Only packages lying on the universal disk F are candidates, which leaves 20007. The share's
    // package 20008 must not appear.
    EXPECT_EQ(cells(dialog.pkgList(), {D::kPkgId, D::kPkgTarget}),
              (std::vector<std::vector<std::string>>{{"20007", "自动分配"}}));
    tick(dialog, 0, true);
    dialog.OnSave();
    EXPECT_EQ(requests_.sent, (std::vector<SentRequest>{{kOp, 20007, 7, "", kMain, 0}}));
    // Removed again so that it cannot turn up among the candidates of the next dialog.
    model_.delete_pkg_info(20008);

    // A secondary server with the universal disk on takes the main server's sync record.
    model_.set_sync_pkg_list(kMain, {lumisk_test::make_pkg(20006, "传奇", 5, 5, 1, "E:\\u\\传奇")});
    D second(context_, kSecond);
    std::vector<std::string> ids;
    for (const auto& line : cells(second.pkgList(), {D::kPkgId, D::kPkgSource})) ids.push_back(line[0] + "@" + line[1]);
    // The four packages of the secondary server's usual list are joined by 20006, whose source
    // folder is the one in the main server's sync record set above.
    EXPECT_EQ(ids, (std::vector<std::string>{"123@D:\\本地\\x", "20001@D:\\网络游戏\\魔兽世界",
                                             "20002@E:\\网络游戏\\梦幻西游", "20006@E:\\u\\传奇",
                                             "20007@F:\\网络游戏\\天涯"}));
}

TEST_F(SyncDialogs, DiskAssignmentSearchAndClearing) {
    // Held by pointer so that the test can destroy the dialog at a chosen moment, while a search
    // may still be running.
    auto dialog = std::make_unique<D>(context_, kSecond);
    tick(*dialog, 0, true);
    // The initials of the name's pinyin, meng huan xi you, must find 20002.
    dialog->searchEdit().setText(QStringLiteral("mhxy"));
    ASSERT_TRUE(wait_search(*dialog));
    EXPECT_EQ(cells(dialog->pkgList(), {D::kPkgId}), (std::vector<std::vector<std::string>>{{"20002"}}));
    // The summary counts the rows found, not all candidates, and the tick on 123 no longer counts.
    EXPECT_EQ(dialog->summary(), "共1个游戏,可用空间:3.81 TB,需要同步:0个,需要空间:0.00 B");
    dialog->searchEdit().clear();
    // Clearing the text brings all four rows back at once, without waiting for a search. The tick
    // set before the search does not return.
    EXPECT_EQ(dialog->pkgList().items().GetItemCount(), 4);
    EXPECT_EQ(dialog->pkgList().items().CountCheckedItems(D::kPkgTick), 0);
    // Gone while its worker still searches: the worker is joined first.
    for (int i = 0; i < 20; ++i) {
        // The text goes 2, 1, 1, 2, 1, 1 and so on, so that new searches start while earlier ones
        // may still be under way.
        dialog->searchEdit().setText(QString::number(i % 3 == 0 ? 2 : 1));
        QCoreApplication::processEvents();
    }
    dialog.reset();
    // Turns the event loop once more, so that anything still posted for the destroyed dialog would
    // come to light here and not in a later test.
    QTest::qWait(20);
}

TEST_F(SyncDialogs, LocalSyncPathChoicesPathsAndRequests) {
    lumisk_test::seed_disks(model_, true);
    // 20002 already lies at the path "D:\" would give it, in other letter case.
    auto moved = lumisk_test::make_pkg(20002, "梦幻西游", 3, 3, 1, "d:\\未知分类\\梦幻西游");
    model_.update_pkg_info(moved);
    // 99999 is not in the model and gets no row; the two known packages keep the order given.
    CDlgLocalSyncPathSet dialog(context_, {20001, 99999, 20002});
    EXPECT_EQ(dialog.choices(), (std::vector<std::string>{"不配置", "D:\\", "E:\\"}));  // F is the universal disk
    EXPECT_EQ(cells(dialog.pkgList(), {0, 1, 2}),
              (std::vector<std::vector<std::string>>{{"20001", "魔兽世界", "1"}, {"20002", "梦幻西游", "0"}}));
    ASSERT_TRUE(dialog.choose("D:\\"));
    // The path is the chosen disk, the class folder and the package name. The package's present
    // folder, D:\网络游戏, is not carried over.
    EXPECT_EQ(dialog.pkgList().items().GetItemText(0, 3), "D:\\未知分类\\魔兽世界");
    dialog.show();
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("resource_local_sync_path_dialog"));
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Only 20001 is sent, with its centre version 5. 20002 is skipped because its folder equals
    // the new path once letter case is ignored.
    EXPECT_EQ(requests_.sent, (std::vector<SentRequest>{{kOp, 20001, 7, "D:\\未知分类\\魔兽世界", kMain, 5}}));
    requests_.sent.clear();

    CDlgLocalSyncPathSet none(context_, {20001});
    ASSERT_TRUE(none.choose("不配置"));
    EXPECT_EQ(none.pkgList().items().GetItemText(0, 3), "不配置\\未知分类\\魔兽世界");
    none.OnOK();
    // The option tells the server what was chosen, 8 here instead of 7; the path goes along just
    // as the list shows it.
    EXPECT_EQ(requests_.sent, (std::vector<SentRequest>{{kOp, 20001, 8, "不配置\\未知分类\\魔兽世界", kMain, 5}}));
    requests_.sent.clear();

    // A main server without game disks offers nothing, and nothing is sent.
    pkt::bsbv::DisklessServerInfoItem bare;
    bare.server_ip = "192.168.0.10";
    bare.type = 1;
    model_.set_diskless_server_list({bare});
    CDlgLocalSyncPathSet empty(context_, {20001});
    EXPECT_TRUE(empty.choices().empty());
    empty.OnOK();
    EXPECT_TRUE(requests_.sent.empty());
    // With nothing to send the dialog still closes as accepted, unlike the case where requests
    // cannot leave because the link is down.
    EXPECT_EQ(empty.result(), QDialog::Accepted);
}

TEST_F(SyncDialogs, SecondServerPathChoicesPathsAndRequests) {
    // One choice with the option and the two paths it must produce, the paths in the order 20001,
    // 123.
    struct Case {
        const char* choice;  // nullptr: untouched
        uint32_t option;
        std::vector<std::string> paths;
    } cases[] = {
        {nullptr, 3, {"", ""}},
        {"G:\\", 3, {"G:\\未知分类\\魔兽世界", "G:\\本地应用\\本地游戏"}},
        {"不配置", 9, {"", ""}},
        {"自动配置", 3, {"", ""}},
    };
    for (const Case& c : cases) {
        requests_.sent.clear();
        // 77777 is unknown to the model and drops out, so two requests are expected, not three.
        DlgSecondServerPkgPathSet dialog(context_, {20001, 77777, 123}, "192.168.0.12");
        EXPECT_EQ(dialog.titleText(), "配置副服务器:GAME-2<192.168.0.12>");
        // The disks come without their kind, between the automatic choice and "不配置".
        EXPECT_EQ(dialog.choices(), (std::vector<std::string>{"自动配置", "D:\\", "G:\\", "不配置"}));
        if (c.choice) {
            ASSERT_TRUE(dialog.choose("G:\\"));  // a path first, so a later choice must clear it
            ASSERT_TRUE(dialog.choose(c.choice));
        }
        if (c.choice && std::string(c.choice) == "G:\\") {
            dialog.show();
            lumisk_test::SaveScreenshot(dialog, QStringLiteral("resource_second_server_path_dialog"));
        }
        dialog.OnOK();
        ASSERT_EQ(requests_.sent.size(), 2u) << (c.choice ? c.choice : "untouched");
        const uint32_t ids[] = {20001, 123};
        for (size_t i = 0; i < 2; ++i)
            EXPECT_EQ(requests_.sent[i], (SentRequest{kOp, ids[i], c.option, c.paths[i], kSecond, 0}));
    }

    // A server without a record: no choices, untouched confirm still lets the server choose.
    requests_.sent.clear();
    DlgSecondServerPkgPathSet unknown(context_, {20001}, "192.168.0.99");
    EXPECT_TRUE(unknown.choices().empty());
    EXPECT_EQ(unknown.titleText(), "");
    unknown.OnOK();
    // The address comes from the text alone, not from a server record: 99 is 0x63, hence
    // 0xC0A80063.
    EXPECT_EQ(requests_.sent, (std::vector<SentRequest>{{kOp, 20001, 3, "", 0xC0A80063, 0}}));
}

// The sync list's log menu: both viewer entries open the viewer on this server's sync log
// (every line, or the failures only), and each entry is greyed on an empty log; "游戏同步配置"
// opens the disk assignment for the shown server.
// With nothing leaving (the link down) the three sync dialogs stay open with their choices.
TEST_F(SyncDialogs, NothingSentKeepsTheDialogsOpen) {
    // From here on the recorder takes no request, which the last check of this test confirms.
    requests_.link_up = false;
    {
        D dialog(context_, kSecond);
        // Shown first, because a dialog that was never shown is not visible either and the check
        // below would prove nothing.
        dialog.show();
        dialog.OnSelectAll();
        dialog.OnSave();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        // The ticks must survive the failed save, so that the user can press save again without
        // choosing anew.
        for (int row = 0; row < dialog.pkgList().items().GetItemCount(); ++row)
            EXPECT_EQ(dialog.pkgList().items().GetCheckbox(row, D::kPkgTick), 1) << row;
        lumisk_test::SaveScreenshot(dialog, QStringLiteral("unsent_resource_sync_config"));
    }
    {
        DlgSecondServerPkgPathSet dialog(context_, {20001, 123}, "192.168.0.12");
        dialog.show();
        ASSERT_TRUE(dialog.choose("G:\\"));
        dialog.OnOK();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.pkgList().items().GetItemText(0, 3), "G:\\未知分类\\魔兽世界");
        lumisk_test::SaveScreenshot(dialog, QStringLiteral("unsent_resource_second_server_path"));
    }
    {
        // Turned on only for this last dialog; the two before it work with the universal disk off.
        lumisk_test::seed_disks(model_, true);
        CDlgLocalSyncPathSet dialog(context_, {20001});
        dialog.show();
        ASSERT_TRUE(dialog.choose("D:\\"));
        dialog.OnOK();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.pkgList().items().GetItemText(0, 3), "D:\\未知分类\\魔兽世界");
    }
    EXPECT_TRUE(requests_.sent.empty());
}

TEST_F(SyncDialogs, SyncListLogViewerEntriesAndConfigButton) {
    std::vector<std::pair<std::string, int>> opened;
    // Takes the place of running a dialog modally: it notes the title and row count and returns at
    // once, so the test does not block.
    context_.run_modal = [&](QDialog& dialog) {
        if (auto* viewer = dynamic_cast<app::PkgOptionLogInfoDlg*>(&dialog)) {
            opened.emplace_back(controls::gbk::fromQString(viewer->windowTitle()).value_or("?"),
                                viewer->list().items().GetItemCount());
        } else if (auto* config = dynamic_cast<DiskPkgSyncCfgDlg*>(&dialog)) {
            opened.emplace_back("config", config->pkgList().items().GetItemCount());
        }
    };
    DlgDiskPkgInfoList page(context_);
    page.OnTreeItemSelect(kSecond);
    for (QAction* action : page.logMenu()->actions()) EXPECT_FALSE(action->isEnabled());
    pkt::bsbv::NotifyPkgUpdateLogInfo event;
    event.pkg_id = 20002;
    event.value2 = 1;
    // The server the event belongs to; it matches the one selected on the page, so the line goes
    // into this server's log.
    event.value3 = kSecond;
    event.kind = 3;
    event.reason = "磁盘已满";
    page.handle_notify(25670, 0, 0, cy::msg::make_payload(event), 0);
    // Only the kind changes, the reason text stays. The failures view below lists one line of the
    // two, so it is the kind that makes an entry a failure.
    event.kind = 2;
    page.handle_notify(25670, 0, 0, cy::msg::make_payload(event), 0);
    std::vector<std::string> entries;
    for (QAction* action : page.logMenu()->actions()) {
        entries.push_back(controls::gbk::fromQString(action->text()).value_or("?"));
        EXPECT_TRUE(action->isEnabled());
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"查看全部日志", "查看异常日志", "清空"}));
    // The lines just logged are read back at once (they are written before the viewer reads).
    page.onLogCommand(kLogViewAll);
    page.onLogCommand(kLogViewErrors);
    // All lines give 2, the failures only 1, and each count stands in the window title too.
    EXPECT_EQ(opened, (std::vector<std::pair<std::string, int>>{{"全部日志信息(2条)", 2}, {"全部异常信息(1)条", 1}}));

    page.button(DlgDiskPkgInfoList::kButtonConfig).click();
    // Must stop the test if the button opened nothing, since the next line would otherwise compare
    // the log viewer's entry.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened.back(), std::make_pair(std::string("config"), 4));

    // Clearing has to empty both the shown list and the stored log of this server, so the log is
    // read back from the model as well.
    page.onLogCommand(kLogClear);
    EXPECT_EQ(page.logList().items().GetItemCount(), 0);
    std::list<cy::bv::DataMgr::Task> stored;
    model_.read_sync_log(kSecond, stored);
    EXPECT_TRUE(stored.empty());
}

}  // namespace
}  // namespace lumisk::resource

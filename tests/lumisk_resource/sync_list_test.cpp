// The per-server package sync list: its menu and button rules and command plans as tables, and
// the page on the offscreen platform (progress passes, the running slots, a state-4 notice,
// marks kept per server, the search and its clearing, the sync log, screenshots, and the page
// destroyed during searches and progress bursts).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include "Dispatch/PktProcessHelper.h"
#include "Dlg/DlgResourceModule/DlgDiskPkgInfoList.h"
#include "Dlg/DlgResourceModule/DlgViewAllSyncPkgInfo.h"
#include "Dlg/DlgResourceModule/ResourceRules.h"
#include "bsbv/bsbv_packet_io.h"
#include "controls/CColorStatic.h"
#include "app/QtNotifyPoster.h"
#include "common/formatters.h"
#include "controls/CPromptEdit.h"
#include "controls/CSkinButton.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "lumisk_gui/gui_test_support.h"
#include "lumisk_gui/modal_probe.h"
#include "msg/NotifyMgr.h"
#include "resource_fixture.h"

namespace bsbv = pkt::bsbv;

namespace lumisk::resource {
namespace {

using C = SyncListCommands;
using lumisk_test::SentRequest;
constexpr uint32_t kMain = 0xC0A8000A, kSecond = 0xC0A8000C, kBare = 0xC0A8000D;

// Server .12 syncs 20001 (syncing), 20002 (waiting), 123 (paused) and has 20003 about to be
// taken into its list (state 0 with a path); .13 has no game disk.
void seed_sync(cy::bv::DataMgr& model, cy::bv::PkgProgressStore& progress) {
    lumisk_test::seed_model(model, false);
    pkt::bsbv::DisklessServerInfoItem main_server, second, bare;
    main_server.server_ip = "192.168.0.10";
    main_server.type = 1;
    main_server.game_path = "D:E";
    second.server_ip = "192.168.0.12";
    second.game_path = "D:D";
    bare.server_ip = "192.168.0.13";
    model.set_diskless_server_list({main_server, second, bare});
    auto record = [](uint32_t id, uint32_t state, uint32_t idc, uint32_t local, const std::string& path) {
        auto pkg = lumisk_test::make_pkg(id, "", idc, local, state, path);
        pkg.change_time = 1'700'000'000;
        return pkg;
    };
    model.set_sync_pkg_list(kSecond, {record(20001, 1, 5, 4, "D:\\s\\wow"), record(20002, 1, 3, 2, "D:\\s\\mhxy"),
                                      record(123, 1, 1, 1, "D:\\s\\own"), record(20003, 0, 4, 0, "D:\\s\\lol")});
    model.set_sync_pkg_list(kMain, {record(20002, 1, 3, 3, "E:\\u\\mhxy")});
    auto state = [](uint32_t id, uint32_t value) {
        cy::bv::PkgProgressInfo info;
        info.pkg_id = id;
        info.state = value;
        info.bytes_total = 4 << 20;
        info.bytes_left = 1 << 20;
        return info;
    };
    progress.set_sync_progress(kSecond, {state(123, 7), state(20001, 4), state(20002, 0)});
    progress.set_sync_progress(kMain, {state(20002, 0)});
}

class SyncCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        model_.set_data_dir(dir_.path().toStdString());
        seed_sync(model_, progress_);
        ui_.inform = [this](const std::string&, const std::string& text) { boxes_.push_back(text); };
        ui_.edit_game_path = [this](const std::string& current, const auto& send) -> std::optional<std::string> {
            boxes_.push_back("path of " + current);
            send("D:\\新\\mhxy");
            return std::string("D:\\新\\mhxy");
        };
        ui_.move_packages = [this](const std::vector<uint32_t>& ids, bool move, uint32_t server) {
            moves_.push_back({ids.size(), move, server});
        };
    }
    std::vector<std::string> logged() {
        std::vector<std::string> out;
        for (const auto& note : bus_.notes) {
            if (const auto* item = cy::msg::payload_as<UserActionLogItem>(note.payload))
                out.push_back(std::to_string(item->pkg_id) + "@" + std::to_string(item->server_key & 0xFF) + "/" +
                              std::to_string(item->log_kind) + ":" + item->text);
        }
        return out;
    }
    QTemporaryDir dir_;
    cy::bv::DataMgr model_;
    cy::bv::PkgProgressStore progress_;
    lumisk_test::RecordingRequests requests_;
    lumisk_test::RecordingNotifier bus_;
    CommandUi ui_;
    std::vector<std::string> boxes_;
    struct Move {
        size_t count;
        bool move;
        uint32_t server;
        bool operator==(const Move&) const = default;
    };
    std::vector<Move> moves_;
};

TEST_F(SyncCommands, MenuAndButtonTables) {
    C commands(model_, progress_, requests_, bus_, ui_);
    using M = C::MenuState;
    //        start  pause  now    repair top   bottom move   copy   remove rmfile path
    struct Case {
        std::vector<uint32_t> ids;
        M want;
    } menus[] = {
        {{}, M{false, false, true, false, true, true, false, false, false, true, false}},
        {{123}, M{true, true, true, true, true, true, true, true, true, true, true}},           // paused
        {{20001}, M{false, true, true, false, true, true, false, false, false, false, false}},  // syncing
        {{20002}, M{false, true, true, false, true, true, false, false, false, false, false}},  // waiting counts too
        {{20003}, M{false, false, false, false, true, true, false, false, true, true, false}},  // about to be taken
        {{55555, 123}, M{true, true, false, true, true, true, true, true, true, true, false}},
        {{123, 20001}, M{true, true, false, true, true, true, false, false, false, false, false}},
        {{123, 20003}, M{false, false, false, false, true, true, false, false, true, true, false}},
    };
    for (size_t i = 0; i < std::size(menus); ++i) EXPECT_EQ(commands.menu_state(kSecond, menus[i].ids), menus[i].want) << i;

    using B = C::ButtonState;
    struct ButtonCase {
        std::vector<uint32_t> ids;
        B want;
    } buttons[] = {
        {{}, B{false, false, false, true}},
        {{20001}, B{false, true, false, false}},  // state 4
        {{20002}, B{false, true, false, false}},  // state 0
        {{123}, B{true, true, true, true}},       // paused
        {{20001, 123}, B{true, true, true, false}},
        {{20001, 20002}, B{false, true, false, false}},
    };
    for (size_t i = 0; i < std::size(buttons); ++i)
        EXPECT_EQ(commands.button_state(kSecond, buttons[i].ids), buttons[i].want) << i;
}

// The path dialog's OK on a synced package: with the link down the send says so (the dialog
// stays open) and nothing is logged; with the link up it leaves and is logged.
TEST_F(SyncCommands, PathNotSentIsNotLogged) {
    std::vector<bool> left;
    ui_.edit_game_path = [&](const std::string&, const SendGamePath& send) -> std::optional<std::string> {
        left.push_back(send("D:\\新\\mhxy"));
        return std::nullopt;
    };
    C commands(model_, progress_, requests_, bus_, ui_);
    requests_.link_up = false;
    commands.run(C::kCmdSetPath, kSecond, {20002});
    EXPECT_TRUE(requests_.sent.empty());
    EXPECT_TRUE(logged().empty());
    requests_.link_up = true;
    commands.run(C::kCmdSetPath, kSecond, {20002});
    EXPECT_EQ(left, (std::vector<bool>{false, true}));
    EXPECT_EQ(requests_.sent.size(), 1u);
    EXPECT_EQ(logged().size(), 1u);
}

// With the link down no command changes a mark, the sync log or the console's list, and the
// page is told that nothing left (no row to drop or to move).
TEST_F(SyncCommands, NothingChangesForWhatDidNotLeave) {
    C commands(model_, progress_, requests_, bus_, ui_);
    requests_.link_up = false;
    const struct {
        int command;
        uint32_t id;
    } cases[] = {{C::kCmdStart, 20002}, {C::kCmdNow, 20002}, {C::kCmdRepair, 20002}, {C::kCmdPause, 20002},
                 {C::kCmdRemove, 123},  {C::kCmdRemoveFiles, 123}, {C::kCmdTop, 20002}, {C::kCmdBottom, 123}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        commands.set_mark(kSecond, 20002, C::Mark::kTop);
        commands.set_mark(kSecond, 123, C::Mark::kBottom);
        std::vector<uint32_t> left{1};
        EXPECT_TRUE(commands.run(c.command, kSecond, {c.id}, &left).empty());
        EXPECT_TRUE(left.empty());
        EXPECT_EQ(commands.mark(kSecond, 20002), C::Mark::kTop);
        EXPECT_EQ(commands.mark(kSecond, 123), C::Mark::kBottom);
        pkt::bsbv::PkgInfoItem kept;
        EXPECT_TRUE(model_.get_sync_pkg(kSecond, 123, kept));
    }
    EXPECT_TRUE(requests_.sent.empty());
    EXPECT_EQ(logged(), std::vector<std::string>{});
    // Up again: what leaves is told to the page.
    requests_.link_up = true;
    std::vector<uint32_t> left;
    commands.run(C::kCmdTop, kSecond, {20002, 20001}, &left);
    EXPECT_EQ(left, (std::vector<uint32_t>{20002, 20001}));
}

TEST_F(SyncCommands, RequestPlansPerServer) {
    C commands(model_, progress_, requests_, bus_, ui_);
    commands.run(C::kCmdStart, kBare, {20002});
    EXPECT_EQ(boxes_, (std::vector<std::string>{"请先在'服务器设置'中设置游戏盘！"}));
    EXPECT_TRUE(requests_.sent.empty());

    commands.set_mark(kSecond, 20002, C::Mark::kTop);
    commands.set_mark(kMain, 20002, C::Mark::kBottom);
    commands.run(C::kCmdStart, kSecond, {20001, 20002, 55555});  // 55555 has no sync record
    EXPECT_EQ(commands.mark(kSecond, 20002), C::Mark::kNone);
    EXPECT_EQ(commands.mark(kMain, 20002), C::Mark::kBottom);  // another server's marks stay
    commands.run(C::kCmdNow, kSecond, {20002});
    commands.run(C::kCmdRepair, kMain, {20002});
    commands.run(C::kCmdPause, kSecond, {20001});
    // Removal skips running syncs (20001 state 4, 20002 waiting) and drops the café's own
    // package's sync record at once.
    EXPECT_EQ(commands.run(C::kCmdRemove, kSecond, {20001, 123, 20002}), (std::vector<uint32_t>{123}));
    pkt::bsbv::PkgInfoItem gone;
    EXPECT_FALSE(model_.get_sync_pkg(kSecond, 123, gone));
    commands.run(C::kCmdRemoveFiles, kSecond, {20003});
    commands.run(C::kCmdSetPath, kSecond, {20002, 20001});
    commands.run(C::kCmdTop, kSecond, {20002, 20003});
    commands.run(C::kCmdBottom, kSecond, {20001});
    commands.run(C::kCmdMove, kSecond, {20002, 20001});
    commands.run(C::kCmdCopy, kMain, {20002});
    commands.run(C::kCmdStart, 0, {20002});  // no server chosen: nothing
    const uint32_t op = bsbv::kUpdatePkgSyncOptionInfo;
    EXPECT_EQ(requests_.sent, (std::vector<SentRequest>{
                                  {op, 20001, 3, "D:\\s\\wow", kSecond, 4},
                                  {op, 20002, 3, "D:\\s\\mhxy", kSecond, 2},
                                  {op, 20002, 10, "D:\\s\\mhxy", kSecond, 2},
                                  {op, 20002, 6, "E:\\u\\mhxy", kMain, 3},
                                  {op, 20001, 2, "", kSecond, 0},
                                  {op, 123, 1, "", kSecond, 0},
                                  {op, 20003, 13, "", kSecond, 0},
                                  {op, 20002, 4, "D:\\新\\mhxy", kSecond, 0},
                                  {op, 20002, 11, "", kSecond, 0},
                                  {op, 20003, 11, "", kSecond, 0},
                                  {op, 20001, 12, "", kSecond, 0},
                              }));
    EXPECT_EQ(logged(), (std::vector<std::string>{"20002@12/1:用户已触发立即同步", "20002@10/1:用户已触发强制修复",
                                                  "20001@12/1:用户已触发暂停同步",
                                                  "123@12/1:用户已触发删除游戏(仅从列表中删除)",
                                                  "20003@12/1:用户已触发删除游戏(并删除磁盘文件)",
                                                  "20002@12/1:用户已触发修改游戏路径:D:\\新\\mhxy"}));
    EXPECT_EQ(boxes_.back(), "path of D:\\s\\mhxy");
    EXPECT_EQ(moves_, (std::vector<Move>{{2, true, kSecond}, {1, false, kMain}}));
}

class SyncPage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        model_.set_data_dir(dir_.path().toStdString());
        ASSERT_TRUE(model_.start());
        ASSERT_TRUE(bus_.init());
        bus_.set_poster(std::make_shared<app::QtNotifyPoster>(&context_object_));
        seed_sync(model_, progress_);
        context_.model = &model_;
        context_.progress = &progress_;
        context_.bus = &bus_;
        context_.requests = &requests_;
        context_.now = [] { return int64_t{1'700'000'000}; };
    }
    void TearDown() override {
        bus_.set_poster(nullptr);
        bus_.stop();
        model_.stop();
    }
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QTest::qWait(5);
            QCoreApplication::processEvents();
        }
    }
    static std::vector<uint32_t> ids(DlgDiskPkgInfoList& page) {
        std::vector<uint32_t> out;
        for (int row = 0; row < page.syncList().items().GetItemCount(); ++row)
            out.push_back(page.syncList().items().GetItemData(row));
        return out;
    }
    static int image(DlgDiskPkgInfoList& page, uint32_t id) {
        auto& rows = page.syncList().items();
        for (int row = 0; row < rows.GetItemCount(); ++row)
            if (rows.GetItemData(row) == id) return rows.cell(row, 0)->nImage;
        return -100;
    }
    bool wait_search(DlgDiskPkgInfoList& page) {
        for (int i = 0; i < 400 && page.searching(); ++i) {
            QTest::qWait(5);
            QCoreApplication::processEvents();
        }
        return !page.searching();
    }

    QTemporaryDir dir_;
    QObject context_object_;
    cy::bv::DataMgr model_;
    cy::bv::PkgProgressStore progress_;
    cy::msg::NotifyMgr bus_;
    lumisk_test::RecordingRequests requests_;
    ResourceContext context_;
};

TEST_F(SyncPage, ProgressPassesStateNoticeAndMarksPerServer) {
    DlgDiskPkgInfoList page(context_);
    page.resize(1000, 600);
    page.show();
    EXPECT_TRUE(ids(page).empty());
    page.handle_notify(25608, kSecond, 0, nullptr, 0);  // no server chosen yet
    EXPECT_TRUE(ids(page).empty());
    page.OnTreeItemSelect(kSecond);
    // Records come in ascending id; each new row goes on top.
    EXPECT_EQ(ids(page), (std::vector<uint32_t>{20002, 20001, 123}));
    auto& rows = page.syncList().items();
    EXPECT_EQ(rows.GetItemText(0, DlgDiskPkgInfoList::kColState), "等待同步");
    EXPECT_EQ(rows.GetItemText(2, DlgDiskPkgInfoList::kColState), "暂停同步");
    EXPECT_EQ(rows.GetItemText(1, DlgDiskPkgInfoList::kColNeed), "4.00");
    EXPECT_EQ(rows.GetItemText(1, DlgDiskPkgInfoList::kColPath), "D:\\s\\wow");
    EXPECT_EQ(rows.cell(1, DlgDiskPkgInfoList::kColProgress)->nProgressPercent, 75);
    lumisk_test::SaveScreenshot(page, QStringLiteral("resource_sync_list"));

    // One running slot held by a waiting package: the active 20001 moves up into it; a tool
    // package never gets a row; a finished one leaves.
    pkt::bsbv::BarParamInfoAck params = model_.get_bar_param_info();
    params.sync_task_count = 1;
    model_.set_bar_param_info(params);
    auto tool = lumisk_test::make_pkg(20003, "工具", 4, 0, 0);
    tool.pkg_specialtype = 3;
    model_.update_pkg_info(tool);
    cy::bv::PkgProgressInfo a, b, c, t;
    a.pkg_id = 123;
    a.state = 7;
    b.pkg_id = 20001;
    b.state = 4;
    c.pkg_id = 20002;
    c.state = 0;
    t.pkg_id = 20003;
    t.state = 4;
    progress_.set_sync_progress(kSecond, {a, b, c, t});
    page.handle_notify(25608, kSecond, 0, nullptr, 0);
    EXPECT_EQ(ids(page), (std::vector<uint32_t>{20001, 20002, 123}));  // the active one moved up
    b.state = 5;
    progress_.set_sync_progress(kSecond, {a, b, c});
    page.handle_notify(25608, kSecond, 0, nullptr, 0);
    EXPECT_EQ(ids(page), (std::vector<uint32_t>{20002, 123}));

    // "任务置底" on 20002 marks it on this server only; the mark survives a server switch.
    page.syncList().selectRow(0);
    page.onCommand(C::kCmdBottom);
    EXPECT_EQ(requests_.sent.back(),
              (SentRequest{bsbv::kUpdatePkgSyncOptionInfo, 20002, 12, "", kSecond, 0}));
    EXPECT_EQ(ids(page), (std::vector<uint32_t>{123, 20002}));
    EXPECT_EQ(image(page, 20002), 8);
    page.OnTreeItemSelect(kMain);
    EXPECT_EQ(ids(page), (std::vector<uint32_t>{20002}));
    EXPECT_EQ(image(page, 20002), 5);  // not marked on the main server
    page.OnTreeItemSelect(kSecond);
    EXPECT_EQ(image(page, 20002), 8);

    // A state-4 notice takes the row and the console's sync record away.
    auto taken = lumisk_test::make_pkg(123, "", 1, 1, 4, "D:\\s\\own");
    model_.update_sync_pkg_state(kSecond, taken);
    page.handle_notify(25634, kSecond, 123, nullptr, 0);
    EXPECT_EQ(ids(page), (std::vector<uint32_t>{20002}));
    pkt::bsbv::PkgInfoItem gone;
    EXPECT_FALSE(model_.get_sync_pkg(kSecond, 123, gone));

    QMenu* menu = page.contextMenu();
    ASSERT_NE(menu, nullptr);
    lumisk_test::SaveScreenshot(page, QStringLiteral("resource_sync_list_marked"));
}

TEST_F(SyncPage, SearchTestsTheServersRecordAndClearingShowsAllAgain) {
    DlgDiskPkgInfoList page(context_);
    page.show();
    page.OnTreeItemSelect(kSecond);
    ASSERT_EQ(ids(page).size(), 3u);
    page.searchEdit().setText(controls::gbk::toQString("梦幻"));
    ASSERT_TRUE(wait_search(page));
    EXPECT_EQ(ids(page), (std::vector<uint32_t>{20002}));
    // The server's record decides: 20002 waits on .12 ("等待同步"), whatever the main
    // server's own state of it.
    EXPECT_EQ(page.syncList().items().GetItemText(0, DlgDiskPkgInfoList::kColState), "等待同步");
    EXPECT_EQ(page.syncList().items().GetItemText(0, DlgDiskPkgInfoList::kColTime),
              cy::bv::format_time_text(1'700'000'000, "-", ":"));
    page.searchEdit().setText(QStringLiteral("2000"));
    ASSERT_TRUE(wait_search(page));
    EXPECT_EQ(ids(page).size(), 2u);  // 20001 and 20002; 20003 is not in the list yet
    page.searchEdit().clear();
    EXPECT_EQ(ids(page).size(), 3u);
}

// A search only filters the rows shown: it drops no sync record of the console, adds no row
// (not for a package the server reports meanwhile either), and on the main server keeps the
// row of a record in state 0.
TEST_F(SyncPage, SearchOnlyFiltersTheRowsShown) {
    DlgDiskPkgInfoList page(context_);
    page.show();
    page.OnTreeItemSelect(kSecond);
    page.searchEdit().setText(QStringLiteral("2000"));
    ASSERT_TRUE(wait_search(page));
    EXPECT_EQ(ids(page).size(), 2u);
    pkt::bsbv::PkgInfoItem record;
    EXPECT_TRUE(model_.get_sync_pkg(kSecond, 20003, record));  // state 0 on .12, no row, kept

    auto waiting = lumisk_test::make_pkg(20001, "", 5, 4, 0, "E:\\u\\wow");
    model_.set_sync_pkg_list(kMain, {lumisk_test::make_pkg(20002, "", 3, 3, 1, "E:\\u\\mhxy"), waiting});
    cy::bv::PkgProgressInfo p20001, p20002, p20003;
    p20001.pkg_id = 20001;
    p20002.pkg_id = 20002;
    p20003.pkg_id = 20003;
    progress_.set_sync_progress(kMain, {p20001, p20002});
    page.OnTreeItemSelect(kMain);
    ASSERT_EQ(ids(page).size(), 2u);
    page.searchEdit().setText(QStringLiteral("2000"));
    ASSERT_TRUE(wait_search(page));
    EXPECT_EQ(ids(page).size(), 2u);
    EXPECT_TRUE(model_.get_sync_pkg(kMain, 20001, record));
    // 20003 joins the main server's list while the text is present: no row for it.
    model_.set_sync_pkg_list(kMain, {lumisk_test::make_pkg(20002, "", 3, 3, 1, "E:\\u\\mhxy"), waiting,
                                     lumisk_test::make_pkg(20003, "", 4, 2, 1, "E:\\u\\lol")});
    progress_.set_sync_progress(kMain, {p20001, p20002, p20003});
    page.handle_notify(25608, kMain, 0, nullptr, 0);
    ASSERT_TRUE(wait_search(page));
    EXPECT_EQ(ids(page).size(), 2u);
    page.searchEdit().clear();
    EXPECT_EQ(ids(page).size(), 3u);
}

TEST_F(SyncPage, SyncLogLines) {
    DlgDiskPkgInfoList page(context_);
    page.show();
    page.OnTreeItemSelect(kSecond);
    SyncListCommands& commands = page.commands();
    page.syncList().selectRow(1);  // 20001
    page.onCommand(C::kCmdPause);
    settle();
    ASSERT_EQ(page.logList().items().GetItemCount(), 1);
    EXPECT_EQ(page.logList().items().GetItemText(0, 1), "[20001:魔兽世界]用户已触发暂停同步");
    pkt::bsbv::NotifyPkgUpdateLogInfo event;
    event.pkg_id = 20002;
    event.value2 = 1;
    event.value3 = kSecond;
    event.kind = 3;
    event.reason = "磁盘已满";
    page.handle_notify(25670, 0, 0, cy::msg::make_payload(event), 0);
    event.value3 = kMain;  // another server's event
    page.handle_notify(25670, 0, 0, cy::msg::make_payload(event), 0);
    ASSERT_EQ(page.logList().items().GetItemCount(), 2);
    EXPECT_EQ(page.logList().items().GetItemText(0, 1), "[20002:梦幻西游]同步失败:磁盘已满");
    model_.flush_logs();
    std::list<cy::bv::DataMgr::Task> stored;
    ASSERT_TRUE(model_.read_sync_log(kSecond, stored));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored.back().error, 1u);
    page.handle_notify(25673, kMain, 0, nullptr, 0);
    EXPECT_EQ(page.logList().items().GetItemCount(), 2);
    page.handle_notify(25673, kSecond, 0, nullptr, 0);
    EXPECT_EQ(page.logList().items().GetItemCount(), 0);
    (void)commands;
}

class NoSink : public cy::bv::RequestSink {
public:
    bool send(const pkt::bsbv::PacketHead&) override { return true; }
};
class NoViewer : public cy::bv::ViewerLauncher {
public:
    void start_viewer(const std::string&, const std::string&, bool) override {}
};

// A sync that has just started, and one that failed and waits for its retry, read as such in
// their rows (running, failed with the reason), although the server's progress report still
// shows them waiting with no sizes: the sync log's events come through the real dispatcher.
// Once the report shows a package in a state of its own, that is what its row reads.
TEST_F(SyncPage, StartedAndFailedSyncsReadAsSuch) {
    NoSink sink;
    NoViewer viewer;
    cy::bv::PktProcessHelper dispatcher(model_, progress_, bus_, sink, viewer);
    DlgDiskPkgInfoList page(context_);
    page.resize(1000, 600);
    page.show();
    page.OnTreeItemSelect(kSecond);
    auto report = [&](uint32_t state_20001) {
        auto packet = std::make_shared<pkt::bsbv::Packet<pkt::bsbv::QueryPkgDownLoadParamInfoAck,
                                                         pkt::bsbv::kQueryPkgDownLoadParamInfo | pkt::bsbv::kAckBit>>();
        packet->server_ip = kSecond;
        packet->relayed = 1;
        for (auto [id, state] : {std::pair<uint32_t, uint32_t>{20001, state_20001}, {20002, 0}, {123, 7}}) {
            cy::bv::PkgProgressInfo task;
            task.pkg_id = id;
            task.state = state;
            if (state == 4) {
                task.bytes_total = 8 << 20;
                task.bytes_left = 6 << 20;
                task.blocks_total = 256;
                task.blocks_left = 192;
            }
            packet->tasks.push_back(task);
        }
        dispatcher.on_packet(packet);
    };
    auto event = [&](uint32_t pkg, uint32_t kind, uint64_t bytes, const std::string& reason) {
        auto packet = std::make_shared<pkt::bsbv::Packet<pkt::bsbv::NotifyPkgUpdateLogInfo,
                                                         pkt::bsbv::kNotifyPkgUpdateLogInfo>>();
        packet->pkg_id = pkg;
        packet->value2 = 1;
        packet->value3 = kSecond;
        packet->kind = kind;
        packet->bytes_to_download = bytes;
        packet->reason = reason;
        dispatcher.on_packet(packet);
    };
    auto cell = [&](uint32_t id, int column) {
        auto& rows = page.syncList().items();
        for (int row = 0; row < rows.GetItemCount(); ++row)
            if (rows.GetItemData(row) == id) return rows.GetItemText(row, column);
        return std::string("no row");
    };
    using L = DlgDiskPkgInfoList;
    // Waits until the row's state reads the text (the bus delivers on the UI thread's loop).
    auto reads = [&](uint32_t id, const std::string& text) {
        if (lumisk_test::ProcessUntil([&] { return cell(id, L::kColState) == text; })) return true;
        ADD_FAILURE() << id << " reads " << cell(id, L::kColState);
        return false;
    };
    report(0);
    ASSERT_TRUE(reads(20001, "等待同步"));
    event(20002, 3, 0, "请求索引失败.");
    event(20001, 0, 0, "");
    event(20001, 1, 8 << 20, "");
    ASSERT_TRUE(reads(20002, "同步失败[请求索引失败.]"));
    ASSERT_TRUE(reads(20001, "开始同步"));
    EXPECT_EQ(cell(20001, L::kColNeed), "8.00");
    lumisk_test::SaveScreenshot(page, QStringLiteral("resource_sync_list_started_and_failed"));
    // The next report still shows both waiting: they still read as told.
    report(0);
    settle();
    EXPECT_EQ(cell(20002, L::kColState), "同步失败[请求索引失败.]");
    EXPECT_EQ(cell(20001, L::kColState), "开始同步");
    // The report shows 20001 at work: its own record reads.
    report(4);
    ASSERT_TRUE(reads(20001, "下载数据块[64/256]"));
    EXPECT_EQ(cell(20002, L::kColState), "同步失败[请求索引失败.]");
    // A new start of 20002 ends its failure.
    event(20002, 0, 0, "");
    ASSERT_TRUE(reads(20002, "开始同步"));
}

// A secondary server whose link to the main server drops leaves the server list, and comes back
// in it when the link is made again: both go to that server's sync log (shown when that server
// is shown), the loss as an error.
TEST_F(SyncPage, AServersLossAndReturnAreInItsSyncLog) {
    DlgDiskPkgInfoList page(context_);
    page.show();
    page.OnTreeItemSelect(kSecond);
    std::vector<cy::bv::DataMgr::ServerItem> servers;
    std::map<std::string, cy::bv::DataMgr::ServerItem> listed;
    model_.get_diskless_server_map(listed);
    for (const auto& [key, server] : listed) servers.push_back(server);
    std::vector<cy::bv::DataMgr::ServerItem> without_second;
    for (const auto& server : servers)
        if (server.server_ip != "192.168.0.12") without_second.push_back(server);
    model_.set_diskless_server_list(without_second);
    page.handle_notify(25621, 0, 0, nullptr, 0);
    model_.set_diskless_server_list(servers);
    page.handle_notify(25621, 0, 0, nullptr, 0);
    std::vector<std::string> lines;
    for (int row = 0; row < page.logList().items().GetItemCount(); ++row)
        lines.push_back(page.logList().items().GetItemText(row, 1));
    EXPECT_EQ(lines, (std::vector<std::string>{"服务器[192.168.0.12]已重新连接主服务器。",
                                               "服务器[192.168.0.12]与主服务器的连接已断开，同步中断。"}));
    lumisk_test::SaveScreenshot(page, QStringLiteral("resource_sync_log_server_lost_and_back"));
    model_.flush_logs();
    std::list<cy::bv::DataMgr::Task> stored;
    ASSERT_TRUE(model_.read_sync_log(kSecond, stored));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored.front().error, 1u);
    EXPECT_EQ(stored.back().error, 0u);
    stored.clear();
    ASSERT_TRUE(model_.read_sync_log(kMain, stored));
    EXPECT_TRUE(stored.empty());
}

// The stored log read again (another server chosen and this one again, as after a reconnect)
// reads newest first, as the lines that arrive while the page is shown: a new line goes on top
// of it.
TEST_F(SyncPage, StoredLogReadsNewestFirst) {
    DlgDiskPkgInfoList page(context_);
    page.show();
    page.OnTreeItemSelect(kSecond);
    auto event = [&](uint32_t pkg, uint32_t kind, const std::string& reason) {
        pkt::bsbv::NotifyPkgUpdateLogInfo e;
        e.pkg_id = pkg;
        e.value2 = 1;
        e.value3 = kSecond;
        e.kind = kind;
        e.reason = reason;
        page.handle_notify(25670, 0, 0, cy::msg::make_payload(e), 0);
    };
    event(20001, 0, "");
    event(20002, 3, "请求索引失败.");
    model_.flush_logs();
    page.OnTreeItemSelect(kMain);
    page.OnTreeItemSelect(kSecond);
    event(20001, 2, "");
    // A note of the server on a package (what its deletion kept for another package).
    event(20002, kUpdateEventNote, "游戏路径E:\\s中游戏[41:inner]的目录已保留，其余已删除");
    std::vector<std::string> lines;
    for (int row = 0; row < page.logList().items().GetItemCount(); ++row)
        lines.push_back(page.logList().items().GetItemText(row, 1));
    EXPECT_EQ(lines, (std::vector<std::string>{"[20002:梦幻西游]游戏路径E:\\s中游戏[41:inner]的目录已保留，其余已删除",
                                               "[20001:魔兽世界]已同步完成", "[20002:梦幻西游]同步失败:请求索引失败.",
                                               "[20001:魔兽世界]开始同步。"}));
}

// A page destroyed while its search worker runs and while progress reports arrive: the worker
// is joined first and no late result reaches a page that is gone.
TEST_F(SyncPage, DestroyedDuringSearchesAndProgressBursts) {
    for (int round = 0; round < 20; ++round) {
        auto page = std::make_unique<DlgDiskPkgInfoList>(context_);
        page->show();
        page->OnTreeItemSelect(kSecond);
        page->searchEdit().setText(QStringLiteral("2"));
        for (int burst = 0; burst < 20; ++burst) {
            bus_.notify(25608, kSecond, 0);
            bus_.notify(25634, kSecond, 20002);
        }
        if (round % 2) QCoreApplication::processEvents();
        page.reset();
        QCoreApplication::processEvents();
    }
    settle();
    // A page made afterwards shows the server's rows, untouched by the pages gone.
    DlgDiskPkgInfoList page(context_);
    page.OnTreeItemSelect(kSecond);
    EXPECT_EQ(ids(page), (std::vector<uint32_t>{20002, 20001, 123}));
}

// The all-packages view of a server: the state texts of its records, a state-4 notice, the
// selection's size, the busy menu, a removal skipping the busy package, search and clearing.
TEST_F(SyncPage, FullViewOfAServer) {
    const uint32_t server = 0xC0A8000E;  // .14, a secondary server
    pkt::bsbv::DisklessServerInfoItem main_server, fourth;
    main_server.server_ip = "192.168.0.10";
    main_server.type = 1;
    fourth.server_ip = "192.168.0.14";
    fourth.game_path = "D:D";
    model_.set_diskless_server_list({main_server, fourth});
    auto record = [](uint32_t id, const std::string& name, uint32_t state, uint32_t idc, uint32_t local) {
        auto pkg = lumisk_test::make_pkg(id, name, idc, local, state, state == 1 ? "D:\\g\\" + std::to_string(id) : "");
        pkg.pkg_size = 1024;
        return pkg;
    };
    model_.set_pkg_info_list({record(30001, "甲", 0, 1, 1), record(30002, "乙", 0, 1, 1), record(30003, "丙", 0, 1, 1),
                              record(30004, "丁", 0, 1, 1), record(30005, "戊", 0, 1, 1)});
    model_.set_sync_pkg_list(server, {record(30001, "甲", 1, 2, 1), record(30002, "乙", 2, 1, 1), record(30003, "丙", 3, 1, 1),
                                      record(30004, "丁", 5, 1, 1), record(30005, "戊", 1, 1, 1)});
    DlgViewAllSyncPkgInfo view(context_, server);
    view.show();
    auto& rows = view.list().items();
    ASSERT_EQ(rows.GetItemCount(), 5);
    std::vector<std::string> states;
    for (int row = 0; row < 5; ++row) states.push_back(rows.GetItemText(row, DlgViewAllSyncPkgInfo::kColState));
    EXPECT_EQ(states, (std::vector<std::string>{"等待同步", "暂停同步", "同步失败", "等待删除", "已同步"}));
    EXPECT_EQ(rows.GetItemText(0, DlgViewAllSyncPkgInfo::kColSize), "1.00");
    EXPECT_EQ(rows.GetItemText(1, DlgViewAllSyncPkgInfo::kColPath), "--");

    view.list().selectionModel()->select(view.list().model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view.list().selectionModel()->select(view.list().model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view.list().selectionModel()->select(view.list().model()->index(4, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(view.summary().GetWindowText(), "共选中3个游戏, 占用" + cy::bv::format_size64(3.0f * 1048576) + "空间");
    lumisk_test::SaveScreenshot(view, QStringLiteral("resource_sync_full_view"));

    // 30001 busy: among the sync entries only "暂停同步" stays, the file removal greys too.
    cy::bv::PkgProgressInfo busy;
    busy.pkg_id = 30001;
    busy.state = 4;
    cy::bv::PkgProgressInfo done;
    done.pkg_id = 30002;
    done.state = 5;
    progress_.set_sync_progress(server, {busy, done});
    view.list().clearSelection();
    view.list().selectRow(0);
    QMenu* menu = view.contextMenu();
    std::map<int, bool> enabled;
    for (QAction* action : menu->actions()) if (!action->isSeparator()) enabled[action->data().toInt()] = action->isEnabled();
    EXPECT_EQ(enabled, (std::map<int, bool>{{C::kCmdStart, false}, {C::kCmdPause, true}, {C::kCmdNow, false},
                                            {C::kCmdRepair, false}, {C::kCmdMove, false}, {C::kCmdCopy, false},
                                            {C::kCmdRemove, false}, {C::kCmdRemoveFiles, false}, {C::kCmdSetPath, false}}));
    view.list().selectRow(1);
    view.list().selectionModel()->select(view.list().model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view.onCommand(C::kCmdRemove);
    EXPECT_EQ(requests_.sent,
              (std::vector<SentRequest>{{bsbv::kUpdatePkgSyncOptionInfo, 30002, 1, "", server, 0}}));

    // A record now in state 4 leaves with its row; one in state 0 without a path is ignored.
    auto taken = record(30003, "丙", 4, 1, 1);
    model_.update_sync_pkg_state(server, taken);
    view.handle_notify(25634, server, 30003, nullptr, 0);
    EXPECT_EQ(rows.GetItemCount(), 4);
    pkt::bsbv::PkgInfoItem gone;
    EXPECT_FALSE(model_.get_sync_pkg(server, 30003, gone));
    auto quiet = record(30004, "丁", 0, 1, 1);
    model_.update_sync_pkg_state(server, quiet);
    view.handle_notify(25634, server, 30004, nullptr, 0);
    EXPECT_EQ(rows.GetItemCount(), 4);

    view.searchEdit().setText(controls::gbk::toQString("戊"));
    for (int i = 0; i < 400 && view.searching(); ++i) QTest::qWait(5);
    EXPECT_EQ(rows.GetItemCount(), 1);
    view.searchEdit().clear();
    EXPECT_EQ(rows.GetItemCount(), 3);  // 30004 in state 0 now leaves a secondary server's view
}

TEST_F(SyncPage, FullViewDestroyedDuringSearchesAndProgressBursts) {
    for (int round = 0; round < 20; ++round) {
        auto view = std::make_unique<DlgViewAllSyncPkgInfo>(context_, kSecond);
        view->show();
        view->searchEdit().setText(QStringLiteral("2"));
        for (int burst = 0; burst < 20; ++burst) {
            bus_.notify(25608, kSecond, 0);
            bus_.notify(25632, 0, 0);
        }
        if (round % 2) QCoreApplication::processEvents();
        view.reset();
        QCoreApplication::processEvents();
    }
    settle();
    // A view made afterwards lists the server's packages, untouched by the views gone.
    DlgViewAllSyncPkgInfo view(context_, kSecond);
    EXPECT_GT(view.list().items().GetItemCount(), 0);
    pkt::bsbv::PkgInfoItem record;
    EXPECT_TRUE(model_.get_sync_pkg(kSecond, 20001, record));
}

// A selection in one server's sync list is counted against that server (page 14).
TEST_F(SyncPage, SyncListSelectionIsPostedWithItsServer) {
    std::vector<std::pair<size_t, uint32_t>> posts;  // selected count, server
    context_.post_sync_selection = [&](const std::vector<uint32_t>& ids, uint32_t server) {
        posts.emplace_back(ids.size(), server);
    };
    DlgDiskPkgInfoList page(context_);
    page.OnTreeItemSelect(kSecond);
    ASSERT_GT(page.syncList().items().GetItemCount(), 0);
    page.syncList().selectRow(0);
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back(), (std::pair<size_t, uint32_t>{1, kSecond}));
}

}  // namespace
}  // namespace lumisk::resource

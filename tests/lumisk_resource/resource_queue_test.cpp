// The update queue: progress and time-left texts, the head-N order of the rows, and the
// actions' requests.
#include <gtest/gtest.h>

#include <QTest>

#include "Dlg/DlgResourceModule/DlgResourceUpdate.h"
#include "Dlg/DlgResourceModule/ResourceRules.h"
#include "bsbv/bsbv_packet_io.h"
#include "controls/CPromptEdit.h"
#include "controls/CXListCtrl.h"
#include "lumisk_gui/gui_test_support.h"
#include "msg/NotifyMgr.h"
#include "resource_fixture.h"

namespace bsbv = pkt::bsbv;

namespace lumisk::resource {
namespace {

TEST(QueueRules, ProgressAndTimeLeft) {
    EXPECT_EQ(queue_progress(5, 0, 0), 100u);
    EXPECT_EQ(queue_progress(4, 0, 0), 0u);
    EXPECT_EQ(queue_progress(4, 1000, 250), 75u);
    EXPECT_EQ(queue_progress(10, 1000, 999), 0u);
    EXPECT_EQ(queue_progress(3, 1000, 0), 0u);
    EXPECT_EQ(queue_progress(4, 1000, 2000), 0u);  // more left than needed: clamped
    struct Case {
        uint64_t left;
        uint32_t speed;
        const char* text;
    };
    const uint64_t mb = 1048576;
    const Case cases[] = {
        {0, 1024, "-----"},
        {mb, 0, "-----"},
        {59 * 1024, 1024, "59秒"},
        {61 * 1024, 1024, "1分钟1秒"},
        {uint64_t{9999} * 3600 * 1024, 1024, "9999小时0分钟0秒"},
        {uint64_t{10000} * 3600 * 1024, 1024, ">9999小时"},
        {uint64_t{1} << 50, 1, ">9999小时"},
    };
    for (const Case& c : cases) EXPECT_EQ(time_left_text(c.left, c.speed), c.text) << c.left << "/" << c.speed;
}

TEST(QueueRules, RunningTasksGatherInTheHead) {
    // Rows top down: 1 running, 2 waiting, 3 waiting, 4 running (below the two slots), 5 gone.
    const QueuePlan plan = plan_queue({1, 2, 3, 4, 5}, {{1, 4}, {2, 0}, {3, 0}, {4, 4}, {6, 0}, {7, 3}}, 2);
    EXPECT_EQ(plan.removals, (std::vector<int>{3, 4}));       // 4 moves up, 5 left the queue
    EXPECT_EQ(plan.insert_top, (std::vector<uint32_t>{4, 7}));
    EXPECT_EQ(plan.append, std::vector<uint32_t>{6});
    EXPECT_EQ(plan.refill, (std::vector<std::pair<int, uint32_t>>{{0, 1}, {1, 2}, {2, 3}}));
}

class QueuePage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.init());
        lumisk_test::seed_model(model_, false);
        pkt::bsbv::BarParamInfoAck params = model_.get_bar_param_info();
        params.down_task_count = 2;
        model_.set_bar_param_info(params);
        std::vector<pkt::bsbv::PkgInfoItem> pkgs;
        std::vector<cy::bv::PkgProgressInfo> tasks;
        for (uint32_t i = 0; i < 300; ++i) {
            pkgs.push_back(lumisk_test::make_pkg(30000 + i, "任务" + std::to_string(i), 2, 1, 1, "D:\\x"));
            cy::bv::PkgProgressInfo task;
            task.pkg_id = 30000 + i;
            task.state = i < 2 ? 4 : i == 5 ? 7 : 0;
            task.bytes_total = 100 * 1048576ull;
            task.bytes_left = 40 * 1048576ull;
            task.speed = 1048576;
            tasks.push_back(task);
        }
        model_.set_pkg_info_list(pkgs);
        progress_.set_download_progress(tasks);
        context_.model = &model_;
        context_.progress = &progress_;
        context_.bus = &bus_;
        context_.requests = &requests_;
    }
    void TearDown() override { bus_.stop(); }
    cy::bv::DataMgr model_;
    cy::bv::PkgProgressStore progress_;
    cy::msg::NotifyMgr bus_;
    lumisk_test::RecordingRequests requests_;
    ResourceContext context_;
};

TEST_F(QueuePage, ReportOfThreeHundredTasksAndActions) {
    DlgResourceUpdate page(context_);
    page.resize(1000, 500);
    page.OnTreeSelect(5, 0);
    auto& rows = page.queueList().items();
    ASSERT_EQ(rows.GetItemCount(), 300);
    EXPECT_EQ(rows.GetItemText(0, DlgResourceUpdate::kColTimeLeft), "40秒");
    EXPECT_EQ(rows.GetItemText(0, DlgResourceUpdate::kColLeft), "40.00");
    lumisk_test::SaveScreenshot(page, QStringLiteral("resource_update_queue"));
    // Task 30010 starts running below the head: it moves to the top at the next report.
    cy::bv::PkgProgressInfo record;
    progress_.get_download_progress(30010, record);
    std::map<uint32_t, cy::bv::PkgProgressInfo> all;
    progress_.get_download_progress_map(all);
    std::vector<cy::bv::PkgProgressInfo> tasks;
    for (auto& [id, task] : all) {
        if (id == 30001) task.state = 0;  // back to waiting: a head slot frees
        if (id == 30010) task.state = 4;
        tasks.push_back(task);
    }
    progress_.set_download_progress(tasks);
    page.OnPkgProgress();
    EXPECT_EQ(rows.GetItemData(0), 30010u);
    ASSERT_EQ(rows.GetItemCount(), 300);

    page.queueList().selectRow(0);
    page.onCommand(DlgResourceUpdate::kCmdPause);
    page.onCommand(DlgResourceUpdate::kCmdTop);
    page.onCommand(DlgResourceUpdate::kCmdBottom);
    EXPECT_EQ(requests_.sent, (std::vector<lumisk_test::SentRequest>{
                                  {bsbv::kUpdatePkgDownLoadOptionInfo, 30010, 2, "", 0, 0},
                                  {bsbv::kUpdatePkgDownLoadOptionInfo, 30010, 7, "", 0, 0},
                                  {bsbv::kUpdatePkgDownLoadOptionInfo, 30010, 8, "", 0, 0}}));

    page.OnTreeSelect(6, 0);
    ASSERT_EQ(page.pausedList().items().GetItemCount(), 1);
    EXPECT_EQ(page.pausedList().items().GetItemData(0), 30005u);
    page.pausedList().selectRow(0);
    page.onCommand(DlgResourceUpdate::kCmdStart);
    EXPECT_EQ(requests_.sent.back(),
              (lumisk_test::SentRequest{bsbv::kUpdatePkgDownLoadOptionInfo, 30005, 3, "", 0, 0}));
}

// The status bar hears of the queue's and the paused list's selection (pages 6 and 7) after
// each rebuild, each click and each select-all.
TEST_F(QueuePage, SelectionsPostedForPagesSixAndSeven) {
    std::vector<std::pair<uint32_t, size_t>> posts;  // page, selected count
    context_.post_selection = [&](uint32_t page, const std::vector<uint32_t>& ids) { posts.emplace_back(page, ids.size()); };
    DlgResourceUpdate page(context_);
    page.resize(1000, 500);
    page.show();
    page.OnTreeSelect(5, 0);
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back(), (std::pair<uint32_t, size_t>{6, 0}));  // the rebuild
    posts.clear();
    QTest::mouseClick(page.queueList().viewport(), Qt::LeftButton, {},
                      page.queueList().visualRect(page.queueList().model()->index(1, 1)).center());
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back(), (std::pair<uint32_t, size_t>{6, 1}));
    page.queueList().setFocus();
    QTest::keyClick(&page.queueList(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(posts.back(), (std::pair<uint32_t, size_t>{6, 300}));
    posts.clear();
    page.OnPkgProgress();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back(), (std::pair<uint32_t, size_t>{6, 300}));
    page.OnTreeSelect(6, 0);
    page.pausedList().selectRow(0);
    EXPECT_EQ(posts.back(), (std::pair<uint32_t, size_t>{7, 1}));
}

TEST_F(QueuePage, DestroyedDuringASearch) {
    for (int i = 0; i < 5; ++i) {
        DlgResourceUpdate page(context_);
        page.OnTreeSelect(5, 0);
        page.searchEdit().SetWindowText("rw");
        EXPECT_TRUE(page.searching());
    }
    DlgResourceUpdate page(context_);
    page.OnTreeSelect(5, 0);
    page.searchEdit().SetWindowText("30004");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.searching(); }, 5000));
    ASSERT_EQ(page.queueList().items().GetItemCount(), 1);
    EXPECT_EQ(page.queueList().items().GetItemData(0), 30004u);
}

}  // namespace
}  // namespace lumisk::resource

namespace lumisk::resource {
namespace {

void select_ids(DlgResourceUpdate& page, const std::vector<uint32_t>& ids) {
    controls::CXListCtrl& list = *page.visibleList();
    list.clearSelection();
    for (uint32_t id : ids)
        list.selectionModel()->select(list.model()->index(list.items().FindItemByData(id), 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// The queue's actions follow each row's state: "开始更新" starts only paused tasks (and is
// offered for them in the queue view), refuses withdrawn packages, and like repair and "立即下载"
// needs a download disk; a double click starts a paused task and pauses another; the moves
// reorder the rows at once and the next action clears their marks.
TEST_F(QueuePage, QueueActionsFollowEachRowsState) {
    std::vector<std::string> shown;
    context_.ui.inform = [&](const std::string&, const std::string& text) { shown.push_back(text); };
    DlgResourceUpdate page(context_);
    page.OnTreeSelect(5, 0);
    auto& rows = page.queueList().items();
    ASSERT_EQ(page.visibleList(), &page.queueList());
    const int paused_row = rows.FindItemByData(30005);
    ASSERT_GE(paused_row, 0);
    ASSERT_EQ(rows.GetItemText(paused_row, DlgResourceUpdate::kColState), "暂停更新");

    select_ids(page, {30003});
    EXPECT_FALSE(page.startButton().isEnabled());
    EXPECT_TRUE(page.pauseButton().isEnabled());
    select_ids(page, {30003, 30005});
    EXPECT_TRUE(page.startButton().isEnabled());
    page.onCommand(DlgResourceUpdate::kCmdStart);
    EXPECT_EQ(
        requests_.sent,
        (std::vector<lumisk_test::SentRequest>{{bsbv::kUpdatePkgDownLoadOptionInfo, 30005, 3, "", 0, 0}}));

    requests_.sent.clear();
    page.onQueueDoubleClick();
    EXPECT_EQ(requests_.sent, (std::vector<lumisk_test::SentRequest>{
                                  {bsbv::kUpdatePkgDownLoadOptionInfo, 30003, 2, "", 0, 0},
                                  {bsbv::kUpdatePkgDownLoadOptionInfo, 30005, 3, "", 0, 0}}));

    // A withdrawn package is not started.
    auto withdrawn = lumisk_test::make_pkg(30004, "任务4", 2, 0xFFFFFFFF, 1, "D:\\x");
    model_.update_pkg_info(withdrawn);
    requests_.sent.clear();
    select_ids(page, {30004});
    page.onCommand(DlgResourceUpdate::kCmdStart);
    EXPECT_TRUE(requests_.sent.empty());
    EXPECT_EQ(shown, std::vector<std::string>{"该游戏已下架，无法进行更新！"});

    // "任务置顶" puts the row right below the two running slots, marked; "暂停更新" clears the mark.
    select_ids(page, {30200});
    page.onCommand(DlgResourceUpdate::kCmdTop);
    EXPECT_EQ(rows.GetItemData(2), 30200u);
    EXPECT_EQ(rows.cell(2, 0)->nImage, 9);
    page.onCommand(DlgResourceUpdate::kCmdBottom);
    EXPECT_EQ(rows.GetItemData(rows.GetItemCount() - 1), 30200u);
    EXPECT_EQ(rows.cell(rows.GetItemCount() - 1, 0)->nImage, 8);
    page.onCommand(DlgResourceUpdate::kCmdPause);
    page.OnPkgProgress();
    EXPECT_NE(rows.cell(rows.FindItemByData(30200), 0)->nImage, 8);

    // Without a download disk nothing starts.
    model_.set_diskless_server_list({});
    requests_.sent.clear();
    shown.clear();
    select_ids(page, {30005});
    page.onCommand(DlgResourceUpdate::kCmdStart);
    page.onCommand(DlgResourceUpdate::kCmdNow);
    EXPECT_TRUE(requests_.sent.empty());
    EXPECT_EQ(shown.size(), 2u);
}

}  // namespace
}  // namespace lumisk::resource

namespace lumisk::resource {
namespace {

void wait_for_search(DlgResourceUpdate& page) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.searching(); }, 20000));
}

// With a search text every progress report filters the rows again: the selected rows stay
// selected and the buttons follow them; a selected row that leaves the result takes its
// selection (and "开始更新") with it, and the button then does nothing.
TEST_F(QueuePage, SearchKeepsTheSelectionAcrossProgressReports) {
    std::vector<std::string> shown;
    context_.ui.inform = [&](const std::string&, const std::string& text) { shown.push_back(text); };
    std::vector<size_t> posted;
    context_.post_selection = [&](uint32_t, const std::vector<uint32_t>& ids) { posted.push_back(ids.size()); };
    DlgResourceUpdate page(context_);
    page.resize(1000, 500);
    page.show();
    // The queue's search lists the tasks that are not paused, the paused list's the paused one.
    const struct {
        int kind;
        uint32_t id;
        QWidget& button;
        int command;
        uint32_t operation;
    } cases[] = {{5, 30003, page.pauseButton(), DlgResourceUpdate::kCmdPause, 2},
                 {6, 30005, page.startButton(), DlgResourceUpdate::kCmdStart, 3}};
    for (const auto& c : cases) {
        page.OnTreeSelect(c.kind, 0);
        page.searchEdit().SetWindowText("3000");
        wait_for_search(page);
        ASSERT_GE(page.visibleList()->items().GetItemCount(), 1) << c.kind;
        select_ids(page, {c.id});
        ASSERT_TRUE(c.button.isEnabled()) << c.kind;
        for (int report = 0; report < 3; ++report) {
            page.OnPkgProgress();
            wait_for_search(page);
            EXPECT_EQ(page.selectedIds(), std::vector<uint32_t>{c.id}) << c.kind;
            EXPECT_TRUE(c.button.isEnabled()) << c.kind;
        }
        EXPECT_EQ(posted.back(), 1u);
        lumisk_test::SaveScreenshot(page, QStringLiteral("resource_search_selection_%1").arg(c.kind));
        requests_.sent.clear();
        page.onCommand(c.command);
        EXPECT_EQ(requests_.sent, (std::vector<lumisk_test::SentRequest>{
                                      {bsbv::kUpdatePkgDownLoadOptionInfo, c.id, c.operation, "", 0, 0}}))
            << c.kind;
    }
    // The paused task runs again: it leaves the paused list's result at the next report.
    std::map<uint32_t, cy::bv::PkgProgressInfo> all;
    progress_.get_download_progress_map(all);
    std::vector<cy::bv::PkgProgressInfo> tasks;
    for (auto& [id, task] : all) {
        if (id == 30005) task.state = 0;
        tasks.push_back(task);
    }
    progress_.set_download_progress(tasks);
    page.OnPkgProgress();
    wait_for_search(page);
    EXPECT_EQ(page.pausedList().items().FindItemByData(30005), -1);
    EXPECT_TRUE(page.selectedIds().empty());
    EXPECT_FALSE(page.startButton().isEnabled());
    EXPECT_EQ(posted.back(), 0u);
    requests_.sent.clear();
    page.onCommand(DlgResourceUpdate::kCmdStart);
    EXPECT_TRUE(requests_.sent.empty());
    EXPECT_TRUE(shown.empty());
}

}  // namespace
}  // namespace lumisk::resource

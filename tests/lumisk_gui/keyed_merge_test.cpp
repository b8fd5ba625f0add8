// The keyed merge that refreshes every list page.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <thread>

#include "controls/KeyedMerge.h"
#include "controls/ListSearchWorker.h"

using namespace lumisk::controls;

namespace {

// The key goes in twice, as the merge key and as the first cell, so column 0 shows which rows are
// present and column 1 their values.
std::vector<MergeRow> rows_of(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::vector<MergeRow> out;
    for (const auto& [key, value] : rows) out.push_back({key, {key, value}});
    return out;
}

std::vector<std::string> column(const XListModel& list, int c) {
    std::vector<std::string> out;
    for (int r = 0; r < list.GetItemCount(); ++r) out.push_back(list.GetItemText(r, c));
    return out;
}

}  // namespace

// Going from a, b, c, d to b, d, e keeps b and d, removes a and c and appends e, which gives the
// counts 2, 2 and 1.
TEST(KeyedMerge, keeps_rewrites_removes_and_appends) {
    XListModel list;
    list.InsertColumn(0, "key");
    list.InsertColumn(1, "value");
    MergeRows(list, 0, rows_of({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}));
    list.SetItemData(1, 77);  // row state of b survives the merge
    // The spies start after the first fill, so they count only the signals of the second merge.
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    const MergeCounts counts = MergeRows(list, 0, rows_of({{"b", "2"}, {"d", "40"}, {"e", "5"}}));
    EXPECT_EQ(counts.kept, 2);
    EXPECT_EQ(counts.removed, 2);
    EXPECT_EQ(counts.appended, 1);
    EXPECT_EQ(column(list, 0), (std::vector<std::string>{"b", "d", "e"}));
    EXPECT_EQ(column(list, 1), (std::vector<std::string>{"2", "40", "5"}));
    // b has moved from row 1 to row 0 because a was removed, and its data must have moved with it.
    EXPECT_EQ(list.GetItemData(0), 77u);
    // Only d's value changed among kept rows; e's cells were written once each.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(removed.count(), 2);  // a and c are not neighbours: two runs
}

TEST(KeyedMerge, sorts_only_when_out_of_order) {
    XListModel list;
    list.InsertColumn(0, "key");
    list.InsertColumn(1, "value");
    list.m_nSortColumn = 0;
    EXPECT_FALSE(MergeRows(list, 0, rows_of({{"a", "1"}, {"b", "2"}})).sorted);
    // The new key "0" belongs ahead of both present rows, so the list can't stay in order without
    // a sort.
    const MergeCounts counts = MergeRows(list, 0, rows_of({{"b", "2"}, {"a", "1"}, {"0", "0"}}));
    EXPECT_TRUE(counts.sorted);
    EXPECT_EQ(column(list, 0), (std::vector<std::string>{"0", "a", "b"}));
}

TEST(KeyedMerge, duplicate_keys_and_empty_input) {
    XListModel list;
    list.InsertColumn(0, "key");
    MergeRows(list, 0, {{"x", {"x"}}, {"x", {"x"}}});
    EXPECT_EQ(list.GetItemCount(), 1);
    int decorated = 0;
    // The callback must run even for a row that is already there and unchanged, not just for new
    // ones.
    MergeRows(list, 0, {{"x", {"x"}}}, [&](XListModel&, int, const MergeRow&) { ++decorated; });
    EXPECT_EQ(decorated, 1);
    MergeRows(list, 0, {});
    EXPECT_EQ(list.GetItemCount(), 0);
}

// The search worker filters on its own thread; the list is merged on the UI thread, and only
// the newest request's result arrives.
TEST(ListSearchWorker, filters_off_thread_and_delivers_the_newest) {
    XListModel list;
    list.InsertColumn(0, "名称");
    std::vector<std::vector<std::string>> delivered;
    const std::thread::id ui = std::this_thread::get_id();
    bool on_ui_thread = true;
    // The worker is declared after everything its callback captures, so it is destroyed first.
    ListSearchWorker worker([&](std::vector<MergeRow> kept) {
        // Once false, the flag stays false, so a single delivery on a wrong thread is enough to
        // fail the test.
        on_ui_thread = on_ui_thread && std::this_thread::get_id() == ui;
        std::vector<std::string> keys;
        for (const auto& r : kept) keys.push_back(r.key);
        delivered.push_back(keys);
        MergeRows(list, 0, kept);
    });
    std::vector<ListSearchWorker::Row> rows;
    // The searches go by pinyin initials: "zg" fits 中国游戏 (zgyx) and 中关村 (zgc) but not 网吧管理 (wbgl),
    // and "zz" fits none.
    for (const char* name : {"中国游戏", "网吧管理", "中关村"}) rows.push_back({{name, {name}}, name, "", "", false});
    // The event loop doesn't run between the two requests, so the second is made before a result
    // of the first can be delivered.
    worker.Request(rows, "zz");
    worker.Request(rows, "zg");
    // Deliveries need the UI thread's event loop, which qWaitFor keeps running; a plain sleep
    // would never see one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delivered.empty(); }, 5000));
    EXPECT_TRUE(on_ui_thread);
    EXPECT_EQ(delivered.back(), (std::vector<std::string>{"中国游戏", "中关村"}));
    EXPECT_EQ(list.GetItemCount(), 2);
    for (const auto& keys : delivered) EXPECT_NE(keys, std::vector<std::string>{});  // "zz" never delivered
}

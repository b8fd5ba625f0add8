// The resource pages' rules: view ids, centre views, status cells, update-log lines and the
// class nodes' plan.
#include <gtest/gtest.h>

#include "Dlg/DlgResourceModule/ResourceRules.h"
#include "resource_fixture.h"

namespace lumisk::resource {
namespace {

using lumisk_test::make_pkg;

// View ids don't follow from the kind by arithmetic: kinds 1 and 2 share view 3, and kinds 8 and 9
// share view 9. From kind 10 on the two numbers are equal.
TEST(ResourceRules, ViewIdOfEveryKind) {
    const std::pair<int, int> table[] = {{0, 2}, {1, 3}, {2, 3}, {3, 4}, {4, 5}, {5, 6},
                                         {6, 7}, {7, 8}, {8, 9}, {9, 9}, {10, 10}, {11, 11}};
    // The fallback 99 is no view in the table, so a kind that wrongly fell through to it would
    // show up as a mismatch.
    for (const auto& [kind, view] : table) EXPECT_EQ(view_id_of_kind(kind, 99), view) << kind;
    // Kinds on both sides of the table, 12 and -1, give back the second argument unchanged, here
    // 6.
    EXPECT_EQ(view_id_of_kind(12, 6), 6);
    EXPECT_EQ(view_id_of_kind(-1, 6), 6);
}

// Rows with progress show that it overrides down status 1: with version 4 of 5, no progress reads
// as waiting, 3 and 9 as running, 6 as failed, 7 as paused and 5 as newest. Text and image are
// compared together as one StatusCell.
TEST(ResourceRules, CentreStatusDecision) {
    struct Case {
        uint32_t idc, local, down_status;
        bool automatic;
        const char* path;
        // An empty optional means no progress is known. That differs from the call's point of view
        // from a progress of 0, although both end up as waiting for down status 1.
        std::optional<uint32_t> progress;
        StatusCell expected;
    };
    const Case cases[] = {
        {5, 0, 0, true, "", std::nullopt, {"未下载", kImageNotDownloaded}},
        {5, 5, 1, true, "", std::nullopt, {"最新", kImageNewest}},
        {5, 4, 1, true, "", std::nullopt, {"等待更新", kImageWaiting}},
        {5, 4, 1, true, "", 3u, {"正在更新", kImageRunning}},
        {5, 4, 1, true, "", 9u, {"正在更新", kImageRunning}},
        {5, 4, 1, true, "", 6u, {"更新失败", kImageFailed}},
        {5, 4, 1, true, "", 7u, {"暂停更新", kImagePaused}},
        {5, 4, 1, true, "", 5u, {"最新", kImageNewest}},
        {5, 4, 1, true, "", 0u, {"等待更新", kImageWaiting}},
        {5, 4, 2, true, "", std::nullopt, {"暂停更新", kImagePaused}},
        {5, 4, 3, true, "", std::nullopt, {"更新失败", kImageFailed}},
        // Manual updating with a folder and an older version: not updated, unless a state says more.
        {5, 4, 4, false, "D:\\x", std::nullopt, {"未更新", kImageWaiting}},
        {5, kDeletedVersion, 4, false, "D:\\x", std::nullopt, {"", -1}},
        {5, 4, 9, true, "", std::nullopt, {"", -1}},
    };
    for (const Case& c : cases) {
        auto pkg = make_pkg(20001, "x", c.idc, c.local, c.down_status, c.path);
        // An unknown down status such as 9, and a deleted version under manual updating with
        // status 4, give an empty cell with image -1.
        EXPECT_EQ(centre_status(pkg, c.automatic, c.progress), c.expected)
            << c.idc << "/" << c.local << " status " << c.down_status;
    }
}

TEST(ResourceRules, CentreViews) {
    // A fixed clock keeps the age rule repeatable. Kind 4 takes package 20001 at 1 day old and
    // refuses 20002 at 8 days, though both are otherwise not downloaded.
    const int64_t now = 1'700'000'000;
    // Class membership is passed in as a callback, so kind 2 can be checked without a model. Here
    // class 7 holds just package 20001.
    auto in_class = [](uint32_t class_id, uint32_t pkg_id) { return class_id == 7 && pkg_id == 20001; };
    struct Case {
        pkt::bsbv::PkgInfoItem pkg;
        uint32_t special;
        int64_t age_days;
        // Kind 1 holds packages not yet downloaded, kind 3 the tools by special type. Package
        // 20003 is one day old and current, and is missing from kind 4 too, so being recent isn't
        // enough there.
        bool views[5];  // kinds 0 to 4 (kind 2 with class 7)
    };
    auto pkg = [](uint32_t id, uint32_t idc, uint32_t local, uint32_t status) { return make_pkg(id, "p", idc, local, status); };
    const Case cases[] = {
        {pkg(20001, 2, 0, 0), 0, 1, {true, true, true, false, true}},
        {pkg(20002, 2, 0, 0), 0, 8, {true, true, false, false, false}},
        {pkg(20003, 5, 5, 1), 0, 1, {true, false, false, false, false}},
        {pkg(20004, 5, 4, 1), 0, 1, {true, false, false, false, false}},   // downloading
        {pkg(20005, 5, 4, 2), 1, 30, {true, true, false, false, false}},   // paused counts as not downloaded
        {pkg(20006, 5, kDeletedVersion, 1), 0, 30, {true, true, false, false, false}},
        {pkg(20007, 1, 0, 0), 4, 1, {false, false, false, false, false}},  // special type 4
        {pkg(20008, 1, 0, 0), 2, 1, {true, true, false, true, true}},      // construction tool
        {pkg(123, 1, 0, 0), 11, 1, {false, false, false, true, false}},    // any id for tools
        {pkg(9999, 1, 0, 0), 0, 1, {false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        pkt::bsbv::PkgInfoItem p = c.pkg;
        p.pkg_specialtype = c.special;
        // The age is turned into a timestamp in seconds: 8 days gives now - 691200.
        p.change_time = static_cast<uint32_t>(now - c.age_days * 86400);
        for (int kind = 0; kind < 5; ++kind)
            EXPECT_EQ(in_centre_view(kind, 7, p, in_class, now), c.views[kind]) << p.pkg_id << " kind " << kind;
        // Kind -1 behaves like kind 0, and kind 5 lies beyond the centre views, so it holds none
        // of these packages.
        EXPECT_EQ(in_centre_view(-1, 7, p, in_class, now), c.views[0]);
        EXPECT_FALSE(in_centre_view(5, 7, p, in_class, now));
    }
}

// Sizes are printed in MB of 1048576 bytes with two decimals: 3145728 gives 3.00 and 1572864 gives
// 1.50. The two failure kinds, 3 and 7, append the reason and set the abnormal flag.
TEST(ResourceRules, UpdateEventLines) {
    struct Case {
        uint32_t kind;
        uint64_t bytes;
        const char* reason;
        const char* line;
        uint32_t abnormal;
    };
    const Case cases[] = {
        {0, 0, "", "[20001:魔兽世界]开始更新。", 0},
        {1, 3145728, "", "[20001:魔兽世界]正在更新，需要更新3.00(MB)", 0},
        {2, 0, "", "[20001:魔兽世界]更新已完成", 0},
        {3, 0, "磁盘已满", "[20001:魔兽世界]更新失败:磁盘已满", 1},
        {4, 0, "", "[20001:魔兽世界]开始预更新。", 0},
        {5, 1572864, "", "[20001:魔兽世界]正在预更新，需要预更新1.50(MB)", 0},
        {6, 0, "", "[20001:魔兽世界]预更新已完成", 0},
        {7, 0, "无索引", "[20001:魔兽世界]预更新失败:无索引", 1},
    };
    for (const Case& c : cases) {
        pkt::bsbv::NotifyPkgUpdateLogInfo event;
        event.pkg_id = 20001;
        event.kind = c.kind;
        event.bytes_to_download = c.bytes;
        event.reason = c.reason;
        std::string line;
        // Starting from 9, a value no row expects, proves that the flag is written for normal
        // events as well.
        uint32_t abnormal = 9;
        ASSERT_TRUE(update_event_message(event, "魔兽世界", line, abnormal)) << c.kind;
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(abnormal, c.abnormal);
    }
    pkt::bsbv::NotifyPkgUpdateLogInfo sync_log;
    // A record with value2 set is not an update event, so the function refuses it and the caller
    // must not show a line for it.
    sync_log.value2 = 1;
    std::string line;
    uint32_t abnormal = 0;
    EXPECT_FALSE(update_event_message(sync_log, "x", line, abnormal));
    pkt::bsbv::NotifyPkgUpdateLogInfo unknown;
    unknown.kind = 9;
    EXPECT_FALSE(update_event_message(unknown, "x", line, abnormal));
    // A note: the listed name, or the name it carries for a package no longer listed.
    pkt::bsbv::NotifyPkgUpdateLogInfo note;
    note.pkg_id = 31;
    note.kind = kUpdateEventNote;
    note.reason = "游戏路径E:\\g1中游戏[30:游戏一]的目录已保留，其余已删除";
    note.text = "游戏合集";
    ASSERT_TRUE(update_event_message(note, "", line, abnormal));
    EXPECT_EQ(line, "[31:游戏合集]游戏路径E:\\g1中游戏[30:游戏一]的目录已保留，其余已删除");
    EXPECT_EQ(abnormal, 0u);
    // With a listed name given, the same note uses that name and ignores the text it carries.
    ASSERT_TRUE(update_event_message(note, "新名", line, abnormal));
    EXPECT_EQ(line, "[31:新名]游戏路径E:\\g1中游戏[30:游戏一]的目录已保留，其余已删除");
}

TEST(ResourceRules, ClassNodesRenamedInPlaceRemovedAndAppendedInIdOrder) {
    // Children: classes 5, 9 (gone), 3, 5 again (a duplicate goes too).
    const ClassNodePlan plan = plan_class_nodes({5, 9, 3, 5}, {{3, "射击"}, {5, "网游新名"}, {12, "休闲"}, {8, "棋牌"}});
    // Positions count in the child list as it was passed in: class 5 sits at 0 and class 3 at 2.
    // They follow the order of the children, not the order of the classes.
    EXPECT_EQ(plan.renames, (std::vector<std::pair<int, std::string>>{{0, "网游新名"}, {2, "射击"}}));
    // These are positions before any removal. Taking out 1 first would move the child at 3 to 2,
    // so a caller has to work from the back.
    EXPECT_EQ(plan.removals, (std::vector<int>{1, 3}));
    // Classes 12 and 8 have no child yet and arrive in that order, but are appended sorted by id.
    EXPECT_EQ(plan.appends, (std::vector<std::pair<uint32_t, std::string>>{{8, "棋牌"}, {12, "休闲"}}));
}

TEST(ResourceRules, NewestLogLinesFirst) {
    // The lines hold their own index, so the first and last value tell which part was kept: of 0
    // to 1004 the newest 1000 are 1004 down to 5.
    std::vector<int> lines(1005);
    for (int i = 0; i < 1005; ++i) lines[static_cast<size_t>(i)] = i;
    const std::vector<int> shown = newest_first(lines, 1000);
    ASSERT_EQ(shown.size(), 1000u);
    EXPECT_EQ(shown.front(), 1004);
    EXPECT_EQ(shown.back(), 5);
    // A list shorter than the limit is reversed whole.
    EXPECT_EQ(newest_first(std::vector<int>{1, 2}, 1000), (std::vector<int>{2, 1}));
}

}  // namespace
}  // namespace lumisk::resource

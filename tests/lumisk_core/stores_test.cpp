// The progress store's texts and tables, and the shortcut store's position rule, renumbering,
// moves and id allocation.
#include <gtest/gtest.h>

#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"

namespace {

using namespace cy::bv;

// Builds a record with only id and state set; the tests below tell records apart by these two.
PkgProgressInfo progress(uint32_t id, uint32_t state) {
    PkgProgressInfo p;
    p.pkg_id = id;
    p.state = state;
    return p;
}

// One row of the state table: the inputs state and sync, then the text and display class expected
// for them. States listed twice show that sync changes only the wording, as with 0, while the
// class stays 5.
struct StateCase {
    uint32_t state;
    bool sync;
    const char* text;
    uint32_t display_class;
};

TEST(PkgProgressStore, status_texts_per_state) {
    // One record serves all the rows, and only its state changes in the loop. The block texts show
    // blocks done, not blocks left: 100 total less 30 left gives 70/100. The compare texts show
    // the two file counters as they are, 7/9.
    PkgProgressInfo p = progress(1, 0);
    p.blocks_total = 100;
    p.blocks_left = 30;
    p.files_compared = 7;
    p.files_to_compare = 9;
    p.reason = "磁盘满";
    const StateCase cases[] = {
        {0, true, "等待同步", 5},       {0, false, "等待下载", 5},
        {1, true, "开始同步", 0},       {1, false, "开始下载", 0},
        {2, false, "请求索引...", 0},   {3, false, "对比文件[7/9]", 0},
        {4, false, "下载数据块[70/100]", 0}, {5, true, "同步完成", 3},
        {5, false, "下载完成", 3},      {6, true, "同步失败[磁盘满]", 6},
        {6, false, "下载失败[磁盘满]", 6}, {7, true, "暂停同步", 2},
        {7, false, "暂停更新", 2},      {8, false, "正在排队...", 0},
        {9, false, "对比预下载文件[7/9]", 0}, {10, false, "预下载数据块[70/100]", 0},
        {11, false, "正在下载", 0},     {11, true, "正在同步", 0},
        {0xFFFFFFFF, false, "正在下载", 0},
    };
    for (const StateCase& c : cases) {
        p.state = c.state;
        // No row expects 99, so a call that failed to set the display class would fail the check
        // below. It is reset for each row so that no earlier result carries over.
        uint32_t display = 99;
        EXPECT_EQ(PkgProgressStore::format_progress_state(p, display, c.sync), c.text) << c.state;
        EXPECT_EQ(display, c.display_class) << c.state;
    }
}

TEST(PkgProgressStore, replacing_lists_and_lookups) {
    PkgProgressStore store;
    store.set_download_progress({progress(1, 1), progress(2, 4), progress(1, 5)});
    uint32_t state = 0;
    ASSERT_TRUE(store.get_download_state(1, state));
    EXPECT_EQ(state, 5u);  // the later record with the same id wins
    // Setting a list replaces the whole table instead of merging into it, so an empty list also
    // removes package 1 stored above.
    store.set_download_progress({});
    EXPECT_FALSE(store.has_download_progress(1));

    // Given as 3 then 2, so that a front of 2 can only come from sorting by id and not from
    // insertion order.
    store.set_sync_progress(7, {progress(3, 1), progress(2, 2)});
    std::list<PkgProgressInfo> list;
    store.get_sync_progress_list(7, list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.front().pkg_id, 2u);  // package-id order
    store.set_sync_progress(7, {});
    // Emptied by hand so that the check does not depend on whether the getter clears the list or
    // appends to it.
    list.clear();
    store.get_sync_progress_list(7, list);
    EXPECT_TRUE(list.empty());
    store.get_sync_progress_list(8, list);  // unknown server: nothing
    EXPECT_TRUE(list.empty());
    // Server 7 was emptied above, so the lookup of package 3 misses. The 42 set beforehand shows
    // that a miss leaves the caller's record alone.
    PkgProgressInfo out = progress(42, 42);
    EXPECT_FALSE(store.get_sync_progress(7, 3, out));
    EXPECT_EQ(out.pkg_id, 42u);  // untouched
}

ShortCutGroupEntry entry(uint32_t id, const std::string& group, uint32_t pos) {
    ShortCutGroupEntry e;
    e.shortcutgroup_id = id;
    e.shortcutgroup_name = group;
    e.shortcutgroup_pos = pos;
    return e;
}

// Reduces a group to id and position, so that one comparison checks the whole group: a missing
// entry, an extra one or a wrong position all fail it.
std::map<uint32_t, uint32_t> positions(DeskTopShortCutStore& store, const std::string& group) {
    DeskTopShortCutStore::GroupMap map;
    store.get_group_items(group, map);
    std::map<uint32_t, uint32_t> out;
    for (const auto& e : map) out[e.first] = e.second.shortcutgroup_pos;
    return out;
}

TEST(DeskTopShortCutStore, position_rule_for_new_entries) {
    DeskTopShortCutStore store;
    store.add_group_entry("g", entry(1, "g", 1));
    store.add_group_entry("g", entry(2, "g", 2));
    store.add_group_entry("g", entry(3, "g", 3));
    store.add_group_entry("g", entry(4, "g", 0));  // position 0: n + 1
    store.add_group_entry("g", entry(5, "g", 2));  // taken: n + 1
    store.add_group_entry("g", entry(1, "g", 9));  // held already: stays at 1
    EXPECT_EQ(positions(store, "g"), (std::map<uint32_t, uint32_t>{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}));
}

// Renumbering closes gaps but keeps the order: positions 2, 5 and 9, held by 11, 10 and 12, become
// 1, 2 and 3.
TEST(DeskTopShortCutStore, renumber_and_move) {
    DeskTopShortCutStore store;
    store.add_group_entry("g", entry(10, "g", 5));
    store.add_group_entry("g", entry(11, "g", 2));
    store.add_group_entry("g", entry(12, "g", 9));
    store.renumber_group("g");
    EXPECT_EQ(positions(store, "g"), (std::map<uint32_t, uint32_t>{{11, 1}, {10, 2}, {12, 3}}));
    EXPECT_FALSE(store.move_in_group("g", 11, true));   // first cannot move up
    EXPECT_FALSE(store.move_in_group("g", 12, false));  // last cannot move down
    EXPECT_FALSE(store.move_in_group("none", 12, true));
    // Entry 12 goes from 3 to 2 and changes places with 10. The map checked next also shows that
    // the refused moves above changed nothing.
    EXPECT_TRUE(store.move_in_group("g", 12, true));
    EXPECT_EQ(positions(store, "g"), (std::map<uint32_t, uint32_t>{{11, 1}, {12, 2}, {10, 3}}));
    std::map<uint32_t, ShortCutGroupEntry> by_pos;
    ASSERT_TRUE(store.get_group_items_by_pos("g", by_pos));
    EXPECT_EQ(by_pos.begin()->second.shortcutgroup_id, 11u);
}

TEST(DeskTopShortCutStore, set_group_items_keeps_held_positions) {
    DeskTopShortCutStore store;
    store.add_group_entry("g", entry(1, "g", 1));
    store.add_group_entry("g", entry(2, "g", 2));
    store.add_group_entry("g", entry(3, "g", 3));
    // Entry 3 asks for position 1 but already holds 3, and entry 4 asks for no position with 0;
    // entries 1 and 2 are left out.
    DeskTopShortCutStore::GroupMap wanted{{3, entry(3, "g", 1)}, {4, entry(4, "g", 0)}};
    store.set_group_items("g", wanted);
    // 1 and 2 dropped; 3 keeps position 3, the new 4 gets n + 1 = 2; renumbering gives 4, 3.
    EXPECT_EQ(positions(store, "g"), (std::map<uint32_t, uint32_t>{{4, 1}, {3, 2}}));
}

TEST(DeskTopShortCutStore, rebuild_export_and_delete) {
    DataMgr model;
    DeskTopShortCutStore& store = model.shortcut_store();
    ShortCutItem high;
    high.shortcut_id = 50;
    // Raises the highest id to 50 before the rebuild. The item itself does not survive the
    // rebuild, as the export below returns just two.
    model.alloc_shortcut_id(high);
    pkt::bsbv::DeskTopShortCutItem a;
    a.shortcut_id = 3;
    a.shortcut_type = 2;
    a.shortcut_app_type = 1;
    a.shortcut_app_id = 20001;
    a.shortcut_name = "游戏";
    // Listed as b before a, so that the export check can tell group-name order from the order
    // given.
    a.groups = {entry(3, "b", 1), entry(3, "a", 1)};
    pkt::bsbv::DeskTopShortCutItem b;
    b.shortcut_id = 4;
    b.shortcut_type = 2;
    b.groups = {entry(4, "a", 1)};  // position taken: 2
    // Item a comes first and takes position 1 in group "a"; item b asks for the same position and
    // is given 2.
    store.rebuild({a, b});
    EXPECT_EQ(store.highest_id(), 50u);  // rebuild with lower ids keeps the highest id
    EXPECT_EQ(positions(store, "a"), (std::map<uint32_t, uint32_t>{{3, 1}, {4, 2}}));
    std::vector<pkt::bsbv::DeskTopShortCutItem> exported;
    store.export_items(exported);
    ASSERT_EQ(exported.size(), 2u);
    ASSERT_EQ(exported[0].groups.size(), 2u);
    EXPECT_EQ(exported[0].groups[0].shortcutgroup_name, "a");  // group-name order
    EXPECT_EQ(exported[0].shortcut_name, "游戏");
    ShortCutItem found;
    // The type 2, app type 1 and app id 20001 are those of item 3; item 4 has the same type but no
    // app id set.
    EXPECT_TRUE(store.find_app_item(2, 0, 1, 20001, found));
    EXPECT_EQ(found.shortcut_id, 3u);
    EXPECT_TRUE(store.is_in_other_group("B", 4));   // group a holds it
    EXPECT_FALSE(store.is_in_other_group("A", 4));  // only group a, which is "A" ignoring case
    EXPECT_TRUE(store.is_in_other_group("A", 3));   // group b holds it too
    store.delete_item(3);
    store.remove_from_all_groups(3);
    // Cleared so that the size below counts this export alone.
    exported.clear();
    store.export_items(exported);
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].shortcut_id, 4u);
    std::vector<ShortCutGroupEntry> groups;
    store.get_item_groups(3, groups);
    EXPECT_TRUE(groups.empty());
}

TEST(DataMgrShortcuts, alloc_gives_consecutive_ids) {
    DataMgr model;
    ShortCutItem first;
    ShortCutItem second;
    model.alloc_shortcut_id(first);
    model.alloc_shortcut_id(second);
    EXPECT_EQ(first.shortcut_id, 1u);
    EXPECT_EQ(second.shortcut_id, 2u);
    ShortCutItem twelve;
    twelve.shortcut_id = 12;
    // An item that brings its own id moves the count on: after 12 the next id is 13, not 3.
    model.alloc_shortcut_id(twelve);
    ShortCutItem next;
    model.alloc_shortcut_id(next);
    EXPECT_EQ(next.shortcut_id, 13u);
    ShortCutItem got;
    // Allocation also puts the item into the store, so it can be fetched by its new id without a
    // separate add.
    EXPECT_TRUE(model.shortcut_store().get_item(13, got));
}

}  // namespace

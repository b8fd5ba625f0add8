// Bar base record, bar parameters, stamps, menus with their image files, associations, mini
// menus, speed settings and client agent parameters: memory and table after each setter.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "dbcache_pkg_fixture.h"

namespace {

using namespace cy::dbdatacache;
using dbcache_test::CacheFixture;

class PkgParams : public CacheFixture {
protected:
    void SetUp() override {
        CacheFixture::SetUp();
        make_db_from("package_tables.sql");
        load_cache();
    }
};

// The bar base record comes back with every field, and its row and stamp row are written.
TEST_F(PkgParams, bar_base_record_round_trips_and_stamps_its_row) {
    const BarBaseInfo b{77, "name", "tel", "alliance", 5, 6, 7, 8};
    cache_->set_data_time_info(kDataBarBase, 4242, false);
    cache_->set_bar_base_info(b);
    EXPECT_EQ(cache_->get_bar_base_info(), b);
    EXPECT_EQ(query("select * from bar_base_info;"), "77|name|tel|alliance|5|6|7|8\n");
    EXPECT_EQ(query("select data_time from data_time_info where id = 1;"), "4242\n");
}

// The parameters go to 18 rows in their fixed order, an empty text as an empty value, numbers as
// decimal text; the stamp row of kind 2 follows.
TEST_F(PkgParams, bar_parameters_write_eighteen_rows_in_order) {
    BarParamInfo p;
    p.down_load_speed = 1;
    p.up_load_speed = 2;
    p.net_type = 3;
    p.p2p_enable = 4;
    p.p2p_nat_type = 5;
    p.bc_show_type = 6;
    p.bv_remote_login = 7;
    p.down_task_count = 8;
    p.sync_speed = 9;
    p.sync_task_count = 10;
    p.universal_disk_enable = 11;
    p.universal_disk_path = "EF";
    p.game_path = "E:\\;";
    p.user_local_password = "lp";
    p.user_name = "";
    p.user_password = "6162";
    p.ds_admin_pwd = "ds";
    p.sync_enable = 4294967295u;
    cache_->set_data_time_info(kDataBarParam, 99, false);
    cache_->set_bar_param_info(p);
    EXPECT_EQ(cache_->get_bar_param_info(), p);
    EXPECT_EQ(query("select key || '=' || value from bar_param_info order by rowid;"),
              "down_load_speed=1\nup_load_speed=2\nbc_show_type=6\nnet_type=3\nbv_remote_login=7\n"
              "down_task_count=8\ngame_path=E:\\;\nuser_name=\nuser_password=6162\nuser_local_password=lp\n"
              "p2p_enable=4\np2p_nat_type=5\nds_admin_pwd=ds\nsync_speed=9\nsync_task_count=10\n"
              "universal_disk_enable=11\nuniversal_disk_path=EF\nsync_enable=4294967295\n");
    EXPECT_EQ(query("select data_time from data_time_info where id = 2;"), "99\n");
}

// A rewrite that fails at its tenth row leaves all eighteen old rows, the old values in memory
// and the old stamp: the table never holds a part of each generation.
TEST_F(PkgParams, bar_parameter_rewrite_failing_midway_keeps_the_old_generation) {
    BarParamInfo old;
    old.user_name = "cafe";
    old.user_local_password = "pw";
    old.bv_remote_login = 1;
    ASSERT_TRUE(cache_->set_bar_param_info(old));
    const std::string rows = query("select key || '=' || value from bar_param_info order by rowid;");
    const std::string stamp = query("select data_time from data_time_info where id = 2;");
    ASSERT_EQ(query("create trigger stop_at_p2p before insert on bar_param_info when new.key = 'p2p_enable' "
                    "begin select raise(abort, 'full'); end;"),
              "");
    BarParamInfo now = old;
    now.user_local_password = "";
    now.down_load_speed = 5;
    cache_->set_data_time_info(kDataBarParam, 4242, false);
    EXPECT_FALSE(cache_->set_bar_param_info(now));
    EXPECT_EQ(cache_->get_bar_param_info(), old);
    EXPECT_EQ(query("select key || '=' || value from bar_param_info order by rowid;"), rows);
    EXPECT_EQ(query("select data_time from data_time_info where id = 2;"), stamp);
}

// An empty key is refused without touching the table.
TEST_F(PkgParams, parameter_row_with_empty_key_is_refused) {
    const std::string before = query("select count(*) from bar_param_info;");
    EXPECT_FALSE(cache_->db_insert_bar_param_info("", "x"));
    EXPECT_EQ(query("select count(*) from bar_param_info;"), before);
}

// Stamps: the kept kinds change in memory and, with the row flag, in their one row; kind 8 only
// rewrites its row; a rewrite leaves one row per kind.
TEST_F(PkgParams, change_stamps_and_their_rows) {
    cache_->set_data_time_info(kDataMenu, 500, true);
    EXPECT_EQ(cache_->get_data_time(kDataMenu), 500u);
    EXPECT_EQ(query("select data_time from data_time_info where id = 4;"), "500\n");

    cache_->set_data_time_info(kDataIdcLocalDp, 800, true);
    EXPECT_EQ(cache_->get_data_time(kDataIdcLocalDp), 0u);
    EXPECT_EQ(query("select data_time from data_time_info where id = 8;"), "800\n");
    EXPECT_EQ(cache_->get_data_time(kDataMenu), 500u);

    cache_->set_data_time_info(kDataDownSpeed, 9, false);
    EXPECT_EQ(query("select data_time from data_time_info where id = 9;"), "1009\n");  // row untouched
    cache_->rewrite_data_time_row(kDataDownSpeed);
    cache_->rewrite_data_time_row(kDataDownSpeed);
    EXPECT_EQ(query("select data_time from data_time_info where id = 9;"), "9\n");
}

// Cloud link states start at "not connected" and are kept per link.
TEST_F(PkgParams, cloud_link_states_start_not_connected) {
    EXPECT_EQ(cache_->get_cloud_link_state(), (std::pair<uint32_t, uint32_t>{100, 100}));
    cache_->set_cloud_link_state(kLinkPkgSource, 101);
    EXPECT_EQ(cache_->get_cloud_link_state(), (std::pair<uint32_t, uint32_t>{100, 101}));
    const LsvsParamInfo defaults = cache_->get_lsvs_param_info();
    EXPECT_EQ(defaults.upload_cache_count, 5u);
    EXPECT_EQ(defaults.bs_peer_count, 128u);
    EXPECT_EQ(defaults.downing_peer_limit, 64u);
}

// Menus replace the map, the image files and the rows; the images come back at the next load.
// An empty list removes every menu, image and row and still stamps kind 4.
TEST_F(PkgParams, menus_with_images_are_replaced_and_reloaded) {
    MenuInfo a;
    a.menu_id = 10;
    a.menu_name = "A";
    a.menu_image_type = "png";
    a.menu_image = std::string("\x89PNG\0\x01", 6);
    MenuInfo b;
    b.menu_id = 2;
    b.menu_name = "B";
    b.menu_image_type = "jpg";
    cache_->set_data_time_info(kDataMenu, 71, false);
    ASSERT_TRUE(cache_->set_menu_info({a, b}));
    EXPECT_EQ(
        query("select menu_id, menu_name, menu_open_type, menu_image_type from menu_info order by rowid;"),
        "10|A|1|png\n2|B|1|jpg\n");
    EXPECT_EQ(query("select data_time from data_time_info where id = 4;"), "71\n");
    EXPECT_EQ(dbcache_test::read_file(dir_.file("MenuImage/menu/10.png")), a.menu_image);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_.file("MenuImage/menu/2.jpg")));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("MenuImage/menu/3.png")));  // old menus' images gone

    load_cache();
    std::vector<MenuInfo> menus;
    cache_->get_menu_info_list(menus);
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(menus[0], b);
    EXPECT_EQ(menus[1], a);

    cache_->set_data_time_info(kDataMenu, 72, false);
    ASSERT_TRUE(cache_->set_menu_info({}));
    menus.clear();
    cache_->get_menu_info_list(menus);
    EXPECT_TRUE(menus.empty());
    EXPECT_EQ(query("select count(*) from menu_info;"), "0\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("MenuImage/menu")));
    EXPECT_EQ(query("select data_time from data_time_info where id = 4;"), "72\n");
}

// An image type from outside that would leave the image folder writes no file; the menu is
// stored all the same.
TEST_F(PkgParams, menu_image_type_cannot_leave_the_image_folder) {
    for (const char* type : {"/../../escape", "..", "x\\..\\..\\y", "png\0x"}) {
        MenuInfo m;
        m.menu_id = 1;
        m.menu_image_type = type;
        m.menu_image = "data";
        ASSERT_TRUE(cache_->set_menu_info({m})) << type;
        MenuInfo back;
        EXPECT_TRUE(cache_->get_menu_info(1, back));
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.file("escape")));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("MenuImage/escape")));
}

// A failed delete-all leaves table and stamp row as they were while memory holds the new menus.
TEST_F(PkgParams, menu_setter_whose_delete_fails_keeps_table_and_stamp) {
    ASSERT_EQ(query("create trigger keep before delete on menu_info begin select raise(abort, 'kept'); end;"),
              "");
    MenuInfo m;
    m.menu_id = 40;
    cache_->set_data_time_info(kDataMenu, 123, false);
    EXPECT_FALSE(cache_->set_menu_info({m}));
    // Memory keeps what is stored.
    MenuInfo back;
    EXPECT_FALSE(cache_->get_menu_info(40, back));
    EXPECT_TRUE(cache_->get_menu_info(3, back));
    EXPECT_EQ(query("select menu_id from menu_info order by menu_id;"), "1\n3\n");
    EXPECT_EQ(query("select count(*) from data_time_info where id = 4;"), "0\n");
}

// Associations: the same entry twice is kept once in memory; the table gets the given list.
TEST_F(PkgParams, association_duplicates_drop_in_memory_only) {
    const MenuAssocPkgIdInfo e{5, 10001, 0};
    EXPECT_TRUE(cache_->add_menu_assoc_pkg_id(e));
    EXPECT_TRUE(cache_->add_menu_assoc_pkg_id(e));
    std::vector<MenuAssocPkgIdInfo> list;
    cache_->get_menu_assoc_pkg_list(5, list);
    EXPECT_EQ(list.size(), 1u);

    cache_->set_data_time_info(kDataMenuAssoc, 55, false);
    ASSERT_TRUE(cache_->set_menu_assoc_pkg_id_info({e, e, MenuAssocPkgIdInfo{6, 7, 0}}));
    list.clear();
    cache_->get_menu_assoc_pkg_list(5, list);
    EXPECT_EQ(list.size(), 1u);
    list.clear();
    cache_->get_menu_assoc_pkg_list(3, list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(query("select menu_id, pkg_id from menu_assoc_pkg_id_info order by rowid;"),
              "5|10001\n5|10001\n6|7\n");
    EXPECT_EQ(query("select data_time from data_time_info where id = 5;"), "55\n");
}

// Mini menus replace list, rows and images in row order, and reload with their images.
TEST_F(PkgParams, mini_menus_replace_rows_and_images) {
    MiniMenuInfo m;
    m.resource_id = 30;
    m.order = 2;
    m.type = 3;
    m.run_param = "r";
    m.image = "img";
    m.image_type = "gif";
    m.time = 4;
    cache_->set_data_time_info(kDataMiniMenu, 66, false);
    cache_->set_mini_menu_info({m});
    EXPECT_EQ(query("select * from mini_menu_info;"), "30|2|3|r|gif|4\n");
    EXPECT_EQ(query("select data_time from data_time_info where id = 6;"), "66\n");
    EXPECT_EQ(dbcache_test::read_file(dir_.file("MenuImage/minimenu/30.gif")), "img");
    load_cache();
    std::vector<MiniMenuInfo> minis;
    cache_->get_mini_menu_info_list(minis);
    ASSERT_EQ(minis.size(), 1u);
    EXPECT_EQ(minis[0], m);
}

// Speeds: a non-empty list replaces memory and rows; an empty list keeps both and only rewrites
// the stamp row of kind 9.
TEST_F(PkgParams, empty_speed_list_keeps_the_old_speeds) {
    cache_->set_data_time_info(kDataDownSpeed, 90, false);
    cache_->set_down_speed_info({DownSpeedInfo{3, 30, 40}});
    EXPECT_EQ(query("select * from down_speed_info;"), "3|40|30\n");
    cache_->set_data_time_info(kDataDownSpeed, 91, false);
    cache_->set_down_speed_info({});
    std::vector<DownSpeedInfo> speeds;
    cache_->get_down_speed_list(speeds);
    ASSERT_EQ(speeds.size(), 1u);
    EXPECT_EQ(speeds[0], (DownSpeedInfo{3, 30, 40}));
    EXPECT_EQ(query("select * from down_speed_info;"), "3|40|30\n");
    EXPECT_EQ(query("select data_time from data_time_info where id = 9;"), "91\n");
}

// Client agent parameters replace memory and rows, without a stamp.
TEST_F(PkgParams, client_agent_parameters_replace_rows) {
    cache_->set_bc_param_info({BcParamInfo{"a", "1"}, BcParamInfo{"b", "2"}});
    std::vector<BcParamInfo> list;
    cache_->get_bc_param_list(list);
    EXPECT_EQ(list, (std::vector<BcParamInfo>{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(query("select * from barclient_param_info order by rowid;"), "a|1\nb|2\n");
}

// Setters and getters from several threads at once: every package arrives in memory and table,
// and stamp rows rewritten concurrently stay one row per kind.
TEST_F(PkgParams, concurrent_setters_keep_one_stamp_row_per_kind) {
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (uint32_t i = 0; i < 25; ++i) {
                PkgInfo p;
                p.pkg_id = 20000 + t * 100 + i;
                p.pkg_name = "p";
                cache_->set_pkg_info(p);
                cache_->set_data_time_info(kDataLocalPkg, t * 100 + i, false);
                cache_->rewrite_data_time_row(kDataLocalPkg);
                cache_->set_down_speed_info({DownSpeedInfo{t, i, i}});
                EXPECT_FALSE(cache_->get_pkg_info_snapshot()->empty());
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(cache_->get_pkg_info_snapshot()->size(), 105u);  // 5 from the fixture
    EXPECT_EQ(query("select count(*) from pkg_info;"), "105\n");
    EXPECT_EQ(query("select count(*) from data_time_info where id = 7;"), "1\n");
    EXPECT_EQ(query("select count(*) from data_time_info where id = 9;"), "1\n");
    EXPECT_EQ(query("select count(*) from down_speed_info;"), "1\n");
}

// The package snapshot over a large, varied table (texts empty, short, long and GBK, ids sparse
// and stored out of order): the first copy, made by several readers arriving at once, is one
// copy in id order equal to the records; the copies remade after a change, an erase and an
// addition, in fresh room or written over a kept copy, equal the table as it then stands.
TEST_F(PkgParams, package_snapshots_first_and_remade_equal_the_table) {
    constexpr int kCount = 4000;
    ASSERT_EQ(query("begin;"
                    "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                    std::to_string(kCount) +
                    ") insert into pkg_info select 900000 - i * 7, "
                    "  case i % 4 when 0 then '' when 1 then 'p' || i "
                    "    when 2 then cast(x'c4e3bac3' as text) || i "
                    "    else substr(replace(hex(zeroblob(300)), '0', 'n'), 1, i % 300) end, "
                    "  i % 2, 2 + i % 3, 1, 'run' || i || '.exe', substr('main.exe', 1, i % 9), "
                    "  substr(replace(hex(zeroblob(100)), '0', '-'), 1, i % 100), i, i / 2, i % 5, i * 3, i * 5, "
                    "  i * 1000, i % 7, i % 11, i % 13, 'source' || (i % 3), '', 'vdisk', i * 5, i * 9, i % 2, "
                    "  i % 3, 'D:\\games\\' || substr(replace(hex(zeroblob(200)), '0', 'd'), 1, i % 200), i % 4 "
                    "from n;"
                    "commit;"),
              "");
    load_cache();
    const size_t total = kCount + 5;  // 5 from the fixture

    // The table as the single-record reads give it, in id order.
    auto table = [&] {
        std::vector<PkgInfo> out;
        std::vector<uint32_t> ids = {5, 7, 9, 10001, 10002};
        for (int i = 1; i <= kCount; ++i) ids.push_back(900000 - i * 7);
        std::sort(ids.begin(), ids.end());
        for (uint32_t id : ids) {
            PkgInfo p;
            if (cache_->get_pkg_info(id, p)) out.push_back(p);
        }
        return out;
    };

    std::vector<std::shared_ptr<const std::vector<PkgInfo>>> firsts(8);
    {
        std::atomic<int> ready{0};
        std::vector<std::thread> readers;
        for (size_t t = 0; t < firsts.size(); ++t) {
            readers.emplace_back([&, t] {
                ++ready;
                while (ready.load() < static_cast<int>(firsts.size())) std::this_thread::yield();
                firsts[t] = cache_->get_pkg_info_snapshot();
            });
        }
        for (std::thread& t : readers) t.join();
    }
    for (const auto& f : firsts) EXPECT_EQ(f, firsts[0]) << "one first copy for every reader";
    ASSERT_EQ(firsts[0]->size(), total);
    EXPECT_TRUE(*firsts[0] == table());
    EXPECT_TRUE(std::any_of(firsts[0]->begin(), firsts[0]->end(), [](const PkgInfo& p) {
        return p.pkg_name.size() > 200 && p.pkg_down_path.size() > 100;
    }));
    EXPECT_TRUE(std::any_of(firsts[0]->begin(), firsts[0]->end(),
                            [](const PkgInfo& p) { return p.pkg_name.rfind("\xc4\xe3\xba\xc3", 0) == 0; }));
    const std::vector<PkgInfo> first_content = *firsts[0];

    // A change while the first copy is still held: the remake goes to fresh room, and the first
    // copy stays as it was.
    PkgInfo changed;
    ASSERT_TRUE(cache_->get_pkg_info(900000 - 14, changed));
    changed.pkg_name = "renamed to a name longer than any short text";
    changed.pkg_down_path.clear();
    bool is_new = true;
    ASSERT_TRUE(cache_->set_map_pkg_info(changed, is_new));
    EXPECT_FALSE(is_new);
    auto second = cache_->get_pkg_info_snapshot();
    EXPECT_NE(second, firsts[0]);
    EXPECT_TRUE(*second == table());
    EXPECT_TRUE(*firsts[0] == first_content);

    // No reader holds the copies any longer: the remakes after an erase (shorter) and an addition
    // (longer) are written over the kept copies and equal the table each time.
    firsts.clear();
    second.reset();
    ASSERT_TRUE(cache_->erase_map_pkg_info(900000 - 7));
    auto shorter = cache_->get_pkg_info_snapshot();
    EXPECT_EQ(shorter->size(), total - 1);
    EXPECT_TRUE(*shorter == table());
    shorter.reset();
    PkgInfo added = changed;
    added.pkg_id = 900000 - 7;
    added.pkg_name = "back";
    ASSERT_TRUE(cache_->set_map_pkg_info(added, is_new));
    EXPECT_TRUE(is_new);
    auto longer = cache_->get_pkg_info_snapshot();
    EXPECT_EQ(longer->size(), total);
    EXPECT_TRUE(*longer == table());
}

// Two threads rewriting the associations at once (the cloud link and the main server's mirror)
// while agents read them: every read sees one whole list, never a part or a mix, and memory
// ends with the list the table holds.
TEST_F(PkgParams, concurrent_association_rewrites_keep_memory_whole_and_equal_to_the_rows) {
    std::vector<MenuAssocPkgIdInfo> lists[2];
    DbDataCache::MenuAssocMap maps[2];
    for (uint32_t i = 0; i < 8; ++i) {
        lists[0].push_back(MenuAssocPkgIdInfo{1, 100 + i, 0});
        lists[1].push_back(MenuAssocPkgIdInfo{2, 200 + i, 0});
    }
    for (int k = 0; k < 2; ++k) maps[k][k + 1] = lists[k];
    const DbDataCache::MenuAssocMap before = *cache_->get_menu_assoc_snapshot();

    std::atomic<int> writing{2};
    std::atomic<bool> broken{false};
    std::thread reader([&] {
        while (writing.load() > 0 && !broken.load()) {
            const DbDataCache::MenuAssocMap now = *cache_->get_menu_assoc_snapshot();
            if (now != before && now != maps[0] && now != maps[1]) broken = true;
        }
    });
    std::vector<std::thread> writers;
    for (int k = 0; k < 2; ++k) {
        writers.emplace_back([&, k] {
            for (int round = 0; round < 40 && !broken.load(); ++round) cache_->set_menu_assoc_pkg_id_info(lists[k]);
            --writing;
        });
    }
    for (std::thread& t : writers) t.join();
    reader.join();
    EXPECT_FALSE(broken.load()) << "a reader saw a part or a mix of two lists";

    const DbDataCache::MenuAssocMap now = *cache_->get_menu_assoc_snapshot();
    ASSERT_TRUE(now == maps[0] || now == maps[1]);
    const uint32_t menu = now.begin()->first;
    std::string rows;
    for (const MenuAssocPkgIdInfo& e : now.begin()->second) rows += std::to_string(menu) + "|" + std::to_string(e.pkg_id) + "\n";
    EXPECT_EQ(query("select menu_id, pkg_id from menu_assoc_pkg_id_info order by rowid;"), rows);
}

}  // namespace

// Loading the package-side tables from database files made by the sqlite3 program, the
// upgrades of older tables, creation of missing tables, and text that must reach the table and
// come back unharmed.
#include <gtest/gtest.h>

#include <thread>

#include "dbcache_pkg_fixture.h"

namespace {

using namespace cy::dbdatacache;
using dbcache_test::CacheFixture;

class PkgTables : public CacheFixture {};

// Every package-side table of a current database loads into its member with the load rules:
// status 3 reads as 1, special packages are kept current, the local id sequence follows the
// highest local package, later rows replace earlier ones, duplicates of associations drop.
TEST_F(PkgTables, loads_every_table_of_a_current_database) {
    make_db_from("package_tables.sql");
    load_cache();

    PkgInfo p;
    ASSERT_TRUE(cache_->get_pkg_info(10001, p));
    EXPECT_EQ(p.pkg_name, "cloud1");
    EXPECT_EQ(p.pkg_resource_type, 0u);
    EXPECT_EQ(p.pkg_run_exe, "run.exe");
    EXPECT_EQ(p.pkg_main_exe, "main.exe");
    EXPECT_EQ(p.pkg_run_param, "-x");
    EXPECT_EQ(p.pkg_idc_version, 30u);
    EXPECT_EQ(p.pkg_local_version, 30u);
    EXPECT_EQ(p.pkg_issuever, 31u);
    EXPECT_EQ(p.pkg_issue_time, 77u);
    EXPECT_EQ(p.pkg_idc_time, 666u);  // the column pkg_idc_time, not pkg_option_time
    EXPECT_EQ(p.pkg_size, 4096u);
    EXPECT_EQ(p.pkg_localdp, 3u);
    EXPECT_EQ(p.pkg_globaldp, 900u);
    EXPECT_EQ(p.pkg_assoc_id, 12u);
    EXPECT_EQ(p.pkg_source, "src");
    EXPECT_EQ(p.pkg_alias, "alias");
    EXPECT_EQ(p.pkg_vdisk, "vd");
    EXPECT_EQ(p.pkg_local_time, 1234u);
    EXPECT_FALSE(p.pkg_idc_delete_status);
    EXPECT_EQ(p.pkg_down_path, "E:\\hot\\cloud1");
    EXPECT_EQ(p.pkg_issue_local_ver, 31u);
    EXPECT_EQ(p.pkg_down_status, 1u);  // stored 3
    ASSERT_TRUE(cache_->get_pkg_info(10002, p));
    EXPECT_EQ(p.pkg_down_status, 1u);  // special type 3, stored 0
    EXPECT_EQ(cache_->get_local_pkg_sequence(), 9u);

    const std::vector<PkgInfo>& all = *cache_->get_pkg_info_snapshot();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].pkg_id, 5u);
    EXPECT_EQ(all[1].pkg_id, 7u);
    EXPECT_EQ(all[4].pkg_id, 10002u);

    EXPECT_EQ(cache_->get_data_time(1), 1001u);
    EXPECT_EQ(cache_->get_data_time(3), 1003u);
    EXPECT_EQ(cache_->get_data_time(8), 0u);
    EXPECT_EQ(cache_->get_data_time(9), 1009u);

    const BarBaseInfo b = cache_->get_bar_base_info();
    EXPECT_EQ(b.bar_id, 4000000001u);
    EXPECT_EQ(b.bar_name, "Bar One");
    EXPECT_EQ(b.bar_alliance_telenum, "0571-1234");
    EXPECT_EQ(b.bar_league_id, 7u);
    EXPECT_EQ(b.bar_isp, 2u);

    const BarParamInfo bp = cache_->get_bar_param_info();
    EXPECT_EQ(bp.down_load_speed, 2048u);
    EXPECT_EQ(bp.user_name, "second");
    EXPECT_EQ(bp.game_path, "D:\\;");
    EXPECT_EQ(bp.sync_enable, 1u);

    TempPkgInfo t;
    ASSERT_TRUE(cache_->get_temp_pkg_info(10001, t));
    EXPECT_EQ(t, (TempPkgInfo{10001, 29, 1, "F:\\sync\\cloud1"}));
    PkgDownAttributeInfo a;
    ASSERT_TRUE(cache_->get_pkg_down_attribute_info(10001, a));
    EXPECT_EQ(a, (PkgDownAttributeInfo{10001, 1, 4}));

    std::vector<MenuInfo> menus;
    cache_->get_menu_info_list(menus);
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(menus[0].menu_id, 1u);
    EXPECT_EQ(menus[0].menu_open_type, 2u);
    EXPECT_EQ(menus[1].menu_name, "Online games");
    EXPECT_EQ(menus[1].menu_image_type, "png");
    EXPECT_EQ(menus[1].menu_image, "");  // no image file

    std::vector<MenuAssocPkgIdInfo> assoc;
    cache_->get_menu_assoc_pkg_list(3, assoc);
    ASSERT_EQ(assoc.size(), 2u);
    EXPECT_EQ(assoc[0].pkg_id, 10001u);
    EXPECT_EQ(assoc[1].pkg_id, 10002u);
    uint32_t menu_id = 0;
    ASSERT_TRUE(cache_->get_pkg_menu_id(10002, menu_id));
    EXPECT_EQ(menu_id, 3u);

    std::vector<MiniMenuInfo> minis;
    cache_->get_mini_menu_info_list(minis);
    ASSERT_EQ(minis.size(), 2u);
    EXPECT_EQ(minis[0].resource_id, 20u);
    EXPECT_EQ(minis[0].order, 2u);
    EXPECT_EQ(minis[0].run_param, "rp");
    EXPECT_EQ(minis[1].time, 6u);

    std::vector<DownSpeedInfo> speeds;
    cache_->get_down_speed_list(speeds);
    ASSERT_EQ(speeds.size(), 2u);
    EXPECT_EQ(speeds[1], (DownSpeedInfo{2, 400, 300}));
    std::vector<BcParamInfo> bc;
    cache_->get_bc_param_list(bc);
    ASSERT_EQ(bc.size(), 1u);
    EXPECT_EQ(bc[0], (BcParamInfo{"k1", "v1"}));
}

// Loading rewrites bar_param_info from the record: the 18 keys in their fixed order, the last of
// duplicate keys kept, unknown keys gone; the stamp row of kind 2 carries the loaded stamp.
TEST_F(PkgTables, loading_rewrites_bar_parameters_in_fixed_order) {
    make_db_from("package_tables.sql");
    load_cache();
    EXPECT_EQ(query("select key || '=' || value from bar_param_info order by rowid;"),
              "down_load_speed=2048\nup_load_speed=0\nbc_show_type=0\nnet_type=0\nbv_remote_login=0\n"
              "down_task_count=0\ngame_path=D:\\;\nuser_name=second\nuser_password=\nuser_local_password=\n"
              "p2p_enable=0\np2p_nat_type=0\nds_admin_pwd=\nsync_speed=0\nsync_task_count=0\n"
              "universal_disk_enable=0\nuniversal_disk_path=\nsync_enable=1\n");
    EXPECT_EQ(query("select data_time from data_time_info where id = 2;"), "1002\n");
}

// An older pkg_info of 25 columns gets pkg_issue_local_ver at the first start and its packages
// read it as 0; the two tables the server makes itself are created; the id sequence goes on
// from the highest local package.
TEST_F(PkgTables, older_database_is_upgraded_and_completed) {
    make_db_from("pkg_info_without_issue_local_ver.sql");
    load_cache();
    EXPECT_EQ(query("select count(*) from pragma_table_info('pkg_info');"), "26\n");
    EXPECT_EQ(query("select name from pragma_table_info('pkg_info') where cid = 25;"),
              "pkg_issue_local_ver\n");
    EXPECT_EQ(
        query("select name from sqlite_master where name in ('temp_pkg_info', 'pkg_down_attribute_info') "
              "order by name;"),
        "pkg_down_attribute_info\ntemp_pkg_info\n");
    PkgInfo p;
    ASSERT_TRUE(cache_->get_pkg_info(10010, p));
    EXPECT_EQ(p.pkg_issue_local_ver, 0u);
    EXPECT_EQ(p.pkg_issuever, 9u);
    EXPECT_EQ(p.pkg_idc_time, 2u);
    TempPkgInfo t;
    EXPECT_FALSE(cache_->get_temp_pkg_info(10010, t));
    EXPECT_EQ(cache_->next_sequence(), 9u);
    EXPECT_EQ(cache_->next_sequence(), 10u);

    // The upgraded table now takes rows of 26 values, and the next start reads them.
    p.pkg_issue_local_ver = 9;
    ASSERT_TRUE(cache_->set_pkg_info(p));
    load_cache();
    ASSERT_TRUE(cache_->get_pkg_info(10010, p));
    EXPECT_EQ(p.pkg_issue_local_ver, 9u);
}

// A server started on an empty database creates every package-side table and loads them empty.
TEST_F(PkgTables, empty_database_gets_every_table) {
    load_cache();
    EXPECT_EQ(query("select count(*) from sqlite_master where type = 'table' and name in ('bar_base_info', "
                    "'bar_param_info', 'barclient_param_info', 'data_time_info', 'down_speed_info', "
                    "'menu_assoc_pkg_id_info', 'menu_info', 'mini_menu_info', 'pkg_down_attribute_info', "
                    "'pkg_info', 'temp_pkg_info');"),
              "11\n");
    EXPECT_EQ(query("select count(*) from bar_param_info;"), "18\n");
    EXPECT_TRUE(cache_->get_pkg_info_snapshot()->empty());
}

// A table that can be neither read nor created stops init at its loader; the tables after it
// stay empty.
TEST_F(PkgTables, init_stops_at_the_first_failing_loader) {
    make_db_from("package_tables.sql");
    ASSERT_EQ(query("drop table menu_info; create view menu_info as select * from no_such_table;"), "");
    open_cache();
    EXPECT_FALSE(cache_->init());
    PkgInfo p;
    EXPECT_TRUE(cache_->get_pkg_info(10001, p));  // before menus
    std::vector<MiniMenuInfo> minis;
    cache_->get_mini_menu_info_list(minis);
    EXPECT_TRUE(minis.empty());  // after menus
    std::vector<DownSpeedInfo> speeds;
    cache_->get_down_speed_list(speeds);
    EXPECT_TRUE(speeds.empty());
}

// Texts with quotes and statement text round-trip unharmed through every writer: the table holds
// exactly the bytes, no other table is touched, and the next load gives the same records.
TEST_F(PkgTables, quotes_and_statement_text_round_trip_unharmed) {
    const std::vector<std::string> texts = {"O'Brien", "';drop table x;--", "\"double\" '' \\",
                                            "a'); delete from pkg_info; --"};
    ASSERT_EQ(query("create table x(v integer); insert into x values (1);"), "");
    load_cache();
    uint32_t id = 20000;
    for (const std::string& text : texts) {
        PkgInfo p;
        p.pkg_id = ++id;
        p.pkg_name = text;
        p.pkg_run_exe = text;
        p.pkg_source = text;
        p.pkg_down_path = text;
        ASSERT_TRUE(cache_->set_pkg_info(p));
        ASSERT_TRUE(cache_->set_temp_pkg_info(TempPkgInfo{p.pkg_id, 1, 1, text}));
    }
    BarParamInfo bp;
    bp.user_name = texts[1];
    bp.user_password = texts[0];
    cache_->set_bar_param_info(bp);
    BarBaseInfo base;
    base.bar_name = texts[1];
    cache_->set_bar_base_info(base);
    MenuInfo menu;
    menu.menu_id = 4;
    menu.menu_name = texts[1];
    menu.menu_run_param = texts[0];
    ASSERT_TRUE(cache_->set_menu_info({menu}));
    MiniMenuInfo mini;
    mini.resource_id = 8;
    mini.run_param = texts[1];
    cache_->set_mini_menu_info({mini});
    cache_->set_bc_param_info({BcParamInfo{texts[1], texts[0]}});

    EXPECT_EQ(query("select v from x;"), "1\n");
    EXPECT_EQ(query("select pkg_name from pkg_info where pkg_id = 20002;"), texts[1] + "\n");
    EXPECT_EQ(query("select count(*) from pkg_info;"), "4\n");
    EXPECT_EQ(query("select value from bar_param_info where key = 'user_name';"), texts[1] + "\n");
    EXPECT_EQ(query("select key from barclient_param_info;"), texts[1] + "\n");

    load_cache();
    id = 20000;
    for (const std::string& text : texts) {
        PkgInfo p;
        ASSERT_TRUE(cache_->get_pkg_info(++id, p));
        EXPECT_EQ(p.pkg_name, text);
        EXPECT_EQ(p.pkg_run_exe, text);
        EXPECT_EQ(p.pkg_source, text);
        EXPECT_EQ(p.pkg_down_path, text);
        TempPkgInfo t;
        ASSERT_TRUE(cache_->get_temp_pkg_info(id, t));
        EXPECT_EQ(t.pkg_path, text);
    }
    EXPECT_EQ(cache_->get_bar_param_info().user_name, texts[1]);
    EXPECT_EQ(cache_->get_bar_param_info().user_password, texts[0]);
    EXPECT_EQ(cache_->get_bar_base_info().bar_name, texts[1]);
    MenuInfo m;
    ASSERT_TRUE(cache_->get_menu_info(4, m));
    EXPECT_EQ(m.menu_name, texts[1]);
    EXPECT_EQ(m.menu_run_param, texts[0]);
    std::vector<MiniMenuInfo> minis;
    cache_->get_mini_menu_info_list(minis);
    ASSERT_EQ(minis.size(), 1u);
    EXPECT_EQ(minis[0].run_param, texts[1]);
}

// A package written by the insert and read back by the loader is the same record, and the row
// carries its cloud time in both pkg_option_time and pkg_idc_time.
TEST_F(PkgTables, package_row_round_trips_every_field) {
    load_cache();
    PkgInfo p;
    p.pkg_id = 10077;
    p.pkg_name = "name";
    p.pkg_resource_type = 0;
    p.pkg_type = 2;
    p.pkg_specialtype = 9;
    p.pkg_run_exe = "run";
    p.pkg_main_exe = "main";
    p.pkg_run_param = "param";
    p.pkg_idc_version = 4294967295u;
    p.pkg_local_version = 5;
    p.pkg_issuever = 6;
    p.pkg_issue_local_ver = 7;
    p.pkg_issue_time = 8;
    p.pkg_idc_time = 9;
    p.pkg_size = 10;
    p.pkg_globaldp = 11;
    p.pkg_localdp = 12;
    p.pkg_assoc_id = 13;
    p.pkg_source = "s";
    p.pkg_alias = "a";
    p.pkg_vdisk = "v";
    p.pkg_local_time = 14;
    p.pkg_idc_delete_status = true;
    p.pkg_down_path = "D:\\x";
    p.pkg_down_status = 2;
    ASSERT_TRUE(cache_->db_insert_pkg_info(p));
    EXPECT_EQ(query("select pkg_option_time, pkg_idc_time, pkg_idc_delete_status from pkg_info;"), "9|9|1\n");
    load_cache();
    PkgInfo back;
    ASSERT_TRUE(cache_->get_pkg_info(10077, back));
    EXPECT_EQ(back, p);
}

// A change of a listed package: stored for one the cloud lists, refused for an unknown or a
// withdrawn one (left as it is), and reported apart when its row cannot be stored.
TEST_F(PkgTables, listed_package_change_outcomes) {
    using Change = cy::dbdatacache::DbDataCache::ListedPkgChange;
    load_cache();
    PkgInfo listed;
    listed.pkg_id = 1;
    listed.pkg_down_status = 0;
    PkgInfo withdrawn = listed;
    withdrawn.pkg_id = 2;
    withdrawn.pkg_idc_delete_status = true;
    ASSERT_TRUE(cache_->set_pkg_info(listed));
    ASSERT_TRUE(cache_->set_pkg_info(withdrawn));
    const auto mark = [](PkgInfo& p) { p.pkg_down_status = 1; };
    struct Case {
        uint32_t pkg_id;
        Change expected;
        const char* rows;
    };
    const Case cases[] = {
        {1, Change::kStored, "1|1|0\n2|0|1\n"},
        {2, Change::kNotListed, "1|1|0\n2|0|1\n"},
        {3, Change::kNotListed, "1|1|0\n2|0|1\n"},
    };
    for (const Case& c : cases) {
        PkgInfo stored;
        EXPECT_EQ(cache_->update_listed_pkg_info(c.pkg_id, mark, &stored), c.expected) << c.pkg_id;
        if (c.expected == Change::kStored) {
            EXPECT_EQ(stored.pkg_down_status, 1u);
        }
        EXPECT_EQ(query("select pkg_id, pkg_down_status, pkg_idc_delete_status from pkg_info order by pkg_id;"),
                  c.rows)
            << c.pkg_id;
    }
    // Without its table the row cannot be stored: memory keeps the stored record.
    ASSERT_EQ(query("alter table pkg_info rename to pkg_info_gone;"), "");
    EXPECT_EQ(cache_->update_listed_pkg_info(1, [](PkgInfo& p) { p.pkg_down_status = 2; }), Change::kNotStored);
    PkgInfo kept;
    ASSERT_TRUE(cache_->get_pkg_info(1, kept));
    EXPECT_EQ(kept.pkg_down_status, 1u);
}

// Numbers stored as odd text read by their leading digits: none gives 0, NULL gives 0 and an
// empty text.
TEST_F(PkgTables, odd_numeric_values_read_by_their_leading_digits) {
    load_cache();
    ASSERT_EQ(
        query("insert into pkg_info (pkg_id, pkg_name, pkg_size, pkg_localdp, pkg_globaldp, pkg_idc_version) "
              "values (10005, NULL, 'abc', '12abc', ' 7', NULL);"),
        "");
    load_cache();
    PkgInfo p;
    ASSERT_TRUE(cache_->get_pkg_info(10005, p));
    EXPECT_EQ(p.pkg_name, "");
    EXPECT_EQ(p.pkg_size, 0u);
    EXPECT_EQ(p.pkg_localdp, 12u);
    EXPECT_EQ(p.pkg_globaldp, 7u);
    EXPECT_EQ(p.pkg_idc_version, 0u);
    EXPECT_EQ(p.pkg_type, 0u);  // NULL column
}

// A secondary server (Type 0) takes its game path from its own GamePath, not from the table.
TEST_F(PkgTables, secondary_server_game_path_comes_from_its_game_disks) {
    make_db_from("package_tables.sql");
    set_server(0, 0);
    open_cache();
    cache_->set_local_game_path("D;E;F");
    ASSERT_TRUE(cache_->init());
    EXPECT_EQ(cache_->get_bar_param_info().game_path, "D:\\;E:\\;F:\\");
    EXPECT_EQ(query("select value from bar_param_info where key = 'game_path';"), "D:\\;E:\\;F:\\\n");
}

// Threads asking for the process-wide cache at once get one object; release twice, or without
// an object, does nothing.
TEST(CacheInstance, one_object_for_every_thread_and_release_is_idempotent) {
    DbDataCache::release();
    std::vector<DbDataCache*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &DbDataCache::instance(); });
    }
    for (std::thread& t : threads) t.join();
    for (DbDataCache* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(DbDataCache::instance().get_cloud_link_state(), (std::pair<uint32_t, uint32_t>{100, 100}));
    DbDataCache::release();
    DbDataCache::release();
}

// The game path rule: one drive is followed by ';', several are joined with none after the last.
TEST(GamePathRule, drives_from_game_disks) {
    struct Case {
        const char* game_disks;
        const char* game_path;
    };
    const Case cases[] = {
        {"", ""},
        {"D", "D:\\;"},
        {"D;", "D:\\;"},
        {"D;E;F", "D:\\;E:\\;F:\\"},
        {"D;E;", "D:\\;E:\\"},
        {"Data;E", "D:\\;E:\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(game_path_from_game_disks(c.game_disks), c.game_path) << c.game_disks;
    }
}

}  // namespace

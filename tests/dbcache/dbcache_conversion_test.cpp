// The start-up conversion between package folders and local sync records, from database
// fixtures of tests/data/dbcache, checked in memory and with the sqlite3 program.
#include <gtest/gtest.h>

#include <string>

#include "dbcache_server.h"

namespace {

using cy::dbdatacache::PkgInfo;
using dbcache_test::Server;

PkgInfo pkg_of(Server& s, uint32_t id) {
    PkgInfo p;
    EXPECT_TRUE(s.cache().get_pkg_info(id, p)) << id;
    return p;
}

// Switched on: every package kept here gets a local sync record (version and path only when its
// folder is on a game disk), loses its folder when that is not on a universal disk, gets an
// automatic download attribute, and the catalogue stamp becomes 0.
TEST(DbcacheConversion, switched_on_gives_local_sync_records) {
    Server s;
    ASSERT_EQ(s.sql(dbcache_test::fixture("conversion_universal_switched_on.sql")), "");
    ASSERT_TRUE(s.start("E;F"));
    ASSERT_TRUE(s.cache().conver_pkg_data_to_db(1));

    EXPECT_EQ(s.sql("select * from temp_pkg_info order by pkg_id;"),
              "10001|30|1|E:\\games\\a\n10002|5|1|F:\\games\\b\n10003|0|2|\n10004|0|1|\n");
    EXPECT_EQ(s.sql("select * from pkg_down_attribute_info order by pkg_id;"),
              "10001|0|0\n10002|0|0\n10003|0|0\n10004|0|0\n");
    EXPECT_EQ(s.sql("select data_time from data_time_info where id = 3;"), "0\n");
    EXPECT_EQ(s.cache().get_data_time(3), 0u);

    const PkgInfo e = pkg_of(s, 10001);
    EXPECT_EQ(e.pkg_down_path, "");
    EXPECT_EQ(e.pkg_local_version, 0u);
    EXPECT_EQ(e.pkg_idc_time, 0u);
    const PkgInfo f = pkg_of(s, 10002);
    EXPECT_EQ(f.pkg_down_path, "F:\\games\\b");
    EXPECT_EQ(f.pkg_local_version, 5u);
    EXPECT_EQ(f.pkg_idc_time, 0u);
    EXPECT_EQ(pkg_of(s, 10003).pkg_down_path, "");
    EXPECT_EQ(pkg_of(s, 10004).pkg_local_version, 0u);
    EXPECT_EQ(pkg_of(s, 10005).pkg_idc_time, 60u);
    EXPECT_EQ(pkg_of(s, 10006).pkg_down_path, "E:\\s");
    EXPECT_EQ(pkg_of(s, 3).pkg_idc_time, 50u);
    // The package rows are stored with the conversion.
    EXPECT_EQ(s.sql("select pkg_down_path, pkg_local_version, pkg_idc_time from pkg_info where pkg_id = 10001;"),
              "|0|0\n");
}

// Switched off: records move their paths back into the packages and are deleted (not those of
// special type 2 or state 0, nor one without a package); folders off the game disks are dropped.
TEST(DbcacheConversion, switched_off_moves_records_back_into_packages) {
    Server s;
    ASSERT_EQ(s.sql(dbcache_test::fixture("conversion_universal_switched_off.sql")), "");
    ASSERT_TRUE(s.start("E;F"));
    ASSERT_TRUE(s.cache().conver_pkg_data_to_db(2));

    EXPECT_EQ(s.sql("select * from temp_pkg_info order by pkg_id;"),
              "10006|4|1|F:\\y\n10007|1|0|F:\\s7\n10008|1|1|E:\\z\n");
    EXPECT_EQ(s.sql("select data_time from data_time_info where id = 3;"), "0\n");
    const PkgInfo back = pkg_of(s, 10001);
    EXPECT_EQ(back.pkg_down_path, "E:\\games\\a");
    EXPECT_EQ(back.pkg_idc_time, 0u);
    EXPECT_EQ(back.pkg_down_status, 1u);
    const PkgInfo g = pkg_of(s, 10002);
    EXPECT_EQ(g.pkg_down_path, "");
    EXPECT_EQ(g.pkg_local_version, 0u);
    EXPECT_EQ(g.pkg_down_status, 2u);
    EXPECT_EQ(pkg_of(s, 10006).pkg_down_path, "F:\\y");
    EXPECT_EQ(pkg_of(s, 10007).pkg_down_path, "E:\\keep");
    const PkgInfo h = pkg_of(s, 10009);
    EXPECT_EQ(h.pkg_down_path, "");
    EXPECT_EQ(h.pkg_local_version, 0u);
    EXPECT_EQ(pkg_of(s, 3).pkg_down_path, "/srv/orv/CYQNBarClient");
    // An empty record path is also off the game disks: the package ends with the record's state.
    const PkgInfo empty = pkg_of(s, 10010);
    EXPECT_EQ(empty.pkg_down_path, "");
    EXPECT_EQ(empty.pkg_local_version, 0u);
    EXPECT_EQ(empty.pkg_down_status, 2u);
}

// The converted packages are in pkg_info after the conversion and again after one more start
// (with ConverType back at 0), so the moved folders are not lost.
TEST(DbcacheConversion, switched_off_packages_are_stored_and_survive_a_second_start) {
    Server s;
    ASSERT_EQ(s.sql(dbcache_test::fixture("conversion_universal_switched_off.sql")), "");
    ASSERT_TRUE(s.start("E;F"));
    ASSERT_TRUE(s.cache().conver_pkg_data_to_db(2));
    const std::string query =
        "select pkg_id, pkg_down_path, pkg_local_version, pkg_down_status, pkg_idc_time from pkg_info "
        "where pkg_id in (10001, 10002, 10006, 10009, 10010) order by pkg_id;";
    const std::string expected =
        "10001|E:\\games\\a|30|1|0\n10002||0|2|0\n10006|F:\\y|4|1|0\n10009||0|1|60\n10010||0|2|0\n";
    EXPECT_EQ(s.sql(query), expected);
    ASSERT_TRUE(s.start("E;F"));
    EXPECT_EQ(s.sql(query), expected);
    EXPECT_EQ(pkg_of(s, 10001).pkg_down_path, "E:\\games\\a");
    EXPECT_EQ(pkg_of(s, 10010).pkg_down_status, 2u);
    EXPECT_EQ(s.sql("select pkg_id from temp_pkg_info order by pkg_id;"), "10006\n10007\n10008\n");
}

// Conversions that do not fit the setting, unknown types, and any type on a secondary server
// change nothing; only the secondary server and type 0 count as success.
TEST(DbcacheConversion, mismatched_or_secondary_conversions_change_nothing) {
    struct Case {
        const char* fixture;
        int server_type;
        uint32_t conversion;
        bool result;
    };
    const Case cases[] = {
        {"conversion_universal_switched_off.sql", 1, 1, false},
        {"conversion_universal_switched_on.sql", 1, 2, false},
        {"conversion_universal_switched_on.sql", 1, 7, false},
        {"conversion_universal_switched_on.sql", 1, 0, true},
        {"conversion_universal_switched_on.sql", 0, 1, true},
        {"conversion_universal_switched_off.sql", 0, 2, true},
    };
    for (const Case& c : cases) {
        Server s(c.server_type);
        ASSERT_EQ(s.sql(dbcache_test::fixture(c.fixture)), "");
        ASSERT_TRUE(s.start("E;F"));
        const std::string before =
            s.sql("select * from temp_pkg_info order by pkg_id; select * from data_time_info;");
        EXPECT_EQ(s.cache().conver_pkg_data_to_db(c.conversion), c.result)
            << c.fixture << " " << c.conversion;
        EXPECT_EQ(s.sql("select * from temp_pkg_info order by pkg_id; select * from data_time_info;"),
                  before);
        EXPECT_EQ(s.cache().get_data_time(3), 1003u);
    }
}

}  // namespace

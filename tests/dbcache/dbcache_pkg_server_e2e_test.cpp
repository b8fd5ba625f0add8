// The real server program: started from an empty folder it creates the data cache's tables and
// starts; started again it loads what it wrote; a database the cache cannot load ends start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "orvandel/test_server.h"

namespace {

class CacheServerE2E : public ::testing::Test {
protected:
    // Every port of the configuration free and on loopback, so runs in parallel never meet.
    void SetUp() override { ASSERT_TRUE(server_.prepare()); }

    // One run of the server until it is ready, then a clean stop.
    void run_once(const std::string& name) {
        ASSERT_NO_FATAL_FAILURE(server_.start(name));
        server_.stop_cleanly();
    }

    // SQL through the sqlite3 program on the server's database; its output.
    std::string sqlite(const std::string& sql) { return server_.sqlite(sql); }

    orvtest::TestServer server_;
    orvtest::TempDir& dir_ = server_.dir;
};

// First start: every package-side table is created and the bar parameters written. Second
// start: the rows changed in between are what the cache loads and writes back.
TEST_F(CacheServerE2E, empty_folder_creates_tables_and_next_start_loads_them) {
    dir_.write("orvandel.ini", "[Main]\nType=1\nConverType=0\n");
    run_once("first");
    EXPECT_EQ(sqlite("select count(*) from sqlite_master where type = 'table' and name in ('bar_base_info', "
                     "'bar_param_info', 'barclient_param_info', 'data_time_info', 'down_speed_info', "
                     "'menu_assoc_pkg_id_info', 'menu_info', 'mini_menu_info', 'pkg_down_attribute_info', "
                     "'pkg_info', 'temp_pkg_info');"),
              "11\n");
    EXPECT_EQ(sqlite("select count(*) from bar_param_info;"), "18\n");

    ASSERT_EQ(
        sqlite("update bar_param_info set value = 'it''s loaded' where key = 'user_name';"
               "update bar_param_info set value = 'E:\\;' where key = 'game_path';"
               "insert into bar_param_info values ('junk', 'x');"
               "insert into data_time_info values (2, 777);"
               "insert into pkg_info values (10001, 'kept', 0, 1, 1, '', '', '', 3, 3, 0, 0, 5, 0, 0, 0, 0, "
               "'', '', '', 5, 0, 0, 1, '', 0);"),
        "");
    run_once("second");
    EXPECT_EQ(sqlite("select value from bar_param_info where key = 'user_name';"), "it's loaded\n");
    EXPECT_EQ(sqlite("select count(*) from bar_param_info where key = 'junk';"), "0\n");
    EXPECT_EQ(sqlite("select count(*) from bar_param_info;"), "18\n");
    EXPECT_EQ(sqlite("select data_time from data_time_info where id = 2;"), "777\n");
    EXPECT_EQ(sqlite("select pkg_name from pkg_info;"), "kept\n");
    EXPECT_NE(dir_.read("second.out").find("game_path:E:\\;"), std::string::npos) << dir_.read("second.out");
}

// A database whose package table can be neither read nor created ends start-up with
// "dbdata init failed" and a non-zero status.
TEST_F(CacheServerE2E, cache_that_cannot_load_ends_startup) {
    ASSERT_TRUE(std::filesystem::create_directories(dir_.file("data")));
    ASSERT_EQ(sqlite("create view pkg_info as select * from no_such_table;"), "");
    ASSERT_TRUE(server_.launch());
    orvtest::ServerProcess& server = server_.process;
    orvtest::NotifySocket& notify = *server_.notify;
    int status = 0;
    ASSERT_TRUE(server.wait_exit(orvtest::kServerStartTimeoutMs, status));
    EXPECT_NE(status, 0);
    EXPECT_NE(dir_.read("server.out").find("dbdata init failed"), std::string::npos)
        << dir_.read("server.out");
    EXPECT_EQ(notify.receive(0).find("READY=1"), std::string::npos);
}

}  // namespace

// The daily database backup: consistent copies of a live database, dated folder names, the
// hour-23 rule on the service's own timer, and the purge of old backups, all on a driven clock.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dbcache/db_data_backup.h"
#include "dbcache_test_dir.h"
#include "sqlite/SqliteConnect.h"
#include "support/eventually.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"

namespace {

using cy::dbbackup::dbdatabackup;
using dbcache_test::TestDir;
namespace fs = std::filesystem;

constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;
// 2026-12-12 22:30:00 and 23:10:00 UTC (the driven clock reads local time as UTC).
constexpr int64_t k2230 = 1797114600;
constexpr int64_t k2310 = 1797117000;

// Puts the process on a driven clock for the test and back on the system clock after it.
struct DrivenClock {
    explicit DrivenClock(int64_t unix_seconds) { ustd::Clock::drive(1000, unix_seconds * 1000); }
    support::ClockScope scope;
};

// Runs a command through the shell and returns its output.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[512];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

std::string sqlite_program(const std::string& db, const std::string& sql) {
    return run("sqlite3 '" + db + "' '" + sql + "' 2>&1");
}

std::vector<std::string> folders_of(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

void make_source(const std::string& path, int rows) {
    cybs::db::SqliteConnect db;
    ASSERT_TRUE(db.open(path));
    ASSERT_TRUE(db.exec_cmd("create table t(id integer, payload text)"));
    for (int i = 0; i < rows; ++i) {
        ASSERT_TRUE(db.exec_cmd("insert into t values(?, ?)", {int64_t{i}, std::string(200, 'x')}));
    }
}

// Folder names carry the full 64-bit seconds, so names stay right after 2038.
TEST(DbcacheBackup, folder_name_holds_seconds_and_local_date_hour_after_2038) {
    DrivenClock clock(0);
    EXPECT_EQ(dbdatabackup::folder_name(4102527600), "dbdata_4102527600_2100010123");
    EXPECT_EQ(dbdatabackup::folder_name(k2310), "dbdata_1797117000_2026121223");
}

// A copy is made only in the local hour 23; it is a database holding the source's rows, with
// mode 0600 in a folder of mode 0700.
TEST(DbcacheBackup, copies_only_in_hour_23_with_private_modes) {
    TestDir dir;
    make_source(dir.file("data/data.db"), 10);
    dbdatabackup backup(dir.file("data/data.db"), dir.file("qndsdatabackup"));
    DrivenClock clock(k2230);
    EXPECT_TRUE(backup.back_db_file());
    EXPECT_TRUE(folders_of(dir.file("qndsdatabackup")).empty());

    ustd::Clock::advance(static_cast<uint32_t>((k2310 - k2230) * 1000));
    EXPECT_TRUE(backup.back_db_file());
    ASSERT_EQ(folders_of(dir.file("qndsdatabackup")),
              std::vector<std::string>{"dbdata_1797117000_2026121223"});
    const std::string copy = dir.file("qndsdatabackup/dbdata_1797117000_2026121223/data.db");
    EXPECT_EQ(sqlite_program(copy, "select count(*) from t;"), "10\n");
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.file("qndsdatabackup").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A backup taken while another connection keeps writing is a consistent database.
TEST(DbcacheBackup, copy_of_a_database_being_written_passes_integrity_check) {
    TestDir dir;
    const std::string source = dir.file("data/data.db");
    make_source(source, 2000);
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        cybs::db::SqliteConnect db;
        if (!db.open(source)) return;
        for (int i = 0; !stop.load(); ++i) {
            db.exec_cmd("begin");
            db.exec_cmd("insert into t values(?, ?)", {int64_t{100000 + i}, std::string(300, 'y')});
            db.exec_cmd("delete from t where id = (select min(id) from t)");  // one row in, one row out
            db.exec_cmd("commit");
            written.fetch_add(1);
        }
    });
    while (written.load() < 20) std::this_thread::yield();
    for (int round = 0; round < 5; ++round) {
        const std::string target = dir.file("copy" + std::to_string(round) + ".db");
        std::string reason;
        ASSERT_TRUE(dbdatabackup::backup_database(source, target, &reason)) << reason;
        EXPECT_EQ(sqlite_program(target, "pragma integrity_check;"), "ok\n");
        // Each transaction keeps the row count: every copy holds exactly one committed state.
        EXPECT_EQ(sqlite_program(target, "select count(*) from t;"), "2000\n");
    }
    stop.store(true);
    writer.join();
}

// A missing source gives no copy and creates no empty database.
TEST(DbcacheBackup, missing_source_fails_without_creating_it) {
    TestDir dir;
    std::string reason;
    EXPECT_FALSE(dbdatabackup::backup_database(dir.file("absent.db"), dir.file("copy.db"), &reason));
    EXPECT_FALSE(fs::exists(dir.file("absent.db")));
    EXPECT_FALSE(fs::exists(dir.file("copy.db")));
    EXPECT_FALSE(fs::exists(dir.file("copy.db.tmp")));
}

// The purge deletes backup folders whose time is 30 days and one hour old or more and keeps
// everything else: younger backups, names without a second "_", foreign names and plain files.
TEST(DbcacheBackup, purge_deletes_only_backups_older_than_30_days) {
    TestDir dir;
    const std::string root = dir.file("qndsdatabackup");
    const int64_t now = k2310;
    auto make = [&](const std::string& name) {
        dbcache_test::write_file(root + "/" + name + "/data.db", "x");
    };
    const std::string at_30_days = "dbdata_" + std::to_string(now - 30 * kDay) + "_2026111223";
    const std::string just_under = "dbdata_" + std::to_string(now - 30 * kDay - kHour + 1) + "_2026111222";
    const std::string hour_over = "dbdata_" + std::to_string(now - 30 * kDay - kHour) + "_2026111222";
    const std::string upper_case = "DBDATA_" + std::to_string(now - 40 * kDay) + "_2026110223";
    const std::string long_ago = "dbdata_1000_1970010100";
    make(at_30_days);
    make(just_under);
    make(hour_over);
    make(upper_case);
    make(long_ago);
    make("dbdata_x");
    make("dbdata__2026");
    make("mydbdata_1000_1970010100");
    make("keep_1000_x");
    dbcache_test::write_file(root + "/dbdata_1000_file", "not a folder");

    DrivenClock clock(now);
    dbdatabackup backup(dir.file("data/data.db"), root);
    EXPECT_TRUE(backup.clear_over_time_db_data());
    std::vector<std::string> expected = {at_30_days, just_under,    "dbdata_1000_file",        "dbdata__2026",
                                         "dbdata_x", "keep_1000_x", "mydbdata_1000_1970010100"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folders_of(root), expected);
}

// One purge looks at no more than 100 entries of the backup root.
TEST(DbcacheBackup, purge_looks_at_100_entries_per_run) {
    TestDir dir;
    const std::string root = dir.file("qndsdatabackup");
    for (int i = 0; i < 150; ++i)
        dbcache_test::write_file(root + "/dbdata_" + std::to_string(1000 + i) + "_x/data.db", "x");
    DrivenClock clock(k2310);
    dbdatabackup backup(dir.file("data/data.db"), root);
    backup.clear_over_time_db_data();
    EXPECT_EQ(folders_of(root).size(), 50u);
    backup.clear_over_time_db_data();
    EXPECT_TRUE(folders_of(root).empty());
}

// Moves the driven clock one hour on and waits (in real time, briefly) until the service's
// thread has finished that hour's run, so each run sees its own hour.
void next_hour(const dbdatabackup& backup) {
    const uint32_t before = backup.timer_runs();
    ustd::Clock::advance(3600 * 1000);
    support::eventually([&] { return backup.timer_runs() != before; }, std::chrono::seconds(20));
    ASSERT_EQ(backup.timer_runs(), before + 1);
}

// Started at 22:30 the hourly timer copies at 23:30; started at 23:10 it copies nothing that
// day and next at 23:10 the day after; and a backup goes at the first run 30 days and an hour
// after its time.
TEST(DbcacheBackup, hourly_timer_copies_once_a_day_and_purges_old_copies) {
    TestDir dir;
    make_source(dir.file("data/data.db"), 3);
    const std::string root = dir.file("qndsdatabackup");
    {
        DrivenClock clock(k2230);
        dbdatabackup backup(dir.file("data/data.db"), root);
        ASSERT_TRUE(backup.start());
        next_hour(backup);
        EXPECT_EQ(folders_of(root), std::vector<std::string>{dbdatabackup::folder_name(k2230 + kHour)});
        backup.stop();
    }
    fs::remove_all(root);
    {
        DrivenClock clock(k2310);
        dbdatabackup backup(dir.file("data/data.db"), root);
        ASSERT_TRUE(backup.start());
        // 23 hourly runs: 00:10 .. 22:10, no copy.
        for (int h = 0; h < 23; ++h) next_hour(backup);
        EXPECT_TRUE(folders_of(root).empty());
        next_hour(backup);  // 23:10 the next day
        const std::string first = dbdatabackup::folder_name(k2310 + kDay);
        EXPECT_EQ(folders_of(root), std::vector<std::string>{first});
        // Thirty days later the first copy is still there beside the new ones; one hour
        // later it is gone.
        for (int h = 0; h < 30 * 24; ++h) next_hour(backup);
        EXPECT_EQ(folders_of(root).size(), 31u);
        next_hour(backup);
        EXPECT_EQ(folders_of(root).size(), 30u);
        const auto left = folders_of(root);
        EXPECT_EQ(std::find(left.begin(), left.end(), first), left.end());
        backup.stop();
    }
}

}  // namespace

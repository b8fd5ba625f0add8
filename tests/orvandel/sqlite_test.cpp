// SQLite access layer on databases made by the sqlite3 command-line program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sqlite/db_api.h"
#include "temp_dir.h"

namespace {

using cybs::db::Params;
using cybs::db::RecordSet;

class SqliteLayer : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "sqlite3 program not installed";
        db_path_ = dir_.file("made_by_cli.db");
        const std::string cmd = "sqlite3 '" + db_path_ +
                                "' \"CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, n INTEGER);"
                                " INSERT INTO t VALUES(1,'one',10),(2,'two',20),(3,'three',30);\"";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ASSERT_TRUE(cybs::db::DbRegistry::instance().open({db_name_, db_path_}));
    }
    void TearDown() override { cybs::db::close_all(); }

    std::shared_ptr<RecordSet> query(const std::string& sql, const Params& params = {}) {
        std::shared_ptr<RecordSet> rs;
        EXPECT_TRUE(cybs::db::exec_cmd(db_name_, sql, params, rs));
        return rs;
    }

    orvtest::TempDir dir_;
    std::string db_path_;
    const std::string db_name_ = "qndsbsdb";
};

// Values that would break or change a statement formatted into SQL text come back byte for byte.
TEST_F(SqliteLayer, bound_values_round_trip_unchanged) {
    const std::string long_text(1 << 20, 'x');
    const struct {
        const char* what;
        std::string value;
    } cases[] = {
        {"quotes and a statement", "O'Brien \"x\"'); DROP TABLE t; --"},
        {"GBK text", "澄屿大师服务器"},  // compiled to GBK bytes
        {"GBK bytes that hold a backslash and a quote byte", "\x95\x5c\x81\x27"},
        {"very long text", long_text},
        {"empty text", ""},
    };
    int64_t id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(cybs::db::exec_cmd(db_name_, "INSERT INTO t(id, name, n) VALUES(?, ?, ?)",
                                       Params{id, c.value, id}));
        auto rs = query("SELECT name, n FROM t WHERE id = ?", Params{id});
        ASSERT_TRUE(rs);
        ASSERT_FALSE(rs->is_eof());
        std::string got = "unchanged";
        ASSERT_TRUE(rs->get_string("name", got));
        EXPECT_EQ(got, c.value);
        ++id;
    }
    // The table survived the text that looked like a DROP.
    auto rs = query("SELECT count(*) AS c FROM t");
    int32_t count = 0;
    ASSERT_TRUE(rs->get_int("c", count));
    EXPECT_EQ(count, 3 + 5);
}

// A walk by is_eof alone ends when a step fails half-way, and the set says it failed.
TEST_F(SqliteLayer, failing_step_ends_the_walk) {
    // abs() of the smallest integer raises an error at the second row's step.
    auto rs = query(
        "SELECT id, CASE WHEN id = 2 THEN abs(-9223372036854775807 - 1) ELSE id END AS v FROM t ORDER BY id");
    ASSERT_TRUE(rs);
    int rows = 0;
    for (int guard = 0; !rs->is_eof() && guard < 100; ++guard) {
        ++rows;
        rs->move_next();
    }
    EXPECT_TRUE(rs->is_eof());
    EXPECT_TRUE(rs->failed());
    EXPECT_EQ(rows, 1);
}

// A full walk visits every row in order and ends without failure.
TEST_F(SqliteLayer, walk_reads_every_row) {
    auto rs = query("SELECT id, name, n FROM t ORDER BY id");
    std::string names;
    int64_t sum = 0;
    while (!rs->is_eof()) {
        std::string name;
        int64_t n = 0;
        ASSERT_TRUE(rs->get_string("name", name));
        ASSERT_TRUE(rs->get_int64("n", n));
        names += name + ",";
        sum += n;
        rs->move_next();
    }
    EXPECT_EQ(names, "one,two,three,");
    EXPECT_EQ(sum, 60);
    EXPECT_FALSE(rs->failed());
    EXPECT_EQ(rs->get_column_count(), 3);
}

// A query without rows stands at its end at once; reads keep strings and give 0.
TEST_F(SqliteLayer, query_without_rows_is_at_end) {
    auto rs = query("SELECT id, name FROM t WHERE id = ?", Params{999});
    ASSERT_TRUE(rs);
    EXPECT_TRUE(rs->is_eof());
    EXPECT_EQ(rs->get_column_count(), 2);
    std::string s = "kept";
    EXPECT_TRUE(rs->get_string("name", s));
    EXPECT_EQ(s, "kept");
    int32_t i = 7;
    EXPECT_TRUE(rs->get_int("id", i));
    EXPECT_EQ(i, 0);
}

// Reads: unknown column, NULL text, a repeated column name, values beyond 32 bits.
TEST_F(SqliteLayer, column_reads_follow_their_rules) {
    auto rs = query("SELECT NULL AS s, 1 AS d, 2 AS d, 4294967297 AS big");
    std::string s = "kept";
    EXPECT_TRUE(rs->get_string("s", s));
    EXPECT_EQ(s, "kept");
    int32_t d = 0;
    EXPECT_TRUE(rs->get_int("d", d));
    EXPECT_EQ(d, 2);
    int32_t low = 0;
    uint32_t ulow = 0;
    int64_t whole = 0;
    EXPECT_TRUE(rs->get_int("big", low));
    EXPECT_TRUE(rs->get_uint("big", ulow));
    EXPECT_TRUE(rs->get_int64("big", whole));
    EXPECT_EQ(low, 1);
    EXPECT_EQ(ulow, 1u);
    EXPECT_EQ(whole, 4294967297LL);
    int32_t missing = 5;
    EXPECT_FALSE(rs->get_int("nope", missing));
    EXPECT_EQ(missing, 0);
}

// Every connection runs with the three pragmas.
TEST_F(SqliteLayer, connection_has_its_pragmas) {
    const struct {
        const char* pragma;
        int64_t expected;
    } cases[] = {{"PRAGMA cache_size", 8000}, {"PRAGMA synchronous", 1}, {"PRAGMA temp_store", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pragma);
        auto rs = query(c.pragma);
        ASSERT_TRUE(rs);
        std::string col;
        // The pragma's result column is named after the pragma.
        const std::string name = std::string(c.pragma).substr(7);
        int64_t v = -1;
        ASSERT_TRUE(rs->get_int64(name, v));
        EXPECT_EQ(v, c.expected);
    }
}

// The file runs in write-ahead-log mode, so a power cut never leaves it corrupt.
TEST_F(SqliteLayer, connection_runs_in_wal_mode) {
    auto rs = query("PRAGMA journal_mode");
    ASSERT_TRUE(rs);
    std::string mode;
    ASSERT_TRUE(rs->get_string("journal_mode", mode));
    EXPECT_EQ(mode, "wal");
    auto connect = cybs::db::DbRegistry::instance().find(db_name_);
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->journal_mode(), "wal");
    EXPECT_EQ(connect->synchronous(), 1);
}

// A transaction whose work failed, or that is dropped without commit, leaves the table as it
// was; a committed one stores every row.
TEST_F(SqliteLayer, transaction_stores_all_rows_or_none) {
    const auto count = [this] {
        auto rs = query("SELECT count(*) AS n FROM t");
        int64_t n = -1;
        if (rs) rs->get_int64("n", n);
        return n;
    };
    {
        cybs::db::Transaction tx(db_name_);
        ASSERT_TRUE(tx.ok());
        EXPECT_TRUE(cybs::db::exec_cmd(db_name_, "DELETE FROM t"));
        EXPECT_TRUE(cybs::db::exec_cmd(db_name_, "INSERT INTO t VALUES(7, 'seven', 70)"));
        tx.fail();
        EXPECT_FALSE(tx.commit());
    }
    EXPECT_EQ(count(), 3);
    {
        cybs::db::Transaction tx(db_name_);
        EXPECT_TRUE(cybs::db::exec_cmd(db_name_, "DELETE FROM t"));
    }  // dropped: rolled back
    EXPECT_EQ(count(), 3);
    {
        cybs::db::Transaction tx(db_name_);
        EXPECT_TRUE(cybs::db::exec_cmd(db_name_, "DELETE FROM t"));
        EXPECT_TRUE(cybs::db::exec_cmd(db_name_, "INSERT INTO t VALUES(7, 'seven', 70)"));
        EXPECT_TRUE(tx.commit());
    }
    EXPECT_EQ(count(), 1);
}

// While one thread holds a transaction, another thread's statement waits for its end instead of
// falling inside it (and being rolled back with it).
TEST_F(SqliteLayer, other_threads_statements_stay_outside_a_transaction) {
    std::atomic<bool> inserted{false};
    std::thread other;
    {
        cybs::db::Transaction tx(db_name_);
        ASSERT_TRUE(tx.ok());
        other = std::thread([this, &inserted] {
            inserted = cybs::db::exec_cmd(db_name_, "INSERT INTO t VALUES(9, 'nine', 90)");
        });
        EXPECT_TRUE(cybs::db::exec_cmd(db_name_, "DELETE FROM t"));
        // The other thread is blocked on the connection: the transaction's work stays its own.
        EXPECT_FALSE(inserted.load());
        tx.fail();
    }
    other.join();
    EXPECT_TRUE(inserted.load());
    auto rs = query("SELECT count(*) AS n FROM t");
    int64_t n = -1;
    ASSERT_TRUE(rs && rs->get_int64("n", n));
    EXPECT_EQ(n, 4);
}

// An unknown database name fails both forms and leaves the out record set alone.
TEST_F(SqliteLayer, unknown_database_name_fails) {
    auto before = query("SELECT 1 AS one");
    auto out = before;
    EXPECT_FALSE(cybs::db::exec_cmd("QNDSBSDB", "SELECT 1", out));
    EXPECT_EQ(out, before);
    EXPECT_FALSE(cybs::db::exec_cmd("other", "DELETE FROM t"));
    EXPECT_FALSE(cybs::db::exec_cmd(db_name_, "SELECT * FROM no_such_table", out));
    EXPECT_EQ(out, before);
}

// A wrong number of values is refused instead of running with NULLs.
TEST_F(SqliteLayer, value_count_must_match_markers) {
    EXPECT_FALSE(cybs::db::exec_cmd(db_name_, "UPDATE t SET name = ? WHERE id = ?", Params{"x"}));
    auto rs = query("SELECT name FROM t WHERE id = 1");
    std::string name;
    rs->get_string("name", name);
    EXPECT_EQ(name, "one");
}

// Statements from several threads on one connection all land (the connection serialises them).
TEST_F(SqliteLayer, statements_from_many_threads_all_land) {
    constexpr int kThreads = 4;
    constexpr int kRows = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kRows; ++i) {
                const int64_t id = 1000 + t * kRows + i;
                cybs::db::exec_cmd(db_name_, "INSERT INTO t(id, name, n) VALUES(?, ?, ?)",
                                   Params{id, "thread " + std::to_string(t), id});
                std::shared_ptr<RecordSet> rs;
                cybs::db::exec_cmd(db_name_, "SELECT n FROM t WHERE id = ?", Params{id}, rs);
            }
        });
    }
    for (auto& th : threads) th.join();
    auto rs = query("SELECT count(*) AS c FROM t WHERE id >= 1000");
    int32_t count = 0;
    ASSERT_TRUE(rs->get_int("c", count));
    EXPECT_EQ(count, kThreads * kRows);
}

// A new database file, and its folder, are created for the owner only.
TEST(SqliteOpen, creates_missing_file_with_owner_only_rights) {
    orvtest::TempDir dir;
    const mode_t old = ::umask(0);
    cybs::db::SqliteConnect connect;
    const bool opened = connect.open(dir.file("data/data.db"));
    ::umask(old);
    ASSERT_TRUE(opened);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("data/data.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.file("data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(connect.exec_cmd("CREATE TABLE x(a)"));
}

// A regular file where the data folder should be makes the open fail (root cannot bypass it).
TEST(SqliteOpen, file_in_place_of_folder_fails) {
    orvtest::TempDir dir;
    dir.write("data", "not a folder");
    cybs::db::SqliteConnect connect;
    EXPECT_FALSE(connect.open(dir.file("data/data.db")));
    EXPECT_FALSE(cybs::db::DbRegistry::instance().open({"qndsbsdb", dir.file("data/data.db")}));
    EXPECT_FALSE(cybs::db::DbRegistry::instance().find("qndsbsdb"));
    cybs::db::close_all();
}

// close on a connection that never opened is a success.
TEST(SqliteOpen, close_without_open_succeeds) {
    cybs::db::SqliteConnect connect;
    EXPECT_TRUE(connect.close());
}

// Opening a second database under a registered name replaces the first.
TEST(SqliteRegistry, second_open_under_a_name_replaces_the_first) {
    orvtest::TempDir dir;
    auto& registry = cybs::db::DbRegistry::instance();
    ASSERT_TRUE(registry.open({"db", dir.file("a.db")}));
    ASSERT_TRUE(cybs::db::exec_cmd("db", "CREATE TABLE only_in_a(x)"));
    ASSERT_TRUE(registry.open({"db", dir.file("b.db")}));
    std::shared_ptr<RecordSet> rs;
    EXPECT_FALSE(cybs::db::exec_cmd("db", "SELECT * FROM only_in_a", rs));
    cybs::db::close_all();
    EXPECT_FALSE(cybs::db::exec_cmd("db", "SELECT 1"));
    cybs::db::close_all();
}

// Shut-down closes the databases while another thread that took the registry before still
// looks them up (a download finishing, a client record written): the registry stays valid and
// empty, so the late look-ups find nothing and touch no freed memory.
TEST(SqliteRegistry, look_ups_across_close_all_touch_no_freed_registry) {
    orvtest::TempDir dir;
    auto& registry = cybs::db::DbRegistry::instance();
    ASSERT_TRUE(registry.open({"db", dir.file("a.db")}));
    std::atomic<bool> closed{false};
    std::atomic<int> look_ups_after{0};
    std::atomic<bool> found_after{false};
    std::thread user([&] {
        while (look_ups_after.load() < 100) {
            const bool was_closed = closed.load();
            const bool found = registry.find("db") != nullptr;
            if (was_closed) {
                if (found) found_after = true;
                ++look_ups_after;
            }
        }
    });
    cybs::db::close_all();
    closed = true;
    user.join();
    EXPECT_FALSE(found_after.load());
    EXPECT_EQ(&cybs::db::DbRegistry::instance(), &registry);
    EXPECT_FALSE(cybs::db::exec_cmd("db", "SELECT 1"));
}

// Log lines name the operation and the table, never a value.
TEST(SqliteDescribe, names_operation_and_table_only) {
    const struct {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"INSERT INTO pkg_info(a) VALUES('secret')", "INSERT pkg_info"},
        {"update bar_param_info set v='secret' where k=1", "UPDATE bar_param_info"},
        {"DELETE FROM menu_info WHERE id = 5", "DELETE menu_info"},
        {"SELECT a, b FROM client_info WHERE pwd='secret'", "SELECT client_info"},
        {"CREATE TABLE IF NOT EXISTS t1(a)", "CREATE t1"},
        {"PRAGMA cache_size = 8000", "PRAGMA cache_size"},
    };
    for (const auto& c : cases) EXPECT_EQ(cybs::db::describe_sql(c.sql), c.expected) << c.sql;
}

// GBK text converts to UTF-8 (only database paths ever need it).
TEST(SqliteText, gbk_converts_to_utf8) {
    EXPECT_EQ(cybs::db::to_utf8("\xD6\xD0\xCE\xC4"), "\xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_EQ(cybs::db::to_utf8(""), "");
    EXPECT_EQ(cybs::db::to_utf8("ab"), "ab");
}

}  // namespace

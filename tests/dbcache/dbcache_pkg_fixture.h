#pragma once
// A data cache over a database of its own in a temporary folder: the database file is made by
// the sqlite3 command-line program from a schema fixture, and the tables are checked with sqlite3
// queries after the cache changed them. The cache's menu images live in the same folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "config/Inicfghelper.h"
#include "dbcache/db_data_cache.h"
#include "orvandel/temp_dir.h"
#include "sqlite/db_api.h"

namespace dbcache_test {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string fixture_path(const std::string& name) {
    return std::string(ORV_TEST_DATA_DIR) + "/dbcache/" + name;
}

// Runs SQL through the sqlite3 program on the database file; its output (rows as "a|b", one a
// line) or its error text.
inline std::string sqlite_cli(const orvtest::TempDir& dir, const std::string& db, const std::string& sql) {
    static int n = 0;
    const std::string in = dir.file("cli" + std::to_string(++n) + ".sql");
    const std::string out = in + ".out";
    {
        std::ofstream f(in, std::ios::binary);
        f << sql << "\n";
    }
    const std::string cmd = "sqlite3 -batch '" + db + "' < '" + in + "' > '" + out + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    std::string text = read_file(out);
    if (rc != 0) text = "sqlite3 failed: " + text;
    return text;
}

class CacheFixture : public ::testing::Test {
protected:
    static constexpr const char* kDb = "dbcache_test_db";

    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        db_path_ = dir_.file("data.db");
        set_server(1, 0);
    }

    void TearDown() override {
        cache_.reset();
        cybs::db::DbRegistry::instance().clear();
    }

    // Writes orvandel.ini with the server type and ConverType and loads it.
    void set_server(int type, int conver_type) {
        dir_.write("orvandel.ini", "[Main]\r\nType=" + std::to_string(type) +
                                       "\r\nConverType=" + std::to_string(conver_type) + "\r\n");
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir_.file("orvandel.ini"));
    }

    // Makes the database file from a fixture of tests/data/dbcache with the sqlite3 program.
    void make_db_from(const std::string& fixture) {
        const std::string out = sqlite_cli(dir_, db_path_, read_file(fixture_path(fixture)));
        ASSERT_EQ(out, "") << out;
    }

    // Opens the database (once) and makes a fresh cache over it, without loading.
    void open_cache() {
        cache_.reset();
        if (!opened_) {
            ASSERT_TRUE(cybs::db::DbRegistry::instance().open(cybs::db::DbEntry{kDb, db_path_}));
            opened_ = true;
        }
        cache_ = std::make_unique<cy::dbdatacache::DbDataCache>(kDb, dir_.path());
    }

    // A fresh cache loaded from the database.
    void load_cache() {
        open_cache();
        ASSERT_TRUE(cache_->init());
    }

    std::string query(const std::string& sql) { return sqlite_cli(dir_, db_path_, sql); }

    orvtest::TempDir dir_;
    std::string db_path_;
    bool opened_ = false;
    std::unique_ptr<cy::dbdatacache::DbDataCache> cache_;
};

}  // namespace dbcache_test

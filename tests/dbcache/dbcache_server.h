// One server's data folder for the tests of the cache's services: the database file opened under
// a name, a cache over it that a test drops and makes again as a restart does, the server ini
// (Type, ConverType), and the sqlite3 program to prepare and inspect the file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "config/Inicfghelper.h"
#include "dbcache/db_data_cache.h"
#include "dbcache_test_dir.h"
#include "sqlite/db_api.h"

namespace dbcache_test {

class Server {
public:
    static constexpr const char* kDb = "qndsbsdb_services_test";

    explicit Server(int type = 1) {
        std::filesystem::create_directories(dir_.file("data"));
        set_type(type);
    }
    ~Server() {
        cache_.reset();
        cybs::db::close_all();
    }

    const TestDir& dir() const { return dir_; }
    std::string db_path() const { return dir_.file("data/data.db"); }
    cy::dbdatacache::DbDataCache& cache() { return *cache_; }

    // Writes orvandel.ini with this server type and loads it.
    void set_type(int type) {
        write_file(dir_.file("orvandel.ini"),
                   "[Main]\r\nType=" + std::to_string(type) + "\r\nConverType=0\r\n");
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir_.file("orvandel.ini"));
    }

    // Runs SQL text (a fixture's content) through the sqlite3 program; its output.
    std::string sql(const std::string& text) const {
        const std::string in = dir_.file("cli.sql");
        write_file(in, text + "\n");
        const std::string out = in + ".out";
        const std::string command = "sqlite3 -batch '" + db_path() + "' < '" + in + "' > '" + out + "' 2>&1";
        if (std::system(command.c_str()) != 0) return "sqlite3 failed: " + read_file(out);
        return read_file(out);
    }

    // Opens the database and loads a fresh cache (a start of the server); false when init fails.
    bool start(const std::string& game_path = "") {
        cache_.reset();
        cybs::db::close_all();
        std::filesystem::create_directories(dir_.file("data"));
        if (!cybs::db::DbRegistry::instance().open(cybs::db::DbEntry{kDb, db_path()})) return false;
        cache_ = std::make_unique<cy::dbdatacache::DbDataCache>(kDb, dir_.path());
        cache_->set_local_game_path(game_path);
        return cache_->init();
    }

private:
    TestDir dir_;
    std::unique_ptr<cy::dbdatacache::DbDataCache> cache_;
};

inline std::string fixture(const std::string& name) {
    return read_file(std::string(ORV_TEST_DATA_DIR) + "/dbcache/" + name);
}

}  // namespace dbcache_test

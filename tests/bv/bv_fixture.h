/*
 * Each test gets a whole server of its own: SetUp writes the settings files and the database into
 * the temporary folder, opens the database in the registry, puts a data cache on it and starts the
 * manager on that cache. A test then talks to the manager over a real socket through console(),
 * and checks the stored tables through sql(), which reads the same file from a separate process.
 * The steps build on each other, so TearDown takes them apart in reverse.
 */
#pragma once
// A console service over a bar database of its own in a temporary folder, listening on a free
// loopback port. The database file is made by the sqlite3 program from a fixture, and tables
// are read back with sqlite3 after consoles changed them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bv/BvClientMgr.h"
#include "config/Inicfghelper.h"
#include "config/ProcessSafeInicfghelper.h"
#include "dbcache/db_data_cache.h"
#include "dbcache/pkg_second_path.h"
#include "orvandel/temp_dir.h"
#include "peers/console_standin.h"
#include "sqlite/db_api.h"
#include "ustd/net/asio/asio.h"

namespace bv_test {

// A file that cannot be opened gives an empty string, not an error.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class BvFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ustd::net::asio::tcp_init()); }

    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        db_path_ = dir_.file("data.db");
        dir_.write("orvandel.ini", "[Main]\r\nType=1\r\n");
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir_.file("orvandel.ini"));
        dir_.write("safecentercfg.ini", "[General]\r\noptions=5\r\n[ProcessProtect]\r\nguard.exe=1\r\n");
        cybs::config::ProcessSafeInicfghelper::instance().init_ini_cfg_data(dir_.file("safecentercfg.ini"));
        cybs::pkgsecondpath::PkgsecondpathInfo::instance().set_file_path(dir_.file("pkgpath.data"));
        // A fixture that loads without trouble prints nothing, so any output fails the set-up. It
        // has to run before the registry opens the file and the cache is initialised from it.
        ASSERT_EQ(sql(read_file(std::string(ORV_TEST_DATA_DIR) + "/bv/console_data.sql")), "");
        ASSERT_TRUE(cybs::db::DbRegistry::instance().open(cybs::db::DbEntry{kDb, db_path_}));
        cache_ = std::make_unique<cy::dbdatacache::DbDataCache>(kDb, dir_.path());
        ASSERT_TRUE(cache_->init());
        mgr_ = std::make_unique<cybs::bv::BvClientMgr>();
        mgr_->set_data_cache(cache_.get());
        mgr_->set_program_dir(dir_.path());
        mgr_->set_exit_function([this](int code) { exit_code_ = code; });
        cybs::bv::BvClientMgr::Limits limits;
        limits.check_period_ms = 500;
        // An override counts only if it is in place before this runs, for example set by a derived
        // SetUp ahead of the base one.
        mgr_->set_limits(limits_override_ ? *limits_override_ : limits);
        // Port 0 lets the system pick a free port, so the real number is read back afterwards.
        ASSERT_TRUE(mgr_->start("127.0.0.1", 0));
        port_ = mgr_->listen_port();
        ASSERT_NE(port_, 0);
    }

    void TearDown() override {
        // The manager holds a plain pointer to the cache, so it must go first.
        mgr_.reset();
        cache_.reset();
        cybs::db::DbRegistry::instance().clear();
    }

    // Runs SQL through the sqlite3 program; its output ("a|b" rows) or its error text.
    std::string sql(const std::string& text) {
        const std::string in = dir_.file("cli" + std::to_string(++cli_) + ".sql");
        const std::string out = in + ".out";
        {
            // The inner block closes the stream, so the text is on disk before sqlite3 reads it.
            std::ofstream f(in, std::ios::binary);
            f << text << "\n";
        }
        const std::string cmd = "sqlite3 -batch '" + db_path_ + "' < '" + in + "' > '" + out + "' 2>&1";
        const int rc = std::system(cmd.c_str());
        std::string result = read_file(out);
        // The prefix keeps a failed run from passing as an empty or matching result.
        if (rc != 0) result = "sqlite3 failed: " + result;
        return result;
    }

    // A console connected and logged in locally.
    std::unique_ptr<peers::ConsoleStandin> console() {
        auto c = std::make_unique<peers::ConsoleStandin>();
        EXPECT_TRUE(c->connect(port_));
        EXPECT_EQ(c->login(""), 0u);
        return c;
    }

    static constexpr const char* kDb = "bv_test_db";
    orvtest::TempDir dir_;
    std::string db_path_;
    int cli_ = 0;
    std::unique_ptr<cy::dbdatacache::DbDataCache> cache_;
    std::unique_ptr<cybs::bv::BvClientMgr> mgr_;
    std::unique_ptr<cybs::bv::BvClientMgr::Limits> limits_override_;
    uint16_t port_ = 0;
    int exit_code_ = -1;
};

}  // namespace bv_test

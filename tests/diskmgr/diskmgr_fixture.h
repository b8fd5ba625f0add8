#pragma once
// A disk manager over a data cache of its own (database made by sqlite3 from a fixture), a
// server list with a local record, and a table of drives whose free space the test sets. The
// drive map of the process points at folders of one temporary folder, so the cache's deletes
// act there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "bs/BarServerList.h"
#include "config/Dsinicfghelper.h"
#include "config/Inicfghelper.h"
#include "dbcache/db_data_cache.h"
#include "diskmgr/DiskMgr.h"
#include "diskmgr/crudini.h"
#include "orvandel/temp_dir.h"
#include "platform/drive_map.h"
#include "services/TaskManagerService.h"
#include "sqlite/db_api.h"

namespace diskmgr_test {

constexpr uint64_t kGiB = 1073741824ull;
constexpr int64_t kNow = 1700000000;

// The process's drive map lives in one folder for the whole run; each test rewrites its Drives.
inline const std::string& drive_map_folder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvandel-drives-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return std::string();
        platform::DriveMap::configure_instance(pattern, pattern + "/orvandel.ini");
        return pattern;
    }();
    return folder;
}

// Drives with native folders and free space given by the test.
class TableDrives : public cybs::bs::DriveSource {
public:
    struct Drive {
        std::string folder;
        uint64_t total = 100 * kGiB;
        std::function<uint64_t()> free;
    };
    std::map<char, Drive> drives;

    std::vector<char> letters() override {
        std::vector<char> out;
        for (auto& [l, d] : drives) out.push_back(l);
        return out;
    }
    bool native_folder(char letter, std::string& folder) override {
        auto it = drives.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
        if (it == drives.end()) return false;
        folder = it->second.folder;
        return true;
    }
    bool space(char letter, platform::DiskSpace& out) override {
        auto it = drives.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
        if (it == drives.end()) return false;
        out.free_bytes = it->second.free ? it->second.free() : 0;
        out.total_bytes = it->second.total;
        return true;
    }
};

class RunningTasks : public down::TaskManagerService {
public:
    std::set<uint32_t> running;
    bool has_task(uint32_t pkg_id) override { return running.count(pkg_id) != 0; }
};

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DiskMgrFixture : public ::testing::Test {
protected:
    static constexpr const char* kDb = "diskmgr_test_db";

    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        ASSERT_FALSE(drive_map_folder().empty());
        for (char l : {'D', 'E', 'F'}) {
            const std::string folder = dir_.file(std::string("drive") + l);
            std::filesystem::create_directories(folder);
            drives_.drives[l].folder = folder;
        }
        // The drive map sends D, E and F to the same folders.
        std::string map = "[Drives]\n";
        for (auto& [l, d] : drives_.drives) map += std::string(1, l) + "=" + d.folder + "\n";
        std::ofstream(drive_map_folder() + "/orvandel.ini", std::ios::binary | std::ios::trunc) << map;
        platform::DriveMap::instance().reload();

        dir_.write("orvandel.ini", "[Main]\nType=1\nLocalServerIp=127.0.0.1\n");
        dir_.write("disklesscfg.ini", "[General]\nGamePath=E;D\n");
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir_.file("orvandel.ini"));
        cybs::config::Dsinicfghelper::instance().init_ini_cfg_data(dir_.file("disklesscfg.ini"));
        servers_.init_local_server_info(cybs::bs::LocalIdentity{"host", "", ""});

        db_path_ = dir_.file("data.db");
        ASSERT_EQ(sql(read_text(std::string(ORV_TEST_DATA_DIR) + "/diskmgr/clear_candidates.sql")), "");
        ASSERT_TRUE(cybs::db::DbRegistry::instance().open(cybs::db::DbEntry{kDb, db_path_}));
        cache_ = std::make_unique<cy::dbdatacache::DbDataCache>(kDb, dir_.path());
        ASSERT_TRUE(cache_->init());
        disks_ = std::make_unique<cybs::bs::DiskMgr>(drives_, *cache_, servers_);
        disks_->set_now_function([] { return kNow; });
        disks_->set_protected_folders({dir_.path(), dir_.file("data")});
        disks_->set_pkg_changed_callback([this](const cy::dbdatacache::PkgInfo& p) { pushed_.push_back(p.pkg_id); });
        down::TaskManagerService::set(&tasks_);
    }

    void TearDown() override {
        down::TaskManagerService::set(nullptr);
        disks_.reset();
        cache_.reset();
        cybs::db::DbRegistry::instance().clear();
    }

    std::string sql(const std::string& text) {
        const std::string in = dir_.file("cli" + std::to_string(++cli_) + ".sql");
        std::ofstream(in, std::ios::binary) << text << "\n";
        bool ok = false;
        std::string out = run_command("sqlite3 -batch " + shell_quote(db_path_) + " < " + shell_quote(in) + " 2>&1", &ok);
        return ok ? out : "sqlite3 failed: " + out;
    }

    // Package ids whose record no longer has a folder (deleted by the manager).
    std::string cleared_ids() {
        return sql("select group_concat(pkg_id, ',') from (select pkg_id from pkg_info where pkg_down_path = '' "
                   "and pkg_id not in (117, 118) order by pkg_id);");
    }

    orvtest::TempDir dir_;
    std::string db_path_;
    int cli_ = 0;
    TableDrives drives_;
    RunningTasks tasks_;
    cybs::bs::BarServerList servers_;
    std::unique_ptr<cy::dbdatacache::DbDataCache> cache_;
    std::unique_ptr<cybs::bs::DiskMgr> disks_;
    std::vector<uint32_t> pushed_;
};

}  // namespace diskmgr_test

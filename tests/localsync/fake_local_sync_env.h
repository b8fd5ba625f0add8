#pragma once
// A local sync queue environment: the update queue's recording fake with the local sync records,
// their reports and the sync task manager's hooks. Thread-safe.
#include <map>
#include <string>
#include <vector>

#include "../pkgresource/fake_pkgresource_env.h"
#include "pkgresource/LocalSyncEnv.h"

struct FakeLocalSyncEnv : FakePkgresourceEnv, down::LocalSyncEnv {
    std::map<uint32_t, cy::dbdatacache::TempPkgInfo> temps;
    std::vector<cy::dbdatacache::TempPkgInfo> temp_reports;
    std::string roots = "D:\\Games;E:\\Sync";
    bool hooks_set = false;

    bool get_temp_pkg_info(uint32_t id, cy::dbdatacache::TempPkgInfo& out) override {
        std::lock_guard<std::mutex> g(m);
        auto it = temps.find(id);
        if (it == temps.end()) return false;
        out = it->second;
        return true;
    }
    bool set_temp_pkg_info(const cy::dbdatacache::TempPkgInfo& t) override {
        std::lock_guard<std::mutex> g(m);
        temps[t.pkg_id] = t;
        events.push_back("set_temp " + std::to_string(t.pkg_id) + " " + std::to_string(t.pkg_state));
        return true;
    }
    bool set_temp_pkg_state(uint32_t id, uint32_t version) override {
        std::lock_guard<std::mutex> g(m);
        auto it = temps.find(id);
        if (it == temps.end()) return false;
        it->second.pkg_ver = version;
        it->second.pkg_state = 1;
        return true;
    }
    void report_main_temp_pkg(const cy::dbdatacache::TempPkgInfo& t) override {
        std::lock_guard<std::mutex> g(m);
        temp_reports.push_back(t);
        events.push_back("report_temp " + std::to_string(t.pkg_id) + " " + std::to_string(t.pkg_state));
    }
    std::string game_roots() override { std::lock_guard<std::mutex> g(m); return roots; }
    void set_task_hooks(down::SyncTaskHooks) override { std::lock_guard<std::mutex> g(m); hooks_set = true; }
};

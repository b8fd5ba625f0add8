/*
 * Tests fill and edit the sync records directly in a map, while the queue reads and changes them
 * through the overrides. Stored changes and reports are added as text to one inherited event list
 * under the inherited mutex, so a test can check their order against other recorded calls.
 */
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
    // Semicolon-separated; the folder test expects D:\Games\copy to pass and D:\Games itself to be
    // refused.
    std::string roots = "D:\\Games;E:\\Sync";
    bool hooks_set = false;

    bool get_temp_pkg_info(uint32_t id, cy::dbdatacache::TempPkgInfo& out) override {
        std::lock_guard<std::mutex> g(m);
        auto it = temps.find(id);
        if (it == temps.end()) return false;
        out = it->second;
        return true;
    }
    // The change runs with m held, so it must not call back into a method here that locks m.
    bool update_temp_pkg_info(uint32_t id, const std::function<bool(cy::dbdatacache::TempPkgInfo&)>& change,
                              cy::dbdatacache::TempPkgInfo* stored) override {
        std::lock_guard<std::mutex> g(m);
        auto it = temps.find(id);
        if (it == temps.end()) return false;
        // Working on a copy means a refused change leaves the record and events untouched.
        cy::dbdatacache::TempPkgInfo t = it->second;
        if (!change(t)) return false;
        it->second = t;
        if (stored != nullptr) *stored = t;
        events.push_back("set_temp " + std::to_string(t.pkg_id) + " " + std::to_string(t.pkg_state));
        return true;
    }
    void report_main_temp_pkg(const cy::dbdatacache::TempPkgInfo& t) override {
        std::lock_guard<std::mutex> g(m);
        temp_reports.push_back(t);
        events.push_back("report_temp " + std::to_string(t.pkg_id) + " " + std::to_string(t.pkg_state));
    }
    std::string game_roots() override { std::lock_guard<std::mutex> g(m); return roots; }
    // The hooks are dropped; only the call is remembered.
    void set_task_hooks(down::SyncTaskHooks) override { std::lock_guard<std::mutex> g(m); hooks_set = true; }
};

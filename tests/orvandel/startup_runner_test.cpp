// The start-up table runner: order, roles, fatal and ignored failures, entries not built yet.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "startup/StartupRunner.h"
#include "startup/StartupTable.h"

namespace {

using orvandel::Phase;
using orvandel::Role;
using orvandel::StartupRunner;
using orvandel::StartupStep;

StartupStep make(Phase phase, const char* name, Role role, std::vector<std::string>* trace, bool result,
                 bool fatal) {
    StartupStep s;
    s.phase = phase;
    s.name = name;
    s.role = role;
    s.fatal = fatal;
    s.error = fatal ? "failed" : "";
    if (trace) {
        s.run = [trace, name, result] {
            trace->push_back(name);
            return result;
        };
    }
    return s;
}

// Steps run in table order for their phase; role filters read the server type at each test.
TEST(StartupRunner, runs_phase_steps_in_order_for_the_role) {
    std::vector<std::string> trace;
    int type = 1;
    StartupRunner runner({make(Phase::kNet, "all", Role::kAll, &trace, true, true),
                          make(Phase::kNet, "main", Role::kMain, &trace, true, true),
                          make(Phase::kNet, "secondary", Role::kSecondary, &trace, true, true),
                          make(Phase::kData, "other phase", Role::kAll, &trace, true, true)},
                         [&] { return type; });
    EXPECT_TRUE(runner.run_phase(Phase::kNet, "test"));
    EXPECT_EQ(trace, (std::vector<std::string>{"all", "main"}));
    trace.clear();
    type = 0;  // any value but 1 is a secondary server
    EXPECT_TRUE(runner.run_phase(Phase::kNet, "test"));
    EXPECT_EQ(trace, (std::vector<std::string>{"all", "secondary"}));
}

// A fatal step that fails ends its phase; a failing step that is not fatal is ignored;
// entries without a function are skipped as not built.
TEST(StartupRunner, failures_and_unbuilt_entries) {
    std::vector<std::string> trace;
    StartupRunner runner({make(Phase::kNet, "ignored failure", Role::kAll, &trace, false, false),
                          make(Phase::kNet, "not built", Role::kAll, nullptr, false, true),
                          make(Phase::kNet, "fatal failure", Role::kAll, &trace, false, true),
                          make(Phase::kNet, "never reached", Role::kAll, &trace, true, true)},
                         [] { return 1; });
    EXPECT_FALSE(runner.run_phase(Phase::kNet, "test"));
    EXPECT_EQ(trace, (std::vector<std::string>{"ignored failure", "fatal failure"}));
    EXPECT_EQ(runner.unbuilt(), std::vector<std::string>{"not built"});
}

// The server's table names every step of start-up and shut-down; the ones this build has
// carry functions, and the database open and the adapter watch end start-up when they fail.
TEST(StartupTable, names_every_step_and_marks_fatal_ones) {
    orvandel::ServerState state;
    const auto table = orvandel::make_startup_table(state);
    auto find = [&](const std::string& name) -> const StartupStep* {
        for (const auto& s : table) {
            if (s.name == name) return &s;
        }
        return nullptr;
    };
    for (const char* name : {"cybs::config::LoadConfig", "init_log", "init_db_module",
                             "bsnetcheck::netcheckhelper::start", "cybs::db::close_all"}) {
        const StartupStep* s = find(name);
        ASSERT_NE(s, nullptr) << name;
        EXPECT_TRUE(s->run) << name;
    }
    EXPECT_TRUE(find("init_db_module")->fatal);
    EXPECT_TRUE(find("bsnetcheck::netcheckhelper::start")->fatal);
    EXPECT_EQ(find("bsnetcheck::netcheckhelper::start")->error, "初始化网卡检测模块失败");
    ASSERT_NE(find("cybs::client::ClientMgr::start"), nullptr);
    EXPECT_TRUE(find("cybs::client::ClientMgr::start")->fatal);
    EXPECT_EQ(find("cybs::client::ClientMgr::start")->error, "bc start failed");
    // Twenty-two network steps in the order of init_net_module, plus the diskless client registry's
    // own step, which comes first in the diskless services' start.
    int net_steps = 0;
    for (const auto& s : table) net_steps += s.phase == Phase::kNet;
    EXPECT_EQ(net_steps, 23);
    ASSERT_NE(find("ClientManager::init"), nullptr);
    EXPECT_TRUE(find("ClientManager::init")->fatal);
    EXPECT_LT(find("ClientManager::init"), find("cs::init"));
    EXPECT_LT(find("ClientManager::init"), find("cybs::client::ClientMgr::start"));
}

// Where a step runs: its phase, then its place in the table (a missing step fails the test).
std::pair<int, size_t> run_order(const std::vector<StartupStep>& table, const std::string& name) {
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].name == name) return std::make_pair(static_cast<int>(table[i].phase), i);
    }
    ADD_FAILURE() << name << " missing";
    return std::make_pair(0, size_t{0});
}

// Shut-down deletes the TCP and UDP pools: every service whose task thread, timers or callers
// reach them stops first (the phases run in order, and the steps of a phase in table order).
TEST(StartupTable, services_that_reach_the_network_stop_before_its_pools_are_released) {
    orvandel::ServerState state;
    const auto table = orvandel::make_startup_table(state);
    auto when = [&](const std::string& name) { return run_order(table, name); };
    for (const char* release : {"ustd::net::asio::tcp_release", "ustd::net::asio::udp_release"}) {
        for (const char* user :
             {"cybs::bv::BvClientMgr::stop", "cybs::bs::BsP2pSSNMgr::stop", "cs::stop",
              "cybs::bs::Barserverclient::release", "cybs::bs::BsClientMgr::release", "cybs::ds::DsClientMgr::release",
              "cybs::ibg::IbgMgr::stop", "cybs::lsssbs::Lssservertcpmgr::stop", "cybs::lsvs::Lsvservertcpmgr::stop",
              "cybs::lsvs::LsvsudpMgr kill_timer(1)", "cybs::client::ClientMgr kill_timer(1)",
              "down::Pkgresourcemgr::stop", "down::PkgresourcemgrEx::stop", "cybs::bs::PktSpeedMgr::stop",
              "CPkgDownCacheMgr::stop", "down::TaskManager::stop", "down::TaskManagerEx::stop",
              "CDPMgr::stop", "bsnetcheck::netcheckhelper::stop", "Datareporthelper::stop"}) {
            EXPECT_LT(when(user), when(release)) << user << " runs after " << release;
        }
    }
}

// Each service with a thread or timer of its own stops while what it uses still runs: the
// reports before the data-server link, the update queues before the downloads they start, the
// downloads before their links, the block server (a local sync's source), the main-server
// client, the speed manager, the data cache and the database.
TEST(StartupTable, downloads_queues_and_reports_stop_before_what_they_use) {
    orvandel::ServerState state;
    const auto table = orvandel::make_startup_table(state);
    auto when = [&](const std::string& name) { return run_order(table, name); };
    const std::vector<std::pair<std::vector<const char*>, std::vector<const char*>>> rules = {
        {{"CDPMgr::stop", "bsnetcheck::netcheckhelper::stop", "Datareporthelper::stop"},
         {"cybs::lsvs::Lsvsconnector::close", "cybs::lsvs::Lsvservertcpmgr::stop"}},
        {{"down::Pkgresourcemgr::stop", "down::PkgresourcemgrEx::stop"},
         {"down::TaskManager::stop", "down::TaskManagerEx::stop"}},
        {{"down::TaskManager::stop", "down::TaskManagerEx::stop"},
         {"cybs::lsss::Connector::close", "cybs::bs::BsP2pSSNMgr::stop",
          "cybs::bs::Barserverclient::release", "cybs::bs::BsClientMgr::release",
          "cybs::lsssbs::Lssservertcpmgr::stop", "cybs::bs::PktSpeedMgr::stop",
          "cy::dbdatacache::DbDataCache::release", "cybs::db::close_all"}},
        {{"cy::dbbackup::dbdatabackup::stop"}, {"cybs::db::close_all"}},
    };
    for (const auto& [users, used] : rules) {
        for (const char* user : users) {
            for (const char* service : used) {
                EXPECT_LT(when(user), when(service)) << user << " runs after " << service;
            }
        }
    }
}

}  // namespace

// The client-policy rules against the real server program on loopback: the safety lists land
// in safecentercfg.ini under their sections (upper-cased, with the switch word), the boot tasks
// in data.db, and the peer-to-peer test ends in its time-out text when the server does not
// take the port request. The test runs in a network namespace of its own where permitted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "lumisk_core/console_link_fixture.h"
#include "lumisk_core/server_e2e_fixture.h"
#include "policy/BootTasks.h"
#include "policy/P2pTest.h"
#include "policy/SafetyRules.h"
#include "policy/SystemSettings.h"
#include "policy_fakes.h"
#include "support/eventually.h"

namespace {

using namespace lumisk::policy;
using lumisk_test::ConsoleCore;

const bool kOwnNetwork = lumisk_test::enter_own_network();

using support::eventually;

class PolicyE2E : public lumisk_test::ServerE2E {
protected:
    void SetUp() override {
        (void)kOwnNetwork;
        install();
        start_server();
    }
    std::string file(const std::string& name) {
        std::ifstream in(dir_.file(name));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(PolicyE2E, safety_lists_boot_tasks_and_p2p_time_out) {
    ConsoleCore console;
    ASSERT_TRUE(console.start(console_port_));
    ASSERT_TRUE(console.notes.wait_ids({25639, 25674})) << dir_.read("server.out");
    TcppktmgrPolicyRequests requests(console.manager);

    SafetyCentre centre(console.model, requests);
    SafetyListEditor protect(1, {});
    ASSERT_EQ(protect.Add("E:\\qq\\qq.exe"), "");
    centre.Edited(1, protect);
    SafetyListEditor hosts(8, {});
    ASSERT_EQ(hosts.Add("www.example.com"), "");
    centre.Edited(8, hosts);
    ASSERT_TRUE(centre.Save(1 | 8));
    ASSERT_TRUE(eventually([&] {
        const std::string ini = file("safecentercfg.ini");
        return ini.find("[ProcessProtect]") != std::string::npos && ini.find("[HostsDeny]") != std::string::npos;
    })) << file("safecentercfg.ini") << dir_.read("server.out");
    const std::string ini = file("safecentercfg.ini");
    EXPECT_NE(ini.find("E:\\QQ\\QQ.EXE"), std::string::npos) << ini;
    EXPECT_NE(ini.find("WWW.EXAMPLE.COM"), std::string::npos) << ini;

    BootTaskList tasks(console.model, requests);
    BootTask task;
    task.auto_run_task_name = "tool";
    task.auto_run_task_type = 1;
    task.run_file_path = "C:\\tools\\setup.exe";
    task.target_client_group = {"默认分组"};
    tasks.Add(task);
    tasks.SetAllEnabled(true);
    ASSERT_TRUE(tasks.Close());
    ASSERT_TRUE(eventually([&] { return sql("select count(*) from auto_run_task_info") == "1"; }))
        << dir_.read("server.out");
    EXPECT_EQ(sql("select auto_run_task_id||','||enable||','||run_file_path from auto_run_task_info"),
              "1,1,C:\\tools\\setup.exe");

    // The server as built does not move its block listener: the test ends in its time-out.
    lumisk_test::DrivenTimers timers;
    P2pTest test(requests, timers, 0, 9802);
    test.Start();
    const size_t answers = console.notes.count(25675);
    test.OnTimer(P2pTest::kStartTimer);
    if (console.notes.wait_count(25675, answers + 1, 2)) test.OnPortAnswer(1);
    if (test.state() != P2pTest::State::kClosed) {
        test.OnTimer(P2pTest::kTimeoutTimer);
        EXPECT_TRUE(test.timed_out());
    }
    EXPECT_FALSE(test.port_accepted());
}

// The security page switches remote log-in on with a password; a console connecting from
// 127.0.0.2 then logs in with it.
TEST_F(PolicyE2E, security_page_enables_remote_login) {
    {
        ConsoleCore local;
        ASSERT_TRUE(local.start(console_port_));
        ASSERT_TRUE(local.notes.wait_state(cy::bv::DataMgr::kLoggedIn)) << dir_.read("server.out");
        ASSERT_TRUE(local.notes.wait_ids({25604}));
        TcppktmgrPolicyRequests requests(local.manager);
        const auto copy = local.model.get_bar_param_info();
        SecurityValues values = LoadSecurity(local.model, copy);
        values.remote_login = true;
        values.remote_password = "s3cret";
        SaveSecurity(local.model, requests, copy, values);
        ASSERT_TRUE(eventually([&] { return sql("select value from bar_param_info where key='bv_remote_login'") == "1"; }))
            << dir_.read("server.out");
    }
    ConsoleCore remote;
    ASSERT_TRUE(remote.start(console_port_, "s3cret", "127.0.0.2"));
    ASSERT_TRUE(remote.notes.wait_state(cy::bv::DataMgr::kLoggedIn)) << dir_.read("server.out");
    EXPECT_EQ(remote.model.is_local_console(), 0u);
    // The password never reaches the server's log.
    EXPECT_EQ(dir_.read("server.out").find("s3cret"), std::string::npos);
}

}  // namespace

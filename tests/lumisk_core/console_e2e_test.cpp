// The console core against the real server program in a temporary folder, on free loopback
// ports: log-in as a local and as a remote console, a secondary server, the query burst filling
// the model, a killed server and the reconnect every 5000 ms on the driven clock, and a change
// made by another console arriving by push.
// The test runs in a network namespace of its own where permitted (test_network_server.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bsbv/bsbv_packet_io.h"
#include "console_link_fixture.h"
#include "lumisk_core/server_e2e_fixture.h"
#include "peers/console_standin.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"

namespace bsbv = pkt::bsbv;

namespace {

using lumisk_test::ConsoleCore;
using cy::bv::DataMgr;

// Before main: no thread exists yet, so every thread of the process inherits the namespace.
const bool kOwnNetwork = lumisk_test::enter_own_network();

class ConsoleE2E : public lumisk_test::ServerE2E {
protected:
    support::ClockScope clock_scope_;  // the system clock before and after each test
    void SetUp() override {
        (void)kOwnNetwork;
        install();
    }

    void write_config(int type) {
        ServerE2E::write_config("[Main]\nType=" + std::to_string(type) + "\nConverType=0\n");
    }
};

// A local console logs in without a password: state 5, the local flag and the versions; the
// burst's answers fill the model as the database holds it.
TEST_F(ConsoleE2E, local_login_and_query_burst) {
    start_server();
    ConsoleCore console;
    ASSERT_TRUE(console.start(console_port_));
    ASSERT_TRUE(console.notes.wait_state(DataMgr::kLoggedIn)) << dir_.read("server.out");
    EXPECT_EQ(console.model.is_local_console(), 1u);
    std::string product, file;
    console.model.get_login_ack_info(product, file);
    EXPECT_FALSE(product.empty());
    EXPECT_FALSE(file.empty());
    // Every served answer of the burst and of its follow-ups (groups -> clients -> hardware).
    ASSERT_TRUE(console.notes.wait_ids({25603, 25604, 25605, 25611, 25612, 25642, 25639, 25648, 25649, 25650, 25674}))
        << dir_.read("server.out");
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> pkgs;
    console.model.get_pkg_info_map(pkgs);
    EXPECT_EQ(std::to_string(pkgs.size()), sql("select count(*) from pkg_info"));
    std::vector<pkt::bsbv::BarclientParamItem> params;
    console.model.get_barclient_params(params);
    EXPECT_EQ(std::to_string(params.size()), sql("select count(*) from barclient_param_info"));
    const pkt::bsbv::BarParamInfoAck bar = console.model.get_bar_param_info();
    const std::string stored = sql("select value from bar_param_info where key='down_task_count'");
    if (!stored.empty()) {
        EXPECT_EQ(std::to_string(bar.down_task_count), stored);
    }
    std::vector<std::string> groups;
    console.model.get_group_list(groups);
    EXPECT_FALSE(groups.empty());
}

// Rows seeded with sqlite3 come back through the burst into the model as the database holds them.
TEST_F(ConsoleE2E, burst_fills_model_as_the_database_holds_it) {
    start_server();  // creates the tables
    ASSERT_TRUE(server_.terminate());
    ASSERT_EQ(sql("insert into pkg_info(pkg_id,pkg_name,pkg_specialtype,pkg_idc_version,pkg_local_version,pkg_size,"
                  "pkg_down_status,pkg_down_path) values(20001,'alpha',1,3,2,1024,0,'D:\\Games\\alpha'),"
                  "(20002,'beta',2,1,1,10,0,'');"
                  "insert into menu_info(menu_id,menu_name,menu_type,menu_order,menu_open_type) values(5,'shoot',0,3,1);"
                  "insert into menu_assoc_pkg_id_info(menu_id,pkg_id) values(5,20001);"
                  "insert into barclient_param_info(key,value) values('bc_start_game_menu_key','1');"
                  "insert into down_speed_info(type,up_speed,down_speed) values(1,100,2);"),
              "");
    start_server();
    ConsoleCore console;
    ASSERT_TRUE(console.start(console_port_));
    ASSERT_TRUE(console.notes.wait_ids({25605, 25648, 25649, 25650, 25674})) << dir_.read("server.out");
    ASSERT_TRUE(console.notes.wait_ids({25642}));  // the end of the groups -> clients -> hardware chain
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> pkgs;
    console.model.get_pkg_info_map(pkgs);
    EXPECT_EQ(std::to_string(pkgs.size()), sql("select count(*) from pkg_info"));
    pkt::bsbv::PkgInfoItem alpha;
    ASSERT_TRUE(console.model.get_pkg_info(20001, alpha));
    EXPECT_EQ(alpha.pkg_name, "alpha");
    EXPECT_EQ(std::to_string(alpha.pkg_size), sql("select pkg_size from pkg_info where pkg_id=20001"));
    EXPECT_EQ(std::to_string(alpha.pkg_local_version), sql("select pkg_local_version from pkg_info where pkg_id=20001"));
    pkt::bsbv::PkgInfoItem special;
    EXPECT_TRUE(console.model.get_special_pkg(special));
    EXPECT_EQ(special.pkg_id, 20002u);
    pkt::bsbv::MenuInfoItem menu;
    ASSERT_TRUE(console.model.get_menu_class(5, menu));
    EXPECT_EQ(menu.menu_name, "shoot");
    EXPECT_TRUE(console.model.is_pkg_in_class(5, 20001));
    EXPECT_EQ(console.model.get_pkg_class_name(alpha), "shoot");
    std::string value;
    EXPECT_TRUE(console.model.get_barclient_param("BC_START_GAME_MENU_KEY", value));
    EXPECT_EQ(value, sql("select value from barclient_param_info where key='bc_start_game_menu_key'"));
    std::vector<pkt::bsbv::SpeedParamItem> speeds;
    console.model.get_speed_params(1, speeds);
    EXPECT_EQ(std::to_string(speeds.size()), sql("select count(*) from down_speed_info where type=1"));
}

// From 127.0.0.2 the console is remote: refused (state 2) unless remote log-in is on and the
// typed password matches.
TEST_F(ConsoleE2E, remote_console_needs_remote_login_and_password) {
    start_server();
    {
        ConsoleCore console;
        ASSERT_TRUE(console.start(console_port_, "secret", "127.0.0.2"));
        ASSERT_TRUE(console.notes.wait_state(DataMgr::kWrongPassword)) << dir_.read("server.out");
    }
    ASSERT_TRUE(server_.terminate());
    ASSERT_EQ(sql("delete from bar_param_info where key in ('bv_remote_login','user_local_password');"
                  "insert into bar_param_info(key,value) values('bv_remote_login','1'),('user_local_password','secret')"),
              "");
    start_server();
    ConsoleCore console;
    ASSERT_TRUE(console.start(console_port_, "secret", "127.0.0.2"));
    ASSERT_TRUE(console.notes.wait_state(DataMgr::kLoggedIn)) << dir_.read("server.out");
    EXPECT_EQ(console.model.is_local_console(), 0u);
}

// A secondary server refuses the log-in with 103: state 3.
TEST_F(ConsoleE2E, secondary_server_gives_state_3) {
    write_config(0);
    start_server();
    ConsoleCore console;
    ASSERT_TRUE(console.start(console_port_));
    ASSERT_TRUE(console.notes.wait_state(DataMgr::kNotMainServer)) << dir_.read("server.out");
}

// A killed server: state 0, then a connect attempt every 5000 ms of the driven clock (each one
// refused and reported), and a restarted server is logged in to and queried again.
TEST_F(ConsoleE2E, killed_server_reconnect_on_driven_clock) {
    ustd::Clock::drive(1000, 1700000000000);
    start_server();
    ConsoleCore console;
    ASSERT_TRUE(console.start(console_port_));
    ASSERT_TRUE(console.notes.wait_state(DataMgr::kLoggedIn)) << dir_.read("server.out");
    ASSERT_TRUE(console.notes.wait_count(25603, 1));
    const size_t before = console.notes.size();
    server_.kill();
    ASSERT_TRUE(console.notes.wait_state(DataMgr::kLinkDown, before));
    const size_t down = console.notes.count(25600);
    ustd::Clock::advance(4999);  // not yet
    ustd::Clock::advance(1);     // the reconnect: refused, reported as state 0 again
    ASSERT_TRUE(console.notes.wait_count(25600, down + 1));
    ustd::Clock::advance(5000);
    ASSERT_TRUE(console.notes.wait_count(25600, down + 2));
    start_server();
    const size_t restarted = console.notes.size();
    ustd::Clock::advance(5000);
    ASSERT_TRUE(console.notes.wait_state(DataMgr::kLoggedIn, restarted)) << dir_.read("server.out");
    ASSERT_TRUE(console.notes.wait_count(25603, 2));  // the burst went out again
}

// Desktop shortcuts saved through another console reach this one by push, with 25650.
TEST_F(ConsoleE2E, change_by_another_console_arrives_by_push) {
    start_server();
    ConsoleCore console;
    ASSERT_TRUE(console.start(console_port_));
    ASSERT_TRUE(console.notes.wait_state(DataMgr::kLoggedIn));
    ASSERT_TRUE(console.notes.wait_ids({25650}));  // the burst's own answer
    const size_t before = console.notes.count(25650);
    peers::ConsoleStandin other;
    ASSERT_TRUE(other.connect(console_port_));
    ASSERT_EQ(other.login(""), 0u);
    peers::ConsoleBody shortcuts;
    shortcuts.u32(1).u32(7).u32(1).u32(7).text("二楼").u32(1);  // one item, its one group entry
    shortcuts.u32(2).u32(0).text("游戏").text("").u32(20001).u32(1);
    ASSERT_TRUE(other.send_packet(bsbv::kUpdateDeskTopShortCutInfo, shortcuts));
    ASSERT_TRUE(console.notes.wait_count(25650, before + 1)) << dir_.read("server.out");
    cy::bv::ShortCutItem item;
    ASSERT_TRUE(console.model.shortcut_store().get_item(7, item));
    EXPECT_EQ(item.shortcut_name, "游戏");
    cy::bv::DeskTopShortCutStore::GroupMap group;
    EXPECT_TRUE(console.model.shortcut_store().get_group_items("二楼", group));
}

// The command-line probe, built on the core alone, logs in and prints the state and sizes.
TEST_F(ConsoleE2E, probe_logs_in_and_prints_counts) {
    start_server();
    const std::string command = std::string(ORV_BINARY_DIR) + "/tests/tools/lumisk_probe 127.0.0.1 " +
                                std::to_string(console_port_) + " 2>&1";
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("state 5\nlocal 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("packages " + sql("select count(*) from pkg_info") + "\n"), std::string::npos) << out;
}

}  // namespace

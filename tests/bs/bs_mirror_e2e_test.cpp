// Two real servers in one network namespace, each in its own folder: a main server on
// 127.0.0.1 and a secondary server on 127.0.0.2 whose main-server client mirrors the main
// server's data into its own data/data.db (compared with sqlite3 dumps), keeps its own game
// path, follows a change a stand-in console makes on the main server, and downloads a package
// from the main server when a console on the main server asks it to (sync option 3); a main
// server killed and started again is found again, and what changed meanwhile reaches the secondary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "down/down_test_kit.h"
#include "orvandel/loopback_config.h"
#include "pkgidx/pkg_idx_file.h"
#include "orvandel/server_net.h"
#include "orvandel/server_process.h"
#include "orvandel/temp_dir.h"
#include "peers/console_standin.h"

namespace {

std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(ORV_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Server {
    orvtest::TempDir dir;
    std::unique_ptr<orvtest::NotifySocket> notify;
    orvtest::ServerProcess process;
    uint16_t console_port = 0;
    int starts = 0;

    std::string sqlite(const std::string& sql) {
        dir.write("q.sql", sql + "\n");
        const std::string cmd = "sqlite3 -batch '" + dir.file("data/data.db") + "' < '" + dir.file("q.sql") + "' > '" +
                                dir.file("q.out") + "' 2>&1";
        const int rc = std::system(cmd.c_str());
        return (rc == 0 ? "" : "sqlite3 failed: ") + dir.read("q.out");
    }
    std::string log() { return dir.read("server.out"); }
};

class BsMirrorE2E : public ::testing::Test {
protected:
    void SetUp() override {
        for (Server* s : {&main_, &secondary_}) {
            ASSERT_TRUE(orvtest::ServerProcess::install(s->dir.path()));
            orvtest::LoopbackConfig config;
            ASSERT_TRUE(orvtest::make_loopback_config(config));
            s->console_port = config.console_port;
            s->dir.write("config.xml", config.xml);
        }
        main_.dir.write("orvandel.ini",
                        "[Main]\nType=1\nConverType=0\nLocalServerIp=127.0.0.1\nMainServerIp=127.0.0.1\n"
                        "[Peers]\nBindAddress=127.0.0.1\nAllow=127.0.0.2\n");
        main_.dir.write("disklesscfg.ini", "[General]\nGamePath=D\n[ServerIP]\n127.0.0.1=0\n");
        secondary_.dir.write("orvandel.ini",
                             "[Main]\nType=0\nConverType=0\nLocalServerIp=127.0.0.2\nMainServerIp=127.0.0.1\n"
                             "Dslistenport=" + std::to_string(orvtest::free_loopback_port()) +
                                 "\n[Peers]\nBindAddress=127.0.0.2\n");
        secondary_.dir.write("disklesscfg.ini", "[General]\nGamePath=E\n[ServerIP]\n127.0.0.2=0\n");
        std::filesystem::create_directories(main_.dir.file("data"));
        ASSERT_EQ(main_.sqlite(read_fixture("bv/console_data.sql")), "");
    }

    void TearDown() override {
        for (Server* s : {&secondary_, &main_}) {
            s->process.signal(SIGTERM);
            int status = -1;
            s->process.wait_exit(orvtest::kServerStopTimeoutMs, status);
        }
        net_.leave();
    }

    // The main server first; the test and the secondary join its network namespace, where
    // 127.0.0.1 is the main server for both.
    void start_both() {
        start(main_, nullptr);
        if (HasFatalFailure()) return;
        const pid_t main_pid = main_.process.pid();
        ASSERT_TRUE(net_.join(main_pid));
        start(secondary_, [main_pid] {
            const int ns = ::open(("/proc/" + std::to_string(main_pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0) return true;  // no namespace of its own: the same network already
            const bool ok = ::setns(ns, CLONE_NEWNET) == 0;
            ::close(ns);
            return ok;
        });
    }

    void start(Server& s, std::function<bool()> before_exec) {
        s.notify = std::make_unique<orvtest::NotifySocket>(s.dir.file("notify" + std::to_string(++s.starts) + ".sock"));
        ASSERT_TRUE(s.notify->ok());
        if (before_exec) s.process.set_before_exec(std::move(before_exec));
        ASSERT_TRUE(s.process.start(s.dir.path(), s.notify->path(), "server.out"));
        ASSERT_TRUE(s.notify->wait_ready()) << s.log();
    }

    // Polls until both answers are equal (and not empty), at most about 30 s.
    bool same_within(const std::string& sql) {
        for (int i = 0; i < 300; ++i) {
            const std::string a = main_.sqlite(sql);
            if (!a.empty() && a == secondary_.sqlite(sql)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    Server main_;
    Server secondary_;
    orvtest::ServerNet net_;
};

TEST_F(BsMirrorE2E, secondary_mirrors_the_main_server_and_follows_a_console_change) {
    start_both();
    if (HasFatalFailure()) return;

    // The bar's ISP is not carried; the speed rows travel in two groups (type 0 and the others).
    for (const char* sql : {"select bar_id, bar_name, bar_alliance_telenum, bar_alliance_name, bar_league_id,"
                            " bar_city_id, bar_province_id from bar_base_info;",
                            "select type <> 0, up_speed, down_speed from down_speed_info order by type, rowid;",
                            "select * from cs_group_info;", "select menu_id, menu_name, menu_order from menu_info order by menu_id;",
                            "select * from menu_assoc_pkg_id_info order by menu_id, pkg_id;",
                            // A package new to the catalogue takes the main server's version at the
                            // next package query (every 60 s); its id and name at once.
                            "select pkg_id, pkg_name, pkg_type from pkg_info order by pkg_id;",
                            "select key, value from bar_param_info where key in ('down_load_speed', 'user_name',"
                            " 'bv_remote_login') order by key;"}) {
        EXPECT_TRUE(same_within(sql)) << sql << "\nmain:\n" << main_.sqlite(sql) << "\nsecondary:\n"
                                      << secondary_.sqlite(sql) << "\n" << secondary_.log();
    }
    // The secondary keeps its own game path.
    EXPECT_NE(main_.sqlite("select value from bar_param_info where key = 'game_path';"),
              secondary_.sqlite("select value from bar_param_info where key = 'game_path';"));

    // A change through a console on the main server reaches the secondary within seconds.
    peers::ConsoleStandin console;
    ASSERT_TRUE(console.connect(main_.console_port));
    ASSERT_EQ(console.login(""), 0u) << main_.log();
    ASSERT_TRUE(console.send_packet(0x0001000a, peers::ConsoleBody().u32(3).text("Hall").text("VIP").text("Bar")));
    EXPECT_TRUE(same_within("select group_name from cs_group_info;"));
    EXPECT_EQ(secondary_.sqlite("select group_name from cs_group_info;"), "Hall\nVIP\nBar\n");
}

TEST_F(BsMirrorE2E, main_server_killed_and_started_again_is_found_again) {
    start_both();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(same_within("select * from cs_group_info;")) << secondary_.log();

    // The main server dies without a word; while it is down its groups change in its database.
    main_.process.kill();
    ASSERT_EQ(main_.sqlite("delete from cs_group_info; insert into cs_group_info values ('Upstairs');"),
              "");
    // Started again in the same network (the test's thread holds it), its log after the first.
    main_.process.set_own_network(false);
    main_.process.set_append_output(true);
    start(main_, nullptr);
    if (HasFatalFailure()) return;
    // The secondary logs in again by itself and mirrors the change.
    EXPECT_TRUE(same_within("select * from cs_group_info;"))
        << "main:\n" << main_.sqlite("select * from cs_group_info;") << "\nsecondary:\n"
        << secondary_.sqlite("select * from cs_group_info;") << "\n" << secondary_.log();
    // And a console change after the restart still reaches it.
    peers::ConsoleStandin console;
    ASSERT_TRUE(console.connect(main_.console_port));
    ASSERT_EQ(console.login(""), 0u) << main_.log();
    ASSERT_TRUE(console.send_packet(0x0001000a, peers::ConsoleBody().u32(1).text("Cellar")));
    EXPECT_TRUE(same_within("select group_name from cs_group_info;"));
    EXPECT_EQ(secondary_.sqlite("select group_name from cs_group_info;"), "Cellar\n");
}

// Sync option 3 from a console on the main server: the secondary server queues the update,
// asks the main server for the download information and fetches the package from the main
// server's block server into its own game drive; the tree equals the main server's.
TEST_F(BsMirrorE2E, sync_option_3_downloads_the_package_from_the_main_server) {
    constexpr uint32_t kPkg = 70111;
    constexpr uint32_t kVer = 4;
    const std::string served = main_.dir.file("drives/D/games/p");
    for (int i = 0; i < 6; ++i) {
        down_test::write_file(served + "/d" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".bin",
                              down_test::random_bytes(300 + i, 20000 + i * 30000));
    }
    auto index = down_test::build_index(served);
    index.package_id = kPkg;
    index.version = kVer;
    ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(served + "/cyqndspkg.idx", index));
    const std::string columns =
        "pkg_id, pkg_name, pkg_resource_type, pkg_type, pkg_specialtype, pkg_run_exe, pkg_main_exe, pkg_run_param, "
        "pkg_idc_version, pkg_local_version, pkg_issuever, pkg_issue_time, pkg_option_time, pkg_size, pkg_localdp, "
        "pkg_globaldp, pkg_assoc_id, pkg_source, pkg_alias, pkg_vdisk, pkg_idc_time, pkg_local_time, "
        "pkg_idc_delete_status, pkg_down_status, pkg_down_path, pkg_issue_local_ver";
    const auto row = [&](uint32_t local, uint32_t status, const char* path) {
        return "insert into pkg_info (" + columns + ") values (" + std::to_string(kPkg) + ", 'sync', 0, 1, 1, '', '', '', " +
               std::to_string(kVer) + ", " + std::to_string(local) + ", 0, 0, 0, 0, 0, 5, 0, '', '', '', 0, 0, 0, " +
               std::to_string(status) + ", '" + path + "', 0);";
    };
    ASSERT_EQ(main_.sqlite(row(kVer, 1, "D:\\games\\p")), "");
    std::filesystem::create_directories(secondary_.dir.file("data"));
    std::filesystem::create_directories(secondary_.dir.file("drives/E/games"));
    ASSERT_EQ(secondary_.sqlite(read_fixture("bv/console_data.sql")), "");
    ASSERT_EQ(secondary_.sqlite(row(0, 0, "")), "");
    start_both();
    if (HasFatalFailure()) return;

    peers::ConsoleStandin console;
    ASSERT_TRUE(console.connect(main_.console_port));
    ASSERT_EQ(console.login(""), 0u) << main_.log();
    // Wait until the secondary has logged in to the main server.
    bool logged_in = false;
    for (int i = 0; i < 300 && !logged_in; ++i) {
        logged_in = main_.log().find("on_packet_login_bs: ip:127.0.0.2") != std::string::npos;
        if (!logged_in) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(logged_in) << main_.log();
    ASSERT_TRUE(console.send_packet(
        0x00010018, peers::ConsoleBody().u32(0x7F000002).u32(kPkg).u32(0).u32(3).text("E:\\games\\p")));
    const std::string got = secondary_.dir.file("drives/E/games/p");
    // The index file is written last, when the download finished.
    bool done = false;
    for (int i = 0; i < 600 && !done; ++i) {
        done = std::filesystem::exists(got + "/cyqndspkg.idx");
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(done) << secondary_.log() << main_.log();
    EXPECT_EQ(std::system(("diff -r " + served + " " + got + " -x cyqndspkg.idx").c_str()), 0);
    pkt::pkgidx::PkgIdxHead saved;
    ASSERT_TRUE(pkt::pkgidx::load_pkg_idx(got + "/cyqndspkg.idx", saved));
    EXPECT_EQ(saved, index);
    EXPECT_EQ(secondary_.sqlite("select pkg_local_version, pkg_down_path from pkg_info where pkg_id = " +
                                std::to_string(kPkg) + ";"),
              std::to_string(kVer) + "|E:\\games\\p\n");
}

}  // namespace

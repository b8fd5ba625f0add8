// Two real servers (the main server on 127.0.0.2, the secondary on 127.0.0.3) and a stand-in
// console on the main server: a console's deletions of packages reach the secondary, new second
// package paths reach the main server's table at once, and a switch of the universal disk stays
// the main server's own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "bs/two_servers.h"
#include "bsbv/bsbv_packet_io.h"
#include "peers/console_standin.h"
#include "support/eventually.h"

namespace {

using peers::ConsoleBody;
using peers::ConsoleStandin;
using orvtest::read_fixture;

constexpr uint32_t kSecondaryIp = 0x7F000003;
constexpr uint32_t kUpdatePkgDownLoadOptionInfo = pkt::bsbv::kUpdatePkgDownLoadOptionInfo;
constexpr uint32_t kUpdateLocalPkgInfo = pkt::bsbv::kUpdateLocalPkgInfo;
constexpr uint32_t kSetBarParamInfo = pkt::bsbv::kSetBarParamInfo;
constexpr uint32_t kUpdatePkgSyncOptionInfo = pkt::bsbv::kUpdatePkgSyncOptionInfo;
constexpr uint32_t kUpdateGroupInfo = pkt::bsbv::kUpdateGroupInfo;
constexpr uint32_t kUpdatePkgPathEx = pkt::bsbv::kUpdatePkgPathEx;
constexpr uint32_t kUpdatePkgPathAck = pkt::bsbv::kUpdatePkgPath | pkt::bsbv::kAckBit;

class BsConsoleRelayE2E : public bs_test::TwoServers {
protected:
    void SetUp() override { configure("127.0.0.2", "127.0.0.3"); }

    void start_linked() { TwoServers::start_linked("127.0.0.3", console_); }

    // Polls the secondary's database until the query answers `expected`, at most about 30 s.
    bool secondary_shows(const std::string& sql, const std::string& expected) {
        return support::eventually([&] { return secondary_.sqlite(sql) == expected; }, std::chrono::seconds(30),
                                   std::chrono::milliseconds(100));
    }

    // The reason of the first sync-log line of the secondary about pkg_id of this kind that reaches
    // the console within about 30 s; empty when none does.
    std::string secondary_line(uint32_t pkg_id, uint32_t kind) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (std::vector<char> p; std::chrono::steady_clock::now() < deadline && console_.read_packet(p);) {
            if (ConsoleStandin::cmd_of(p) != pkt::bsbv::kNotifyPkgUpdateLogInfo) continue;
            peers::ConsoleReader r(p);
            const uint32_t id = r.u32();
            const uint32_t log = r.u32();
            const uint32_t server = r.u32();
            const uint32_t line_kind = r.u32();
            r.u32();
            r.u32();
            if (id == pkg_id && log == 1 && server == kSecondaryIp && line_kind == kind) return r.text();
        }
        return {};
    }

    ConsoleStandin console_;
};

// Option 1 of a console's download options deletes a cloud package here and relays option 1:
// the secondary drops its copy's state; the console's delete of a local package relays 13 and
// the secondary removes the package.
TEST_F(BsConsoleRelayE2E, console_deletions_reach_the_secondary) {
    start_linked();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(same_within("select pkg_id from pkg_info where pkg_id in (5, 10001) order by pkg_id;"));
    const std::string status = "select pkg_down_status from pkg_info where pkg_id = 10001;";
    // Stopped on the secondary first, so that its deletion shows.
    ASSERT_TRUE(console_.send_packet(kUpdatePkgSyncOptionInfo,
                                     ConsoleBody().u32(kSecondaryIp).u32(10001).u32(0).u32(2).text("")));
    ASSERT_TRUE(secondary_shows(status, "2\n")) << secondary_.log();

    ASSERT_TRUE(console_.send_packet(kUpdatePkgDownLoadOptionInfo, ConsoleBody().u32(10001).u32(0).u32(1).text("")));
    EXPECT_TRUE(secondary_shows(status, "0\n")) << main_.log() << secondary_.log();

    ConsoleBody local;
    local.u32(3);  // delete without files
    local.u32(5).text("local5").u32(1).text("-a").u32(1).text("r.exe").text("m.exe");
    local.u32(1).u32(1).u32(11).u32(100).u32(0).u32(0).u32(0).u32(1);
    local.text("").text("D:\\hot\\local5").text("");
    ASSERT_TRUE(console_.send_packet(kUpdateLocalPkgInfo, local));
    EXPECT_TRUE(secondary_shows("select count(*) from pkg_info where pkg_id = 5;", "0\n")) << secondary_.log();
    EXPECT_EQ(main_.sqlite("select count(*) from pkg_info where pkg_id = 5;"), "0\n");
}

// A console's deletion of a local package with its files, relayed to the secondary, leaves there
// the folder of the other package that lies inside the deleted one's and deletes the rest, and the
// console is told; the other package's row stays (its record names the folder in another letter case).
TEST_F(BsConsoleRelayE2E, relayed_deletion_leaves_the_folder_another_package_uses) {
    auto row = [](uint32_t id, const char* name, const char* folder) {
        return "insert into pkg_info values (" + std::to_string(id) + ", '" + name +
               "', 1, 1, 1, 'run.exe', 'run.exe', '', 3, 3, 0, 0, 1, 0, 0, 0, 0, '', '', '', 1, 0, 0, 2, '" + folder +
               "', 0);\n";
    };
    ASSERT_EQ(main_.sqlite(row(40, "outer", "D:\\s") + row(41, "inner", "D:\\s\\wow")), "");
    std::filesystem::create_directories(secondary_.dir.file("data"));
    ASSERT_EQ(secondary_.sqlite(read_fixture("bv/console_data.sql") + row(40, "outer", "E:\\s") +
                                row(41, "inner", "E:\\S\\WOW")),
              "");
    auto on_e = [&](const char* file) { return secondary_.dir.file(std::string("drives/E/") + file); };
    for (const char* file : {"s/other.exe", "s/cyqndspkg.idx", "s/wow/wow.exe", "s/wow/cyqndspkg.idx"}) {
        std::filesystem::create_directories(std::filesystem::path(on_e(file)).parent_path());
        secondary_.dir.write(std::string("drives/E/") + file, "bytes");
    }
    start_linked();
    if (HasFatalFailure()) return;
    ConsoleBody del;
    del.u32(4);  // delete with files
    del.u32(40).text("outer").u32(1).text("").u32(1).text("run.exe").text("run.exe");
    del.u32(3).u32(3).u32(1).u32(0).u32(0).u32(0).u32(0).u32(2);
    del.text("").text("D:\\s").text("");
    ASSERT_TRUE(console_.send_packet(kUpdateLocalPkgInfo, del));
    EXPECT_TRUE(secondary_shows("select count(*) from pkg_info where pkg_id = 40;", "0\n")) << secondary_.log();
    EXPECT_EQ(secondary_.sqlite("select pkg_down_path from pkg_info where pkg_id = 41;"), "E:\\S\\WOW\n");
    EXPECT_TRUE(std::filesystem::exists(on_e("s/wow/wow.exe")));
    EXPECT_TRUE(std::filesystem::exists(on_e("s/wow/cyqndspkg.idx")));
    EXPECT_FALSE(std::filesystem::exists(on_e("s/other.exe")));
    EXPECT_FALSE(std::filesystem::exists(on_e("s/cyqndspkg.idx")));
    EXPECT_TRUE(secondary_.log_shows("process_delete_pkg: 40:E:\\s deleted but for E:\\S\\WOW of package 41", 5))
        << secondary_.log();
    // What the secondary kept is told to the console as a note in that server's sync log.
    EXPECT_EQ(secondary_line(40, 8), "游戏路径E:\\s中游戏[41:inner]的目录已保留，其余已删除");
}

// A console's sync options that name a folder for a package of the secondary (3 start, 4 set the
// folder, 5 start at a version) are refused there when the folder is another package's there, holds
// it or lies inside it (letters without case), naming that package, or lies on none of its game
// drives, and the console that asked is told through the main server; a folder apart is stored.
TEST_F(BsConsoleRelayE2E, secondary_refuses_a_package_folder_of_another_package) {
    // The secondary's own folders: cloud1 at E:\hot\cloud1, hidden at none.
    std::filesystem::create_directories(secondary_.dir.file("data"));
    ASSERT_EQ(secondary_.sqlite(read_fixture("bv/console_data.sql")), "");
    start_linked();
    if (HasFatalFailure()) return;
    const std::string path = "select pkg_down_path from pkg_info where pkg_id = 10002;";
    ASSERT_TRUE(secondary_shows(path, "\n")) << secondary_.log();
    const std::string another = " for package 10002 from the main server refused: package 10001 (cloud1)";
    const struct {
        uint32_t option;
        const char* folder;
        bool stored;
        std::string log_says;  // after the folder
        const char* told;      // in the failed sync's reason
    } cases[] = {
        {4, "E:\\hot", false, another, "游戏[10001:cloud1]"},
        {3, "E:\\hot\\cloud1\\x", false, another, "游戏[10001:cloud1]"},
        {5, "E:\\HOT\\CLOUD1", false, another, "游戏[10001:cloud1]"},
        {3, "Q:\\games\\hidden", false, " (not on a game drive)", "Q:\\games\\hidden不是本服务器游戏盘上的目录"},
        {4, "E:\\games\\hidden", true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        ASSERT_TRUE(console_.send_packet(
            kUpdatePkgSyncOptionInfo,
            ConsoleBody().u32(kSecondaryIp).u32(10002).u32(4).u32(c.option).text(c.folder)));
        if (c.stored) {
            EXPECT_TRUE(secondary_shows(path, std::string(c.folder) + "\n")) << secondary_.log();
            continue;
        }
        EXPECT_TRUE(secondary_.log_shows(std::string(c.folder) + c.log_says)) << secondary_.log();
        EXPECT_EQ(secondary_.sqlite(path), "\n");
        // Told to the console as a failed sync of the package on the secondary, naming the other package.
        const std::string reason = secondary_line(10002, 3);
        EXPECT_NE(reason.find(c.told), std::string::npos) << "refusal not told: " << reason;
    }
}

// Second paths a console imports are reported to the main server's table of its own server at
// once (its agents ask that table), not only at the next log-in of the server's client.
TEST_F(BsConsoleRelayE2E, new_second_paths_reach_the_main_server_at_once) {
    start_linked();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(main_.log_shows("second package paths of 127.0.0.2: 0")) << main_.log();
    ConsoleBody ex;
    ex.u32(1).u32(10001).u32(30).text("D:\\games\\cloud1").text("E:\\second\\cloud1");
    ASSERT_TRUE(console_.send_packet(kUpdatePkgPathEx, ex));
    std::vector<char> ack;
    ASSERT_TRUE(console_.wait_for(kUpdatePkgPathAck, ack));
    EXPECT_TRUE(main_.log_shows("second package paths of 127.0.0.2: 1")) << main_.log();
}

// A console's switch of the universal disk restarts the main server and is not sent to the
// secondary: a later change still reaches it, the switched parameters never do.
TEST_F(BsConsoleRelayE2E, universal_disk_switch_is_not_sent_to_the_secondary) {
    main_.dir.write("restartmainserver.sh", "#!/bin/sh\necho called > \"$(dirname \"$0\")/restart.called\"\n");
    std::filesystem::permissions(main_.dir.file("restartmainserver.sh"), std::filesystem::perms::owner_all);
    start_linked();
    if (HasFatalFailure()) return;
    const std::string speed = "select value from bar_param_info where key = 'down_load_speed';";
    ASSERT_TRUE(same_within(speed));
    const std::string before = secondary_.sqlite(speed);
    ASSERT_NE(before, "4096\n");

    ConsoleBody params;
    params.u32(4096).u32(1024).u32(0).u32(0).u32(0).u32(0).u32(0).u32(1).u32(3).u32(2);
    params.text("D:\\;").text("Secret1").text("").text("").text("");
    params.u32(1).text("U:\\").u32(0);
    ASSERT_TRUE(console_.send_packet(kSetBarParamInfo, params));
    ASSERT_TRUE(support::eventually([&] { return std::filesystem::exists(main_.dir.file("restart.called")); },
                                    std::chrono::seconds(30)))
        << main_.log();
    EXPECT_EQ(main_.sqlite(speed), "4096\n");

    // The groups go after the switch on the same link: once they are there, the switch would be too.
    ASSERT_TRUE(console_.send_packet(kUpdateGroupInfo, ConsoleBody().u32(1).text("Upstairs")));
    ASSERT_TRUE(secondary_shows("select group_name from cs_group_info;", "Upstairs\n")) << secondary_.log();
    EXPECT_EQ(secondary_.sqlite(speed), before);
}

}  // namespace

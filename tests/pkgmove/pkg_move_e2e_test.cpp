// The package mover in the real server program: a stand-in console moves packages between the
// server's two drive folders D and E and reads the notices the server's own server-to-server
// client relays back (with the server's address); the database is checked with sqlite3 and the
// moved tree with diff -r. The same move relayed to a secondary server (a second real program on
// 127.0.0.2 in the main server's network namespace) runs there.
//
// MoveB is out of date with a pending download: the update queue takes it up at start, so the
// mover refuses it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "orvandel/test_server.h"
#include "peers/console_standin.h"

namespace {

namespace fs = std::filesystem;
using peers::ConsoleBody;
using peers::ConsoleReader;
using peers::ConsoleStandin;
namespace bsbv = pkt::bsbv;

// A package row with its folder, the cloud's version and its download status (not 0: an update is
// pending); the other columns as a plain game at local version 7 has them.
std::string pkg_row(uint32_t id, const std::string& name, const std::string& folder, uint32_t idc_version = 7,
                    uint32_t down_status = 0) {
    return "insert into pkg_info values(" + std::to_string(id) + ", '" + name + "', 0, 1, 1, 'a.exe', 'a.exe', '', " +
           std::to_string(idc_version) + ", 7, 0, 0, 1, 64, 0, 0, 0, '', '', '', 1, 0, 0, " + std::to_string(down_status) +
           ", '" + folder + "', 0);";
}

struct Server : orvtest::TestServer {
    // A package folder with a folder entry and three files, and a reference copy beside.
    void make_package(const std::string& name) {
        const std::string folder = "drives/D/Games/" + name;
        fs::create_directories(dir.file(folder));
        dir.write(folder + "/a.exe", "program " + name);
        dir.write(folder + "/b.dat", std::string(200000, 'b'));
        dir.write(folder + "/c.txt", "c");
        fs::create_directories(dir.file("ref"));
        fs::copy(dir.file(folder), dir.file("ref/" + name), fs::copy_options::recursive);
    }
    std::string diff(const std::string& a, const std::string& b) {
        const std::string cmd = "diff -r '" + dir.file(a) + "' '" + dir.file(b) + "' > '" + dir.file("diff.out") + "' 2>&1";
        return std::system(cmd.c_str()) == 0 ? "" : "differ: " + dir.read("diff.out");
    }
};

struct Notice {
    uint32_t cmd = 0;
    uint32_t pkg_id = 0;
    uint32_t percent = 0;
    uint32_t relayed = 0;
    uint32_t address = 0;
    std::string text;
};

class PkgMoveE2E : public orvtest::TwoServers<Server> {
protected:
    void configure(Server& s, const std::string& address, int type) {
        // The main server admits the secondaries side by side on loopback.
        s.options.ini = beside(type, address, "127.0.0.1", type == 1 ? "127.0.0.0/8" : "");
        ASSERT_TRUE(s.prepare());
        s.dir.write("disklesscfg.ini", "[General]\nGamePath=D;E\n[ServerIP]\n" + address + "=0\n");
        fs::create_directories(s.dir.file("data"));
        ASSERT_EQ(s.sqlite(orvtest::read_fixture("bv/console_data.sql")), "");
        ASSERT_EQ(s.sqlite(pkg_row(5001, "MoveA", "D:\\Games\\MoveA\\") + pkg_row(5002, "MoveB", "D:\\Games\\MoveB\\", 8, 1)), "");
        s.make_package("MoveA");
        s.make_package("MoveB");
    }

    void start_main() {
        TwoServers::start_main();
        if (HasFatalFailure()) return;
        // The notices travel over the main server's own client: wait for its log-in.
        ASSERT_TRUE(main_.log_shows("on_packet_login_server_ack login success", 30)) << main_.log();
    }

    // Reads the console's move notices up to the end of the list.
    std::vector<Notice> read_until_end(ConsoleStandin& console) {
        std::vector<Notice> out;
        std::vector<char> p;
        while (console.read_packet(p)) {
            const uint32_t cmd = ConsoleStandin::cmd_of(p);
            ConsoleReader r(p);
            Notice n;
            n.cmd = cmd;
            if (cmd == (bsbv::kPkgMoveInfo | bsbv::kAckBit)) {
                n.pkg_id = r.u32();
                r.u32();
                r.u32();
                n.percent = r.u32();
                n.relayed = r.u32();
                n.address = r.u32();
                n.text = r.text();
                out.push_back(n);
            } else if (cmd == bsbv::kPkgMoveOptionEnd) {
                n.pkg_id = r.u32();  // the number of failed packages
                n.relayed = r.u32();
                n.address = r.u32();
                out.push_back(n);
                break;
            }
        }
        return out;
    }

    // "T:id:text", "P:id:percent", "E:failed".
    static std::vector<std::string> lines(const std::vector<Notice>& notices) {
        std::vector<std::string> out;
        for (const Notice& n : notices) {
            if (n.cmd == bsbv::kPkgMoveOptionEnd) {
                out.push_back("E:" + std::to_string(n.pkg_id));
            } else if (n.text.empty()) {
                out.push_back("P:" + std::to_string(n.pkg_id) + ":" + std::to_string(n.percent));
            } else {
                out.push_back("T:" + std::to_string(n.pkg_id) + ":" + n.text);
            }
        }
        return out;
    }

    static ConsoleBody move_request(uint32_t remote, uint32_t server_ip) {
        ConsoleBody b;
        b.u32(2).u32(5002).u32(0).text("E:\\Games\\MoveB").u32(5001).u32(0).text("E:\\Games\\MoveA");
        return b.u32(remote).u32(server_ip);
    }

    static std::vector<std::string> expected_lines() {
        return {"T:5002:移动失败：游戏在下载队列中",
                "T:5001:准备移动游戏...",
                "T:5001:开始移动文件",
                "P:5001:0", "P:5001:25", "P:5001:50", "P:5001:75", "P:5001:100",
                "T:5001:修改游戏路径",
                "T:5001:修改路径成功，开始删除源路径游戏。。。",
                "T:5001:源路径游戏删除成功，开始删除源预下载路径游戏。。。",
                "T:5001:游戏移动成功",
                "E:1"};
    }
};

// A console moves two packages on the main server itself, one of them queued for download.
TEST_F(PkgMoveE2E, console_moves_packages_on_the_main_server) {
    configure(main_, "127.0.0.1", 1);
    if (HasFatalFailure()) return;
    start_main();
    if (HasFatalFailure()) return;
    ConsoleStandin console;
    ASSERT_TRUE(console.connect(main_.config.console_port));
    ASSERT_EQ(console.login(""), 0u) << main_.log();
    ASSERT_TRUE(console.send_packet(bsbv::kPkgMoveInfo, move_request(0, 0)));
    const std::vector<Notice> notices = read_until_end(console);
    EXPECT_EQ(lines(notices), expected_lines()) << main_.log();
    for (const Notice& n : notices) {
        EXPECT_EQ(n.address, 0x7F000001u);
        EXPECT_EQ(n.relayed, 0u);
    }
    EXPECT_EQ(main_.sqlite("select pkg_down_path from pkg_info where pkg_id in (5001, 5002) order by pkg_id;"),
              "E:\\Games\\MoveA\\\nD:\\Games\\MoveB\\\n");
    EXPECT_FALSE(fs::exists(main_.dir.file("drives/D/Games/MoveA")));
    EXPECT_EQ(main_.diff("ref/MoveA", "drives/E/Games/MoveA"), "");
    EXPECT_EQ(main_.diff("ref/MoveB", "drives/D/Games/MoveB"), "");
}

// The same move named for a secondary server is relayed there and runs on its own drives; its
// notices reach the console with the secondary's address.
TEST_F(PkgMoveE2E, move_relayed_to_a_secondary_server_runs_there) {
    configure(main_, "127.0.0.1", 1);
    configure(secondary_, "127.0.0.2", 0);
    if (HasFatalFailure()) return;
    start_main();
    if (HasFatalFailure()) return;
    secondary_.start_beside(main_);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(main_.log_shows("on_packet_login_bs: ip:127.0.0.2", 30))
        << secondary_.log() << "\n---main---\n" << main_.log();

    ConsoleStandin console;
    ASSERT_TRUE(console.connect(main_.config.console_port));
    ASSERT_EQ(console.login(""), 0u) << main_.log();
    ASSERT_TRUE(console.send_packet(bsbv::kPkgMoveInfo, move_request(1, 0x7F000002)));
    const std::vector<Notice> notices = read_until_end(console);
    EXPECT_EQ(lines(notices), expected_lines()) << secondary_.log();
    for (const Notice& n : notices) EXPECT_EQ(n.address, 0x7F000002u);
    for (const Notice& n : notices) EXPECT_EQ(n.relayed, 1u);
    EXPECT_EQ(secondary_.sqlite("select pkg_down_path from pkg_info where pkg_id = 5001;"), "E:\\Games\\MoveA\\\n");
    EXPECT_FALSE(fs::exists(secondary_.dir.file("drives/D/Games/MoveA")));
    EXPECT_EQ(secondary_.diff("ref/MoveA", "drives/E/Games/MoveA"), "");
    // The main server's own package stays where it is.
    EXPECT_EQ(main_.sqlite("select pkg_down_path from pkg_info where pkg_id = 5001;"), "D:\\Games\\MoveA\\\n");
    EXPECT_EQ(main_.diff("ref/MoveA", "drives/D/Games/MoveA"), "");
}

}  // namespace

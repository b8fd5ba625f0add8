// The package mover in the real server program: a stand-in console moves packages between the
// server's two drive folders D and E and reads the notices the server's own server-to-server
// client relays back (with the server's address); the database is checked with sqlite3 and the
// moved tree with diff -r. The same move relayed to a secondary server (a second real program on
// 127.0.0.2 in the main server's network namespace) runs there.
//
// MoveB is out of date with a pending download: the update queue takes it up at start, so the
// mover refuses it.
//
// The folder rule: a move or copy whose destination is another package's folder, lies inside one
// or holds one (on the same drive, or at the same path on another game drive) is refused with a
// text the console shows, and nothing of the other package changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "orvandel/test_server.h"
#include "peers/console_standin.h"
#include "support/eventually.h"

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

    // Starts the main server, then the secondary beside it, and waits for the secondary's log-in.
    void start_main_and_secondary() {
        start_main();
        if (HasFatalFailure()) return;
        secondary_.start_beside(main_);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(main_.log_shows("on_packet_login_bs: ip:127.0.0.2", 30))
            << secondary_.log() << "\n---main---\n" << main_.log();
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
    start_main_and_secondary();
    if (HasFatalFailure()) return;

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

// Packages whose folders a move must keep off: A, B, C on D; X at B's path on E (two packages of
// one name share their default path); N's folder one level down, so that D:\Games\N holds it.
struct FolderPkg {
    uint32_t id;
    const char* name;
    const char* drive;   // drive folder letter
    const char* folder;  // below the drive, '/'-separated
};
constexpr FolderPkg kFolderPkgs[] = {{5011, "FolderA", "D", "Games/A"},  {5012, "FolderB", "D", "Games/B"},
                                     {5013, "FolderC", "D", "Games/C"},  {5014, "FolderX", "E", "Games/B"},
                                     {5015, "FolderN", "D", "Games/N/Inner"}};

std::string windows_folder(const FolderPkg& p) {
    std::string folder = std::string(p.drive) + ":\\" + p.folder + "\\";
    std::replace(folder.begin(), folder.end(), '/', '\\');
    return folder;
}

class PkgMoveFolderRuleE2E : public PkgMoveE2E {
protected:
    void configure_folders(Server& s, const std::string& address, int type) {
        s.options.ini = beside(type, address, "127.0.0.1", type == 1 ? "127.0.0.0/8" : "");
        ASSERT_TRUE(s.prepare());
        s.dir.write("disklesscfg.ini", "[General]\nGamePath=D;E\n[ServerIP]\n" + address + "=0\n");
        fs::create_directories(s.dir.file("data"));
        ASSERT_EQ(s.sqlite(orvtest::read_fixture("bv/console_data.sql")), "");
        std::string rows;
        for (const FolderPkg& p : kFolderPkgs) {
            rows += pkg_row(p.id, p.name, windows_folder(p));
            const std::string folder = std::string("drives/") + p.drive + "/" + p.folder;
            fs::create_directories(s.dir.file(folder));
            s.dir.write(folder + "/common.dat", std::string(100000, static_cast<char>('a' + p.id % 26)));
            s.dir.write(folder + "/cyqndspkg.idx", "index of package " + std::to_string(p.id));
            fs::create_directories(s.dir.file(folder + "/data"));
            s.dir.write(folder + "/data/" + p.name + ".bin", p.name);
        }
        ASSERT_EQ(s.sqlite(rows), "");
        // The whole trees as they are, to compare every byte (and every name) after the moves.
        for (const char* drive : {"D", "E"}) {
            fs::create_directories(s.dir.file(std::string("ref/") + drive));
            fs::copy(s.dir.file(std::string("drives/") + drive + "/Games"), s.dir.file(std::string("ref/") + drive),
                     fs::copy_options::recursive);
        }
    }

    static std::string records(Server& s) {
        return s.sqlite("select pkg_id || ' ' || pkg_down_path from pkg_info where pkg_id between 5011 and 5015 "
                        "order by pkg_id;");
    }

    static std::string records_before() {
        std::string out;
        for (const FolderPkg& p : kFolderPkgs) out += std::to_string(p.id) + " " + windows_folder(p) + "\n";
        return out;
    }

    // Runs one move of one package and returns its notices.
    std::vector<std::string> move_one(ConsoleStandin& console, uint32_t pkg_id, uint32_t copy, const std::string& to,
                                      uint32_t remote, uint32_t server_ip) {
        ConsoleBody b;
        b.u32(1).u32(pkg_id).u32(copy).text(to).u32(remote).u32(server_ip);
        if (!console.send_packet(bsbv::kPkgMoveInfo, b)) return {"not sent"};
        return lines(read_until_end(console));
    }

    static size_t count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    struct Refused {
        uint32_t pkg_id;
        uint32_t copy;
        const char* to;
        const char* text;  // the refusal the console shows
        const char* log;   // the entry the log names
    };
    static std::vector<Refused> refused_moves() {
        return {
            // Onto B's folder, as typed and in another spelling.
            {5011, 0, "D:\\Games\\B", "移动失败：目标路径为游戏[5012:FolderB]所用",
             "of 5011 refused: it is the folder of package 5012 (FolderB) at D:\\Games\\B\\"},
            {5011, 0, "d:\\GAMES\\b\\", "移动失败：目标路径为游戏[5012:FolderB]所用",
             "of 5011 refused: it is the folder of package 5012 (FolderB)"},
            {5011, 1, "D:\\Games\\B", "复制失败：目标路径为游戏[5012:FolderB]所用",
             "of 5011 refused: it is the folder of package 5012 (FolderB)"},
            // Into B's folder.
            {5013, 0, "D:\\Games\\B\\In", "移动失败：目标路径在游戏[5012:FolderB]的目录中",
             "of 5013 refused: it lies inside the folder of package 5012 (FolderB) at D:\\Games\\B\\"},
            // Around N's folder.
            {5011, 0, "D:\\Games\\N", "移动失败：目标路径中有游戏[5015:FolderN]的目录",
             "of 5011 refused: it holds the folder of package 5015 (FolderN) at D:\\Games\\N\\Inner\\"},
            // The drive letter changed to E, where X sits at the same path.
            {5012, 0, "E:\\Games\\B", "移动失败：目标路径为游戏[5014:FolderX]所用",
             "of 5012 refused: it is the folder of package 5014 (FolderX) at E:\\Games\\B\\"},
            {5011, 0, "E:\\Games\\B", "移动失败：目标路径为游戏[5014:FolderX]所用",
             "of 5011 refused: it is the folder of package 5014 (FolderX)"},
            {5013, 0, "E:\\Games\\B\\In", "移动失败：目标路径在游戏[5014:FolderX]的目录中",
             "of 5013 refused: it lies inside the folder of package 5014 (FolderX)"},
        };
    }

    // Every refused move of the table, then C beside B at D:\Games\BC (a name B's is a prefix of),
    // which is carried out; nothing of A, B, X or N changed.
    void run_table(Server& s, ConsoleStandin& console, uint32_t remote, uint32_t server_ip) {
        for (const Refused& r : refused_moves()) {
            const size_t logged = count(s.log(), r.log);
            const std::vector<std::string> expected = {"T:" + std::to_string(r.pkg_id) + ":" + r.text, "E:1"};
            EXPECT_EQ(move_one(console, r.pkg_id, r.copy, r.to, remote, server_ip), expected) << r.to;
            EXPECT_TRUE(support::eventually([&] { return count(s.log(), r.log) == logged + 1; },
                                            std::chrono::seconds(30), std::chrono::milliseconds(50)))
                << r.to << "\n" << s.log();
            EXPECT_EQ(s.diff("ref/D", "drives/D/Games"), "") << r.to;
            EXPECT_EQ(s.diff("ref/E", "drives/E/Games"), "") << r.to;
            EXPECT_EQ(records(s), records_before()) << r.to;
        }
        const std::vector<std::string> beside = move_one(console, 5013, 0, "D:\\Games\\BC", remote, server_ip);
        ASSERT_FALSE(beside.empty());
        EXPECT_EQ(beside.back(), "E:0");
        EXPECT_EQ(beside[beside.size() - 2], "T:5013:游戏移动成功");
        std::string expected = records_before();
        expected.replace(expected.find("D:\\Games\\C\\"), 11, "D:\\Games\\BC\\");
        EXPECT_EQ(records(s), expected);
        EXPECT_EQ(s.diff("ref/D/C", "drives/D/Games/BC"), "");
        fs::rename(s.dir.file("drives/D/Games/BC"), s.dir.file("drives/D/Games/C"));
        EXPECT_EQ(s.diff("ref/D", "drives/D/Games"), "");
        EXPECT_EQ(s.diff("ref/E", "drives/E/Games"), "");
    }
};

// A console moves and copies packages on the main server onto, into and around other packages'
// folders, on the same drive and by a change of drive letter.
TEST_F(PkgMoveFolderRuleE2E, moves_onto_into_or_around_another_package_are_refused) {
    configure_folders(main_, "127.0.0.1", 1);
    if (HasFatalFailure()) return;
    start_main();
    if (HasFatalFailure()) return;
    ConsoleStandin console;
    ASSERT_TRUE(console.connect(main_.config.console_port));
    ASSERT_EQ(console.login(""), 0u) << main_.log();
    run_table(main_, console, 0, 0);
}

// The same moves relayed to a secondary server are judged there by its own packages' folders,
// and the refusals reach the console with the secondary's address.
TEST_F(PkgMoveFolderRuleE2E, relayed_moves_onto_another_package_are_refused_on_the_secondary) {
    configure(main_, "127.0.0.1", 1);
    configure_folders(secondary_, "127.0.0.2", 0);
    if (HasFatalFailure()) return;
    start_main_and_secondary();
    if (HasFatalFailure()) return;
    ConsoleStandin console;
    ASSERT_TRUE(console.connect(main_.config.console_port));
    ASSERT_EQ(console.login(""), 0u) << main_.log();
    run_table(secondary_, console, 1, 0x7F000002);
}

}  // namespace

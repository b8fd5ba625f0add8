// The console requests on the real server program, driven by stand-in consoles and checked row
// by row with the sqlite3 program: the download options, local packages, hardware changes, boot
// tasks, peer-to-peer switch and agent parameters; the immediate failure answers of requests
// this server cannot pass on; shut-down by SIGTERM in the middle of a burst of changes; and the
// descriptor limit of the programs the server starts.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "bv_server.h"
#include "peers/console_standin.h"
#include "pkgidx/pkg_idx_file.h"
#include "support/eventually.h"

namespace {

using peers::ConsoleBody;
using peers::ConsoleReader;
using peers::ConsoleStandin;
namespace bsbv = pkt::bsbv;

constexpr uint32_t kPkgInfoItem = pkt::bsbv::kPkgInfoItem;
constexpr uint32_t kNotTold = 0xFFFFFFFF;

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ORV_TEST_DATA_DIR) + "/bv/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A package item as the console sends it inside UpdateLocalPkgInfo.
void put_pkg_item(ConsoleBody& b, uint32_t id, const std::string& name, uint32_t version, const std::string& folder) {
    b.u32(id).text(name).u32(1).text("-p").u32(1).text("run.exe").text("main.exe");
    b.u32(version).u32(version).u32(77).u32(1024).u32(0).u32(0).u32(0).u32(1);
    b.text("").text(folder).text("src");
}

class BvServerE2E : public bv_server::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        if (HasFatalFailure()) return;
        // Game disks D and E; the E drive's folder holds the package folders of the fixture.
        dir_.write("disklesscfg.ini", "[General]\nGamePath=E;D\n[ServerIP]\n127.0.0.1=0\n");
        std::filesystem::create_directories(dir_.file("data"));
        ASSERT_EQ(sqlite(fixture("console_data.sql") + fixture("server_extra.sql")), "");
        for (const char* folder : {"opt1", "opt4", "opt6"}) {
            std::filesystem::create_directories(dir_.file(std::string("drives/E/hot/") + folder));
            dir_.write(std::string("drives/E/hot/") + folder + "/game.bin", "blocks");
        }
    }

    std::string drive_e(const std::string& rel) { return dir_.file("drives/E/" + rel); }

    void write_index(const std::string& folder_rel, uint32_t id, uint32_t version) {
        std::filesystem::create_directories(drive_e(folder_rel));
        pkt::pkgidx::PkgIdxHead head;
        head.package_id = id;
        head.version = version;
        ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(drive_e(folder_rel + "/cyqndspkg.idx"), head));
    }

    bool read_index(const std::string& folder_rel, pkt::pkgidx::PkgIdxHead& head) {
        return pkt::pkgidx::load_pkg_idx(drive_e(folder_rel + "/cyqndspkg.idx"), head);
    }

    // Waits for the push of one package and returns its download status and local version.
    static void wait_item(ConsoleStandin& c, uint32_t id, uint32_t& status, uint32_t& local_version) {
        std::vector<char> p;
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(c.wait_for(kPkgInfoItem, p));
            ConsoleReader r(p);
            if (r.u32() != id) continue;
            r.text();
            r.u32();
            r.text();
            r.u32();
            r.text();
            r.text();
            r.u32();
            local_version = r.u32();
            for (int k = 0; k < 5; ++k) r.u32();
            status = r.u32();
            return;
        }
        FAIL() << "no push of package " << id;
    }
};

// Options 1 to 6: each row ends as the option says; option 6 starts the update now and leaves the
// versions alone; a withdrawn package is not started. Option 4 deletes the package's files.
TEST_F(BvServerE2E, download_options_change_rows_as_each_option_says) {
    ASSERT_NO_FATAL_FAILURE(start("options"));
    ConsoleStandin a;
    ConsoleStandin b;
    ASSERT_NO_FATAL_FAILURE(console_login(a));
    ASSERT_NO_FATAL_FAILURE(console_login(b));
    const struct {
        uint32_t pkg;
        uint32_t option;
        const char* folder;
        const char* row;  // pkg_down_status|pkg_local_version|pkg_idc_version|pkg_down_path|pkg_idc_delete_status
    } cases[] = {
        {10011, 1, "", "0|0|30||0"},
        {10012, 2, "", "2|30|30|E:\\hot\\opt2|0"},
        {10013, 3, "E:\\hot\\opt3", "1|29|30|E:\\hot\\opt3|0"},
        {10014, 4, "", "0|0|30||0"},
        {10015, 5, "E:\\hot\\opt5b", "1|29|30|E:\\hot\\opt5b|0"},
        {10016, 6, "", "1|30|30|E:\\hot\\opt6|0"},
        {10017, 6, "", "2|30|30|E:\\hot\\opt6w|1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pkg);
        ASSERT_TRUE(a.send_packet(bsbv::kUpdatePkgDownLoadOptionInfo,
                                  ConsoleBody().u32(c.pkg).u32(0).u32(c.option).text(c.folder)));
        for (ConsoleStandin* console : {&a, &b}) {
            uint32_t status = 0, local = 0;
            ASSERT_NO_FATAL_FAILURE(wait_item(*console, c.pkg, status, local));
        }
        EXPECT_EQ(sqlite("select pkg_down_status, pkg_local_version, pkg_idc_version, pkg_down_path, "
                         "pkg_idc_delete_status from pkg_info where pkg_id = " +
                         std::to_string(c.pkg) + ";"),
                  std::string(c.row) + "\n");
    }
    // Option 1 keeps the files, option 4 deletes them; option 6 logs its own line, not option 3's.
    EXPECT_TRUE(std::filesystem::exists(drive_e("hot/opt1/game.bin")));
    EXPECT_FALSE(std::filesystem::exists(drive_e("hot/opt4")));
    // A local package deleted by option 1 leaves pkg_info.
    ASSERT_TRUE(a.send_packet(bsbv::kUpdatePkgDownLoadOptionInfo,
                              ConsoleBody().u32(17).u32(0).u32(1).text("")));
    ASSERT_TRUE(a.send_packet(bsbv::kKeepAlive));  // keep-alive: its answer shows the request before it ran
    std::vector<char> p;
    ASSERT_TRUE(a.wait_for(bsbv::kKeepAlive | bsbv::kAckBit, p));
    EXPECT_EQ(sqlite("select count(*) from pkg_info where pkg_id = 17;"), "0\n");
    ASSERT_NO_FATAL_FAILURE(stop());
    const std::string log = dir_.read(out_);
    EXPECT_NE(log.find("start_update_pkg_right_now: pkg[10016:30]"), std::string::npos) << log;
    EXPECT_NE(log.find("start update pkg now falied: [10017]"), std::string::npos) << log;
}

// Local packages: an add takes the next id and version 1 and rewrites the index head; a change
// rewrites it with the item's version; delete without files keeps the folder, with files removes
// it; every stored change is pushed to both consoles and the stamp of kind 7 is set.
TEST_F(BvServerE2E, local_package_operations_store_rows_and_rewrite_the_index) {
    ASSERT_NO_FATAL_FAILURE(write_index("loc/new", 0, 0));
    ASSERT_NO_FATAL_FAILURE(write_index("loc/l17", 17, 1));
    ASSERT_NO_FATAL_FAILURE(write_index("loc/l18", 18, 1));
    ASSERT_NO_FATAL_FAILURE(start("local"));
    ConsoleStandin a;
    ConsoleStandin b;
    ASSERT_NO_FATAL_FAILURE(console_login(a));
    ASSERT_NO_FATAL_FAILURE(console_login(b));

    ConsoleBody add;
    add.u32(1);
    put_pkg_item(add, 0, "brand new", 9, "E:\\loc\\new");
    ASSERT_TRUE(a.send_packet(bsbv::kUpdateLocalPkgInfo, add));
    for (ConsoleStandin* c : {&a, &b}) {
        uint32_t status = 0, local = 0;
        ASSERT_NO_FATAL_FAILURE(wait_item(*c, 19, status, local));
        EXPECT_EQ(local, 1u);
        EXPECT_EQ(status, 1u);
    }
    EXPECT_EQ(sqlite("select pkg_name, pkg_resource_type, pkg_idc_version, pkg_local_version, pkg_down_path "
                     "from pkg_info where pkg_id = 19;"),
              "brand new|1|1|1|E:\\loc\\new\n");
    pkt::pkgidx::PkgIdxHead head;
    ASSERT_TRUE(read_index("loc/new", head));
    EXPECT_EQ(head.package_id, 19u);
    EXPECT_EQ(head.version, 1u);

    ConsoleBody change;
    change.u32(2);
    put_pkg_item(change, 17, "renamed", 3, "E:\\loc\\l17");
    ASSERT_TRUE(a.send_packet(bsbv::kUpdateLocalPkgInfo, change));
    uint32_t status = 0, local = 0;
    ASSERT_NO_FATAL_FAILURE(wait_item(b, 17, status, local));
    EXPECT_EQ(local, 3u);
    EXPECT_EQ(sqlite("select pkg_name, pkg_idc_version, pkg_local_version from pkg_info where pkg_id = 17;"),
              "renamed|3|3\n");
    ASSERT_TRUE(read_index("loc/l17", head));
    EXPECT_EQ(head.version, 3u);

    ConsoleBody del_keep;
    del_keep.u32(3);
    put_pkg_item(del_keep, 17, "renamed", 3, "E:\\loc\\l17");
    ASSERT_TRUE(a.send_packet(bsbv::kUpdateLocalPkgInfo, del_keep));
    ConsoleBody del_files;
    del_files.u32(4);
    put_pkg_item(del_files, 18, "local18", 1, "E:\\loc\\l18");
    ASSERT_TRUE(a.send_packet(bsbv::kUpdateLocalPkgInfo, del_files));
    ASSERT_TRUE(a.send_packet(bsbv::kKeepAlive));
    std::vector<char> p;
    ASSERT_TRUE(a.wait_for(bsbv::kKeepAlive | bsbv::kAckBit, p));
    EXPECT_EQ(sqlite("select count(*) from pkg_info where pkg_id in (17, 18);"), "0\n");
    EXPECT_TRUE(std::filesystem::exists(drive_e("loc/l17/cyqndspkg.idx")));
    EXPECT_FALSE(std::filesystem::exists(drive_e("loc/l18")));
    EXPECT_NE(sqlite("select data_time from data_time_info where id = 7;"), "") << "stamp of kind 7";
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A console's package folder that is a link: one leading to another folder of the same drive is
// followed; one leading off the drive is refused (the index out there stays as it was, nothing
// is stored).
TEST_F(BvServerE2E, local_package_folder_linked_off_the_drive_is_refused) {
    ASSERT_NO_FATAL_FAILURE(write_index("loc/real", 0, 0));
    std::filesystem::create_directories(dir_.file("outside"));
    pkt::pkgidx::PkgIdxHead outside;
    outside.package_id = 4242;
    outside.version = 7;
    ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(dir_.file("outside/cyqndspkg.idx"), outside));
    std::filesystem::create_directory_symlink(drive_e("loc/real"), drive_e("loc/inner"));
    std::filesystem::create_directory_symlink(dir_.file("outside"), drive_e("loc/away"));
    ASSERT_NO_FATAL_FAILURE(start("links"));
    ConsoleStandin a;
    ASSERT_NO_FATAL_FAILURE(console_login(a));

    ConsoleBody inner;
    inner.u32(1);
    put_pkg_item(inner, 0, "inner", 1, "E:\\loc\\inner");
    ASSERT_TRUE(a.send_packet(bsbv::kUpdateLocalPkgInfo, inner));
    uint32_t status = 0, local = 0;
    ASSERT_NO_FATAL_FAILURE(wait_item(a, 19, status, local));
    pkt::pkgidx::PkgIdxHead head;
    ASSERT_TRUE(read_index("loc/real", head));
    EXPECT_EQ(head.package_id, 19u);

    ConsoleBody away;
    away.u32(1);
    put_pkg_item(away, 0, "away", 1, "E:\\loc\\away");
    ASSERT_TRUE(a.send_packet(bsbv::kUpdateLocalPkgInfo, away));
    ASSERT_TRUE(a.send_packet(bsbv::kKeepAlive));
    std::vector<char> p;
    ASSERT_TRUE(a.wait_for(bsbv::kKeepAlive | bsbv::kAckBit, p));
    ASSERT_TRUE(pkt::pkgidx::load_pkg_idx(dir_.file("outside/cyqndspkg.idx"), head));
    EXPECT_EQ(head.package_id, 4242u);
    EXPECT_EQ(head.version, 7u);
    EXPECT_EQ(sqlite("select count(*) from pkg_info where pkg_name = 'away';"), "0\n");
    ASSERT_NO_FATAL_FAILURE(stop());
}

// Hardware: the query lists the waiting change; a confirmation stores the new value and tells
// every console. Boot tasks: replaced as a whole, then one deleted from both tables. The
// peer-to-peer switch and the agent parameters are stored; the cloud account stays.
TEST_F(BvServerE2E, hardware_boot_tasks_p2p_and_agent_parameters_are_stored) {
    ASSERT_NO_FATAL_FAILURE(start("settings"));
    ConsoleStandin a;
    ConsoleStandin b;
    ASSERT_NO_FATAL_FAILURE(console_login(a));
    ASSERT_NO_FATAL_FAILURE(console_login(b));
    std::vector<char> p;

    ASSERT_TRUE(a.send_packet(bsbv::kQueryClientHardwareInfo));
    ASSERT_TRUE(a.wait_for(bsbv::kQueryClientHardwareInfo | bsbv::kAckBit, p));
    {
        // {u32 0; items {new value, type, value}; MAC} per client.
        ConsoleReader r(p);
        EXPECT_EQ(r.u32(), 1u);
        EXPECT_EQ(r.u32(), 0u);
        EXPECT_EQ(r.u32(), 1u);
        EXPECT_EQ(r.text(), "new-cpu");
        EXPECT_EQ(r.u32(), 1u);
        EXPECT_EQ(r.text(), "old-cpu");
        EXPECT_EQ(r.text(), "0A1B2C3D4E5F");
    }
    ASSERT_TRUE(a.send_packet(bsbv::kConfirmClientHardwareChange, ConsoleBody().text("0A1B2C3D4E5F")));
    for (ConsoleStandin* c : {&a, &b}) {
        ASSERT_TRUE(c->wait_for(bsbv::kNotifyClientHardwareChange, p));
        ConsoleReader r(p);
        EXPECT_EQ(r.u32(), 0u);
        EXPECT_EQ(r.u32(), 1u);
        EXPECT_EQ(r.text(), "new-cpu");
        EXPECT_EQ(r.u32(), 1u);
        EXPECT_EQ(r.text(), "new-cpu");
        EXPECT_EQ(r.text(), "0A1B2C3D4E5F");
    }
    EXPECT_EQ(sqlite("select mac, type, value, new_value from client_hardware;"), "0A1B2C3D4E5F|1|new-cpu|new-cpu\n");

    ConsoleBody tasks;
    tasks.u32(2);
    tasks.u32(1).text("update").u32(1).u32(2).text("hall").text("vip").u32(5).text("a.exe").text("").text("-s").u32(1);
    tasks.u32(2).text("notice").u32(2).u32(0).u32(0).text("b.exe").text("d.exe").text("").u32(0);
    ASSERT_TRUE(a.send_packet(bsbv::kUpdateAutoRunTaskInfo, tasks));
    ASSERT_TRUE(a.wait_for(bsbv::kUpdateAutoRunTaskInfo | bsbv::kAckBit, p));
    EXPECT_EQ(ConsoleReader(p).u32(), 0u);
    EXPECT_EQ(sqlite("select auto_run_task_id, auto_run_task_name from auto_run_task_info order by 1;"),
              "1|update\n2|notice\n");
    EXPECT_EQ(sqlite("select count(*) from auto_run_task_group where auto_run_task_id = 1;"), "2\n");
    ASSERT_TRUE(a.send_packet(bsbv::kDeleteAutoRunTask, ConsoleBody().u32(1).u32(1)));
    ASSERT_TRUE(a.send_packet(bsbv::kQueryAutoRunTaskInfo));
    ASSERT_TRUE(a.wait_for(bsbv::kQueryAutoRunTaskInfo | bsbv::kAckBit, p));
    EXPECT_EQ(ConsoleReader(p).u32(), 1u);
    EXPECT_EQ(sqlite("select auto_run_task_id from auto_run_task_info;"), "2\n");
    EXPECT_EQ(sqlite("select count(*) from auto_run_task_group;"), "0\n");

    ASSERT_TRUE(a.send_packet(bsbv::kNotifyP2pNatTest, ConsoleBody().u32(1).u32(3)));
    ASSERT_TRUE(a.send_packet(bsbv::kModifyBarclientParamInfo,
                              ConsoleBody().u32(2).text("kA").text("vA").text("kB").text("vB")));
    ASSERT_TRUE(a.send_packet(bsbv::kKeepAlive));
    ASSERT_TRUE(a.wait_for(bsbv::kKeepAlive | bsbv::kAckBit, p));
    EXPECT_EQ(sqlite("select key, value from bar_param_info where key in ('p2p_enable', 'p2p_nat_type', "
                     "'user_name', 'user_password') order by key;"),
              "p2p_enable|1\np2p_nat_type|3\nuser_name|cafe\nuser_password|706173\n");
    EXPECT_EQ(sqlite("select key || '=' || value from barclient_param_info;"), "kA=vA\nkB=vB\n");
    ASSERT_NO_FATAL_FAILURE(stop());
    const std::string log = dir_.read(out_);
    // The NAT test asks the package source link for the external address (not logged in here).
    EXPECT_NE(log.find("do_query_extern_addr_info"), std::string::npos) << log;
}

// Every request that promises an answer which this server cannot obtain (no disk server is
// logged in) gets it at once: the answer id, head word 4 and the exact body. Deleting an image or
// a restore point a registered client uses is refused as in use; other deletes, which no disk
// server takes here, are answered as failed.
TEST_F(BvServerE2E, requests_that_cannot_be_passed_on_get_their_failure_answer) {
    ASSERT_NO_FATAL_FAILURE(start("failures"));
    ConsoleStandin a;
    ASSERT_NO_FATAL_FAILURE(console_login(a));
    a.set_timeout_ms(2000);
    // A client that uses image 1, restore point 2 (disk id 0x00010002).
    ConsoleBody client;
    client.u32(1).u32(0).u32(0x7F000001).u32(0).u32(0x7F000001).text("pc").u32(0x7F000002).text("0A1B2C3D4E5F");
    client.u32(0xFF000000).u32(0).u32(32).u32(1024).u32(0).u32(0).u32(1).u32(0x00010002);
    client.u32(0).u32(256).u32(0).u32(0).u32(0).text("hall").u32(0).u32(0).u32(0).u32(0).u32(0);
    ASSERT_TRUE(a.send_packet(bsbv::kAddClientInfor, client));
    std::vector<char> p;
    ASSERT_TRUE(a.wait_for(bsbv::kQueryClientInfor | bsbv::kAckBit, p));

    const std::string zeros8(8, '\0');
    const struct {
        const char* what;
        uint32_t request;
        ConsoleBody body;
        uint32_t answer;
        uint32_t word4;
        std::string answer_body;
    } cases[] = {
        {"SetClientAdminInfor, unknown client", bsbv::kSetClientAdminInfor,
         ConsoleBody().u32(0x7F000009).u32(1), bsbv::kSetClientAdminInfor | bsbv::kAckBit, 1, zeros8},
        {"SetClientAdminInfor", bsbv::kSetClientAdminInfor, ConsoleBody().u32(0x7F000002).u32(1),
         bsbv::kSetClientAdminInfor | bsbv::kAckBit, 1, zeros8},
        {"CancelClientAdminInfor", bsbv::kCancelClientAdminInfor,
         ConsoleBody().u32(0x7F000002).u32(0).u32(1).u32(1).text("x"),
         bsbv::kCancelClientAdminInfor | bsbv::kAckBit, 1, zeros8},
        {"ImageBaseInfor", bsbv::kImageBaseInfor, ConsoleBody().u32(0).text("img").u32(3),
         bsbv::kImageBaseInfor | bsbv::kAckBit, 1, std::string(20, '\0')},
        {"DeleteDiskInfor, in use", bsbv::kDeleteDiskInfor, ConsoleBody().u32(1),
         bsbv::kDeleteDiskInfor | bsbv::kAckBit, 1, zeros8},
        // Passed to every logged-in disk server: none here took it.
        {"DeleteDiskInfor", bsbv::kDeleteDiskInfor, ConsoleBody().u32(7),
         bsbv::kDeleteDiskInfor | bsbv::kAckBit, 1, zeros8},
        {"DeleteSnapshotInfor, in use", bsbv::kDeleteSnapshotInfor, ConsoleBody().u32(1).u32(2),
         bsbv::kDeleteSnapshotInfor | bsbv::kAckBit, 1, zeros8},
        {"DeleteSnapshotInfor", bsbv::kDeleteSnapshotInfor, ConsoleBody().u32(1).u32(5),
         bsbv::kDeleteSnapshotInfor | bsbv::kAckBit, 1, zeros8},
        {"DiskInfo", bsbv::kDiskInfo, ConsoleBody().u32(0x7F000001), bsbv::kDiskInfo | bsbv::kAckBit, 1,
         zeros8},
        {"CancelMountDiskInfor", bsbv::kCancelMountDiskInfor, ConsoleBody().u32(1).u32(2).text("m"),
         bsbv::kCancelMountDiskInfor | bsbv::kAckBit, 1, zeros8},
        {"MountDiskInfor", bsbv::kMountDiskInfor, ConsoleBody().u32(1).u32(2),
         bsbv::kMountDiskInfor | bsbv::kAckBit, 1, std::string(4, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(a.send_packet(c.request, c.body));
        ASSERT_TRUE(a.wait_for(c.answer, p)) << "no answer within 2 s";
        EXPECT_EQ(ConsoleStandin::word4_of(p), c.word4);
        EXPECT_EQ(std::string(p.begin() + 24, p.end()), c.answer_body);
    }
    ASSERT_NO_FATAL_FAILURE(stop());
    const std::string log = dir_.read(out_);
    EXPECT_NE(log.find("delete of image 1 refused: a client uses it"), std::string::npos) << log;
    EXPECT_NE(log.find("delete of restore point 2 of image 1 refused: a client uses it"), std::string::npos) << log;
    EXPECT_NE(log.find("client 127.0.0.9 is not registered"), std::string::npos) << log;
}

// A move list for a server that is not logged in never leaves: the console hears of it as of a
// failed list, each package's row saying why and the end counting every package as failed.
TEST_F(BvServerE2E, move_list_for_a_server_not_logged_in_ends_failed) {
    ASSERT_NO_FATAL_FAILURE(start("move"));
    ConsoleStandin a;
    ASSERT_NO_FATAL_FAILURE(console_login(a));
    a.set_timeout_ms(5000);
    constexpr uint32_t kAbsent = 0x7F000009;
    ConsoleBody move;
    move.u32(2).u32(10001).u32(0).text("D:\\hot\\a").u32(10002).u32(1).text("D:\\hot\\b");
    move.u32(1).u32(kAbsent);
    ASSERT_TRUE(a.send_packet(bsbv::kPkgMoveInfo, move));
    // The console's packets until the end came, within a deadline (the server pushes others).
    std::vector<std::vector<char>> rows;
    std::vector<char> p;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    a.set_timeout_ms(1000);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        if (!a.read_packet(p)) continue;
        if (ConsoleStandin::cmd_of(p) == (bsbv::kPkgMoveInfo | bsbv::kAckBit)) rows.push_back(p);
        ended = ConsoleStandin::cmd_of(p) == bsbv::kPkgMoveOptionEnd;
    }
    ASSERT_TRUE(ended);
    ASSERT_EQ(rows.size(), 2u);
    size_t i = 0;
    for (const auto& [pkg, text] : {std::pair<uint32_t, std::string>{10001, "移动失败：服务器未连接"},
                                    std::pair<uint32_t, std::string>{10002, "复制失败：服务器未连接"}}) {
        ConsoleReader row(rows[i++]);
        EXPECT_EQ(row.u32(), pkg);
        row.u32();
        row.u32();
        row.u32();
        EXPECT_EQ(row.u32(), 1u);
        EXPECT_EQ(row.u32(), kAbsent);
        EXPECT_EQ(row.text(), text);
    }
    ConsoleReader end(p);
    EXPECT_EQ(end.u32(), 2u);
    EXPECT_EQ(end.u32(), 1u);
    EXPECT_EQ(end.u32(), kAbsent);
    ASSERT_NO_FATAL_FAILURE(stop());
}

// SIGTERM while a console sends a burst of 500 changes, three times: every start succeeds, the
// cloud account stays, package ids stay unique and the file passes its integrity check.
TEST_F(BvServerE2E, sigterm_during_a_burst_of_changes_keeps_the_database_sound) {
    ASSERT_NO_FATAL_FAILURE(write_index("loc/burst", 0, 0));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(start("burst" + std::to_string(round)));
        ConsoleStandin c;
        ASSERT_NO_FATAL_FAILURE(console_login(c));
        for (int i = 0; i < 500; ++i) {
            bool sent = false;
            switch (i % 4) {
                case 0: {
                    ConsoleBody add;
                    add.u32(1);
                    put_pkg_item(add, 0, "burst", 1, "E:\\loc\\burst");
                    sent = c.send_packet(bsbv::kUpdateLocalPkgInfo, add);
                    break;
                }
                case 1:
                    sent = c.send_packet(bsbv::kNotifyP2pNatTest, ConsoleBody().u32(i & 1).u32(i % 5));
                    break;
                case 2:
                    sent = c.send_packet(bsbv::kUpdateGroupInfo,
                                         ConsoleBody().u32(2).text("g" + std::to_string(i)).text("h"));
                    break;
                default: {
                    ConsoleBody params;
                    params.u32(2048).u32(0).u32(0).u32(0).u32(1).u32(0).u32(0).u32(1).u32(i % 6).u32(0);
                    params.text("D:\\;").text("Secret1").text("").text("ignored").text("ignored").u32(0).text("").u32(0);
                    sent = c.send_packet(bsbv::kSetBarParamInfo, params);
                    break;
                }
            }
            if (!sent) break;  // the server went away mid-burst
            if (i == 250) server_->signal(SIGTERM);
        }
        int status = -1;
        ASSERT_TRUE(server_->wait_exit(orvtest::kServerStopTimeoutMs, status));
        EXPECT_EQ(status, 0) << dir_.read(out_);
        EXPECT_EQ(sqlite("select value from bar_param_info where key in ('user_name', 'user_password') order by key;"),
                  "cafe\n706173\n");
        EXPECT_EQ(sqlite("select count(*) - count(distinct pkg_id) from pkg_info;"), "0\n");
        EXPECT_EQ(sqlite("PRAGMA integrity_check;"), "ok\n");
    }
    ASSERT_NO_FATAL_FAILURE(start("after"));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The server raises its soft descriptor limit for its links; a program it starts (here the
// restart script a switch of the universal disk runs) begins with the limit the server was
// started with.
TEST_F(BvServerE2E, programs_the_server_starts_get_the_descriptor_limit_it_was_started_with) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    constexpr rlim_t kStartedWith = 4096;
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max <= kStartedWith) GTEST_SKIP() << "hard limit " << own.rlim_max;
    before_exec_ = [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
        limit.rlim_cur = kStartedWith;
        return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    };
    dir_.write("restartmainserver.sh",
               "#!/bin/sh\ncd \"$(dirname \"$0\")\" && ulimit -Sn > limit.tmp && mv limit.tmp started.limit\n");
    std::filesystem::permissions(dir_.file("restartmainserver.sh"), std::filesystem::perms::owner_all);
    ASSERT_NO_FATAL_FAILURE(start("limit"));
    ASSERT_TRUE(test_server_.log_shows("descriptor limit: soft " + std::to_string(kStartedWith))) << dir_.read(out_);

    ConsoleStandin c;
    ASSERT_NO_FATAL_FAILURE(console_login(c));
    ConsoleBody params;  // the universal disk switched on
    params.u32(4096).u32(1024).u32(0).u32(0).u32(0).u32(0).u32(0).u32(1).u32(3).u32(2);
    params.text("D:\\;").text("Secret1").text("").text("").text("");
    params.u32(1).text("U:\\").u32(0);
    ASSERT_TRUE(c.send_packet(bsbv::kSetBarParamInfo, params));
    const std::string reported = dir_.file("started.limit");
    ASSERT_TRUE(support::eventually([&] { return std::filesystem::exists(reported); }, std::chrono::seconds(30)))
        << dir_.read(out_);
    std::printf("the server was started with a soft limit of %llu; the script it started reports %s",
                static_cast<unsigned long long>(kStartedWith), dir_.read("started.limit").c_str());
    EXPECT_EQ(dir_.read("started.limit"), std::to_string(kStartedWith) + "\n");
    ASSERT_NO_FATAL_FAILURE(stop());
}

}  // namespace

namespace {

// A package row of the fixture's pkg_info (26 columns); resource type 1 for a local package.
std::string pkg_row(uint32_t id, const std::string& name, uint32_t resource_type, const std::string& folder) {
    return "insert into pkg_info values (" + std::to_string(id) + ", '" + name + "', " +
           std::to_string(resource_type) +
           ", 1, 1, 'run.exe', 'run.exe', '', 3, 3, 0, 0, 1, 0, 0, 0, 0, '', '', '', 1, 0, 0, 1, '" + folder +
           "', 0);\n";
}

}  // namespace

// Two packages whose folders nest, deleted with their files one at a time: what the other package
// uses stays on disk (a record naming it in another letter case counts), the deleted package's own
// files go, and the other package's row stays as it was. Each row has folders of its own.
TEST_F(BvServerE2E, deleting_a_package_with_its_files_leaves_what_another_package_uses) {
    const struct Row {
        const char* what;
        uint32_t deleted;
        bool cloud_option;  // option 4 of the download options; else the local package's deletion 4
        std::vector<const char*> kept_files;
        std::vector<const char*> gone_files;
        const char* log_says;
        const char* told;  // the line the console that asked is given, after "[id:name]"
        const char* name;  // the deleted package's name, which the line carries
    } rows[] = {
        {"outer local package deleted", 31, false,
         {"g1/wow/wow.exe", "g1/wow/cyqndspkg.idx"},
         {"g1/cyqndspkg.idx", "g1/other.exe", "g1/maps/m1.bin"},
         "31:E:\\g1 deleted but for E:\\G1\\WOW of package 30",
         "游戏路径E:\\g1中游戏[30:游戏一]的目录已保留，其余已删除", "游戏合集"},
        {"inner local package deleted", 32, false,
         {"g2/wow/wow.exe", "g2/wow/cyqndspkg.idx", "g2/cyqndspkg.idx", "g2/other.exe"},
         {},
         "32:E:\\g2\\wow kept: package 33", "游戏路径E:\\g2\\wow为游戏[33:游戏合集]所用，未删除", "游戏一"},
        {"outer cloud package deleted", 10041, true,
         {"g3/big/mod/mod.exe"},
         {"g3/big/cyqndspkg.idx", "g3/big/data/d.bin"},
         "10041:E:\\g3\\big deleted but for E:\\g3\\big\\mod of package 34",
         "游戏路径E:\\g3\\big中游戏[34:mod]的目录已保留，其余已删除", "big"},
        {"cloud package inside a local one deleted", 10042, true,
         {"g4/pack/cyqndspkg.idx", "g4/pack/inner/i.bin"},
         {},
         "10042:E:\\g4\\pack kept: package 35", "游戏路径E:\\g4\\pack为游戏[35:whole]所用，未删除", "pack"},
    };
    std::string sql = pkg_row(30, "游戏一", 1, "E:\\G1\\WOW") + pkg_row(31, "游戏合集", 1, "E:\\g1") +
                      pkg_row(32, "游戏一", 1, "E:\\g2\\wow") + pkg_row(33, "游戏合集", 1, "E:\\g2") +
                      pkg_row(34, "mod", 1, "E:\\g3\\big\\mod") + pkg_row(10041, "big", 0, "E:\\g3\\big") +
                      pkg_row(35, "whole", 1, "E:\\g4") + pkg_row(10042, "pack", 0, "E:\\g4\\pack");
    ASSERT_EQ(sqlite(sql), "");
    for (const Row& row : rows) {
        for (const auto* list : {&row.kept_files, &row.gone_files}) {
            for (const char* file : *list) {
                std::filesystem::create_directories(std::filesystem::path(drive_e(file)).parent_path());
                dir_.write(std::string("drives/E/") + file, "bytes");
            }
        }
    }
    ASSERT_NO_FATAL_FAILURE(start("nested"));
    ConsoleStandin a;
    ASSERT_NO_FATAL_FAILURE(console_login(a));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.cloud_option) {
            ASSERT_TRUE(a.send_packet(bsbv::kUpdatePkgDownLoadOptionInfo,
                                      ConsoleBody().u32(row.deleted).u32(0).u32(4).text("")));
        } else {
            ConsoleBody del;
            del.u32(4);
            put_pkg_item(del, row.deleted, "deleted", 3, "");
            ASSERT_TRUE(a.send_packet(bsbv::kUpdateLocalPkgInfo, del));
        }
        // What was kept is told to this console as a note of the update log, before the keep-alive's answer.
        ASSERT_TRUE(a.send_packet(bsbv::kKeepAlive));
        std::vector<std::string> told;
        for (std::vector<char> p; a.read_packet(p);) {
            if (ConsoleStandin::cmd_of(p) == (bsbv::kKeepAlive | bsbv::kAckBit)) break;
            if (ConsoleStandin::cmd_of(p) != bsbv::kNotifyPkgUpdateLogInfo) continue;
            ConsoleReader r(p);
            EXPECT_EQ(r.u32(), row.deleted);
            EXPECT_EQ(r.u32(), 0u);  // the update log
            r.u32();
            EXPECT_EQ(r.u32(), 8u);  // a note on the package
            r.u32();
            r.u32();
            told.push_back(r.text());
            EXPECT_EQ(r.text(), row.name);
        }
        EXPECT_EQ(told, std::vector<std::string>{row.told});
        for (const char* file : row.kept_files) EXPECT_TRUE(std::filesystem::exists(drive_e(file))) << file;
        for (const char* file : row.gone_files) EXPECT_FALSE(std::filesystem::exists(drive_e(file))) << file;
    }
    EXPECT_EQ(sqlite("select pkg_id, pkg_down_path, pkg_local_version from pkg_info where pkg_id in "
                     "(30, 31, 32, 33, 34, 35, 10041, 10042) order by pkg_id;"),
              "30|E:\\G1\\WOW|3\n33|E:\\g2|3\n34|E:\\g3\\big\\mod|3\n35|E:\\g4|3\n10041||0\n10042||0\n");
    for (const Row& row : rows) {
        EXPECT_TRUE(test_server_.log_shows(std::string("delete_pkg_item_info: ") + row.log_says, 5))
            << row.what << "\n" << dir_.read(out_);
    }
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The server's own add, change and folder settings refuse a folder around or inside another
// package's, and take one apart from every other. Each refusal is told to the console that asked,
// as a failed update of the package naming the other one.
TEST_F(BvServerE2E, a_folder_around_or_inside_another_package_is_refused) {
    ASSERT_EQ(sqlite(pkg_row(36, "游戏一", 1, "E:\\n1\\wow") + pkg_row(37, "local37", 1, "E:\\n9\\l37")), "");
    ASSERT_NO_FATAL_FAILURE(write_index("n1/wow", 36, 3));
    ASSERT_NO_FATAL_FAILURE(write_index("n1", 0, 0));
    ASSERT_NO_FATAL_FAILURE(write_index("n1/wow/data", 0, 0));
    ASSERT_NO_FATAL_FAILURE(write_index("n9/l37", 37, 3));
    ASSERT_NO_FATAL_FAILURE(write_index("n2", 0, 0));
    ASSERT_NO_FATAL_FAILURE(start("refused"));
    ConsoleStandin a;
    ASSERT_NO_FATAL_FAILURE(console_login(a));
    // The link's answers come in order: what a request tells comes before the next keep-alive's answer.
    std::vector<std::vector<char>> told;
    auto settle = [&] {
        told.clear();
        ASSERT_TRUE(a.send_packet(bsbv::kKeepAlive));
        for (std::vector<char> p; a.read_packet(p);) {
            if (ConsoleStandin::cmd_of(p) == (bsbv::kKeepAlive | bsbv::kAckBit)) return;
            if (ConsoleStandin::cmd_of(p) == bsbv::kNotifyPkgUpdateLogInfo) told.push_back(p);
        }
        FAIL() << "no keep-alive answer";
    };
    const struct Row {
        const char* what;
        uint32_t cmd;
        ConsoleBody body;
        const char* query;
        const char* stored;
        uint32_t told_for = kNotTold;  // the package the refusal is told for
    } rows[] = {
        {"add around", bsbv::kUpdateLocalPkgInfo,
         [] { ConsoleBody b; b.u32(1); put_pkg_item(b, 0, "around", 1, "E:\\n1"); return b; }(),
         "select count(*) from pkg_info where pkg_name = 'around';", "0\n", 0},
        {"add inside", bsbv::kUpdateLocalPkgInfo,
         [] { ConsoleBody b; b.u32(1); put_pkg_item(b, 0, "inside", 1, "E:\\n1\\wow\\data"); return b; }(),
         "select count(*) from pkg_info where pkg_name = 'inside';", "0\n", 0},
        {"add at the same folder", bsbv::kUpdateLocalPkgInfo,
         [] { ConsoleBody b; b.u32(1); put_pkg_item(b, 0, "same", 1, "E:\\n1\\wow\\"); return b; }(),
         "select count(*) from pkg_info where pkg_name = 'same';", "0\n", 0},
        {"change to a folder around", bsbv::kUpdateLocalPkgInfo,
         [] { ConsoleBody b; b.u32(2); put_pkg_item(b, 37, "local37", 4, "E:\\n1"); return b; }(),
         "select pkg_down_path, pkg_local_version from pkg_info where pkg_id = 37;", "E:\\n9\\l37|3\n", 37},
        {"folder of an update inside", bsbv::kUpdatePkgDownLoadOptionInfo,
         ConsoleBody().u32(10013).u32(0).u32(3).text("E:\\n1\\wow\\opt3"),
         "select pkg_down_path, pkg_down_status from pkg_info where pkg_id = 10013;", "|0\n", 10013},
        {"import around", bsbv::kUpdatePkgPath, ConsoleBody().u32(1).u32(10011).text("E:\\n1"),
         "select pkg_down_path from pkg_info where pkg_id = 10011;", "E:\\hot\\opt1\n", 10011},
        {"add apart", bsbv::kUpdateLocalPkgInfo,
         [] { ConsoleBody b; b.u32(1); put_pkg_item(b, 0, "apart", 1, "E:\\n2"); return b; }(),
         "select pkg_down_path from pkg_info where pkg_name = 'apart';", "E:\\n2\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(a.send_packet(row.cmd, row.body));
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(sqlite(row.query), row.stored);
        if (row.told_for == kNotTold) {
            EXPECT_TRUE(told.empty());
            continue;
        }
        ASSERT_EQ(told.size(), 1u) << "refusal not told";
        ConsoleReader r(told.front());
        EXPECT_EQ(r.u32(), row.told_for);
        EXPECT_EQ(r.u32(), 0u);  // the update log, which the console's package page shows
        r.u32();
        EXPECT_EQ(r.u32(), 3u);  // failed
        r.u32();
        r.u32();
        EXPECT_NE(r.text().find("游戏[36:游戏一]"), std::string::npos);
    }
    // The refused add wrote no index into the folder around the other package.
    pkt::pkgidx::PkgIdxHead head;
    ASSERT_TRUE(read_index("n1/wow", head));
    EXPECT_EQ(head.package_id, 36u);
    EXPECT_TRUE(test_server_.log_shows("refused: package 36 (", 5)) << dir_.read(out_);
    ASSERT_NO_FATAL_FAILURE(stop());
}

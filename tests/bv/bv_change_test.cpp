// Change requests: a change made by one console reaches every logged-in console and the
// database; ini text that would change the file's structure is refused; the universal-disk
// switch runs the restart script or, when that is impossible, ends the process with an error.
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "bsbv/bsbv_packet_io.h"
#include "bv_fixture.h"
#include "services/PkgresourcemgrService.h"
#include "services/TaskManagerService.h"
#include "support/eventually.h"

namespace bv_test {
namespace {

using peers::ConsoleBody;
using peers::ConsoleReader;
using peers::ConsoleStandin;
namespace bsbv = pkt::bsbv;

class BvChange : public BvFixture {};

// Stopping a package update by one console is pushed to both and stored in pkg_info.
TEST_F(BvChange, PackageChangeIsBroadcastAndStored) {
    auto a = console();
    auto b = console();
    ASSERT_TRUE(a->send_packet(bsbv::kUpdatePkgDownLoadOptionInfo,
                               ConsoleBody().u32(10001).u32(0).u32(2).text("")));
    for (auto* c : {a.get(), b.get()}) {
        std::vector<char> p;
        ASSERT_TRUE(c->wait_for(bsbv::kPkgInfoItem, p));
        ConsoleReader r(p);
        EXPECT_EQ(r.u32(), 10001u);
        EXPECT_EQ(r.text(), "cloud1");
        r.u32();
        r.text();
        r.u32();
        r.text();
        r.text();
        for (int k = 0; k < 7; ++k) r.u32();
        EXPECT_EQ(r.u32(), 2u);  // download status: stopped by a console
    }
    EXPECT_EQ(sql("select pkg_down_status from pkg_info where pkg_id=10001;"), "2\n");
}

// New client groups replace the table and are acknowledged with a head-only answer.
TEST_F(BvChange, GroupsAreReplaced) {
    auto a = console();
    ASSERT_TRUE(a->send_packet(bsbv::kUpdateGroupInfo,
                               ConsoleBody().u32(3).text("g1").text("g2").text("g3")));
    std::vector<char> p;
    ASSERT_TRUE(a->wait_for(bsbv::kUpdateGroupInfo | bsbv::kAckBit, p));
    EXPECT_EQ(p.size(), 24u);
    EXPECT_EQ(sql("select group_name from cs_group_info;"), "g1\ng2\ng3\n");
}

// A group name longer than its column is refused: no acknowledgement, the table unchanged; a
// name of exactly the column's length is stored.
TEST_F(BvChange, TextsLongerThanTheirColumnAreRefused) {
    auto a = console();
    const std::string before = sql("select group_name from cs_group_info;");
    ASSERT_TRUE(a->send_packet(bsbv::kUpdateGroupInfo, ConsoleBody().u32(1).text(std::string(256, 'x'))));
    ASSERT_TRUE(a->send_packet(bsbv::kKeepAlive));
    std::vector<char> p;
    ASSERT_TRUE(a->read_packet(p));
    // The keep-alive answer comes first.
    EXPECT_EQ(ConsoleStandin::cmd_of(p), bsbv::kKeepAlive | bsbv::kAckBit);
    EXPECT_EQ(sql("select group_name from cs_group_info;"), before);
    ASSERT_TRUE(a->send_packet(bsbv::kUpdateGroupInfo, ConsoleBody().u32(1).text(std::string(255, 'y'))));
    ASSERT_TRUE(a->wait_for(bsbv::kUpdateGroupInfo | bsbv::kAckBit, p));
    EXPECT_EQ(sql("select length(group_name) from cs_group_info;"), "255\n");
}

// New desktop shortcuts go to every console and into both tables, the group rows under the
// shortcut's id.
TEST_F(BvChange, ShortcutsAreBroadcastAndStored) {
    auto a = console();
    auto b = console();
    ConsoleBody body;
    body.u32(1);                                         // one shortcut
    body.u32(12).u32(1).u32(99).text("hall").u32(3);     // id, one group entry {99, hall, 3}
    body.u32(2).u32(0).text("Game").text("-x").u32(7).u32(1);  // type, sub type, name, param, app id, app type
    ASSERT_TRUE(a->send_packet(bsbv::kUpdateDeskTopShortCutInfo, body));
    for (auto* c : {a.get(), b.get()}) {
        std::vector<char> p;
        ASSERT_TRUE(c->wait_for(bsbv::kQueryDeskTopShortCutInfo | bsbv::kAckBit, p));
        ConsoleReader r(p);
        EXPECT_EQ(r.u32(), 1u);
        EXPECT_EQ(r.u32(), 12u);
    }
    EXPECT_EQ(sql("select shortcut_id, shortcut_name from desktop_shutcut_info;"), "12|Game\n");
    EXPECT_EQ(sql("select shortcutgroup_id, shortcutgroup_name, shortcutgroup_pos from desktop_shutcutandgroup_info;"),
              "12|hall|3\n");
}

// Shortcuts and their groups are stored together: when the group rows cannot be written, the
// shortcut rows stay as they were too, and the consoles get the stored list back.
TEST_F(BvChange, ShortcutsAndGroupsAreStoredTogetherOrNotAtAll) {
    auto a = console();
    ConsoleBody first;
    first.u32(1).u32(12).u32(1).u32(99).text("hall").u32(3).u32(2).u32(0).text("Game").text("-x").u32(7).u32(1);
    ASSERT_TRUE(a->send_packet(bsbv::kUpdateDeskTopShortCutInfo, first));
    std::vector<char> p;
    ASSERT_TRUE(a->wait_for(bsbv::kQueryDeskTopShortCutInfo | bsbv::kAckBit, p));
    ASSERT_EQ(sql("create trigger refuse before insert on desktop_shutcutandgroup_info "
                  "begin select raise(abort, 'full'); end;"),
              "");
    ConsoleBody second;
    second.u32(1).u32(13).u32(1).u32(98).text("vip").u32(4).u32(2).u32(0).text("Other").text("").u32(8).u32(1);
    ASSERT_TRUE(a->send_packet(bsbv::kUpdateDeskTopShortCutInfo, second));
    ASSERT_TRUE(a->wait_for(bsbv::kQueryDeskTopShortCutInfo | bsbv::kAckBit, p));
    ConsoleReader r(p);
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u32(), 12u);  // the stored shortcut, not the refused one
    EXPECT_EQ(sql("select shortcut_id, shortcut_name from desktop_shutcut_info;"), "12|Game\n");
    EXPECT_EQ(sql("select shortcutgroup_id, shortcutgroup_name from desktop_shutcutandgroup_info;"), "12|hall\n");
}

// Safety-centre entries that hold ini syntax are refused whole; clean ones are written and
// every console receives the lists when one asks.
TEST_F(BvChange, SafetyCentreListsRefuseIniSyntax) {
    auto a = console();
    auto b = console();
    const std::string before = dir_.read("safecentercfg.ini");
    for (const char* evil : {"bad\r\n[General]", "x=1", "[Sect]", "a\nb"}) {
        ASSERT_TRUE(a->send_packet(bsbv::kUpdateProcessSafeInfo,
                                   ConsoleBody().u32(2).text("ok.exe").u32(1).text(evil).u32(2).u32(9)));
    }
    ASSERT_TRUE(a->send_packet(bsbv::kUpdateProcessSafeInfo,
                               ConsoleBody().u32(3).text("ok.exe").u32(1).text("deny.exe").u32(2)
                                   .text("odd.exe").u32(3).u32(9)));
    ASSERT_TRUE(a->send_packet(bsbv::kQueryProcessSafeInfo));
    for (auto* c : {a.get(), b.get()}) {
        std::vector<char> p;
        ASSERT_TRUE(c->wait_for(bsbv::kQueryProcessSafeInfo | bsbv::kAckBit, p));
        ConsoleReader r(p);
        ASSERT_EQ(r.u32(), 2u);
        EXPECT_EQ(r.text(), "ok.exe");
        EXPECT_EQ(r.u32(), 1u);
        EXPECT_EQ(r.text(), "deny.exe");
        EXPECT_EQ(r.u32(), 2u);
        EXPECT_EQ(r.u32(), 9u);  // options
    }
    const std::string after = dir_.read("safecentercfg.ini");
    EXPECT_EQ(after.find("General]\r\n[General"), std::string::npos);
    EXPECT_EQ(after.find("odd.exe"), std::string::npos);
    EXPECT_NE(before, after);
}

// The body of a bar parameter change with the universal disk switched on.
ConsoleBody params_with_universal_disk(uint32_t on) {
    ConsoleBody b;
    b.u32(4096).u32(1024).u32(0).u32(0).u32(0).u32(0).u32(0).u32(1).u32(3).u32(2);
    b.text("D:\\;").text("Secret1").text("").text("ignored").text("ignored");
    b.u32(on).text("U:\\").u32(0);
    return b;
}

// Switching the universal disk on writes ConverType 1, stores the parameters and runs the
// restart script beside the program.
TEST_F(BvChange, UniversalDiskSwitchRunsRestartScript) {
    const std::string marker = dir_.file("restarted");
    dir_.write("restartmainserver.sh", "#!/bin/sh\ntouch '" + marker + "'\n");
    ASSERT_EQ(::chmod(dir_.file("restartmainserver.sh").c_str(), 0700), 0);
    auto a = console();
    ASSERT_TRUE(a->send_packet(bsbv::kSetBarParamInfo, params_with_universal_disk(1)));
    ASSERT_TRUE(a->send_packet(bsbv::kKeepAlive));
    std::vector<char> p;
    ASSERT_TRUE(a->wait_for(bsbv::kKeepAlive | bsbv::kAckBit, p));  // the change ran before this answer
    EXPECT_TRUE(support::eventually([&] { return ::access(marker.c_str(), F_OK) == 0; }));
    EXPECT_EQ(exit_code_, -1);
    EXPECT_EQ(sql("select value from bar_param_info where key='universal_disk_enable';"), "1\n");
    EXPECT_EQ(sql("select value from bar_param_info where key='user_name';"), "cafe\n");
    EXPECT_NE(dir_.read("orvandel.ini").find("ConverType=1"), std::string::npos);
}

// Without the restart script the process ends with a failure status after storing.
TEST_F(BvChange, ImpossibleRestartExitsWithError) {
    auto a = console();
    ASSERT_TRUE(a->send_packet(bsbv::kSetBarParamInfo, params_with_universal_disk(1)));
    ASSERT_TRUE(a->send_packet(bsbv::kKeepAlive));
    std::vector<char> p;
    ASSERT_TRUE(a->wait_for(bsbv::kKeepAlive | bsbv::kAckBit, p));
    EXPECT_EQ(exit_code_, 1);
    EXPECT_EQ(sql("select value from bar_param_info where key='universal_disk_enable';"), "1\n");
}

}  // namespace
}  // namespace bv_test

namespace bv_test {
namespace {

using peers::ConsoleBody;
using peers::ConsoleReader;

class BvImport : public BvFixture {};

// Both imports answer 0x8001001d with 0; the extended one skips a package deleted at the cloud
// but still keeps its second path, and stores the folder and local version of the others.
TEST_F(BvImport, ImportsStoreFoldersAndAnswerTheSameId) {
    auto a = console();
    auto b = console();
    ConsoleBody ex;
    ex.u32(2);
    ex.u32(10001).u32(29).text("F:\\games\\cloud1").text("G:\\second\\cloud1");
    ex.u32(10003).u32(7).text("F:\\games\\gone").text("G:\\second\\gone");
    ASSERT_TRUE(a->send_packet(bsbv::kUpdatePkgPathEx, ex));
    std::vector<char> p;
    ASSERT_TRUE(a->wait_for(bsbv::kUpdatePkgPath | bsbv::kAckBit, p));
    EXPECT_EQ(ConsoleReader(p).u32(), 0u);
    ASSERT_TRUE(b->wait_for(bsbv::kPkgInfoItem, p));  // the other console sees the imported package
    EXPECT_EQ(ConsoleReader(p).u32(), 10001u);
    EXPECT_EQ(sql("select pkg_id, pkg_down_path, pkg_local_version, pkg_down_status from pkg_info "
                  "where pkg_id in (10001, 10003) order by pkg_id;"),
              "10001|F:\\games\\cloud1|29|1\n10003||7|0\n");
    std::map<uint32_t, std::string> second;
    const std::string file = dir_.read("pkgpath.data");
    ASSERT_TRUE(cybs::pkgsecondpath::decode_pkg_second_paths(file, second));
    EXPECT_EQ(second[10003], "G:\\second\\gone");

    ASSERT_TRUE(a->send_packet(bsbv::kUpdatePkgPath, ConsoleBody().u32(1).u32(5).text("F:\\games\\local5")));
    ASSERT_TRUE(a->wait_for(bsbv::kUpdatePkgPath | bsbv::kAckBit, p));
    EXPECT_EQ(ConsoleReader(p).u32(), 0u);
    EXPECT_EQ(sql("select pkg_down_path from pkg_info where pkg_id=5;"), "F:\\games\\local5\n");
}

}  // namespace
}  // namespace bv_test

namespace bv_test {
namespace {

using peers::ConsoleBody;

// The update queue as the console requests reach it, recorded.
class RecordingQueue : public down::PkgresourcemgrService, public down::TaskManagerService {
public:
    bool start_update_pkg_from_idc(uint32_t, const cy::dbdatacache::PkgInfo&, uint32_t, uint32_t, bool) override {
        return true;
    }
    bool start_update_pkg_from_restart_bs(uint32_t, const cy::dbdatacache::PkgInfo&, uint32_t, uint32_t,
                                          bool) override {
        return true;
    }
    bool start_update_special_pkg(const cy::dbdatacache::PkgInfo&, uint32_t, bool) override { return true; }
    bool start_update_pkg_from_other(uint32_t key, uint32_t id, uint32_t version, uint32_t status,
                                     uint32_t type) override {
        add("queue " + n(key) + " " + n(id) + " " + n(version) + " " + n(status) + " " + n(type));
        return true;
    }
    bool start_update_pkg_right_now(uint32_t id, uint32_t version) override {
        add("now " + n(id) + " " + n(version));
        return true;
    }
    void stop_update_pkg(uint32_t id) override { add("stop " + n(id)); }
    void move_task_to_top(uint32_t id, bool top) override { add("top " + n(id) + " " + n(top ? 1 : 0)); }
    void set_speed_param(uint32_t d, uint32_t u, uint32_t sync) override {
        add("speed " + n(d) + " " + n(u) + " " + n(sync));
    }
    bool has_task(uint32_t id) override { return id == 5; }  // the local package downloads
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> g(m_);
        return calls_;
    }

private:
    static std::string n(uint32_t v) { return std::to_string(v); }
    void add(std::string c) {
        std::lock_guard<std::mutex> g(m_);
        calls_.push_back(std::move(c));
    }
    std::mutex m_;
    std::vector<std::string> calls_;  // guarded by m_
};

class BvQueue : public BvFixture {
protected:
    void SetUp() override {
        BvFixture::SetUp();
        down::PkgresourcemgrService::set(&queue_);
        down::TaskManagerService::set(&queue_);
    }
    void TearDown() override {
        BvFixture::TearDown();
        down::PkgresourcemgrService::set(nullptr);
        down::TaskManagerService::set(nullptr);
    }
    RecordingQueue queue_;
};

// Download options 2, 3, 5, 6, 7 and 8 stop, queue (kind 0 or 2), run at once and reorder; the
// imports skip a package that downloads and queue the others; new bar parameters apply the
// speed limits.
TEST_F(BvQueue, ConsoleRequestsReachTheUpdateQueue) {
    auto a = console();
    for (uint32_t option : {2u, 3u, 5u, 6u, 7u, 8u}) {
        ASSERT_TRUE(a->send_packet(bsbv::kUpdatePkgDownLoadOptionInfo,
                                   ConsoleBody().u32(10001).u32(0).u32(option).text("")));
    }
    ASSERT_TRUE(a->send_packet(bsbv::kUpdatePkgPath,
                               ConsoleBody().u32(2).u32(5).text("F:\\games\\l5").u32(10001)
                                   .text("F:\\games\\c1")));
    std::vector<char> p;
    ASSERT_TRUE(a->wait_for(bsbv::kUpdatePkgPath | bsbv::kAckBit, p));
    ASSERT_TRUE(a->send_packet(bsbv::kSetBarParamInfo, params_with_universal_disk(0)));
    ASSERT_TRUE(a->send_packet(bsbv::kKeepAlive));
    ASSERT_TRUE(a->wait_for(bsbv::kKeepAlive | bsbv::kAckBit, p));
    EXPECT_EQ(queue_.calls(),
              (std::vector<std::string>{"stop 10001", "queue 900 10001 30 1 0", "queue 900 10001 30 1 2", "now 10001 30",
                                        "top 10001 1", "top 10001 0", "queue 900 10001 30 1 0", "speed 4096 1024 0"}));
    EXPECT_EQ(sql("select pkg_down_path from pkg_info where pkg_id in (5, 10001) order by pkg_id;"),
              "D:\\hot\\local5\nF:\\games\\c1\n");
}

// New bar parameters that cannot be stored leave the update queue's speeds alone: the queue
// runs only speeds that are stored and shown.
TEST_F(BvQueue, BarParametersNotStoredLeaveTheSpeedsAlone) {
    auto a = console();
    ASSERT_EQ(sql("create trigger refuse before insert on bar_param_info begin select raise(abort, 'full'); end;"),
              "");
    ASSERT_TRUE(a->send_packet(bsbv::kSetBarParamInfo, params_with_universal_disk(0)));
    std::vector<char> p;
    ASSERT_TRUE(a->wait_for(bsbv::kBarParamInfo | bsbv::kAckBit, p));  // the stored parameters sent back
    EXPECT_EQ(ConsoleReader(p).u32(), 2048u) << "down_load_speed as stored";
    EXPECT_TRUE(queue_.calls().empty()) << queue_.calls().front();
}

}  // namespace
}  // namespace bv_test

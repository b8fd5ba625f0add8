// The package mover over a real data cache (checked with sqlite3), real files under two drive
// folders D and E, and its notices caught where they would leave for the main server. Free space
// and the file writer are injected where a test needs a full disk or a failing write.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dbcache/dbcache_pkg_fixture.h"
#include "pkgmove/CPkgMoveMgr.h"
#include "platform/drive_map.h"
#include "platform/path_guard.h"

namespace {

namespace s = pkt::bs2bs;
namespace fs = std::filesystem;
using cybs::pkgmovemgr::CPkgMoveMgr;
using cybs::pkgmovemgr::SPkgMoveRequest;

class PkgMove : public dbcache_test::CacheFixture {
protected:
    void SetUp() override {
        CacheFixture::SetUp();
        load_cache();
        cache_->set_local_game_path("D;E");
        drives_ = std::make_unique<platform::DriveMap>(dir_.path(), dir_.file("orvandel.ini"));
        drives_->set_creatable_letters("DE");
        mover_ = std::make_unique<CPkgMoveMgr>(*cache_, *drives_);
        hooks_.send = [this](const s::PacketHead& p) {
            record(p);
            return true;
        };
        hooks_.server_type = [this] { return type_; };
        hooks_.local_server_ip = [] { return std::string("127.0.0.2"); };
        hooks_.stop_serving = [this](uint32_t id) { stopped_serving_.push_back(id); };
        hooks_.notify_consoles = [this](const cy::dbdatacache::PkgInfo& p) { consoles_.push_back(p.pkg_id); };
        hooks_.report_pkg = [this](const cy::dbdatacache::PkgInfo& p) { reported_.push_back(p.pkg_id); };
        hooks_.report_temp_pkg = [this](const cy::dbdatacache::TempPkgInfo& t) { reported_.push_back(t.pkg_id); };
        apply_hooks();
    }

    void TearDown() override {
        release_writes();
        mover_.reset();
        CacheFixture::TearDown();
    }

    void apply_hooks() { mover_->set_hooks(hooks_); }

    // Every file write of the mover waits until release_writes(); wait_write_held() returns once
    // the first one waits.
    void hold_writes() {
        held_ = std::make_unique<std::unique_lock<std::mutex>>(write_gate_);
        hooks_.write = [this](int fd, const char* data, size_t size) -> ssize_t {
            write_held_ = true;
            std::lock_guard<std::mutex> wait(write_gate_);
            return ::write(fd, data, size);
        };
        apply_hooks();
    }
    void wait_write_held() {
        while (!write_held_) std::this_thread::yield();
    }
    void release_writes() { held_.reset(); }

    // Notices as "T:text", "P:percent", "E:failed", with the relayed flag and address checked.
    void record(const s::PacketHead& p) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto* ack = pkt::codec::packet_cast<s::Packet<s::PkgMoveInfoAck, s::kPkgMoveInfo | s::kAckBit>>(p)) {
            relayed_flags_.push_back(ack->values[4]);
            if (!ack->text1.empty()) {
                notices_.push_back("T:" + std::to_string(ack->values[0]) + ":" + ack->text1);
                addresses_.push_back(ack->values[5]);
            } else {
                notices_.push_back("P:" + std::to_string(ack->values[0]) + ":" + std::to_string(ack->values[3]));
            }
        } else if (auto* end = pkt::codec::packet_cast<s::Packet<s::PkgMoveOptionEnd, s::kPkgMoveOptionEnd>>(p)) {
            notices_.push_back("E:" + std::to_string(end->record.v0));
            ++ends_;
        }
        changed_.notify_all();
    }

    // Waits for the n-th end notice (a list that fails its pre-check sends none: then waits for
    // the count of notices).
    bool wait_ends(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return ends_ >= n; });
    }
    bool wait_notices(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return notices_.size() >= n; });
    }
    std::vector<std::string> notices() {
        std::lock_guard<std::mutex> lock(mutex_);
        return notices_;
    }

    // A package in D:\Games\<name> with three files (one in a sub-folder when nested).
    void add_package(uint32_t id, const std::string& name, const std::string& drive = "D", bool nested = false) {
        cy::dbdatacache::PkgInfo p;
        p.pkg_id = id;
        p.pkg_name = name;
        p.pkg_size = 64;
        p.pkg_down_path = drive + ":\\Games\\" + name + "\\";
        ASSERT_TRUE(cache_->set_pkg_info(p));
        const std::string folder = "drives/" + drive + "/Games/" + name;
        fs::create_directories(dir_.file(folder + "/sub"));
        dir_.write(folder + "/a.exe", "program " + name);
        dir_.write(folder + "/b.dat", std::string(300000, 'b'));
        dir_.write(folder + (nested ? "/sub/c.txt" : "/c.txt"), "c");
        if (!nested) fs::remove(dir_.file(folder + "/sub"));
        // A reference copy for diff -r.
        fs::create_directories(dir_.file("ref"));
        fs::copy(dir_.file(folder), dir_.file("ref/" + name), fs::copy_options::recursive);
    }

    // A copy of a folder as it is now, for diff -r afterwards.
    void snapshot(const std::string& folder, const std::string& copy) {
        fs::create_directories(dir_.file(copy));
        fs::copy(dir_.file(folder), dir_.file(copy), fs::copy_options::recursive);
    }

    std::string diff(const std::string& a, const std::string& b) {
        const std::string cmd = "diff -r '" + dir_.file(a) + "' '" + dir_.file(b) + "' > '" + dir_.file("diff.out") + "' 2>&1";
        return std::system(cmd.c_str()) == 0 ? "" : "differ: " + dir_.read("diff.out");
    }

    std::string down_path(uint32_t id) {
        return query("select pkg_down_path from pkg_info where pkg_id = " + std::to_string(id) + ";");
    }

    bool exists(const std::string& relative) { return fs::exists(dir_.file(relative)); }

    CPkgMoveMgr::Hooks hooks_;
    std::mutex write_gate_;
    std::unique_ptr<std::unique_lock<std::mutex>> held_;  // holds write_gate_ while set
    std::atomic<bool> write_held_{false};
    std::unique_ptr<platform::DriveMap> drives_;
    std::unique_ptr<CPkgMoveMgr> mover_;
    int32_t type_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> notices_;   // guarded by mutex_
    std::vector<uint32_t> relayed_flags_;  // guarded by mutex_
    std::vector<uint32_t> addresses_;    // guarded by mutex_
    int ends_ = 0;                       // guarded by mutex_
    std::vector<uint32_t> stopped_serving_;
    std::vector<uint32_t> consoles_;
    std::vector<uint32_t> reported_;
};

// Two packages, one queued for download: the queued one is refused, the other is moved with
// progress 0, 25, 50, 75, 100 (its folder and three files), its record switched, its old folder
// gone, and the list ends with one failure.
TEST_F(PkgMove, moves_one_package_and_refuses_the_queued_one) {
    add_package(1001, "A");
    add_package(1002, "B");
    mover_->set_queue_check([](uint32_t id) { return id == 1002; });
    ASSERT_TRUE(mover_->BulidMoveList({SPkgMoveRequest{1002, 0, "E:\\Games\\B"}, SPkgMoveRequest{1001, 0, "E:\\New\\A"}}));
    ASSERT_TRUE(wait_ends(1));
    const std::vector<std::string> expected = {
        "T:1002:移动失败：游戏在下载队列中",
        "T:1001:准备移动游戏...",
        "T:1001:开始移动文件",
        "P:1001:0", "P:1001:25", "P:1001:50", "P:1001:75", "P:1001:100",
        "T:1001:修改游戏路径",
        "T:1001:修改路径成功，开始删除源路径游戏。。。",
        "T:1001:源路径游戏删除成功，开始删除源预下载路径游戏。。。",
        "T:1001:游戏移动成功",
        "E:1"};
    EXPECT_EQ(notices(), expected);
    EXPECT_EQ(down_path(1001), "E:\\New\\A\\\n");
    EXPECT_EQ(down_path(1002), "D:\\Games\\B\\\n");
    EXPECT_FALSE(exists("drives/D/Games/A"));
    EXPECT_TRUE(exists("drives/D/Games/B/a.exe"));
    EXPECT_EQ(diff("ref/A", "drives/E/New/A"), "");
    EXPECT_EQ(stopped_serving_, std::vector<uint32_t>{1001});
    EXPECT_EQ(consoles_, std::vector<uint32_t>{1001});
    EXPECT_TRUE(reported_.empty());
    for (uint32_t a : addresses_) EXPECT_EQ(a, 0x7F000002u);
    for (uint32_t r : relayed_flags_) EXPECT_EQ(r, 0u);
    EXPECT_FALSE(mover_->is_moving(1001));
}

// A moved package's old folder is deleted but for what another package uses, and the console is
// told so: the outer package A leaves the folder of the package inside it; the inner package of
// B, whose folder B holds, leaves its old folder whole. Both arrive whole at their new folders.
TEST_F(PkgMove, source_folders_another_package_uses_stay) {
    add_package(1001, "A", "D", true);
    add_package(1002, "B", "D", true);
    for (const auto& [id, folder] : {std::pair<uint32_t, const char*>{1005, "D:\\Games\\A\\SUB\\"},
                                     std::pair<uint32_t, const char*>{1006, "D:\\Games\\B\\sub\\"}}) {
        cy::dbdatacache::PkgInfo p;
        p.pkg_id = id;
        p.pkg_name = "inner";
        p.pkg_down_path = folder;
        ASSERT_TRUE(cache_->set_pkg_info(p));
    }
    ASSERT_TRUE(mover_->BulidMoveList(
        {SPkgMoveRequest{1001, 0, "E:\\New\\A"}, SPkgMoveRequest{1006, 0, "E:\\New\\S"}}));
    ASSERT_TRUE(wait_ends(1));
    std::vector<std::string> deletions;
    for (const std::string& notice : notices()) {
        if (notice.find("源路径") != std::string::npos && notice.find("开始删除源预下载") != std::string::npos) {
            deletions.push_back(notice);
        }
    }
    EXPECT_EQ(deletions, (std::vector<std::string>{
                             "T:1001:源路径中游戏[1005:inner]的目录已保留，其余已删除，开始删除源预下载路径游戏。。。",
                             "T:1006:源路径为游戏[1002:B]所用，未删除，开始删除源预下载路径游戏。。。"}));
    EXPECT_TRUE(exists("drives/D/Games/A/sub/c.txt"));
    EXPECT_FALSE(exists("drives/D/Games/A/a.exe"));
    EXPECT_FALSE(exists("drives/D/Games/A/b.dat"));
    EXPECT_EQ(diff("ref/A", "drives/E/New/A"), "");
    EXPECT_TRUE(exists("drives/D/Games/B/sub/c.txt"));
    EXPECT_TRUE(exists("drives/D/Games/B/a.exe"));
    EXPECT_EQ(diff("ref/B/sub", "drives/E/New/S"), "");
    EXPECT_EQ(down_path(1005), "D:\\Games\\A\\SUB\\\n");
    EXPECT_EQ(down_path(1006), "E:\\New\\S\\\n");
}

// A copy leaves the package registered at its old folder; a destination that names the same
// folder (other letter case, trailing '\') changes nothing; a package without a folder on disk
// gets its new folder made.
TEST_F(PkgMove, copy_keeps_the_registration_and_same_folder_is_done_at_once) {
    add_package(1001, "A", "D", true);
    add_package(1003, "C");
    cy::dbdatacache::PkgInfo missing;
    missing.pkg_id = 1004;
    missing.pkg_down_path = "D:\\Games\\Gone\\";
    ASSERT_TRUE(cache_->set_pkg_info(missing));
    ASSERT_TRUE(mover_->BulidMoveList({SPkgMoveRequest{1001, 1, "E:\\Copy\\A"}, SPkgMoveRequest{1003, 0, "d:\\games\\c"},
                                       SPkgMoveRequest{1004, 0, "E:\\Games\\Gone"}}));
    ASSERT_TRUE(wait_ends(1));
    const std::vector<std::string> got = notices();
    EXPECT_NE(std::find(got.begin(), got.end(), "T:1001:游戏复制成功"), got.end());
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& n) { return n.rfind("T:1003:", 0) == 0; }), 1);
    EXPECT_NE(std::find(got.begin(), got.end(), "T:1003:游戏移动成功"), got.end());
    EXPECT_EQ(got.back(), "E:0");
    EXPECT_EQ(down_path(1001), "D:\\Games\\A\\\n");
    EXPECT_EQ(diff("ref/A", "drives/D/Games/A"), "");
    EXPECT_EQ(diff("ref/A", "drives/E/Copy/A"), "");
    EXPECT_EQ(down_path(1003), "D:\\Games\\C\\\n");
    EXPECT_EQ(down_path(1004), "E:\\Games\\Gone\\\n");
    EXPECT_TRUE(fs::is_directory(dir_.file("drives/E/Games/Gone")));
}

// Too little room on a destination refuses the whole list before any file is copied: one
// "磁盘空间不足" per package short of room, no end notice.
TEST_F(PkgMove, small_destination_refuses_the_list_before_any_copy) {
    add_package(1001, "A");
    add_package(1002, "B");
    hooks_.free_space = [](char drive, uint64_t& free) {
        free = drive == 'E' ? 99ull << 20 : 1ull << 40;  // below 64 KiB + 100 MiB on E
        return true;
    };
    apply_hooks();
    ASSERT_TRUE(mover_->BulidMoveList({SPkgMoveRequest{1001, 1, "E:\\A"}, SPkgMoveRequest{1002, 0, "D:\\Other\\B"}}));
    ASSERT_TRUE(wait_notices(1));
    // The move thread has nothing more to send; a second list proves the first one ended.
    ASSERT_TRUE(mover_->BulidMoveList({SPkgMoveRequest{1002, 0, "d:\\games\\b"}}));
    ASSERT_TRUE(wait_ends(1));
    const std::vector<std::string> expected = {"T:1001:磁盘空间不足", "T:1002:游戏移动成功", "E:0"};
    EXPECT_EQ(notices(), expected);
    EXPECT_FALSE(exists("drives/E/A"));
    EXPECT_FALSE(exists("drives/D/Other"));
    // The refusal carries the copy flag and no address.
    EXPECT_EQ(addresses_.front(), 0u);

    // The per-package rule: free KiB below the size plus 100 MiB.
    EXPECT_TRUE(CPkgMoveMgr::move_room((64ull + 102400) * 1024, 64));
    EXPECT_FALSE(CPkgMoveMgr::move_room((64ull + 102400) * 1024 - 1, 64));
    EXPECT_TRUE(CPkgMoveMgr::precheck_room(101ull << 20, 1024));
    EXPECT_FALSE(CPkgMoveMgr::precheck_room((101ull << 20) - 1, 1024));
}

// A write that fails part-way (a full disk) removes only what the move made: every file that was
// in the destination before is as it was (also one the move had already replaced), nothing is
// left beside them, and the source and its record are untouched.
TEST_F(PkgMove, failed_write_keeps_what_was_there_before) {
    add_package(1001, "A");
    fs::create_directories(dir_.file("drives/E/Games/A/sub"));
    dir_.write("drives/E/Games/A/keep.txt", "mine");
    dir_.write("drives/E/Games/A/a.exe", "their a");  // replaced before the write that fails
    dir_.write("drives/E/Games/A/b.dat", "old b");
    dir_.write("drives/E/Games/A/sub/x", "x");
    snapshot("drives/E/Games/A", "before/A");
    std::atomic<size_t> written{0};
    hooks_.write = [&written](int fd, const char* data, size_t size) -> ssize_t {
        if (written.fetch_add(size) + size > 200000) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    };
    apply_hooks();
    ASSERT_TRUE(mover_->BulidMoveList({SPkgMoveRequest{1001, 0, "E:\\Games\\A"}}));
    ASSERT_TRUE(wait_ends(1));
    const std::vector<std::string> got = notices();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[got.size() - 3], "T:1001:移动异常：No space left on device");
    EXPECT_EQ(got[got.size() - 2], "T:1001:移动失败");
    EXPECT_EQ(got.back(), "E:1");
    EXPECT_EQ(diff("before/A", "drives/E/Games/A"), "");
    EXPECT_EQ(diff("ref/A", "drives/D/Games/A"), "");
    EXPECT_EQ(down_path(1001), "D:\\Games\\A\\\n");
}

// A package registered at the destination while the files are copied (its add asked the rule
// while the moving package still had its old folder) keeps every byte it had there: the copy is
// undone before the moving package's record changes.
TEST_F(PkgMove, package_given_the_destination_during_the_copy_keeps_it) {
    add_package(1001, "A");
    fs::create_directories(dir_.file("drives/E/Games/Other"));
    dir_.write("drives/E/Games/Other/a.exe", "the other's program");
    dir_.write("drives/E/Games/Other/cyqndspkg.idx", "index of 1009");
    snapshot("drives/E/Games/Other", "before/Other");
    hold_writes();
    ASSERT_TRUE(mover_->BulidMoveList({SPkgMoveRequest{1001, 0, "E:\\Games\\Other"}}));
    wait_write_held();
    cy::dbdatacache::PkgInfo other;
    other.pkg_id = 1009;
    other.pkg_name = "Other";
    other.pkg_down_path = "E:\\Games\\Other\\";
    ASSERT_TRUE(cache_->set_pkg_info(other));
    release_writes();
    ASSERT_TRUE(wait_ends(1));
    const std::vector<std::string> got = notices();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2], "T:1001:移动失败：目标路径为游戏[1009:Other]所用");
    EXPECT_EQ(got.back(), "E:1");
    EXPECT_EQ(diff("before/Other", "drives/E/Games/Other"), "");
    EXPECT_EQ(diff("ref/A", "drives/D/Games/A"), "");
    EXPECT_EQ(down_path(1001), "D:\\Games\\A\\\n");
    EXPECT_EQ(down_path(1009), "E:\\Games\\Other\\\n");
}

// A stop during the copy deletes only what was copied and puts back what it replaced, reports
// the end of the package (0) and then the end of the list with the stopped package failed.
TEST_F(PkgMove, stop_mid_copy_deletes_only_what_was_copied) {
    add_package(1001, "A");
    add_package(1002, "B");
    fs::create_directories(dir_.file("drives/E/A"));
    dir_.write("drives/E/A/keep.txt", "mine");
    dir_.write("drives/E/A/a.exe", "their a");  // replaced before the stop
    snapshot("drives/E/A", "before/A");
    std::atomic<int> calls{0};
    hooks_.write = [this, &calls](int fd, const char* data, size_t size) -> ssize_t {
        if (++calls == 2) mover_->stop_move();  // while the second file is written
        return ::write(fd, data, size);
    };
    apply_hooks();
    ASSERT_TRUE(mover_->BulidMoveList({SPkgMoveRequest{1001, 0, "E:\\A"}, SPkgMoveRequest{1002, 0, "E:\\B"}}));
    ASSERT_TRUE(wait_ends(2));
    const std::vector<std::string> got = notices();
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[got.size() - 4], "T:1001:正在删除已移动或者复制的文件");
    EXPECT_EQ(got[got.size() - 3], "E:0");
    EXPECT_EQ(got[got.size() - 2], "T:1001:移动失败:移动被终止");
    EXPECT_EQ(got.back(), "E:1");
    EXPECT_EQ(diff("before/A", "drives/E/A"), "");
    EXPECT_FALSE(exists("drives/E/B"));
    EXPECT_EQ(down_path(1001), "D:\\Games\\A\\\n");
    EXPECT_EQ(diff("ref/A", "drives/D/Games/A"), "");
}

// Destinations from outside stay on this server's game drives, below a drive root, outside the
// package's own folder and off the game roots; nothing is made for a refused one.
TEST_F(PkgMove, refuses_destinations_outside_the_game_drives) {
    add_package(1001, "A");
    cy::dbdatacache::BarParamInfo param = cache_->get_bar_param_info();
    param.game_path = "E:\\Games\\";
    ASSERT_TRUE(cache_->set_bar_param_info(param));
    const std::vector<std::string> refused = {"E:\\", "C:\\Games\\A", "D:\\Games\\A\\Sub", "E:\\..\\x", "E:\\Games",
                                              "..\\A", "E:\\a\\..\\..\\etc", ""};
    std::vector<SPkgMoveRequest> list;
    for (const std::string& d : refused) list.push_back(SPkgMoveRequest{1001, 0, d});
    ASSERT_TRUE(mover_->BulidMoveList(list));
    ASSERT_TRUE(wait_ends(1));
    const std::vector<std::string> got = notices();
    ASSERT_EQ(got.size(), refused.size() + 1);
    for (size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(got[i], "T:1001:移动失败：目标路径不合法") << refused[i];
    EXPECT_EQ(got.back(), "E:" + std::to_string(refused.size()));
    EXPECT_FALSE(exists("drives/C"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.file("drives/E")), fs::directory_iterator()), 0);
    EXPECT_EQ(diff("ref/A", "drives/D/Games/A"), "");
}

// The predownload folder goes with the package to another drive; on the same drive it stays.
TEST_F(PkgMove, predownload_folder_follows_only_to_another_drive) {
    add_package(1001, "A");
    add_package(1002, "B");
    for (const char* id : {"1001", "1002"}) {
        fs::create_directories(dir_.file(std::string("drives/D/CyPreDownPkg/") + id));
        dir_.write(std::string("drives/D/CyPreDownPkg/") + id + "/cypredownpkg.idx", id);
    }
    ASSERT_TRUE(mover_->BulidMoveList({SPkgMoveRequest{1001, 0, "E:\\A"}, SPkgMoveRequest{1002, 0, "D:\\Moved\\B"}}));
    ASSERT_TRUE(wait_ends(1));
    EXPECT_EQ(notices().back(), "E:0");
    EXPECT_EQ(dir_.read("drives/E/CyPreDownPkg/1001/cypredownpkg.idx"), "1001");
    EXPECT_FALSE(exists("drives/D/CyPreDownPkg/1001"));
    EXPECT_EQ(dir_.read("drives/D/CyPreDownPkg/1002/cypredownpkg.idx"), "1002");
    EXPECT_EQ(diff("ref/B", "drives/D/Moved/B"), "");
    EXPECT_FALSE(exists("drives/D/Games/B"));
}

// is_moving answers for the built and the running list without waiting for a copy, and is false
// once the list ended.
TEST_F(PkgMove, is_moving_does_not_wait_for_a_copy) {
    add_package(1001, "A");
    hold_writes();
    ASSERT_TRUE(mover_->BulidMoveList({SPkgMoveRequest{1001, 0, "E:\\A"}}));
    wait_write_held();
    EXPECT_TRUE(mover_->is_moving(1001));  // answered while the copy is held
    EXPECT_FALSE(mover_->is_moving(1002));
    release_writes();
    ASSERT_TRUE(wait_ends(1));
    EXPECT_FALSE(mover_->is_moving(1001));
}

// A list relayed by the main server to the main server itself moves the local sync copy
// (temp_pkg_info) and reports it; relayed notices carry the flag 1.
TEST_F(PkgMove, relayed_list_on_the_main_server_moves_the_local_sync_copy) {
    add_package(1001, "A");
    type_ = 1;
    cy::dbdatacache::TempPkgInfo temp;
    temp.pkg_id = 1001;
    temp.pkg_ver = 3;
    temp.pkg_path = "D:\\Games\\A\\";
    ASSERT_TRUE(cache_->set_temp_pkg_info(temp));
    s::PkgMoveInfo request;
    request.moves.push_back(s::PkgMoveItem{1001, 0, "E:\\Sync\\A"});
    request.moves.push_back(s::PkgMoveItem{4242, 0, "E:\\Sync\\X"});  // unknown: skipped
    ASSERT_TRUE(mover_->BulidMoveList(request));
    ASSERT_TRUE(wait_ends(1));
    EXPECT_EQ(notices().back(), "E:0");
    EXPECT_EQ(query("select pkg_path from temp_pkg_info where pkg_id = 1001;"), "E:\\Sync\\A\\\n");
    EXPECT_EQ(down_path(1001), "D:\\Games\\A\\\n");
    EXPECT_EQ(reported_, std::vector<uint32_t>{1001});
    EXPECT_EQ(diff("ref/A", "drives/E/Sync/A"), "");
    for (uint32_t r : relayed_flags_) EXPECT_EQ(r, 1u);
}

}  // namespace

namespace {

// Every request ends with an end notice, so the console's move dialog ends: a list with no known
// package ends with 0 failed; of two requests that arrive while the mover is busy, the replaced
// one ends at once (its packages counted failed, none moved) and the later one runs.
TEST_F(PkgMove, every_request_ends_with_an_end_notice) {
    add_package(1001, "A");
    add_package(1002, "B");
    ASSERT_TRUE(mover_->BulidMoveList({SPkgMoveRequest{4242, 0, "E:\\X"}}));
    ASSERT_TRUE(wait_ends(1));
    EXPECT_EQ(notices(), std::vector<std::string>{"E:0"});

    hold_writes();
    ASSERT_TRUE(mover_->BulidMoveList({SPkgMoveRequest{1001, 1, "E:\\Copy\\A"}}));
    wait_write_held();
    ASSERT_TRUE(mover_->BulidMoveList({SPkgMoveRequest{1002, 1, "E:\\Replaced\\B"}, SPkgMoveRequest{1001, 1, "E:\\R"}}));
    ASSERT_TRUE(mover_->BulidMoveList({SPkgMoveRequest{1002, 1, "E:\\Copy\\B"}}));
    release_writes();
    ASSERT_TRUE(wait_ends(4));
    std::vector<std::string> ends;
    for (const std::string& n : notices()) {
        if (n.rfind("E:", 0) == 0) ends.push_back(n);
    }
    EXPECT_EQ(ends, (std::vector<std::string>{"E:0", "E:2", "E:0", "E:0"}));
    EXPECT_EQ(diff("ref/A", "drives/E/Copy/A"), "");
    EXPECT_EQ(diff("ref/B", "drives/E/Copy/B"), "");
    EXPECT_FALSE(exists("drives/E/Replaced"));
    EXPECT_FALSE(exists("drives/E/R"));
}

// Only the flag 1 asks for a copy; any other flag moves the package.
TEST_F(PkgMove, copy_flag_other_than_one_moves) {
    add_package(1001, "A");
    ASSERT_TRUE(mover_->BulidMoveList({SPkgMoveRequest{1001, 2, "E:\\Moved\\A"}}));
    ASSERT_TRUE(wait_ends(1));
    const std::vector<std::string> got = notices();
    EXPECT_NE(std::find(got.begin(), got.end(), "T:1001:准备移动游戏..."), got.end());
    EXPECT_EQ(got.back(), "E:0");
    EXPECT_EQ(down_path(1001), "E:\\Moved\\A\\\n");
    EXPECT_EQ(diff("ref/A", "drives/E/Moved/A"), "");
    EXPECT_FALSE(exists("drives/D/Games/A"));
}

// The record names folders in GBK, the disk in UTF-8: a package in "D:\Games\游戏" moves from its
// UTF-8 folder to the UTF-8 folder of "E:\新\游戏", with its Chinese file names. A package holding
// a name without a GBK form (GBK bytes a Windows copy left on disk) is not moved: it stays whole.
TEST_F(PkgMove, moves_chinese_folders_and_keeps_a_package_with_an_unconvertible_name) {
    const auto utf8 = [](const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); };
    const struct {
        uint32_t id;
        std::string gbk_folder;
        std::string native_folder;
        std::string odd_file;  // a file name on disk with no GBK form, or ""
    } packages[] = {
        {1001, "D:\\Games\\游戏\\", "drives/D/Games/" + utf8(u8"游戏"), ""},
        {1002, "D:\\Games\\旧\\", "drives/D/Games/" + utf8(u8"旧"), "\xd3\xce.dat"},
    };
    for (const auto& p : packages) {
        cy::dbdatacache::PkgInfo info;
        info.pkg_id = p.id;
        info.pkg_name = "x";
        info.pkg_size = 64;
        info.pkg_down_path = p.gbk_folder;
        ASSERT_TRUE(cache_->set_pkg_info(info));
        fs::create_directories(dir_.file(p.native_folder + "/" + utf8(u8"存档")));
        dir_.write(p.native_folder + "/" + utf8(u8"存档/第一关.dat"), "level one");
        dir_.write(p.native_folder + "/run.exe", "program");
        if (!p.odd_file.empty()) dir_.write(p.native_folder + "/" + p.odd_file, "odd");
        snapshot(p.native_folder, "ref/" + std::to_string(p.id));
    }
    ASSERT_TRUE(mover_->BulidMoveList({SPkgMoveRequest{1001, 0, "E:\\新\\游戏"}, SPkgMoveRequest{1002, 0, "E:\\新\\旧"}}));
    ASSERT_TRUE(wait_ends(1));
    EXPECT_EQ(down_path(1001), "E:\\新\\游戏\\\n");
    EXPECT_EQ(diff("ref/1001", "drives/E/" + utf8(u8"新/游戏")), "");
    EXPECT_FALSE(exists(packages[0].native_folder));
    EXPECT_EQ(down_path(1002), "D:\\Games\\旧\\\n");
    EXPECT_EQ(diff("ref/1002", packages[1].native_folder), "");
    EXPECT_FALSE(exists("drives/E/" + utf8(u8"新/旧")));
    const std::vector<std::string> got = notices();
    EXPECT_NE(std::find(got.begin(), got.end(), "T:1002:文件计算失败"), got.end());
    EXPECT_EQ(got.back(), "E:1");
}

// The folder rule's quick pass over the package list parts no folders that the full comparison
// relates: for every asked folder (other spellings, roots, GBK names whose second byte is '\'
// or a letter, a name that is a prefix of another) the packages found are exactly those the full
// comparison finds, with the same relation.
TEST_F(PkgMove, folder_users_are_those_the_full_comparison_finds) {
    const std::vector<std::string> stored = {
        "D:\\Games\\B\\",   "d:/games/ab/",          "D:\\Games\\.\\\\C\\",  "E:\\Games\\B\\",
        "D:\\\x95\\\\B\\",  "D:\\\x95\\\x95\\\\",    "D:\\Games\\N\\Inner\\", "D:\\\x81" "A\\",
        "Games\\B\\",       "D:\\Games\\B\\Sub\\x\\", "D:\\games\\b",         "F:\\"};
    const std::vector<std::string> asked = {
        "D:\\Games\\B",  "D:\\GAMES\\b\\In", "D:\\Games",        "D:\\",           "D:",
        "d:\\games\\AB", "D:\\Games\\ABC",   "E:\\games\\b",     "D:/Games//C/",   "D:\\\x95\\",
        "D:\\\x95\\\\B\\x", "D:\\\x95",      "D:\\\x81" "a",     "D:\\\x81" "A\\y", "D:\\Games\\N",
        "D:\\Games\\..\\B", "C:\\Games\\B",  "Games\\B",         "F:\\x",          "D:\\.\\Games\\B\\Sub"};
    for (size_t i = 0; i < stored.size(); ++i) {
        cy::dbdatacache::PkgInfo p;
        p.pkg_id = 3000 + static_cast<uint32_t>(i);
        p.pkg_name = "p" + std::to_string(i);
        p.pkg_down_path = stored[i];
        ASSERT_TRUE(cache_->set_pkg_info(p));
    }
    size_t related = 0;
    for (const std::string& folder : asked) {
        std::vector<std::string> expected;
        for (size_t i = 0; i < stored.size(); ++i) {
            platform::FolderRelation relation;
            if (platform::relate_windows_folders(stored[i], folder, &relation) &&
                relation != platform::FolderRelation::kApart) {
                expected.push_back(std::to_string(3000 + i) + ":" + std::to_string(static_cast<int>(relation)));
            }
        }
        std::vector<std::string> found;
        for (const auto& user : cache_->pkg_folder_users(folder, 0)) {
            if (user.pkg_id >= 3000 && user.pkg_id < 3000 + stored.size()) {
                found.push_back(std::to_string(user.pkg_id) + ":" + std::to_string(static_cast<int>(user.relation)));
            }
        }
        std::sort(expected.begin(), expected.end());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected) << folder;
        related += expected.size();
    }
    EXPECT_GT(related, 20u);  // the table relates many pairs, not only parts them
}

}  // namespace

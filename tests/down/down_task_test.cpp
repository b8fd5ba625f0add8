// The download task on a driven clock: the order in which blocks are asked (and asked again
// after 20 s); a package downloaded end to end on both roads from a scripted package source (or
// main server) and a stand-in block server on loopback, with the folder cleaned of what the new
// version lacks; the queries repeated by the timers while nothing answers; the callbacks in
// order; a cancel that calls none of them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "base/crc32.h"
#include "services/BarserverclientService.h"
#include "down/BlockAskOrder.h"
#include "down/DownTask.h"
#include "down/IoLock.h"
#include "down/PackageFolder.h"
#include "down_net_tcp/Linker.h"
#include "down_net_tcp/LinkerTransport.h"
#include "down_net_tcp/TaskManager.h"
#include "down_test_kit.h"
#include "fake_package_source.h"
#include "linker_detach.h"
#include "services/LssservertcpmgrService.h"
#include "services/DiskBusyService.h"
#include "peers/block_server_standin.h"
#include "peers/downing_peer_standin.h"
#include "pkgidx/pkg_idx_file.h"
#include "support/loopback_link.h"
#include "support/process_state_test.h"
#include "ustd/task_thread_probe.h"
#include "ustd/clock.h"
#include "ustd/net/asio/asio.h"

namespace {

using namespace down_test;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kPkg = 50123;
constexpr uint32_t kVer = 7;

// ---- ask order ----------------------------------------------------------------------------

TEST(BlockAskOrder, walks_missing_blocks_and_reasks_after_twenty_seconds) {
    CPkgBlockBitSet bits;
    bits.Init(6);
    for (uint32_t b : {1u, 3u, 4u}) bits.ClearBlock(b);
    down::BlockAskOrder order;
    order.reset();
    struct Step {
        int64_t now;
        uint32_t expect;
    };
    // Three fresh blocks in order; then, all out, the outstanding ones in turn without
    // renewing their times; at 20 s the walk takes them as fresh again.
    const Step steps[] = {{100, 1}, {100, 3}, {101, 4}, {105, 1}, {105, 3},
                          {119, 4}, {120, 1}, {120, 3}, {121, 4}};
    for (const auto& s : steps) EXPECT_EQ(order.next(bits, s.now), s.expect) << "at " << s.now;
    EXPECT_TRUE(order.recently_asked(1, 139));
    EXPECT_FALSE(order.recently_asked(1, 140));
    // A stored block is neither missing nor outstanding.
    order.erase(3);
    bits.SetBlock(3);
    EXPECT_EQ(order.next(bits, 125), 1u);
    EXPECT_EQ(order.next(bits, 125), 4u);
    EXPECT_EQ(order.next(bits, 125), 1u);
}

TEST(BlockAskOrder, nothing_missing_and_nothing_outstanding_is_none) {
    CPkgBlockBitSet bits;
    bits.Init(3);
    down::BlockAskOrder order;
    order.reset(1);
    EXPECT_EQ(order.next(bits, 0), down::BlockAskOrder::kNone);
    bits.ClearBlock(0);
    EXPECT_EQ(order.next(bits, 0), 0u);  // the walk wraps past the last block
}

TEST(PackageFolder, refuses_roots_and_the_working_folder) {
    TempDir tmp;
    EXPECT_FALSE(down::PackageFolder("/").safe_to_clean());
    EXPECT_FALSE(down::PackageFolder("").safe_to_clean());
    EXPECT_FALSE(down::PackageFolder(tmp.path(), tmp.path()).safe_to_clean());  // the drive's root
    EXPECT_FALSE(down::PackageFolder(std::filesystem::current_path().string()).safe_to_clean());
    EXPECT_TRUE(down::PackageFolder(tmp.path() + "/pkg", tmp.path()).safe_to_clean());
    EXPECT_EQ(down::PackageFolder::key_of("\\Sub\\A.TXT"), "sub\\a.txt");
}

// An index that names files but not their folders: the folders that hold named files stay with
// those files; everything else the index lacks is listed, children before their folder.
TEST(PackageFolder, keeps_folders_that_hold_named_files_the_index_does_not_list) {
    TempDir tmp;
    const std::string root = tmp.path() + "/pkg";
    for (const char* f : {"Sub/A.txt", "Sub/deep/x.bin", "Sub/stale.txt", "other/y.bin", "b.txt"}) {
        write_file(root + "/" + f, "x");
    }
    down::PackageFolder folder(root, tmp.path());
    std::vector<std::string> resume;
    std::vector<std::string> listed;
    for (const auto& e : folder.collect({"sub\\a.txt", "b.txt"}, resume)) {
        listed.push_back(std::filesystem::relative(e.path, root).generic_string());
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"Sub/deep/x.bin", "Sub/deep", "Sub/stale.txt", "other/y.bin",
                                                "other"}));
    for (const auto& e : folder.collect({"sub\\a.txt", "b.txt"}, resume)) folder.remove(e);
    EXPECT_EQ(read_file(root + "/Sub/A.txt"), "x");
    EXPECT_EQ(read_file(root + "/b.txt"), "x");
    EXPECT_TRUE(resume.empty());
}

// Folders another package uses inside the package folder: they stay with all they hold, resume
// files too, and so do the folders on the way to them; what else the index lacks is listed. The
// stored folders compare without ASCII case.
TEST(PackageFolder, keeps_the_folders_of_other_packages_and_the_way_to_them) {
    TempDir tmp;
    const std::string root = tmp.path() + "/pkg";
    for (const char* f : {"a.txt", "stale.txt", "inner/game.exe", "inner/save/x.nm!", "mods/pack/m.dat",
                          "mods/old.dat", "inner2/y.bin"}) {
        write_file(root + "/" + f, "x");
    }
    down::PackageFolder folder(root, tmp.path());
    folder.keep_folders("D:\\games\\pkg", {"d:\\GAMES\\pkg\\Inner", "D:\\games\\pkg\\mods\\pack"});
    std::vector<std::string> resume;
    std::vector<std::string> listed;
    for (const auto& e : folder.collect({"a.txt"}, resume)) {
        listed.push_back(std::filesystem::relative(e.path, root).generic_string());
        folder.remove(e);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"inner2/y.bin", "mods/old.dat", "inner2", "stale.txt"}));
    EXPECT_TRUE(resume.empty());
    for (const char* f : {"a.txt", "inner/game.exe", "inner/save/x.nm!", "mods/pack/m.dat"}) {
        EXPECT_EQ(read_file(root + "/" + f), "x") << f;
    }
}

// The index names entries in GBK, the disk in UTF-8: a Chinese file the index names stays, one it
// does not name goes, and a name on disk with no GBK form is left alone.
TEST(PackageFolder, compares_utf8_names_on_disk_with_the_gbk_names_of_the_index) {
    TempDir tmp;
    const std::string root = tmp.path() + "/pkg";
    const auto utf8 = [](const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); };
    for (const std::string& f : {utf8(u8"存档/第一关.dat"), utf8(u8"存档/旧.dat"), std::string("\xd3\xce.bin")}) {
        write_file(root + "/" + f, "x");
    }
    down::PackageFolder folder(root, tmp.path());
    std::vector<std::string> resume;
    std::vector<std::string> listed;
    // Literals of this program are GBK: "存档\第一关.dat".
    for (const auto& e : folder.collect({down::PackageFolder::key_of("\\存档\\第一关.dat")}, resume)) {
        listed.push_back(std::filesystem::relative(e.path, root).generic_string());
    }
    EXPECT_EQ(listed, (std::vector<std::string>{utf8(u8"存档/旧.dat")}));
}

// ---- the task -----------------------------------------------------------------------------

// Blocks marked written in the resume maps of a folder ("N.C.nm#", one byte per block).
size_t marked_blocks(const std::string& folder) {
    size_t n = 0;
    std::error_code ec;  // no folder yet: none
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".nm#") == 0) {
            const std::string map = read_file(e.path().string());
            n += static_cast<size_t>(std::count(map.begin(), map.end(), down::kMapWritten));
        }
    }
    return n;
}

using FakePackageSource = down_test::FakePackageSource;

// The main server as a secondary server's download sees it: the index and one source.
class FakeMainServer : public cybs::bs::BarserverclientService {
public:
    void notify_pkg_info2bs(const cy::dbdatacache::PkgInfo&) override {}
    void notify_pkg_info2bs(const cy::dbdatacache::TempPkgInfo&) override {}
    bool do_query_pkg_down_info(uint32_t, uint32_t, uint32_t) override {
        ++queries;
        auto ack =
            std::make_shared<pkt::lsssbs::Packet<pkt::lsssbs::QueryPkgDownInfoAck,
                                                 pkt::lsssbs::kQueryPkgDownInfo | pkt::lsssbs::kAckBit>>();
        ack->index = index;
        ack->nodes.push_back(node);
        task->post_sss_packet(ack);
        // The queue's stop lands while the answer waits on the task thread.
        if (cancel_before_answer) task->stop();
        return true;
    }
    std::atomic<int> queries{0};
    bool cancel_before_answer = false;
    pkt::pkgidx::PkgIdxHead index;
    pkt::lsssbs::PkgDownNode node;
    down::DownTask* task = nullptr;
};


class DownTaskTest : public support::ProcessStateTest {
protected:
    void SetUp() override {
        ustd::Clock::drive(1000, 1700000000000);
        ASSERT_TRUE(ustd::net::asio::tcp_init());
        src = tmp.path() + "/src";
        // The old version on the "D" drive: one file unchanged, one changed, one gone.
        for (int i = 0; i < 9; ++i) {
            write_file(src + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin",
                       random_bytes(700 + i, 5000 + i * 23000));
        }
        index = build_index(src);
        index.package_id = kPkg;
        index.version = kVer;
        const std::string index_path = tmp.path() + "/new.idx";
        ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(index_path, index));
        source.index_bytes = read_file(index_path);

        pkg = tmp.path() + "/drives/D/games/pkg";
        write_file(pkg + "/d0/f0.bin", read_file(src + "/d0/f0.bin"));
        write_file(pkg + "/d1/f4.bin", random_bytes(9, 40000));
        write_file(pkg + "/old/stale.txt", "gone in the new version");
        write_file(pkg + "/cyqndspkg.idx", "an old index that shares no block");

        server.reset();  // the transport has one live object: the old one goes before the new is built
        server = std::make_unique<peers::BlockServerStandin>(peers::LocalBlockSource(src, index));
        source.port = server->start();
        ASSERT_NE(source.port, 0);

        auto& linker = down::tcp::Linker::instance();
        linker.set_local_address("127.0.0.1");
        linker.set_connected_callback([this](uint32_t id, uint32_t ip, uint16_t port, uint32_t) {
            std::lock_guard<std::recursive_mutex> guard(current_mutex);
            if (current != nullptr) current->on_ssn_connected(id, ip, port);
        });
        linker.set_closed_callback([this](uint32_t id, uint32_t ip, uint16_t port, uint32_t) {
            std::lock_guard<std::recursive_mutex> guard(current_mutex);
            if (current != nullptr) current->on_link_closed(id, ip, port);
        });
        using namespace pkt::down;
        linker.add_packet_handler(
            {kBindQueryLink | kAckBit, kQueryBlock | kAckBit, kQueryIndexBlock | kAckBit, kBindDowningLink | kAckBit,
             kQueryDowningBlock, kQueryDowningBlock | kAckBit, kQueryDowningBlockSetInfo | kAckBit,
             kReportRecvDowningBlock | kAckBit},
            [this](uint32_t id, down::tcp::Linker::PacketPtr& packet) {
                std::lock_guard<std::recursive_mutex> guard(current_mutex);
                if (current != nullptr) current->post_ssn_packet(id, packet);
            });
    }
    void TearDown() override {
        {
            std::lock_guard<std::recursive_mutex> guard(current_mutex);
            current = nullptr;
        }
        cybs::lsssbs::LssservertcpmgrService::set(nullptr);
        cybs::bs::BarserverclientService::set(nullptr);
        if (server) server->stop();
        auto& linker = down::tcp::Linker::instance();
        for (int i = 0; i < 20000 && linker.context_count() != 0; ++i) std::this_thread::yield();
        linker.set_connected_callback({});
        linker.set_closed_callback({});
        server.reset();
        ustd::net::asio::tcp_release();
    }
    // A secondary server's task whose main server answers with this package's index and its
    // block server.
    std::unique_ptr<down::DownTask> make_secondary_task(FakeMainServer& main_server, Journal& journal) {
        main_server.index = index;
        main_server.node = source.node();
        cybs::bs::BarserverclientService::set(&main_server);
        auto task = make_task(option_for(journal, true));
        main_server.task = task.get();
        return task;
    }
    // A predownload of this package's version on the main-server road, started.
    std::unique_ptr<down::DownTask> start_predownload(Journal& journal) {
        auto option = option_for(journal, false);
        option.down_type = down::kDownPredown;
        auto task = make_task(option);
        EXPECT_TRUE(task->start());
        return task;
    }
    std::unique_ptr<down::DownTask> make_task(const down::DownOption& option) {
        auto task = std::make_unique<down::DownTask>(&transport, drives.get());
        task->set_option(option);
        task->set_file_sleep([](uint32_t) {});
        {
            std::lock_guard<std::recursive_mutex> guard(current_mutex);
            current = task.get();
        }
        source.task = task.get();
        return task;
    }
    void expect_tree_equal() {
        EXPECT_EQ(std::system(("diff -r -x cyqndspkg.idx " + src + " " + pkg).c_str()), 0);
        pkt::pkgidx::PkgIdxHead saved;
        ASSERT_TRUE(pkt::pkgidx::load_pkg_idx(pkg + "/cyqndspkg.idx", saved));
        EXPECT_EQ(saved, index);
        EXPECT_TRUE(leftovers(pkg).empty());
    }

    // A new package of `files` files of `blocks` blocks each, served by a new block server; the
    // package folder is empty.
    void use_package(const std::string& name, int files, uint32_t blocks) {
        src = tmp.path() + "/" + name;
        for (int i = 0; i < files; ++i) {
            write_file(src + "/f" + std::to_string(i) + ".bin",
                       random_bytes(static_cast<uint32_t>(50 + i), size_t{blocks} * 32768));
        }
        index = build_index(src);
        index.package_id = kPkg;
        index.version = kVer;
        ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(tmp.path() + "/" + name + ".idx", index));
        source.index_bytes = read_file(tmp.path() + "/" + name + ".idx");
        std::filesystem::remove_all(pkg);
        server->stop();
        server.reset();  // the transport has one live object: the old one goes before the new is built
        server = std::make_unique<peers::BlockServerStandin>(peers::LocalBlockSource(src, index));
        source.port = server->start();
        ASSERT_NE(source.port, 0);
    }
    // Puts an a.bin of `blocks` blocks ahead of this package's files, which the block server never
    // serves: the download keeps them left.
    void add_unserved_first_blocks(uint32_t blocks = 1) {
        write_file(src + "/a.bin", random_bytes(99, size_t{blocks} * 32768));
        index = build_index(src);
        index.package_id = kPkg;
        index.version = kVer;
        ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(tmp.path() + "/unserved.idx", index));
        source.index_bytes = read_file(tmp.path() + "/unserved.idx");
        server->stop();
        server.reset();  // the transport has one live object: the old one goes before the new is built
        server = std::make_unique<peers::BlockServerStandin>(peers::LocalBlockSource(src, index));
        source.port = server->start();
        ASSERT_NE(source.port, 0);
        for (uint32_t b = 0; b < blocks; ++b) server->refuse_block(b);
    }
    // A bar server downloading the same version, as the package source names it.
    static pkt::lsssbs::P2pPeerNode downing_peer_node(uint32_t address, uint16_t port) {
        pkt::lsssbs::P2pPeerNode peer;
        peer.node_type = pkt::lsssbs::kNodeTestPassed;
        peer.external_address = address;
        peer.external_port = port;
        return peer;
    }
    // The comparison is over (the count of blocks left grows during it) and this many are left.
    static bool blocks_left_after_comparison(const down::DownTask& task, uint32_t left) {
        const auto info = task.get_down_info();
        return info.status == down::kTaskDownloading && info.blocks_left == left;
    }
    // Waits for the end; while the download waits for the next source list (its block sources
    // close once the head part is in), the clock moves a minute on.
    bool wait_end_over_minutes(Journal& journal, int minutes = 5) {
        auto ended = [&] {
            const auto calls = journal.snapshot();
            return !calls.empty() && (calls.back() == "finish" || calls.back() == "failed");
        };
        for (int m = 0; m < minutes && !eventually(ended, std::chrono::seconds(2)); ++m) {
            ustd::Clock::advance(61000);
        }
        return journal.wait_end();
    }

    TempDir tmp;
    std::unique_ptr<platform::DriveMap> drives =
        std::make_unique<platform::DriveMap>(tmp.path(), tmp.path() + "/orvandel.ini");
    std::string src, pkg;
    pkt::pkgidx::PkgIdxHead index;
    FakePackageSource source;
    std::unique_ptr<peers::BlockServerStandin> server;
    down::tcp::LinkerTransport transport;
    // The task the linker's events go to; a callback in flight holds the lock, so a task is
    // destroyed only after release() has taken it out.
    std::recursive_mutex current_mutex;
    down::DownTask* current = nullptr;  // guarded by current_mutex
    void release(std::unique_ptr<down::DownTask>& task) {
        {
            std::lock_guard<std::recursive_mutex> guard(current_mutex);
            if (current == task.get()) current = nullptr;
        }
        task.reset();
    }
};

TEST_F(DownTaskTest, main_server_road_downloads_the_package_and_cleans_the_folder) {
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    Journal journal;
    auto task = make_task(option_for(journal, false));
    ASSERT_TRUE(task->start());
    ASSERT_TRUE(wait_end_over_minutes(journal));
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle", "finish"}));
    // The status turns 5 just after the finish callback.
    EXPECT_TRUE(eventually([&] { return task->status() == down::kTaskFinished; }));
    const auto info = task->get_down_info();
    EXPECT_EQ(info.blocks_left, 0u);
    EXPECT_EQ(info.total_blocks, index.blocks.size());
    EXPECT_LT(info.blocks_to_fetch, index.blocks.size());  // f0 was already there
    EXPECT_GT(info.source_kib, 0u);
    // Every block came from the block source: its meter is the whole speed.
    EXPECT_GT(info.source_speed, 0u);
    EXPECT_EQ(info.peer_speed, 0u);
    EXPECT_EQ(info.speed, info.source_speed);
    expect_tree_equal();
    EXPECT_FALSE(std::filesystem::exists(pkg + "/old"));
    release(task);
}

TEST_F(DownTaskTest, secondary_road_takes_the_index_from_the_main_server) {
    FakeMainServer main_server;
    Journal journal;
    auto task = make_secondary_task(main_server, journal);
    ASSERT_TRUE(task->start());
    ASSERT_TRUE(journal.wait_end());
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle", "finish"}));
    EXPECT_EQ(main_server.queries.load(), 1);
    expect_tree_equal();
    release(task);
}

// The folders that the switch-ins renamed files into are made durable before the version is
// recorded (the finish callback, which records it): the sync gets every folder of the package
// while no finish was called yet, and a sync that fails fails the download before its index is
// written, so the version stays as it was.
TEST_F(DownTaskTest, folders_are_made_durable_before_the_version_is_recorded) {
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    const std::set<std::string> package_folders = {pkg, pkg + "/d0", pkg + "/d1", pkg + "/d2"};
    for (const bool sync_ok : {true, false}) {
        SCOPED_TRACE(sync_ok ? "the folder sync succeeds" : "the folder sync fails");
        std::filesystem::remove_all(pkg);
        Journal journal;
        auto task = make_task(option_for(journal, false));
        std::set<std::string> synced;
        std::vector<std::string> calls_at_sync;
        task->set_folder_sync([&](const std::vector<std::string>& folders, std::string& error) {
            for (const auto& folder : folders) synced.insert(std::filesystem::path(folder).lexically_normal().string());
            calls_at_sync = journal.snapshot();
            if (!sync_ok) error = "injected failure";
            return sync_ok;
        });
        ASSERT_TRUE(task->start());
        ASSERT_TRUE(wait_end_over_minutes(journal));
        EXPECT_EQ(calls_at_sync, (std::vector<std::string>{"begin", "middle"}));
        EXPECT_EQ(synced, package_folders);
        if (sync_ok) {
            EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle", "finish"}));
            expect_tree_equal();
        } else {
            EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle", "failed"}));
            EXPECT_EQ(journal.failure, "已下载成功，文件保存失败");
            EXPECT_FALSE(std::filesystem::exists(pkg + "/cyqndspkg.idx"));
        }
        release(task);
    }
}

// A stop that lands while the main server's answer is on its way: the answer is dropped and the
// task stays cancelled, so no comparison, middle or finish callback follows (a finish would record
// the stopped copy as synced again).
TEST_F(DownTaskTest, answer_arriving_after_a_cancel_never_finishes_the_task) {
    FakeMainServer main_server;
    main_server.cancel_before_answer = true;
    Journal journal;
    auto task = make_secondary_task(main_server, journal);
    ASSERT_TRUE(task->start());
    ASSERT_TRUE(eventually([&] { return main_server.queries.load() == 1; }));
    // The stop's own task closes the files after the answer's task: once they are closed, the
    // answer has been handled (and dropped).
    ASSERT_TRUE(task->wait_files_closed(20000));
    EXPECT_EQ(task->status(), down::kTaskCancelled);
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin"}));
    EXPECT_EQ(read_file(pkg + "/cyqndspkg.idx"), "an old index that shares no block");
    release(task);
}

// A task waiting for the drive while another comparison holds it is stopped and destroyed at
// once: the stopping thread (the update queue's, a console request's) never waits for the other
// comparison. The drive's claim is not touched.
TEST_F(DownTaskTest, stopping_a_task_that_waits_for_the_drive_does_not_wait) {
    FakeMainServer main_server;
    Journal journal;
    auto task = make_secondary_task(main_server, journal);
    auto& io = bs::io::IoLock::instance();
    io.lock('D');  // another comparison on drive D
    ASSERT_TRUE(task->start());
    // Status 8: the information came, the comparison waits for the drive.
    ASSERT_TRUE(eventually([&] { return task->status() == down::kTaskInfoFromMain; }));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        release(task);
        stopped = true;
    });
    EXPECT_TRUE(eventually([&] { return stopped.load(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(io.is_locked('D'));
    io.unlock('D');
    stopper.join();
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin"}));
}

TEST_F(DownTaskTest, unanswered_queries_repeat_on_the_timer_and_cancel_calls_no_callback) {
    source.answer = false;  // every send fails
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    Journal journal;
    auto task = make_task(option_for(journal, false));
    ASSERT_TRUE(task->start());
    auto sends = [&] {
        std::lock_guard<std::mutex> guard(source.mutex);
        return source.sends[pkt::lsssbs::kQueryIndexOfPkgIndex];
    };
    ASSERT_TRUE(eventually([&] { return sends() == 1; }));
    // Seconds until the query goes out again (the timer may be added just after the first step).
    int seconds = 0;
    while (seconds < 40 && sends() < 2) {
        ustd::Clock::advance(1000);
        ++seconds;
        eventually([&] { return sends() >= 2; }, std::chrono::milliseconds(100));
    }
    EXPECT_GE(seconds, 30);
    EXPECT_LE(seconds, 32);
    EXPECT_EQ(sends(), 2);
    task->stop();
    ustd::Clock::advance(30000);
    release(task);
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin"}));
    EXPECT_EQ(sends(), 2);
}

// The status record of a task that has not compared yet: status 2, its version and down type,
// every counter 0 and no message; a predownload's down type shows as well.
TEST_F(DownTaskTest, status_record_before_the_comparison_is_begun_and_empty) {
    source.answer = false;
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    for (const uint32_t type : {down::kDownNormal, down::kDownPredown}) {
        Journal journal;
        auto option = option_for(journal, false);
        option.down_type = type;
        auto task = make_task(option);
        EXPECT_EQ(task->get_down_info().status, down::kTaskCreated);
        ASSERT_TRUE(task->start());
        ASSERT_TRUE(eventually([&] { return task->status() == down::kTaskBegun; }));
        down::DownTaskInfo want;
        want.status = down::kTaskBegun;
        want.version = kVer;
        want.down_type = type;
        EXPECT_EQ(task->get_down_info(), want) << type;
        release(task);
    }
}

TEST_F(DownTaskTest, null_services_keep_the_task_waiting) {
    Journal journal;
    auto task = make_task(option_for(journal, true));  // secondary road, no main-server link built
    ASSERT_TRUE(task->start());
    ASSERT_TRUE(eventually([&] { return task->status() == down::kTaskBegun; }));
    ustd::Clock::advance(60000);
    ustd::Clock::advance(60000);
    EXPECT_EQ(task->status(), down::kTaskBegun);
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin"}));
}

TEST_F(DownTaskTest, refused_begin_and_bad_index_of_index_fail_with_their_messages) {
    struct Case {
        bool begin_ok;
        uint32_t short_list;
        const char* message;
    };
    const Case cases[] = {{false, 0, "游戏路径分配失败."}, {true, 1, "请求的索引的索引信息失败"}};
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    for (const auto& c : cases) {
        source.short_list = c.short_list;
        Journal journal;
        auto task = make_task(option_for(journal, false, c.begin_ok));
        ASSERT_TRUE(task->start());
        ASSERT_TRUE(journal.wait_end());
        EXPECT_EQ(journal.snapshot().back(), "failed");
        EXPECT_EQ(journal.failure, c.message);
        EXPECT_EQ(task->get_down_info().message, c.message);
        EXPECT_EQ(task->status(), down::kTaskFailed);
        release(task);
        EXPECT_EQ(read_file(pkg + "/d1/f4.bin").size(), 40000u);  // nothing compared, nothing moved
    }
}

// The first block asked is the bar's own: of the n missing blocks, the one at position
// (bar id mod 64) x (n / 64).
TEST_F(DownTaskTest, first_block_asked_follows_the_bar_id) {
    use_package("bar", 5, 26);  // 130 blocks, all missing: start = (bar id mod 64) x 2
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    struct Case {
        uint32_t bar_id;
        uint32_t first;
    };
    for (const Case c : {Case{0, 0}, Case{5, 10}, Case{70, 12}, Case{63, 126}}) {
        // A block server of its own for each case: a late link of the task before cannot ask it.
        server->stop();
        server.reset();
        server = std::make_unique<peers::BlockServerStandin>(peers::LocalBlockSource(src, index));
        source.port = server->start();
        ASSERT_NE(source.port, 0);
        const size_t asked_before = server->asked_blocks().size();
        Journal journal;
        auto option = option_for(journal, false);
        option.bar_id = c.bar_id;
        auto task = make_task(option);
        ASSERT_TRUE(task->start());
        ASSERT_TRUE(eventually([&] { return server->asked_blocks().size() > asked_before; },
                               std::chrono::seconds(20)));
        EXPECT_EQ(server->asked_blocks()[asked_before], c.first) << c.bar_id;
        release(task);
        std::filesystem::remove_all(pkg);
    }
}

// The head part: the block sources serve the first 1/64 of the missing blocks (two of 130 here),
// binding with mode 7; then their links close and the bind mode turns 2. The rest waits for the
// next source list, which a slow download answers with block sources again, bound with mode 2.
// A new task binds with mode 6 until its comparison.
TEST_F(DownTaskTest, block_sources_serve_the_head_part_then_come_back_while_slow) {
    use_package("head", 5, 26);
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    Journal journal;
    auto task = make_task(option_for(journal, false));  // bar id 5: blocks 10 and 11 are the head
    EXPECT_EQ(task->bind_mode(), 6u);
    ASSERT_TRUE(task->start());
    ASSERT_TRUE(eventually([&] { return task->bind_mode() == 2u && task->get_link_count() == 0; },
                           std::chrono::seconds(20)));
    const auto asked = server->asked_blocks();
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0], 10u);
    EXPECT_EQ(asked[1], 11u);
    EXPECT_GT(task->get_down_info().blocks_left, 100u);
    // The block sources' binds; an index link may have bound (mode 6) before its phase ended.
    const auto block_modes = [&] {
        std::vector<uint32_t> modes;
        for (uint32_t m : server->bind_modes()) {
            if (m != 6) modes.push_back(m);
        }
        return modes;
    };
    // Mode 7 for the head part: the block source, and on a loaded machine also an index link whose
    // connection completed after the comparison (a link binds with the task's mode of that moment).
    std::vector<uint32_t> modes = block_modes();
    ASSERT_FALSE(modes.empty());
    EXPECT_TRUE(std::all_of(modes.begin(), modes.end(), [](uint32_t m) { return m == 7; })) << modes.size();
    ASSERT_TRUE(wait_end_over_minutes(journal));
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle", "finish"}));
    // Then the sources the slow download brings back bind with mode 2, and only they.
    modes = block_modes();
    const auto first_later = std::find(modes.begin(), modes.end(), 2u);
    ASSERT_NE(first_later, modes.end());
    EXPECT_NE(first_later, modes.begin());
    EXPECT_TRUE(std::all_of(modes.begin(), first_later, [](uint32_t m) { return m == 7; }));
    EXPECT_TRUE(std::all_of(first_later, modes.end(), [](uint32_t m) { return m == 2; }));
    expect_tree_equal();
    release(task);
}

// More block sources come only while the download is slow: a status notice naming a source opens
// it while the last measure said slow (and before any measure), not after a source list that
// found the download fast; a minute without blocks is slow, and the next source list opens every
// source it names.
TEST_F(DownTaskTest, notices_and_source_lists_add_block_sources_only_while_slow) {
    use_package("slow", 6, 96);  // 576 blocks; bar id 5: the head part is blocks 45 to 53
    server->refuse_block(45);      // the head part stays incomplete: the sources stay linked
    server->set_serve_limit(40);   // hangs after 40 answers, on every port: the block phase lasts
    const uint16_t second_port = server->start(), third_port = server->start();
    ASSERT_TRUE(second_port != 0 && third_port != 0);
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    Journal journal;
    auto task = make_task(option_for(journal, false));
    ASSERT_TRUE(task->start());
    ASSERT_TRUE(eventually([&] { return server->blocks_served() >= 40; }, std::chrono::seconds(20)));
    ASSERT_EQ(task->block_source_count(), 1u);
    using namespace pkt::lsssbs;
    auto notice = [&](uint16_t port) {
        auto n = std::make_shared<Packet<NotifyPkgStatus, kNotifyPkgStatus>>();
        n->pkg_id = kPkg;
        n->version = kVer;
        n->node = FakePackageSource::node_at(port);
        return n;
    };
    // Not measured yet: the notice's source is opened.
    task->post_sss_packet(notice(second_port));
    ASSERT_TRUE(eventually([&] { return task->block_source_count() == 2; }));
    // A source list while 39 blocks came within the same instant of the (stopped) clock: fast.
    auto list = std::make_shared<Packet<QueryPkgDownListAck, kQueryPkgDownList | kAckBit>>();
    list->pkg_id = kPkg;
    list->version = kVer;
    list->nodes = {FakePackageSource::node_at(third_port)};
    task->post_sss_packet(list);
    task->post_sss_packet(notice(third_port));
    // Handled after both: a finished peer list, whose peer is linked at once.
    auto p2p = std::make_shared<Packet<QueryPkgP2pFinishAck, kQueryPkgP2pFinish | kAckBit>>();
    p2p->pkg_id = kPkg;
    p2p->version = kVer;
    P2pPeerNode marker;
    marker.node_type = kNodeTestPassed;
    marker.external_address = kLoopback;
    marker.external_port = second_port;
    p2p->peers = {marker};
    task->post_sss_packet(p2p);
    ASSERT_TRUE(eventually([&] { return task->tcp_finish().get_source_count() == 1; }));
    EXPECT_EQ(task->block_source_count(), 2u);
    // A minute on nothing has come: the next source list (every minute) names the third server too.
    {
        std::lock_guard<std::mutex> guard(source.mutex);
        source.extra_ports = {third_port};
    }
    ustd::Clock::advance(61000);
    EXPECT_TRUE(eventually([&] { return task->block_source_count() == 3; }, std::chrono::seconds(10)));
    release(task);
}

// Blocks held by the files (received, not yet written) are written by the one-minute check once
// 500 or more are held: 17 files each lack 32 blocks, and a downing peer holds all but the last of
// them (the block server serves none, and its first asks go to the eight blocks of a.bin, which
// nobody holds), so each file holds 31, under its own batch of 32, and the download does not end.
// Nothing is written before the check; after it, each file's resume map marks its 31 blocks
// written.
TEST_F(DownTaskTest, the_minute_check_writes_held_blocks_once_five_hundred_are_held) {
    use_package("held", 17, 40);
    ASSERT_NO_FATAL_FAILURE(add_unserved_first_blocks(8));
    peers::DowningPeerStandin::Behaviour holder;
    for (const auto& entry : index.entries) {
        if (entry.path == "\\a.bin") continue;
        for (uint32_t b = 0; b < 31; ++b) holder.held.insert(entry.first_block + b);
    }
    for (uint32_t b = 0; b < index.blocks.size(); ++b) server->refuse_block(b);
    for (int i = 0; i < 17; ++i) {
        const std::string name = "/f" + std::to_string(i) + ".bin";
        std::string bytes = read_file(src + name);
        for (size_t b = 0; b < 32; ++b) bytes[b * 32768] = static_cast<char>(bytes[b * 32768] ^ 1);
        write_file(pkg + name, bytes);
    }
    peers::DowningPeerStandin downing(peers::LocalBlockSource(src, index));
    const uint16_t peer_port = downing.listen_peer(holder, "127.0.0.2");
    ASSERT_NE(peer_port, 0);
    source.downing_peers = {downing_peer_node(0x7F000002, peer_port)};
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    Journal journal;
    auto option = option_for(journal, false);
    option.bar_id = 0;  // the block server is asked from block 0 on: a.bin
    auto task = make_task(option);
    ASSERT_TRUE(task->start());
    // Every block that comes has come.
    ASSERT_TRUE(eventually([&] { return blocks_left_after_comparison(*task, 8 + 17); }, std::chrono::seconds(30)))
        << task->get_down_info().blocks_left;
    auto written = [&] { return marked_blocks(pkg); };
    const size_t before = written();
    ustd::Clock::advance(61000);
    EXPECT_TRUE(eventually([&] { return written() == before + 17 * 31; }, std::chrono::seconds(20)))
        << written() - before;
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle"}));
    release(task);
}

// How many descriptors of this process have the file open.
int open_descriptors(const std::string& path) {
    std::error_code ec;
    const auto target = std::filesystem::canonical(path, ec);
    if (ec) return 0;
    int n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        const auto open = std::filesystem::read_symlink(fd.path(), link_ec);
        n += !link_ec && open == target;
    }
    return n;
}

// A finished file that a downing peer reads from is opened again; the one-minute check closes it
// once it has not been read for more than 900 s. The peer reads f0 on a minute of the check and
// f1 a millisecond before one; at every check f0 and f1 are open exactly while their idle time is
// at most 900 s (f0 still at 900 s, f1 shut at 900.001 s). After each check the peer reads f2,
// which keeps its link alive and shows that the check has run.
TEST_F(DownTaskTest, the_minute_check_closes_a_finished_file_idle_for_900_seconds) {
    use_package("idle", 3, 22);  // 66 blocks and a.bin: block 0 is the head part, which never comes
    ASSERT_NO_FATAL_FAILURE(add_unserved_first_blocks());
    peers::DowningPeerStandin downing(peers::LocalBlockSource(src, index));
    const uint16_t peer_port = downing.listen_peer({}, "127.0.0.2");
    ASSERT_NE(peer_port, 0);
    source.downing_peers = {downing_peer_node(0x7F000002, peer_port)};
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    Journal journal;
    auto option = option_for(journal, false);
    option.bar_id = 0;
    auto task = make_task(option);
    ASSERT_TRUE(task->start());
    ASSERT_TRUE(eventually([&] { return blocks_left_after_comparison(*task, 1); }, std::chrono::seconds(30)));
    ASSERT_TRUE(eventually([&] { return downing.counters(0).sets_received == 1; }, std::chrono::seconds(20)));

    const std::string f0 = pkg + "/f0.bin", f1 = pkg + "/f1.bin", f2 = pkg + "/f2.bin";
    // The written files wait for a sync shared with the others, at most the batch's age; then
    // they are switched in and closed.
    uint32_t now = down::SyncBatch::Limits{}.age_ms;
    ustd::Clock::advance(now);
    ASSERT_TRUE(eventually([&] { return fs::exists(f0) && fs::exists(f1) && fs::exists(f2); }));
    for (const auto& f : {f0, f1, f2}) EXPECT_EQ(open_descriptors(f), 0) << f;  // closed once switched in
    auto first_block = [&](const std::string& name) {
        for (const auto& e : index.entries) {
            if (e.path == name) return e.first_block;
        }
        return 0u;
    };
    auto read_by_peer = [&](const char* name) {
        const uint32_t before = downing.counters(0).verified;
        downing.ask_now(0, first_block(name));
        return eventually([&] { return downing.counters(0).verified == before + 1; }, std::chrono::seconds(20));
    };
    auto checks = [&] {
        std::lock_guard<std::mutex> guard(source.mutex);
        return source.sends[pkt::lsssbs::kQueryPkgDownList];
    };

    // The clock has moved only by the batch's age since the block phase began: the checks come on
    // whole minutes from its start.
    ASSERT_TRUE(read_by_peer("\\f0.bin"));
    const uint32_t f0_read = now;
    now = 59999;
    ustd::Clock::advance(59999 - f0_read);
    ASSERT_TRUE(read_by_peer("\\f1.bin"));
    const uint32_t f1_read = now;
    EXPECT_EQ(open_descriptors(f0), 1);
    EXPECT_EQ(open_descriptors(f1), 1);
    for (int minute = 1; minute <= 16; ++minute) {
        const int checks_before = checks();
        const uint32_t step = static_cast<uint32_t>(minute) * 60000 - now;
        now += step;
        ustd::Clock::advance(step);
        ASSERT_TRUE(eventually([&] { return checks() == checks_before + 1; }, std::chrono::seconds(20))) << minute;
        ASSERT_TRUE(read_by_peer("\\f2.bin")) << minute;
        EXPECT_EQ(open_descriptors(f0), now - f0_read <= 900000 ? 1 : 0) << "minute " << minute;
        EXPECT_EQ(open_descriptors(f1), now - f1_read <= 900000 ? 1 : 0) << "minute " << minute;
        EXPECT_EQ(open_descriptors(f2), 1) << "minute " << minute;
    }
    EXPECT_EQ(open_descriptors(f0), 0);
    EXPECT_EQ(open_descriptors(f1), 0);
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle"}));
    release(task);
}

// Peer lists that come while the task still waits for its index open no link: a link would ask
// a block at once, find "none left" before anything was compared, and finish the task with an
// empty index written over the package's own. The failure that follows is the task's only end.
TEST_F(DownTaskTest, peer_lists_before_the_comparison_open_no_link_and_finish_nothing) {
    source.answer = false;  // the index of index never comes
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    Journal journal;
    auto task = make_task(option_for(journal, false));
    ASSERT_TRUE(task->start());
    ASSERT_TRUE(eventually([&] { return task->status() == down::kTaskBegun; }));
    using namespace pkt::lsssbs;
    pkt::lsssbs::P2pPeerNode peer;
    peer.node_type = kNodeTestPassed;
    peer.external_address = kLoopback;
    peer.external_port = source.port;  // serves every block and accepts every bind
    auto finish = std::make_shared<Packet<QueryPkgP2pFinishAck, kQueryPkgP2pFinish | kAckBit>>();
    auto downing = std::make_shared<Packet<QueryPkgP2pDowningListAck, kQueryPkgP2pDowningList | kAckBit>>();
    for (PeerList* list : {static_cast<PeerList*>(finish.get()), static_cast<PeerList*>(downing.get())}) {
        list->pkg_id = kPkg;
        list->version = kVer;
        list->peers = {peer};
    }
    task->post_sss_packet(finish);
    task->post_sss_packet(downing);
    // Handled after both lists: a refused index of index ends the task.
    auto refused = std::make_shared<Packet<QueryIndexOfPkgIndexAck, kQueryIndexOfPkgIndex | kAckBit>>();
    refused->result = 1;
    task->post_sss_packet(refused);
    ASSERT_TRUE(journal.wait_end());
    EXPECT_EQ(task->tcp_finish().get_source_count(), 0u);
    EXPECT_EQ(task->tcp_downing().get_source_count(), 0u);
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "failed"}));
    EXPECT_EQ(read_file(pkg + "/cyqndspkg.idx"), "an old index that shares no block");
    release(task);
}

TEST_F(DownTaskTest, index_block_matching_only_its_own_crc_is_refused_and_asked_again) {
    source.corrupt_index_answers = 4;  // the whole first round of asks
    source.nodes_with_index = false;
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    Journal journal;
    auto task = make_task(option_for(journal, false));
    ASSERT_TRUE(task->start());
    auto index_asks = [&] {
        std::lock_guard<std::mutex> guard(source.mutex);
        return source.sends[pkt::lsssbs::kQueryIndexBlock];
    };
    // One index block: the first round asks it four times, every answer is refused.
    ASSERT_TRUE(eventually([&] { return index_asks() == 4; }));
    // It is asked again 20 s later (nothing else names the index). The ask leaves from the task's
    // thread, so once that thread has run what each second made due, the count is the task's.
    int seconds = 0;
    while (seconds < 30 && index_asks() < 5) {
        ustd::Clock::advance(1000);
        ++seconds;
        ASSERT_TRUE(ustd_test::task_thread_settled(task->task_thread()));
    }
    EXPECT_GE(seconds, 20);
    EXPECT_LE(seconds, 22);
    EXPECT_EQ(index_asks(), 5);
    // The blocks come from the sources of the down list, asked by the one-minute timer.
    for (int i = 0; i < 5 && journal.snapshot().size() < 3; ++i) {
        ustd::Clock::advance(60000);
        eventually([&] { return journal.snapshot().size() >= 3; }, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(wait_end_over_minutes(journal));
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle", "finish"}));
    expect_tree_equal();
    release(task);
}

}  // namespace

namespace {

// The manager routes the package source's answers by the package id in their bodies and the
// block links by their binding; the download ends as when the task is driven directly.
TEST_F(DownTaskTest, task_manager_routes_a_download_end_to_end) {
    auto& linker = down::tcp::Linker::instance();
    Journal journal;
    {
        down::TaskManager manager(drives.get());
        ASSERT_TRUE(start_manager(manager, source));
        EXPECT_FALSE(manager.is_disk_busy("D:"));  // no disk sampler installed
        ASSERT_TRUE(manager.start_task(kPkg, option_for(journal, false)));
        EXPECT_TRUE(manager.start_task(kPkg, option_for(journal, true)));  // the running task stays
        EXPECT_EQ(manager.get_task_count(), 1u);
        ASSERT_TRUE(wait_end_over_minutes(journal));
        EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle", "finish"}));
        down::DownTaskInfo info;
        EXPECT_TRUE(eventually(
            [&] { return manager.get_task_down_info(kPkg, info) && info.status == down::kTaskFinished; }));
        expect_tree_equal();
        // The link report: one record for the block source (its connections merged by address),
        // holding what came over its connections.
        std::vector<down::LinkHistory> links;
        ASSERT_TRUE(manager.get_task_link_info(kPkg, links));
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(links[0].ip, 0x7F000001u);
        EXPECT_EQ(links[0].kind, down::kReportKindSource);
        EXPECT_GT(manager.get_task_down_kbytes(kPkg), 0u);
        EXPECT_GT(links[0].kib_received, 0u);
        EXPECT_GE(manager.get_task_down_time(kPkg), manager.get_task_prepare_time(kPkg));
        EXPECT_FALSE(manager.get_task_link_info(kPkg + 1, links));
        EXPECT_EQ(manager.get_task_down_kbytes(kPkg + 1), 0u);
        // An answer for a package without a task goes nowhere.
        auto stray =
            std::make_shared<pkt::lsssbs::Packet<pkt::lsssbs::QueryPkgDownListAck,
                                                 pkt::lsssbs::kQueryPkgDownList | pkt::lsssbs::kAckBit>>();
        stray->pkg_id = kPkg + 1;
        manager.on_sss_packet(stray);
        manager.pause_task(kPkg);
        EXPECT_FALSE(manager.has_task(kPkg));
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             linker.context_count() != 0 && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::yield();
        }
        linker.set_connected_callback({});
        linker.set_closed_callback({});
        linker.add_packet_handler(
            {pkt::down::kBindQueryLink | pkt::down::kAckBit, pkt::down::kQueryBlock | pkt::down::kAckBit,
             pkt::down::kQueryIndexBlock | pkt::down::kAckBit},
            [](uint32_t, down::tcp::Linker::PacketPtr&) {});
        source.manager = nullptr;
    }
}

// The disk sampler of the server's slot reaches every download the manager starts: a busy drive
// makes the task wait before its block file operations; the sampler is asked for the drive of
// the package path.
TEST_F(DownTaskTest, busy_disk_of_the_sampler_slows_a_managed_download) {
    struct BusySampler : down::DiskBusyService {
        std::mutex mutex;
        std::set<std::string> drives;  // guarded by mutex
        bool is_disk_busy(const std::string& drive) override {
            std::lock_guard<std::mutex> guard(mutex);
            drives.insert(drive);
            return true;
        }
    } sampler;
    std::atomic<int> busy_waits{0};
    Journal journal;
    {
        down::TaskManager manager(drives.get());
        manager.set_file_sleep([&busy_waits](uint32_t ms) {
            if (ms == 10) ++busy_waits;
        });
        ASSERT_TRUE(manager.start());
        manager.attach_linker();
        source.manager = &manager;
        cybs::lsssbs::LssservertcpmgrService::set(&source);
        down::DiskBusyService::set(&sampler);
        EXPECT_TRUE(manager.is_disk_busy("D:"));
        ASSERT_TRUE(manager.start_task(kPkg, option_for(journal, false)));
        ASSERT_TRUE(wait_end_over_minutes(journal));
        EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle", "finish"}));
        down::DiskBusyService::set(nullptr);
        expect_tree_equal();
        manager.pause_task(kPkg);
        detach_linker_from_manager();
        source.manager = nullptr;
    }
    EXPECT_GT(busy_waits.load(), 0);
    std::lock_guard<std::mutex> guard(sampler.mutex);
    EXPECT_EQ(sampler.drives, (std::set<std::string>{"D:"}));
}

// The server's shut-down stops the download manager: a running download is cancelled without a
// finish or failure callback, its links close, its thread and the manager's end, and what it
// wrote stays in its resume files for the next start; later starts are refused and a second
// stop does nothing. A manager that never started stops as well.
TEST_F(DownTaskTest, task_manager_stop_ends_every_download_and_keeps_its_resume_files) {
    {
        down::TaskManager idle(drives.get());
        idle.stop();
        idle.stop();
    }
    use_package("stopped", 1, 40);
    // The download stays in its block phase with blocks left.
    server->set_serve_limit(36);
    Journal journal;
    auto option = option_for(journal, false);
    down::TaskManager manager(drives.get());
    ASSERT_TRUE(start_manager(manager, source));
    ASSERT_TRUE(manager.start_task(kPkg, option));
    std::shared_ptr<down::DownTask> task;
    ASSERT_TRUE(manager.find_task(kPkg, task));
    // Once the head part is in, the block source comes back with the next source list; the
    // blocks are written in batches of 32.
    auto batch_written = [&] { return marked_blocks(pkg) >= down::BaseDownFile::kPendingThreshold; };
    for (int m = 0; m < 5 && !eventually(batch_written, std::chrono::seconds(2)); ++m) {
        ustd::Clock::advance(61000);
    }
    ASSERT_TRUE(batch_written()) << task->get_down_info().blocks_left;
    EXPECT_EQ(task->status(), down::kTaskDownloading);
    const size_t written = marked_blocks(pkg);

    manager.stop();
    EXPECT_FALSE(task->thread_running());
    EXPECT_EQ(task->status(), down::kTaskCancelled);
    EXPECT_EQ(manager.get_task_count(), 0u);
    EXPECT_TRUE(eventually([&] { return server->open_links() == 0; }, std::chrono::seconds(20)));
    EXPECT_FALSE(manager.start_task(kPkg, option));
    EXPECT_FALSE(manager.has_task(kPkg));
    manager.stop();
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle"}));
    task.reset();
    EXPECT_EQ(marked_blocks(pkg), written);
    EXPECT_FALSE(std::filesystem::exists(pkg + "/cyqndspkg.idx"));
    detach_linker_from_manager();
    source.manager = nullptr;
}

// Tasks still waiting for their information (no package source yet) are stopped lowest package
// id first; with none left the answer is 0.
TEST_F(DownTaskTest, stop_lowest_task_takes_waiting_tasks_by_package_id) {
    Journal journal;
    down::TaskManager manager(drives.get());
    ASSERT_TRUE(manager.start());
    for (uint32_t id : {30u, 10u, 20u}) {
        auto option = option_for(journal, false);
        option.pkg_id = id;
        ASSERT_TRUE(manager.start_task(id, option));
    }
    manager.set_downing_peer_limit(12);
    std::shared_ptr<down::DownTask> task;
    ASSERT_TRUE(manager.find_task(20, task));
    EXPECT_EQ(task->downing_peer_limit(), 12u);
    for (uint32_t expect : {10u, 20u, 30u, 0u}) EXPECT_EQ(manager.stop_lowest_task(), expect);
    EXPECT_EQ(manager.get_task_count(), 0u);
}

}  // namespace

namespace {

// When the last block-source link closes, a secondary server has nowhere else to go and fails;
// a main server waits for the next source list.
TEST_F(DownTaskTest, last_link_closing_fails_only_the_secondary_road) {
    const support::RefusingPort dead;  // nothing listens there
    const uint16_t port = dead.port();
    ASSERT_NE(port, 0);
    for (const bool secondary : {true, false}) {
        SCOPED_TRACE(secondary ? "secondary road" : "main-server road");
        FakeMainServer main_server;
        main_server.index = index;
        main_server.node.address = kLoopback;
        main_server.node.port = port;
        source.port = port;
        cybs::bs::BarserverclientService::set(&main_server);
        cybs::lsssbs::LssservertcpmgrService::set(&source);
        Journal journal;
        auto task = make_task(option_for(journal, secondary));
        main_server.task = task.get();
        ASSERT_TRUE(task->start());
        const bool failed = eventually(
            [&] {
                auto calls = journal.snapshot();
                return !calls.empty() && calls.back() == "failed";
            },
            std::chrono::milliseconds(secondary ? 10000 : 1000));
        EXPECT_EQ(failed, secondary);
        if (secondary) {
            EXPECT_EQ(task->get_down_info().message, "没有可供下载的链接");
        } else {
            EXPECT_EQ(task->status(), down::kTaskDownloading);
        }
        release(task);
    }
}

}  // namespace

namespace {

// A predownload fills its own folder and leaves the live package alone; a normal download of
// the same version then takes every block it lacks from the predownload (no block server runs
// any more) and deletes the predownload folder.
TEST_F(DownTaskTest, predownload_then_normal_download_uses_its_blocks_and_deletes_its_folder) {
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    const std::string predown = tmp.path() + "/drives/D/CyPreDownPkg/" + std::to_string(kPkg);
    const std::string live_f4 = read_file(pkg + "/d1/f4.bin");
    {
        Journal journal;
        auto task = start_predownload(journal);
        ASSERT_TRUE(wait_end_over_minutes(journal));
        EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle", "finish"}));
        EXPECT_TRUE(eventually([&] { return task->status() == down::kTaskFinished; }));
        EXPECT_GT(task->get_down_info().blocks_to_fetch, 0u);
        release(task);
    }
    pkt::pkgidx::PkgPreIdxHead pre;
    ASSERT_TRUE(pkt::pkgidx::load_pkg_idx_ex(predown + "/cypredownpkg.idx", pre));
    EXPECT_EQ(pre.version, kVer);
    EXPECT_FALSE(pre.data_files.empty());
    EXPECT_TRUE(std::filesystem::exists(predown + "/cypredown_" + std::to_string(kPkg) + "_" +
                                        std::to_string(kVer) + "_" + std::to_string(index.index_crc) +
                                        ".nm#"));
    // The live package is untouched.
    EXPECT_EQ(read_file(pkg + "/d1/f4.bin"), live_f4);
    EXPECT_TRUE(std::filesystem::exists(pkg + "/old/stale.txt"));

    const uint32_t served = server->blocks_served();
    server->stop();
    Journal journal;
    auto task = make_task(option_for(journal, false));
    ASSERT_TRUE(task->start());
    ASSERT_TRUE(wait_end_over_minutes(journal));
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle", "finish"}));
    EXPECT_EQ(server->blocks_served(), served);
    EXPECT_EQ(task->get_down_info().source_kib, 0u);
    expect_tree_equal();
    EXPECT_FALSE(std::filesystem::exists(predown));
    release(task);
}

// Writes that ended in a folder, by file name (closed after writing, or renamed into it).
class FolderWrites {
public:
    explicit FolderWrites(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    ~FolderWrites() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Every write since the last call; the kernel queued them when they happened.
    std::map<std::string, int> take() {
        std::map<std::string, int> out;
        alignas(inotify_event) char buffer[8192];
        ssize_t n = 0;
        while (fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) ++out[event->name];
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return out;
    }

private:
    int fd_;
};

// A predownload run again once it holds every block (main-server road): its comparison writes
// the predownload index and the tag file, and its finish leaves them as they are.
TEST_F(DownTaskTest, predownload_that_lacks_nothing_finishes_without_writing_its_files_again) {
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    const std::string predown = tmp.path() + "/drives/D/CyPreDownPkg/" + std::to_string(kPkg);
    const std::string tag = "cypredown_" + std::to_string(kPkg) + "_" + std::to_string(kVer) + "_" +
                            std::to_string(index.index_crc) + ".nm#";
    for (int run = 0; run < 2; ++run) {
        std::filesystem::create_directories(predown);
        FolderWrites writes(predown);
        Journal journal;
        auto task = start_predownload(journal);
        ASSERT_TRUE(wait_end_over_minutes(journal));
        EXPECT_EQ(journal.snapshot().back(), "finish");
        const auto written = writes.take();
        if (run == 1) {
            EXPECT_EQ(task->get_down_info().blocks_to_fetch, 0u);
            auto count = [&](const std::string& name) {
                auto it = written.find(name);
                return it == written.end() ? 0 : it->second;
            };
            EXPECT_EQ(count("cypredownpkg.idx"), 1);
            EXPECT_EQ(count(tag), 1);
        }
        release(task);
    }
}

// A predownload that cannot serve this version: a newer one stays for later, one whose index
// CRC differs is deleted; both downloads take their blocks from the block server.
TEST_F(DownTaskTest, predownload_of_another_version_or_index_is_kept_or_deleted) {
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    const std::string predown = tmp.path() + "/drives/D/CyPreDownPkg/" + std::to_string(kPkg);
    struct Case {
        uint32_t version_step;
        uint32_t crc_step;
        bool stays;
    };
    for (const Case c : {Case{1, 0, true}, Case{0, 1, false}}) {
        SCOPED_TRACE(c.stays ? "newer version" : "other index CRC");
        pkt::pkgidx::PkgPreIdxHead pre;
        pre.package_id = kPkg;
        pre.version = kVer + c.version_step;
        pre.index_crc = index.index_crc + c.crc_step;
        std::filesystem::create_directories(predown);
        ASSERT_TRUE(pkt::pkgidx::save_pkg_idx_ex(predown + "/cypredownpkg.idx", pre));
        std::filesystem::remove_all(pkg);
        Journal journal;
        auto task = make_task(option_for(journal, false));
        ASSERT_TRUE(task->start());
        ASSERT_TRUE(wait_end_over_minutes(journal));
        EXPECT_EQ(journal.snapshot().back(), "finish");
        expect_tree_equal();
        EXPECT_EQ(std::filesystem::exists(predown), c.stays);
        release(task);
        std::filesystem::remove_all(predown);
    }
}

}  // namespace

namespace {

// The harness: a package of many files (ORV_DOWN_HARNESS_MB megabytes, 6 by default so CI stays
// short; 50 for the full run) downloads on the main-server road while its only block server
// hangs half-way, is killed and comes back on another port, which the next source list names.
// The callbacks come begin, middle, finish; the tree equals the source and check_index.py
// passes the saved cyqndspkg.idx.
TEST_F(DownTaskTest, harness_package_survives_a_restarted_block_server) {
    const char* env = std::getenv("ORV_DOWN_HARNESS_MB");
    const size_t mb = env != nullptr && std::atoi(env) > 0 ? static_cast<size_t>(std::atoi(env)) : 6;
    const size_t files = std::max<size_t>(40, mb * 6);
    const size_t average = (mb << 20) / files;
    std::mt19937 rng(2026);
    const std::string big = tmp.path() + "/big";
    for (size_t i = 0; i < files; ++i) {
        write_file(big + "/d" + std::to_string(i % 7) + "/s" + std::to_string(i % 3) + "/f" +
                       std::to_string(i) + ".bin",
                   random_bytes(static_cast<uint32_t>(i), rng() % (2 * average)));
    }
    src = big;
    index = build_index(src);
    index.package_id = kPkg;
    index.version = kVer;
    ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(tmp.path() + "/big.idx", index));
    source.index_bytes = read_file(tmp.path() + "/big.idx");
    std::filesystem::remove_all(pkg);
    const auto blocks = static_cast<uint32_t>(index.blocks.size());

    server->stop();
    server.reset();  // the transport has one live object: the old one goes before the new is built
    server = std::make_unique<peers::BlockServerStandin>(peers::LocalBlockSource(src, index));
    server->set_serve_limit(blocks / 2);
    source.port = server->start();
    ASSERT_NE(source.port, 0);
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    Journal journal;
    auto task = make_task(option_for(journal, false));
    ASSERT_TRUE(task->start());
    // Once the head part is in, the block sources come back with the next source list.
    for (int minute = 0; minute < 10 && !eventually([&] { return server->blocks_served() >= blocks / 2; },
                                                    std::chrono::seconds(5));
         ++minute) {
        ustd::Clock::advance(61000);
    }
    ASSERT_GE(server->blocks_served(), blocks / 2);

    // Killed while it hangs; back on another port.
    server->stop();
    server.reset();  // the transport has one live object: the old one goes before the new is built
    server = std::make_unique<peers::BlockServerStandin>(peers::LocalBlockSource(src, index));
    source.port = server->start();
    ASSERT_NE(source.port, 0);
    // The next source list (every minute) names the new port; silent links close after 120 s.
    for (int minute = 0; minute < 10 && journal.snapshot().back() != "finish"; ++minute) {
        ustd::Clock::advance(61000);
        eventually([&] { return journal.snapshot().back() == "finish"; }, std::chrono::seconds(10));
    }
    ASSERT_TRUE(journal.wait_end());
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle", "finish"}));
    EXPECT_GT(server->blocks_served(), 0u);
    expect_tree_equal();
    if (!std::string(PKGIDX_PYTHON).empty()) {
        const std::string check = std::string(PKGIDX_PYTHON) + " '" + PKGIDX_CHECKER + "' '" + pkg +
                                  "/cyqndspkg.idx' '" + pkg + "' > '" + tmp.path() + "/check.out' 2>&1";
        EXPECT_EQ(std::system(check.c_str()), 0) << read_file(tmp.path() + "/check.out");
    }
    release(task);
}

}  // namespace

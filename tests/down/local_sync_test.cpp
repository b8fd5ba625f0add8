// The main server's local sync on real files: a sync task manager of its own (its own linker
// instance) copies a package from a stand-in block server on loopback into the sync folder, with
// the download information from a scripted server-to-server client. The copy equals the package;
// a stopped copy resumes from its resume files; the index way trusts the index while the
// comparing way repairs a corrupted byte; a refused or bad block fails the sync with its text;
// sync folders inside, equal to or around the package's own folder, or outside the game roots,
// are refused.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <list>
#include <mutex>

#include "down/DownTypes.h"
#include "down_net_tcp/Linker.h"
#include "down_net_tcp/TaskManagerEx.h"
#include "down_test_kit.h"
#include "downex/PkgupdatemodulehelperEx.h"
#include "peers/block_server_standin.h"
#include "pkgidx/pkg_idx_file.h"
#include "services/BarserverclientService.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"
#include "ustd/net/asio/asio.h"

namespace {

using namespace down_test;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kPkg = 60321;
constexpr uint32_t kVer = 4;
constexpr const char* kSyncFolder = "E:\\sync\\pkg";
constexpr const char* kOwnFolder = "D:\\games\\pkg";
constexpr const char* kRoots = "D:\\games;E:\\sync";
constexpr const char* kBlockFailed = "磁盘已满或者文件操作异常引起的任务失败";

// The server's own server-to-server client as a sync sees it: every query is answered with the
// index and the server's own block server.
class OwnServerClient : public cybs::bs::BarserverclientService {
public:
    void notify_pkg_info2bs(const cy::dbdatacache::PkgInfo&) override {}
    void notify_pkg_info2bs(const cy::dbdatacache::TempPkgInfo&) override {}
    bool do_query_pkg_down_info(uint32_t, uint32_t, uint32_t) override {
        ++queries;
        auto ack = std::make_shared<pkt::lsssbs::Packet<pkt::lsssbs::QueryPkgDownInfoAck,
                                                        pkt::lsssbs::kQueryPkgDownInfo | pkt::lsssbs::kAckBit>>();
        ack->index = index;
        // The same source twice: still one source with five links.
        ack->nodes.push_back(node);
        ack->nodes.push_back(node);
        manager->on_sss_packet(ack);
        return true;
    }
    std::atomic<int> queries{0};
    pkt::pkgidx::PkgIdxHead index;
    pkt::lsssbs::PkgDownNode node;
    down::TaskManagerEx* manager = nullptr;
};

class LocalSyncTest : public support::ProcessStateTest {
protected:
    void SetUp() override {
        ustd::Clock::drive(1000, 1700000000000);
        ASSERT_TRUE(ustd::net::asio::tcp_init());
        src = tmp.path() + "/drives/D/games/pkg";
        write_file(src + "/big.bin", random_bytes(1, 3 * 1024 * 1024 + 777));
        write_file(src + "/d1/a.bin", random_bytes(2, 100000));
        write_file(src + "/d2/b.bin", random_bytes(3, 40000));
        write_file(src + "/empty.txt", "");
        index = build_index(src);
        index.package_id = kPkg;
        index.version = kVer;
        ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(src + "/cyqndspkg.idx", index));
        copy = tmp.path() + "/drives/E/sync/pkg";

        server = std::make_unique<peers::BlockServerStandin>(peers::LocalBlockSource(src, index));
        const uint16_t port = server->start();
        ASSERT_NE(port, 0);
        client.index = index;
        client.node.address = kLoopback;
        client.node.port = port;
        cybs::bs::BarserverclientService::set(&client);

        manager = std::make_unique<down::TaskManagerEx>(drives.get());
        manager->set_file_sleep([](uint32_t) {});
        manager->set_folder_check([](uint32_t, std::string& folder, std::string& reason) {
            return downex::PkgupdatemodulehelperEx::check_sync_folder(folder, kOwnFolder, kRoots, reason);
        });
        ASSERT_TRUE(manager->start());
        client.manager = manager.get();
        auto& linker = down::tcpex::LinkerEx::instance();
        linker.set_local_address("127.0.0.1");
        down::TaskManagerEx* m = manager.get();
        linker.set_connected_callback(
            [m](uint32_t id, uint32_t ip, uint16_t p, uint32_t pkg) { m->on_link_connected(id, ip, p, pkg); });
        linker.set_closed_callback(
            [m](uint32_t id, uint32_t ip, uint16_t p, uint32_t pkg) { m->on_link_closed(id, ip, p, pkg); });
        linker.add_packet_handler({pkt::down::kBindQueryLink | pkt::down::kAckBit,
                                   pkt::down::kQueryBlock | pkt::down::kAckBit},
                                  [m](uint32_t id, down::tcpex::LinkerEx::PacketPtr& packet) {
                                      m->on_tcp_packet(id, packet);
                                  });
    }
    void TearDown() override {
        for (uint32_t id : {kPkg}) manager->stop_task(id);
        server->stop();
        auto& linker = down::tcpex::LinkerEx::instance();
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             linker.context_count() != 0 && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::yield();
        }
        linker.set_connected_callback({});
        linker.set_closed_callback({});
        linker.add_packet_handler({pkt::down::kBindQueryLink | pkt::down::kAckBit,
                                   pkt::down::kQueryBlock | pkt::down::kAckBit},
                                  [](uint32_t, down::tcpex::LinkerEx::PacketPtr&) {});
        manager.reset();
        cybs::bs::BarserverclientService::set(nullptr);
        server.reset();
        ustd::net::asio::tcp_release();
    }

    down::DownOption option(Journal& journal, bool compare, const std::string& folder = kSyncFolder) {
        down::DownOption o = option_for(journal, false, true, kPkg, kVer);
        o.pkg_path.clear();
        o.down_type = compare ? down::kDownRepair : down::kDownNormal;
        o.on_down_bengin_prepare_option_function = [&journal, folder](uint32_t*, uint32_t*, std::string* path,
                                                                      std::string*, uint32_t*) {
            journal.add("begin");
            *path = folder;
            return true;
        };
        return o;
    }
    // Runs one sync to its end; the status record of the finished task.
    down::DownTaskInfo run(Journal& journal, bool compare) {
        EXPECT_TRUE(manager->start_task(kPkg, option(journal, compare)));
        EXPECT_TRUE(journal.wait_end());
        down::DownTaskInfo info;
        EXPECT_TRUE(eventually([&] {
            return manager->get_task_down_info(kPkg, info) &&
                   (info.status == down::kTaskFinished || info.status == down::kTaskFailed);
        }));
        // A finished sync is released, a failed one stopped; its links close before the next.
        if (info.status == down::kTaskFinished) {
            manager->pause_task(kPkg);
        } else {
            manager->stop_task(kPkg);
        }
        auto& linker = down::tcpex::LinkerEx::instance();
        EXPECT_TRUE(eventually([&] { return linker.context_count() == 0; }, std::chrono::seconds(10)));
        // The server has seen those links close before the next sync begins (a last request
        // may still be answered after: see BlockServerStandin::begin_round).
        EXPECT_TRUE(eventually([&] { return server->open_links() == 0; }, std::chrono::seconds(10)));
        return info;
    }
    bool copy_equal() {
        return std::system(("diff -r " + src + " " + copy + " > /dev/null").c_str()) == 0 && leftovers(copy).empty();
    }

    TempDir tmp;
    std::unique_ptr<platform::DriveMap> drives =
        std::make_unique<platform::DriveMap>(tmp.path(), tmp.path() + "/orvandel.ini");
    std::string src, copy;
    pkt::pkgidx::PkgIdxHead index;
    std::unique_ptr<peers::BlockServerStandin> server;
    OwnServerClient client;
    std::unique_ptr<down::TaskManagerEx> manager;
};

TEST_F(LocalSyncTest, copies_the_package_into_the_sync_folder) {
    Journal journal;
    const auto info = run(journal, false);
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle", "finish"}));
    EXPECT_EQ(info.status, down::kTaskFinished);
    EXPECT_EQ(info.down_type, down::kDownIdxCrc);  // no compare flag: the index way
    EXPECT_EQ(info.blocks_to_fetch, index.blocks.size());
    EXPECT_EQ(client.queries.load(), 1);
    EXPECT_TRUE(copy_equal());
    // The package's own folder is only read.
    EXPECT_TRUE(leftovers(src).empty());

    // Nothing changed: a second sync fetches nothing (no block is answered on its links).
    Journal again;
    server->begin_round();
    const auto second = run(again, false);
    EXPECT_EQ(again.snapshot(), (std::vector<std::string>{"begin", "middle0", "finish"}));
    EXPECT_EQ(second.blocks_to_fetch, 0u);
    EXPECT_EQ(server->blocks_served_this_round(), 0u);
}

TEST_F(LocalSyncTest, a_stopped_copy_resumes_from_its_resume_files) {
    server->set_serve_limit(40);
    Journal journal;
    ASSERT_TRUE(manager->start_task(kPkg, option(journal, false)));
    // Forty distinct blocks: the same block may be answered twice once all are out.
    ASSERT_TRUE(eventually([&] { return server->distinct_blocks_served() >= 40; }, std::chrono::seconds(20)));
    down::DownTaskInfo info;
    // At least one batch of 32 blocks is on disk before the stop.
    ASSERT_TRUE(eventually([&] {
        return manager->get_task_down_info(kPkg, info) && info.blocks_to_fetch - info.blocks_left >= 32;
    }));
    manager->stop_task(kPkg);
    EXPECT_FALSE(leftovers(copy).empty());
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle"}));  // a stop calls nothing

    server->set_serve_limit(-1);
    Journal resumed;
    const uint32_t before = server->blocks_served();
    const auto second = run(resumed, false);
    EXPECT_EQ(resumed.snapshot(), (std::vector<std::string>{"begin", "middle", "finish"}));
    EXPECT_LE(second.blocks_to_fetch + 32, index.blocks.size());
    // Blocks still outstanding near the end are asked again on other links.
    EXPECT_GE(server->blocks_served() - before, second.blocks_to_fetch);
    EXPECT_TRUE(copy_equal());
}

// The index way takes a file whose length, time and check word match as unchanged; the comparing
// way reads it and fetches the one block that differs.
TEST_F(LocalSyncTest, compare_mode_repairs_a_corrupted_byte) {
    Journal first;
    ASSERT_EQ(run(first, false).status, down::kTaskFinished);
    const std::string big = copy + "/big.bin";
    const auto time = std::filesystem::last_write_time(big);
    {
        std::fstream f(big, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100000);
        char c = 0;
        f.read(&c, 1);
        f.seekp(100000);
        c = static_cast<char>(c ^ 0x5a);
        f.write(&c, 1);
    }
    std::filesystem::last_write_time(big, time);
    ASSERT_FALSE(copy_equal());

    Journal by_index;
    EXPECT_EQ(run(by_index, false).blocks_to_fetch, 0u);
    EXPECT_FALSE(copy_equal());

    Journal by_reading;
    const auto info = run(by_reading, true);
    EXPECT_EQ(info.status, down::kTaskFinished);
    EXPECT_EQ(info.down_type, down::kDownRepair);
    EXPECT_EQ(info.blocks_to_fetch, 1u);
    EXPECT_TRUE(copy_equal());
}

TEST_F(LocalSyncTest, a_refused_or_bad_block_fails_the_sync) {
    struct Case {
        const char* name;
        void (peers::BlockServerStandin::*spoil)(uint32_t);
    } cases[] = {{"refused", &peers::BlockServerStandin::refuse_block},
                 {"bad", &peers::BlockServerStandin::corrupt_block}};
    std::list<Journal> journals;  // a stopped task's thread may still be ending: they outlive it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t block = 0; block < index.blocks.size(); ++block) ((*server).*c.spoil)(block);
        Journal& journal = journals.emplace_back();
        const auto info = run(journal, false);
        EXPECT_EQ(info.status, down::kTaskFailed);
        EXPECT_EQ(info.message, kBlockFailed);
        std::lock_guard<std::mutex> guard(journal.mutex);
        EXPECT_EQ(journal.failure, kBlockFailed);
        // Failed once, however many answers were still in flight.
        EXPECT_EQ(journal.calls, (std::vector<std::string>{"begin", "middle", "failed"}));
    }
}

// A folder the begin callback names outside the game roots, or that is, lies in or holds the
// package's own folder, fails the sync before any query.
TEST_F(LocalSyncTest, sync_folders_are_checked) {
    struct Row {
        const char* folder;
        bool ok;
        const char* cleaned;
    } rows[] = {
        {"E:\\sync\\pkg", true, "E:\\sync\\pkg"},
        {"E:\\sync\\a\\.\\pkg", false, ""},
        {"D:\\games\\pkg", false, ""},
        {"d:\\GAMES\\pkg\\", false, ""},
        {"D:\\games\\pkg\\copy", false, ""},
        {"D:\\games", false, ""},
        {"D:\\", false, ""},
        {"E:\\sync\\..\\..\\etc", false, ""},
        {"C:\\sync\\pkg", false, ""},
        {"", false, ""},
    };
    for (const auto& row : rows) {
        std::string folder = row.folder;
        std::string reason;
        EXPECT_EQ(downex::PkgupdatemodulehelperEx::check_sync_folder(folder, kOwnFolder, kRoots, reason), row.ok)
            << row.folder << ": " << reason;
        if (row.ok) {
            EXPECT_EQ(folder, row.cleaned);
        }
    }
    Journal journal;
    ASSERT_TRUE(manager->start_task(kPkg, option(journal, false, "D:\\games\\pkg\\copy")));
    ASSERT_TRUE(journal.wait_end());
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "failed"}));
    std::lock_guard<std::mutex> guard(journal.mutex);
    EXPECT_EQ(journal.failure, "游戏路径分配失败.");
    EXPECT_EQ(client.queries.load(), 0);
}

// The sync manager: any type but 2 runs the index way, no predownload folder; index answers of
// the package source's road are dropped; the oldest sync is the one stopped for a new one.
TEST_F(LocalSyncTest, manager_options_routing_and_lowest_task) {
    down::DownOption o;
    o.down_type = down::kDownPredown;
    o.predown_path = "D:\\CyPreDownPkg\\1";
    const auto sync = down::TaskManager::sync_option(o);
    EXPECT_TRUE(sync.local_sync);
    EXPECT_EQ(sync.down_type, down::kDownIdxCrc);
    EXPECT_TRUE(sync.predown_path.empty());
    o.down_type = down::kDownRepair;
    EXPECT_EQ(down::TaskManager::sync_option(o).down_type, down::kDownRepair);

    cybs::bs::BarserverclientService::set(nullptr);  // the queries go nowhere: the tasks wait
    Journal journal;
    for (uint32_t id : {30u, 10u, 20u}) {
        auto opt = option(journal, false);
        opt.pkg_id = id;
        ASSERT_TRUE(manager->start_task(id, opt));
        ustd::Clock::advance(1000);
    }
    uint32_t version = 0;
    EXPECT_TRUE(manager->get_task_version(20, version));
    EXPECT_EQ(version, kVer);
    EXPECT_FALSE(manager->get_task_version(21, version));
    auto index_answer = std::make_shared<
        pkt::lsssbs::Packet<pkt::lsssbs::QueryIndexOfPkgIndexAck,
                            pkt::lsssbs::kQueryIndexOfPkgIndex | pkt::lsssbs::kAckBit>>();
    index_answer->pkg_id = 20;
    manager->on_sss_packet(index_answer);  // logged and dropped
    for (uint32_t expect : {30u, 10u, 20u, 0u}) EXPECT_EQ(manager->stop_lowest_task(), expect);
}

}  // namespace

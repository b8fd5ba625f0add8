// A download through the real package source link: the download task manager asks the stand-in
// package source over the loopback link for the index of the index file, the index file's blocks
// and the download list, then fetches the package from a stand-in block server; the tree ends
// equal to the source. Queries for a package the source does not serve stay unanswered and the
// task keeps waiting without harm; queries made before the link logged in are refused and asked
// again by the task's timer (driven clock).
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "cloud/cloud_fakes.h"
#include "down/DownTask.h"
#include "down/down_test_kit.h"
#include "down/linker_detach.h"
#include "down_net_tcp/Linker.h"
#include "down_net_tcp/TaskManager.h"
#include "lsss_net/Connector.h"
#include "lsss_net/Lssservertcpmgr.h"
#include "peers/block_server_standin.h"
#include "peers/package_source_standin.h"
#include "pkgidx/pkg_idx_file.h"
#include "support/eventually.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"
#include "ustd/net/asio/asio.h"

namespace {

using namespace std::chrono_literals;
using cybs::lsssbs::Lssservertcpmgr;
namespace ls = pkt::lsssbs;
using down_test::read_file;
using down_test::TempDir;

constexpr uint32_t kPkg = 50123;
constexpr uint32_t kVer = 7;

// Waits (in real time) until the condition holds. False after `seconds`.
bool eventually(const std::function<bool()>& done, int seconds = 10) {
    return support::eventually(done, std::chrono::seconds(seconds), 5ms);
}

// The task's callbacks in the order they came.
class Calls {
public:
    void add(std::string call) {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }
    bool ended() {
        const auto calls = get();
        return std::find_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c == "finish" || c == "failed"; }) != calls.end();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;  // guarded by mutex_
};

// A download of `pkg_id` into its own folder on the "D" drive that records its callbacks.
down::DownOption recording_option(Calls& calls, uint32_t pkg_id) {
    down::DownOption o;
    o.pkg_id = pkg_id;
    o.version = kVer;
    o.pkg_path = "D:\\games\\pkg" + std::to_string(pkg_id) + "\\";
    o.bar_id = 12345;
    o.on_down_bengin_prepare_option_function = [&calls](auto...) { return calls.add("begin"), true; };
    o.on_down_middle_option_function = [&calls](auto...) { return calls.add("middle"), true; };
    o.on_down_finish_option_function = [&calls](auto...) { calls.add("finish"); };
    o.on_down_failed_option_function = [&calls](uint32_t, uint32_t, std::string message, uint32_t) {
        calls.add("failed: " + message);
    };
    return o;
}

uint32_t count_of(const std::vector<uint32_t>& ids, uint32_t id) {
    return static_cast<uint32_t>(std::count(ids.begin(), ids.end(), id));
}

// With `tasks_first`, the tasks start while the link is still logged out: their first queries are
// refused and the task's own timer asks again once the link is up.
void download_through_the_link(bool tasks_first) {
    const support::ClockScope clock_scope;
    ustd::Clock::drive(1000, 1700000000000LL);
    ASSERT_TRUE(ustd::net::asio::tcp_init());
    {
        TempDir tmp;
        const std::string src = tmp.path() + "/src";
        // About 2 MB in nine files, and enough small ones with long names that the index file
        // spans more than one 32 KiB block, each a full-size answer over the link.
        for (int i = 0; i < 9; ++i) {
            down_test::write_file(src + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin",
                                  down_test::random_bytes(900 + i, 30000 + i * 50000));
        }
        const std::string long_name(200, 'n');
        for (int i = 0; i < 160; ++i) {
            down_test::write_file(src + "/small/" + long_name + std::to_string(i) + ".txt", std::to_string(i * 7919));
        }
        auto index = down_test::build_index(src);
        index.package_id = kPkg;
        index.version = kVer;
        ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(tmp.path() + "/new.idx", index));
        const std::string index_bytes = read_file(tmp.path() + "/new.idx");

        peers::BlockServerStandin blocks(peers::LocalBlockSource(src, index));
        const uint16_t block_port = blocks.start();
        ASSERT_NE(block_port, 0);
        peers::PackageSourceStandin source;
        source.serve_package(kPkg, kVer, index_bytes, block_port);
        const uint16_t source_port = source.start();
        ASSERT_NE(source_port, 0);

        platform::DriveMap drives(tmp.path(), tmp.path() + "/orvandel.ini");
        down::TaskManager manager(&drives);
        manager.set_file_sleep([](uint32_t) {});
        ASSERT_TRUE(manager.start());
        manager.attach_linker();
        auto& linker = down::tcp::Linker::instance();
        linker.set_local_address("127.0.0.1");

        auto store = std::make_unique<cloudtest::FakeLsssStore>();
        store->base.bar_id = 12345;
        store->param.user_password = "pw";
        Lssservertcpmgr::Hooks hooks;
        hooks.source_packet = [&manager](Lssservertcpmgr::PacketPtr& packet) { manager.on_sss_packet(packet); };
        auto link = std::make_unique<Lssservertcpmgr>(std::make_unique<cybs::lsss::Connector>(), std::move(store),
                                                      std::move(hooks));
        ASSERT_TRUE(link->start("127.0.0.1", 0));
        cybs::lsssbs::LssservertcpmgrService::set(link.get());
        // A package the source does not serve: asked for, never answered, never finished.
        Calls stray;
        Calls calls;
        const auto start_tasks = [&] {
            ASSERT_TRUE(manager.start_task(kPkg + 1, recording_option(stray, kPkg + 1)));
            ASSERT_TRUE(manager.start_task(kPkg, recording_option(calls, kPkg)));
        };
        if (tasks_first) {
            start_tasks();
            ASSERT_TRUE(eventually([&] { return calls.get().size() == 1; }));  // "begin"
        }
        ASSERT_TRUE(link->do_connect_server("127.0.0.1", source_port, true));
        ASSERT_TRUE(eventually([&] { return link->logged_in(); }));
        if (tasks_first) {
            EXPECT_EQ(count_of(source.received(), ls::kQueryIndexOfPkgIndex), 0u);
            ustd::Clock::advance(down::DownTask::kQueryIdxOfIdxMs);
        } else {
            start_tasks();
        }
        // Once the head part is in, the block sources come back with the next source list.
        for (int minute = 0; minute < 5 && !eventually([&] { return calls.ended(); }, 2); ++minute) {
            ustd::Clock::advance(61000);
        }
        ASSERT_TRUE(eventually([&] { return calls.ended(); }, 60));
        EXPECT_EQ(calls.get(), (std::vector<std::string>{"begin", "middle", "finish"}));
        down::DownTaskInfo info;
        EXPECT_TRUE(
            eventually([&] { return manager.get_task_down_info(kPkg, info) && info.status == down::kTaskFinished; }));
        EXPECT_EQ(info.blocks_left, 0u);
        EXPECT_EQ(info.total_blocks, index.blocks.size());

        const std::string pkg = tmp.path() + "/drives/D/games/pkg" + std::to_string(kPkg);
        EXPECT_EQ(std::system(("diff -r -x cyqndspkg.idx " + src + " " + pkg).c_str()), 0);
        pkt::pkgidx::PkgIdxHead saved;
        ASSERT_TRUE(pkt::pkgidx::load_pkg_idx(pkg + "/cyqndspkg.idx", saved));
        EXPECT_EQ(saved, index);

        // Every index block went over the link; the stray package was asked for but got nothing.
        const auto received = source.received();
        EXPECT_GE(count_of(received, ls::kQueryIndexOfPkgIndex), 2u);
        EXPECT_GE(count_of(received, ls::kQueryIndexBlock), (index_bytes.size() + 32767) / 32768);
        EXPECT_GT(index_bytes.size(), 32768u) << "the index file fits in one block";
        EXPECT_EQ(stray.get(), (std::vector<std::string>{"begin"}));
        EXPECT_TRUE(link->logged_in());

        manager.pause_task(kPkg);
        manager.stop_task(kPkg + 1);
        down_test::detach_linker_from_manager();
        cybs::lsssbs::LssservertcpmgrService::set(nullptr);
        link->close_link();
        link->stop();
        link.reset();
        source.stop();
        blocks.stop();
    }
    ustd::net::asio::tcp_release();
}

TEST(LsssDownE2E, task_manager_downloads_a_package_through_the_real_link) { download_through_the_link(false); }

TEST(LsssDownE2E, queries_refused_while_logged_out_are_asked_again_by_the_task) {
    download_through_the_link(true);
}

}  // namespace

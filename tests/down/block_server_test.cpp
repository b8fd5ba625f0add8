// The block server's parts on a driven clock: the block reader's block rule and checks, the
// upload cache's eviction, block cache and idle close, and the speed manager's meter, limits and
// queue order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "down/CSpeedMeter.h"
#include "down_test_kit.h"
#include "pkgidx/pkg_idx_block_rule.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "ssn/BsP2pSSNMgr.h"
#include "ssn/CPackageCache.h"
#include "ssn/CPkgDownCacheMgr.h"
#include "ssn/FinishLinkShares.h"
#include "ssn/PktSpeedMgr.h"
#include "support/eventually.h"
#include "support/process_state_scope.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"
#include "ustd/registered_pcs.h"

namespace {

using namespace down_test;
using cy::dbdatacache::LsvsParamInfo;
using cy::dbdatacache::PkgInfo;

constexpr int64_t kWall = 1700000000000;

// Packages on the "D" drive of a temporary folder, each with its index, and the records the
// upload cache reads.
class UploadCacheTest : public support::ProcessStateTest {
protected:
    void SetUp() override { ustd::Clock::drive(1000, kWall); }

    // A package of files with the given sizes; its record names its folder.
    void add_package(uint32_t pkg_id, uint32_t version, const std::vector<size_t>& sizes,
                     uint32_t globaldp = 0) {
        const std::string folder = "games/p" + std::to_string(pkg_id);
        const std::string native = tmp.path() + "/drives/D/" + folder;
        pkt::pkgidx::PkgIdxHead index;
        ASSERT_TRUE(write_package(native, pkg_id, version, numbered_files(sizes, pkg_id), index));
        PkgInfo info;
        info.pkg_id = pkg_id;
        info.pkg_local_version = version;
        info.pkg_globaldp = globaldp;
        info.pkg_down_path = "D:\\games\\p" + std::to_string(pkg_id);
        records[pkg_id] = info;
        indexes[pkg_id] = index;
    }
    bool find_record(uint32_t id, PkgInfo& out) const {
        auto it = records.find(id);
        if (it == records.end()) return false;
        out = it->second;
        return true;
    }
    std::unique_ptr<CPkgDownCacheMgr> make_cache() {
        auto cache = std::make_unique<CPkgDownCacheMgr>(&drives);
        CPkgDownCacheMgr::Hooks hooks;
        hooks.pkg_info = [this](uint32_t id, PkgInfo& out) { return find_record(id, out); };
        hooks.upload_params = [this] { return params; };
        hooks.has_sync_link = [] { return false; };
        hooks.stop_upload_pkg = [this](uint32_t id) { stopped.push_back(id); };
        cache->set_hooks(hooks);
        return cache;
    }

    TempDir tmp;
    platform::DriveMap drives{tmp.path(), tmp.path() + "/orvandel.ini"};
    std::map<uint32_t, PkgInfo> records;
    std::map<uint32_t, pkt::pkgidx::PkgIdxHead> indexes;
    LsvsParamInfo params;
    std::vector<uint32_t> stopped;
};

// The block rule as the reader applies it: a short tail is read with the last block, a tail of
// a third of a block or more is a block of its own; every block passes its checks.
TEST_F(UploadCacheTest, reader_follows_the_block_rule) {
    add_package(7, 1, {32768, 32768 + 10921, 32768 + 10922, 3 * 32768 + 100});
    CPackageCache package("D:\\games\\p7", 7, 1, false, &drives);
    ASSERT_TRUE(package.LoadIdx());
    const std::vector<uint32_t> lengths{32768, 32768 + 10921, 32768, 10922, 32768, 32768, 32868};
    ASSERT_EQ(indexes[7].blocks.size(), lengths.size());
    for (uint32_t b = 0; b < lengths.size(); ++b) {
        std::vector<char> data;
        uint32_t error = 0;
        ASSERT_TRUE(package.LoadBlock(b, data, error)) << b << " error " << error;
        EXPECT_EQ(data.size(), lengths[b]) << b;
    }
    uint32_t crc = 0;
    EXPECT_FALSE(package.GetBlockCrc(static_cast<uint32_t>(lengths.size()), crc));
}

// A changed byte fails the CRC (6); a file of another length fails at open (5).
TEST_F(UploadCacheTest, reader_refuses_changed_files) {
    add_package(8, 1, {40000, 5000});  // one block each: the tail of the first is short
    const std::string f0 = tmp.path() + "/drives/D/games/p8/f0.bin";
    std::string bytes = read_file(f0);
    bytes[5] ^= 1;
    write_file(f0, bytes);
    write_file(tmp.path() + "/drives/D/games/p8/f1.bin", "short");
    CPackageCache package("D:\\games\\p8", 8, 1, false, &drives);
    ASSERT_TRUE(package.LoadIdx());
    std::vector<char> data;
    uint32_t error = 0;
    EXPECT_FALSE(package.LoadBlock(0, data, error));
    EXPECT_EQ(error, CPackageCache::kErrChecksum);
    EXPECT_FALSE(package.LoadBlock(1, data, error));
    EXPECT_EQ(error, CPackageCache::kErrFile);
}

// A file cut short after it was opened: a block read short fails with 5, in a buffer that holds
// another block's bytes (as a reused one does) and through the upload cache, and the failed block
// is not kept: asked again it fails again, never answered with what the buffer held.
TEST_F(UploadCacheTest, a_block_read_short_is_refused_never_served_stale) {
    add_package(12, 1, {3 * 32768});
    const std::string file = tmp.path() + "/drives/D/games/p12/f0.bin";
    CPackageCache package("D:\\games\\p12", 12, 1, false, &drives);
    ASSERT_TRUE(package.LoadIdx());
    auto cache = make_cache();
    std::vector<char> data;
    uint32_t error = 0;
    ASSERT_TRUE(package.LoadBlock(0, data, error));  // opens the file
    CPkgDownCacheMgr::BlockBytes held;
    ASSERT_TRUE(cache->read_block(12, 1, 0, held, error, false));
    std::filesystem::resize_file(file, 32768 + 100);  // block 1 short, block 2 gone
    for (const uint32_t block : {1u, 2u}) {
        SCOPED_TRACE(block);
        error = 0;
        EXPECT_FALSE(package.LoadBlock(block, data, error));
        EXPECT_EQ(error, CPackageCache::kErrFile);
        for (int ask = 0; ask < 2; ++ask) {
            CPkgDownCacheMgr::BlockBytes bytes;
            error = 0;
            EXPECT_FALSE(cache->read_block(12, 1, block, bytes, error, false));
            EXPECT_EQ(error, CPackageCache::kErrFile);
            EXPECT_EQ(bytes, nullptr);
        }
    }
}

// Two packages whose ids agree in their low 17 bits keep their own bytes in the block cache.
TEST_F(UploadCacheTest, ids_sharing_low_bits_never_see_each_others_bytes) {
    const uint32_t a = 5, b = 5 + (1u << 17);
    add_package(a, 1, {20000});
    add_package(b, 1, {20000});
    auto cache = make_cache();
    for (int round = 0; round < 2; ++round) {  // the second round reads from the block cache
        for (const uint32_t id : {a, b}) {
            std::vector<char> data;
            uint32_t error = 0;
            ASSERT_TRUE(cache->read_block_data(id, 1, 0, data, error, false));
            EXPECT_TRUE(std::string(data.begin(), data.end()) ==
                        read_file(tmp.path() + "/drives/D/games/p" + std::to_string(id) + "/f0.bin"))
                << id;
        }
    }
    cache->clear_pkg_cache(a);
    EXPECT_EQ(cache->cached_block_count(), 1u);
}

// The block cache holds 3201 blocks; the 3202nd evicts the oldest.
TEST_F(UploadCacheTest, block_cache_holds_3201_blocks) {
    add_package(9, 1, {size_t{3202} * 32768});
    auto cache = make_cache();
    std::vector<char> data;
    uint32_t error = 0;
    for (uint32_t blk = 0; blk < 3201; ++blk)
        ASSERT_TRUE(cache->read_block_data(9, 1, blk, data, error, false));
    EXPECT_EQ(cache->cached_block_count(), 3201u);
    ASSERT_TRUE(cache->read_block_data(9, 1, 3201, data, error, false));
    EXPECT_EQ(cache->cached_block_count(), 3201u);
}

// A fetch longer than the block cache reuses the buffers of dropped blocks: every block still
// reads right, and a block some send still holds is never written over.
TEST_F(UploadCacheTest, dropped_blocks_are_reused_only_when_nobody_holds_them) {
    constexpr uint32_t kBlocks = 3201 + 200;
    add_package(9, 1, {size_t{kBlocks} * 32768});
    const std::string file = read_file(tmp.path() + "/drives/D/games/p9/f0.bin");
    auto cache = make_cache();
    auto block_of_file = [&file](uint32_t block) { return file.substr(size_t{block} * 32768, 32768); };
    CPkgDownCacheMgr::BlockBytes held;  // as a send still in flight would
    uint32_t error = 0;
    ASSERT_TRUE(cache->read_block(9, 1, 0, held, error, false));
    for (uint32_t round = 0; round < 2; ++round) {
        for (uint32_t blk = 0; blk < kBlocks; ++blk) {
            CPkgDownCacheMgr::BlockBytes data;
            ASSERT_TRUE(cache->read_block(9, 1, blk, data, error, false)) << blk;
            ASSERT_TRUE(std::string(data->begin(), data->end()) == block_of_file(blk)) << round << ":" << blk;
        }
    }
    EXPECT_TRUE(std::string(held->begin(), held->end()) == block_of_file(0));
}

// Links of many threads fetching the same blocks of a package at once: each block is read from
// its file once, and every link gets the file's bytes; a local sync's reads (kept out of the
// block cache) get them too.
TEST_F(UploadCacheTest, links_fetching_one_package_at_once_read_each_block_once) {
    constexpr uint32_t kBlocks = 96;
    add_package(9, 1, {size_t{kBlocks} * 32768});
    const std::string file = read_file(tmp.path() + "/drives/D/games/p9/f0.bin");
    for (const int threads : {1, 12}) {
        SCOPED_TRACE(threads);
        auto cache = make_cache();
        std::atomic<int> wrong{0};
        std::vector<std::thread> links;
        for (int t = 0; t < threads; ++t) {
            links.emplace_back([&, t] {
                for (uint32_t blk = 0; blk < kBlocks; ++blk) {
                    CPkgDownCacheMgr::BlockBytes data;
                    uint32_t error = 0;
                    // The last thread is a local sync: it neither fills the cache nor is refused.
                    const bool keep = t + 1 < threads || threads == 1;
                    if (!cache->read_block(9, 1, blk, data, error, false, keep) ||
                        std::string(data->begin(), data->end()) != file.substr(size_t{blk} * 32768, 32768)) {
                        ++wrong;
                    }
                }
            });
        }
        for (auto& link : links) link.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(cache->cached_block_count(), kBlocks);
        // The local sync may have read a block before any link had (its own read, not kept).
        EXPECT_GE(cache->blocks_read(), kBlocks);
        EXPECT_LE(cache->blocks_read(), threads == 1 ? kBlocks : 2 * kBlocks);
    }
}

// Eviction for room: listed and unlisted packages, equal play counts, and the refusals.
TEST_F(UploadCacheTest, eviction_policy_table) {
    struct Case {
        const char* name;
        std::vector<uint32_t> listed;  // upload_pkg_ids
        uint32_t open_dp;              // play count of both open packages
        uint32_t wanted_dp;
        bool bound;
        std::vector<uint32_t> evicted;
    };
    const std::vector<Case> cases{
        {"unlisted with lower play count goes", {}, 10, 20, true, {2}},
        {"equal play count stays", {}, 20, 20, false, {}},
        {"listed request evicts an unlisted one", {3}, 20, 5, true, {2}},
        {"all listed, request unlisted", {1, 2}, 1, 50, false, {}},
        {"all listed, request listed: lowest key goes", {1, 2, 3}, 1, 50, true, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        records.clear();
        stopped.clear();
        add_package(1, 1, {1000}, c.open_dp);
        add_package(2, 1, {1000}, c.open_dp);
        add_package(3, 1, {1000}, c.wanted_dp);
        params.upload_cache_count = 2;
        params.values = c.listed;
        auto cache = make_cache();
        uint32_t error = 0;
        ASSERT_TRUE(cache->process_on_packet_request_bind_link(1, 1, error, true, false));
        ASSERT_TRUE(cache->process_on_packet_request_bind_link(2, 1, error, true, false));
        error = 0;
        EXPECT_EQ(cache->process_on_packet_request_bind_link(3, 1, error, true, false), c.bound);
        EXPECT_EQ(error, c.bound ? 0u : 5u);
        EXPECT_EQ(stopped, c.evicted);
    }
}

// A local-sync bind comes only from the café's own servers: it neither waits for a sync link nor
// keeps the package limit, and opening its package past the limit closes no package another
// link reads; a peer's bind at the full cache still has to make room.
TEST_F(UploadCacheTest, local_sync_bind_opens_past_the_package_limit) {
    add_package(1, 1, {1000}, 20);
    add_package(2, 1, {1000}, 20);
    add_package(3, 1, {1000}, 20);
    add_package(4, 1, {1000}, 10);
    params.upload_cache_count = 2;
    auto cache = make_cache();
    uint32_t error = 0;
    ASSERT_TRUE(cache->process_on_packet_request_bind_link(1, 1, error, true, false));
    ASSERT_TRUE(cache->process_on_packet_request_bind_link(2, 1, error, true, false));
    EXPECT_TRUE(cache->process_on_packet_request_bind_link(3, 1, error, false, false));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(cache->open_package_count(), 3u);
    EXPECT_TRUE(stopped.empty());
    EXPECT_FALSE(cache->process_on_packet_request_bind_link(4, 1, error, true, false));
    EXPECT_EQ(error, 5u);
    EXPECT_EQ(cache->open_package_count(), 3u);
}

// Whether the thread is asleep (blocked on a lock or a wait), not running or runnable.
bool thread_sleeps(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t after_name = line.rfind(')');
    return after_name != std::string::npos && after_name + 2 < line.size() && line[after_name + 2] == 'S';
}

// Two peers' binds at once at a full cache: the first has closed a package for its own and is
// about to open it when the second arrives. The second must not take the place the first made
// (and then the first open one more): the cache never holds more than its limit. The first bind
// is held between its close and its open until the second has bound, or is seen asleep past the
// point where a bind starts making room (waiting for the first).
TEST_F(UploadCacheTest, peers_binds_at_once_keep_the_package_limit) {
    for (uint32_t id = 1; id <= 5; ++id) add_package(id, 1, {1000}, 1);
    add_package(6, 1, {1000}, 10);
    add_package(7, 1, {1000}, 10);
    params.upload_cache_count = 5;
    auto cache = make_cache();
    uint32_t error = 0;
    for (uint32_t id = 1; id <= 5; ++id)
        ASSERT_TRUE(cache->process_on_packet_request_bind_link(id, 1, error, true, false));

    std::atomic<bool> first_between{false}, second_done{false}, second_past_room_check{false};
    std::atomic<pid_t> second_tid{0};
    std::atomic<size_t> most_open{0};
    CPkgDownCacheMgr::Hooks hooks;
    hooks.serve_path = [&](uint32_t id, std::string* path) {
        PkgInfo info;
        if (!find_record(id, info)) return false;
        // The first bind's open of package 6, after it closed a package for it.
        if (id == 6 && path == nullptr && !first_between.exchange(true)) {
            EXPECT_TRUE(support::eventually(
                [&] {
                    const pid_t tid = second_tid.load();
                    return second_done.load() ||
                           (tid != 0 && !second_past_room_check.load() && thread_sleeps(tid));
                },
                std::chrono::seconds(60), std::chrono::milliseconds(1)));
        }
        if (path != nullptr) *path = info.pkg_down_path;
        return true;
    };
    // Asked by a peer's bind before it makes room, and the limit after: the second bind's calls
    // (the first waits meanwhile) tell where it is.
    hooks.has_sync_link = [&] {
        if (first_between.load()) second_tid.store(static_cast<pid_t>(::gettid()));
        return false;
    };
    hooks.upload_params = [&] {
        if (first_between.load() && static_cast<pid_t>(::gettid()) == second_tid.load())
            second_past_room_check = true;
        size_t open = cache->open_package_count();
        for (size_t most = most_open.load(); open > most && !most_open.compare_exchange_weak(most, open);) {
        }
        return params;
    };
    cache->set_hooks(hooks);

    bool first_bound = false, second_bound = false;
    std::thread first([&] {
        uint32_t first_error = 0;
        first_bound = cache->process_on_packet_request_bind_link(6, 1, first_error, true, false);
    });
    ASSERT_TRUE(support::eventually([&] { return first_between.load(); }));
    std::thread second([&] {
        uint32_t second_error = 0;
        second_bound = cache->process_on_packet_request_bind_link(7, 1, second_error, true, false);
        second_done = true;
    });
    first.join();
    second.join();
    EXPECT_TRUE(first_bound);
    EXPECT_TRUE(second_bound);
    EXPECT_EQ(cache->open_package_count(), 5u);
    EXPECT_LE(most_open.load(), 5u);
    EXPECT_EQ(stopped.size(), 2u);  // a package closed for each
}

// A package idle 600 s stays; 601 s closes it at the next check. A refused package never opens.
TEST_F(UploadCacheTest, idle_close_and_refuse_list) {
    add_package(11, 1, {1000});
    auto cache = make_cache();
    std::shared_ptr<CPackageCache> package;
    ASSERT_TRUE(cache->LookupAndLoadPkg(11, 1, package, false));
    package.reset();
    ustd::Clock::advance(600000);
    cache->time_out(1);
    EXPECT_EQ(cache->open_package_count(), 1u);
    ustd::Clock::advance(1000);
    cache->time_out(1);
    EXPECT_EQ(cache->open_package_count(), 0u);
    cache->add_updating_pkg(11);
    EXPECT_FALSE(cache->LookupAndLoadPkg(11, 1, package, false));
    cache->remove_updating_pkg(11);
    EXPECT_TRUE(cache->LookupAndLoadPkg(11, 1, package, false));
    // A package open while it is refused, and then dropped, is refused and gone at once, also for
    // a thread that served it just before: no thread keeps it.
    EXPECT_TRUE(cache->LookupAndLoadPkg(11, 1, package, false));
    cache->add_updating_pkg(11);
    EXPECT_FALSE(cache->LookupAndLoadPkg(11, 1, package, false));
    cache->remove_updating_pkg(11);
    ASSERT_TRUE(cache->LookupAndLoadPkg(11, 1, package, false));
    const std::weak_ptr<CPackageCache> dropped = package;
    package.reset();
    cache->remove_pkg(11);
    EXPECT_TRUE(dropped.expired());
    ASSERT_TRUE(cache->LookupAndLoadPkg(11, 1, package, false));
    EXPECT_NE(package.get(), nullptr);
}

// Idle times follow the steady clock: after a step of the calendar (+2 h, -2 h, +24 h) no package
// is closed before it has been idle 601 s, and then only that one.
TEST_F(UploadCacheTest, calendar_steps_close_no_package_before_its_idle_time) {
    const int64_t steps[] = {2 * 3600 * 1000, -2 * 3600 * 1000, 24 * 3600 * 1000};
    add_package(11, 1, {1000});
    add_package(12, 1, {1000});
    for (const int64_t step : steps) {
        SCOPED_TRACE("calendar step " + std::to_string(step / 1000) + " s");
        auto cache = make_cache();
        std::shared_ptr<CPackageCache> package;
        ASSERT_TRUE(cache->LookupAndLoadPkg(11, 1, package, false));
        ustd::Clock::advance(300000);
        ASSERT_TRUE(cache->LookupAndLoadPkg(12, 1, package, false));
        package.reset();
        ustd::Clock::set_wall_ms(ustd::Clock::wall_ms() + step);
        cache->time_out(1);
        EXPECT_EQ(cache->open_package_count(), 2u);
        ustd::Clock::advance(301000);
        cache->time_out(1);
        EXPECT_EQ(cache->open_package_count(), 1u);
    }
}

// ---- speed ----------------------------------------------------------------------------------

// The meter on the driven clock: the same millisecond counts as 10 ms; within the window the
// last fold's speed weighs what is left of it; past the window only the current bytes count.
TEST(CSpeedMeter, formula_on_the_driven_clock) {
    const support::ClockScope clock_scope;
    ustd::Clock::drive(5000, kWall);
    CSpeedMeter meter(1024);
    meter.add_bytes(1000);  // elapsed 0 counts as 10 ms
    EXPECT_EQ(meter.get_speed(), 1000u * 1000 / 10 * 10 / 1024);
    ustd::Clock::advance(100);  // a fold: the blended speed becomes the last speed
    meter.add_bytes(0);
    const uint32_t folded = meter.get_speed();
    ustd::Clock::advance(2000);  // a long idle: only the (empty) current window counts
    EXPECT_EQ(meter.get_speed(), 0u);
    EXPECT_GT(folded, 0u);
}

TEST(PktSpeedMgr, set_speed_param_limits) {
    struct Case {
        uint32_t down, up, sync, down_limit, up_limit, sync_limit;
    };
    for (const Case c : {Case{0, 50, 7, 0, 1048576, 7168}, Case{100, 50, 0, 102400, 51200, 0},
                         Case{100, 0, 1, 102400, 1048576, 1024}}) {
        cybs::bs::PktSpeedMgr manager;
        manager.set_speed_param(c.down, c.up, c.sync);
        EXPECT_EQ(manager.get_down_limit(), c.down_limit);
        EXPECT_EQ(manager.get_upload_limit(), c.up_limit);
        EXPECT_EQ(manager.get_sync_limit(), c.sync_limit);
    }
}

std::shared_ptr<pkt::down::PacketHead> request(uint32_t id, uint32_t block) {
    if (id == pkt::down::kQueryBlock) {
        auto p = std::make_shared<pkt::down::Packet<pkt::down::QueryBlock, pkt::down::kQueryBlock>>();
        p->block_index = block;
        return p;
    }
    auto p =
        std::make_shared<pkt::down::Packet<pkt::down::QueryDowningBlock, pkt::down::kQueryDowningBlock>>();
    p->block_index = block;
    return p;
}

// Downing requests are served before block requests queued behind them; a request on a link of
// kind 3 is served as it arrives while no sync limit holds it, and waits in the sync queue behind
// one; an upload
// limit holds requests back until the meter falls; none is lost.
TEST(PktSpeedMgr, order_sync_queue_and_upload_limit) {
    const support::ClockScope clock_scope;
    ustd::Clock::drive(1000, kWall);
    cybs::bs::PktSpeedMgr manager;
    std::vector<std::string> served;
    cybs::bs::PktSpeedMgr::Hooks hooks;
    hooks.tcp_link_kind = [](uint32_t link, uint32_t& kind) {
        kind = link == 3 ? 3 : 2;
        return true;
    };
    hooks.serve_query_block = [&](const cybs::bs::PktSpeedMgr::QueuedPacket& item) {
        served.push_back("block@" + std::to_string(item.link_id));
        return 32768u;
    };
    hooks.to_task_manager = [&](const cybs::bs::PktSpeedMgr::QueuedPacket& item) {
        served.push_back("downing@" + std::to_string(item.link_id));
    };
    manager.set_hooks(hooks);
    // The downing request waits for the worker (never served on arrival), and the block request
    // behind it in the same flow waits too.
    manager.on_block_request(0, 2, request(pkt::down::kQueryDowningBlock, 0), "", 0);
    manager.on_block_request(0, 1, request(pkt::down::kQueryBlock, 0), "", 0);
    manager.on_block_request(0, 3, request(pkt::down::kQueryBlock, 0), "", 0);
    EXPECT_EQ(served, (std::vector<std::string>{"block@3"}));
    // A bind is not paced: ignored.
    manager.on_block_request(
        0, 1, std::make_shared<pkt::down::Packet<pkt::down::BindQueryLink, pkt::down::kBindQueryLink>>(), "",
        0);
    manager.on_upload_timer(2);
    EXPECT_EQ(served, (std::vector<std::string>{"block@3", "downing@2", "block@1"}));
    manager.set_sync_limit(64);  // 65536 B/s: the third block within one window is over it
    for (uint32_t i = 0; i < 8; ++i) manager.on_block_request(0, 3, request(pkt::down::kQueryBlock, i), "", 0);
    EXPECT_LT(served.size(), 3u + 8u);
    for (int tick = 0; tick < 1000 && served.size() < 3u + 8u; ++tick) {
        ustd::Clock::advance(20);
        manager.on_sync_timer(3);
    }
    EXPECT_EQ(served.size(), 3u + 8u);
    EXPECT_EQ(served.back(), "block@3");
    manager.set_sync_limit(0);

    served.clear();
    manager.set_upload_limit(64);  // 65536 B/s: two blocks in one tick are over it
    for (uint32_t i = 0; i < 20; ++i)
        manager.on_block_request(0, 1, request(pkt::down::kQueryBlock, i), "", 0);
    manager.on_upload_timer(2);
    const size_t first_tick = served.size();
    EXPECT_LT(first_tick, 20u);
    for (int tick = 0; tick < 1000 && served.size() < 20; ++tick) {
        ustd::Clock::advance(20);
        manager.on_upload_timer(2);
    }
    EXPECT_EQ(served.size(), 20u);
    EXPECT_GT(manager.get_max_upload_speed(), 0u);
}

// Each limit holds in every second, the first after an idle spell too, and still lets its whole
// limit through over a longer span. On the driven clock, a flow's items arrive far faster than
// its limit (one every 5 ms) for 3 s after 10 s idle, twice; its tick runs every 20 ms. No second
// passes more than the limit, 50 ms of it and one item; the 3 s pass at least 0.95 of the limit.
TEST(PktSpeedMgr, a_limit_holds_every_second_after_an_idle_spell) {
    using namespace pkt::down;
    using Manager = cybs::bs::PktSpeedMgr;
    constexpr uint32_t kLimitKib = 1024;
    constexpr double kLimit = kLimitKib * 1024.0;
    constexpr uint32_t kItem = 32768;  // a block, or an answer's bytes
    struct Case {
        const char* what;
        uint32_t link;  // 3: a local sync's
        std::function<void(Manager&)> set_limit;
        std::function<void(Manager&)> tick;
        std::function<std::shared_ptr<PacketHead>(uint32_t block)> packet;
    };
    const auto answer = [](uint32_t block) -> std::shared_ptr<PacketHead> {
        auto packet = std::make_shared<Packet<QueryBlockAck, kQueryBlock | kAckBit>>();
        packet->cmd_id = kQueryBlock | kAckBit;
        packet->block_index = block;
        packet->total_length = kItem;
        return packet;
    };
    const auto query = [](uint32_t block) { return request(kQueryBlock, block); };
    const Case cases[] = {
        {"peers' block requests, the upload limit", 1, [](Manager& m) { m.set_upload_limit(kLimitKib); },
         [](Manager& m) { m.on_upload_timer(2); }, query},
        {"a local sync's block requests, the sync limit", 3, [](Manager& m) { m.set_sync_limit(kLimitKib); },
         [](Manager& m) { m.on_sync_timer(3); }, query},
        {"answers to a download, the download limit", 1, [](Manager& m) { m.set_down_limit(kLimitKib); },
         [](Manager& m) { m.on_recv_timer(1); }, answer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const support::ClockScope clock_scope;
        ustd::Clock::drive(1000, kWall);
        Manager manager;
        std::vector<uint32_t> served_at;  // the tick of each item passed on
        Manager::Hooks hooks;
        hooks.tcp_link_kind = [](uint32_t link, uint32_t& kind) {
            kind = link == 3 ? 3 : 2;
            return true;
        };
        hooks.serve_query_block = [&served_at](const Manager::QueuedPacket&) {
            served_at.push_back(ustd::Clock::tick_count());
            return kItem;
        };
        hooks.to_task_manager = [&served_at](const Manager::QueuedPacket&) {
            served_at.push_back(ustd::Clock::tick_count());
        };
        manager.set_hooks(hooks);
        c.set_limit(manager);
        uint32_t block = 0;
        for (int spell = 0; spell < 2; ++spell) {
            ustd::Clock::advance(10000);  // idle
            const size_t first = served_at.size();
            const uint32_t start = ustd::Clock::tick_count();
            for (uint32_t ms = 5; ms <= 3000; ms += 5) {
                ustd::Clock::advance(5);
                manager.on_block_request(0, c.link, c.packet(block++), "", 0);
                if (ms % Manager::kTickMs == 0) c.tick(manager);
            }
            // The most items passed within one second.
            size_t peak = 0;
            for (size_t i = first, end = first; i < served_at.size(); ++i) {
                while (end < served_at.size() && served_at[end] - served_at[i] < 1000) ++end;
                peak = std::max(peak, end - i);
            }
            const double passed = static_cast<double>(served_at.size() - first) * kItem;
            SCOPED_TRACE("spell " + std::to_string(spell) + ", from tick " + std::to_string(start));
            EXPECT_LE(static_cast<double>(peak) * kItem, kLimit * 1.05 + kItem);
            EXPECT_GE(passed, 3 * kLimit * 0.95);
            manager.on_link_closed(0, c.link);  // what still waits leaves
        }
    }
}

// A speed manager with its threads running on the driven clock, recording what it passes on
// and how many ticks had run when it did.
class SpeedMgrThreads : public support::ProcessStateTest {
protected:
    using Manager = cybs::bs::PktSpeedMgr;
    // Driven before the manager's meters are made; the fixture goes back to the system clock after its
    // threads have ended.
    struct DrivenClock {
        DrivenClock() { ustd::Clock::drive(1000, kWall); }
    };
    void SetUp() override {
        Manager::Hooks hooks;
        hooks.tcp_link_kind = [](uint32_t link, uint32_t& kind) {
            kind = link == kSyncLink ? 3 : 2;
            return true;
        };
        hooks.serve_query_block = [this](const Manager::QueuedPacket& item) {
            record(item);
            return 32768u;
        };
        hooks.to_task_manager = [this](const Manager::QueuedPacket& item) { record(item); };
        manager.set_hooks(hooks);
        ASSERT_TRUE(manager.init());
    }

    void record(const Manager::QueuedPacket& item) {
        using namespace pkt::down;
        uint32_t block = 0;
        if (auto* answer = pkt::codec::packet_cast<Packet<QueryBlockAck, kQueryBlock | kAckBit>>(*item.packet)) {
            block = answer->block_index;
        } else if (auto* query = pkt::codec::packet_cast<Packet<QueryBlock, kQueryBlock>>(*item.packet)) {
            block = query->block_index;
        }
        std::lock_guard<std::mutex> guard(mutex);
        served.push_back({item.command_id, manager.ticks(), std::this_thread::get_id(), block});
    }
    size_t served_count() {
        std::lock_guard<std::mutex> guard(mutex);
        return served.size();
    }
    uint32_t last_served() {
        std::lock_guard<std::mutex> guard(mutex);
        return served.empty() ? 0 : served.back().command_id;
    }

    static constexpr uint32_t kSyncLink = 3;
    struct Served {
        uint32_t command_id;
        uint64_t ticks_before;  // ticks run, all workers, when it was passed on
        std::thread::id thread;  // that passed it on
        uint32_t block;          // of a block answer
    };
    DrivenClock clock;
    std::mutex mutex;
    std::vector<Served> served;  // guarded by mutex
    Manager manager;
};

// Nothing to pace, nothing ticks: the workers sleep until a packet comes.
TEST_F(SpeedMgrThreads, no_tick_while_idle) {
    EXPECT_EQ(manager.ticking(), 0u);
    ustd::Clock::advance(1000);
    EXPECT_EQ(manager.ticking(), 0u);
    EXPECT_EQ(manager.ticks(), 0u);
}

// A packet that finds its flow's queues empty and under the limit is passed on at once, before
// any tick, whichever flow it belongs to; no tick is armed for it.
TEST_F(SpeedMgrThreads, served_on_arrival_without_a_tick) {
    struct Case {
        const char* what;
        uint32_t over_udp, link, command_id, upload_limit_kib;
    };
    const Case cases[] = {
        {"answer to a download", 0, 1, pkt::down::kQueryBlock | pkt::down::kAckBit, 0},
        {"downing answer over UDP", 1, 9, pkt::down::kQueryDowningBlock | pkt::down::kAckBit, 0},
        {"block request, no limit", 0, 1, pkt::down::kQueryBlock, 0},
        {"block request under the upload limit", 1, 9, pkt::down::kQueryBlock, 1024},
        {"downing request", 0, 2, pkt::down::kQueryDowningBlock, 0},
        {"block request of a local sync", 0, kSyncLink, pkt::down::kQueryBlock, 0},
    };
    size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager.set_upload_limit(c.upload_limit_kib);
        std::shared_ptr<pkt::down::PacketHead> packet;
        if (c.command_id & pkt::down::kAckBit) {
            auto answer =
                std::make_shared<pkt::down::Packet<pkt::down::QueryBlockAck, pkt::down::kQueryBlock | pkt::down::kAckBit>>();
            answer->cmd_id = c.command_id;
            answer->total_length = 32800;
            packet = answer;
        } else {
            packet = request(c.command_id, 0);
        }
        manager.on_block_request(c.over_udp, c.link, packet, c.over_udp ? "127.0.0.1" : "", c.over_udp ? 4000 : 0);
        ++expected;
        ASSERT_TRUE(eventually([&] { return served_count() == expected; }, std::chrono::seconds(30)));
        EXPECT_EQ(last_served(), c.command_id);
        EXPECT_EQ(manager.ticks(), 0u);
        EXPECT_EQ(manager.ticking(), 0u);
    }
}

// Under a limit the first requests pass on arrival until the meter is over it; the rest wait in
// the queue and pass only at ticks of 20 ms, none lost; once the queue is empty the tick stops.
TEST_F(SpeedMgrThreads, a_limit_paces_on_the_tick) {
    manager.set_upload_limit(64);  // 65536 B/s: the third block within one millisecond is over it
    constexpr size_t kRequests = 20;
    for (uint32_t i = 0; i < kRequests; ++i) manager.on_block_request(0, 1, request(pkt::down::kQueryBlock, i), "", 0);
    // The limit holds the rest back: the worker has armed its tick.
    ASSERT_TRUE(eventually([&] { return manager.ticking() == 1; }, std::chrono::seconds(30)));
    const size_t on_arrival = served_count();
    EXPECT_GT(on_arrival, 0u);
    EXPECT_LT(on_arrival, kRequests);
    for (int step = 0; step < 5000 && served_count() < kRequests; ++step) {
        const uint64_t before = manager.ticks();
        ustd::Clock::advance(Manager::kTickMs);
        // The tick came, or an earlier one emptied the queue and dropped the tick.
        ASSERT_TRUE(eventually([&] { return manager.ticks() > before || manager.ticking() == 0; },
                               std::chrono::seconds(30)));
    }
    ASSERT_TRUE(eventually([&] { return served_count() == kRequests && manager.ticking() == 0; },
                           std::chrono::seconds(30)));
    std::lock_guard<std::mutex> guard(mutex);
    for (size_t i = 0; i < served.size(); ++i) {
        SCOPED_TRACE(i);
        if (i < on_arrival) {
            EXPECT_EQ(served[i].ticks_before, 0u);
        } else {
            EXPECT_GT(served[i].ticks_before, 0u);
        }
    }
}

// An answer to a download, and a block request of a local sync, with no limit or under it, is
// passed on by the network thread that read it, before on_block_request returns: no worker and
// no other thread stand between the socket and the task or the block server. Behind a limit the
// rest queue and pass on the ticks, in their order.
TEST_F(SpeedMgrThreads, passed_on_by_the_thread_that_read_it) {
    using namespace pkt::down;
    struct Case {
        const char* what;
        uint32_t link;
        std::function<std::shared_ptr<PacketHead>(uint32_t block)> packet;
        std::function<void(Manager&, uint32_t kib)> set_limit;
    };
    const Case cases[] = {
        {"answer to a download", 1,
         [](uint32_t block) -> std::shared_ptr<PacketHead> {
             auto packet = std::make_shared<Packet<QueryBlockAck, kQueryBlock | kAckBit>>();
             packet->cmd_id = kQueryBlock | kAckBit;
             packet->block_index = block;
             packet->total_length = 32800;
             return packet;
         },
         [](Manager& m, uint32_t kib) { m.set_down_limit(kib); }},
        {"block request of a local sync", kSyncLink, [](uint32_t block) { return request(kQueryBlock, block); },
         [](Manager& m, uint32_t kib) { m.set_sync_limit(kib); }},
    };
    uint32_t next = 1;  // blocks count on over the cases
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ustd::Clock::advance(10000);  // the meters forget the case before
        c.set_limit(manager, 0);
        const size_t first = served_count();
        manager.on_block_request(0, c.link, c.packet(next++), "", 0);
        ASSERT_EQ(served_count(), first + 1);
        {
            std::lock_guard<std::mutex> guard(mutex);
            EXPECT_EQ(served[first].thread, std::this_thread::get_id());
        }
        c.set_limit(manager, 64);  // 65536 B/s: the third block within one window is over it
        constexpr uint32_t kMore = 12;
        for (uint32_t i = 0; i < kMore; ++i) manager.on_block_request(0, c.link, c.packet(next++), "", 0);
        ASSERT_TRUE(eventually([&] { return manager.ticking() == 1 || served_count() == first + 1 + kMore; },
                               std::chrono::seconds(30)));
        for (int step = 0; step < 5000 && served_count() < first + 1 + kMore; ++step) {
            const uint64_t before = manager.ticks();
            ustd::Clock::advance(Manager::kTickMs);
            ASSERT_TRUE(eventually([&] { return manager.ticks() > before || manager.ticking() == 0; },
                                   std::chrono::seconds(30)));
        }
        ASSERT_TRUE(eventually([&] { return served_count() == first + 1 + kMore && manager.ticking() == 0; },
                               std::chrono::seconds(30)));
    }
    std::lock_guard<std::mutex> guard(mutex);
    for (uint32_t i = 0; i < served.size(); ++i) EXPECT_EQ(served[i].block, i + 1) << i;
}

// One link cannot fill a queue: past its share its requests are dropped and counted.
TEST(PktSpeedMgr, queue_bounded_per_link) {
    cybs::bs::PktSpeedMgr manager;
    manager.stop();  // nothing is served: every request queues
    for (uint32_t i = 0; i < cybs::bs::PktSpeedMgr::kItemsPerLink + 10; ++i) {
        manager.on_block_request(0, 7, request(pkt::down::kQueryBlock, i), "", 0);
    }
    manager.on_block_request(0, 8, request(pkt::down::kQueryBlock, 0), "", 0);
    EXPECT_EQ(manager.dropped(), 10u);
    EXPECT_EQ(manager.queued(), cybs::bs::PktSpeedMgr::kItemsPerLink + 1u);
}

// Hooks of a speed manager whose links are peers' block links (kind 2): links below 200 are
// 10.0.0.2's, the others 10.0.0.3's; each block served is recorded as (link or session, block).
cybs::bs::PktSpeedMgr::Hooks peer_links_recorded(std::vector<std::pair<uint32_t, uint32_t>>& served) {
    cybs::bs::PktSpeedMgr::Hooks hooks;
    hooks.tcp_link_kind = [](uint32_t, uint32_t& kind) {
        kind = 2;
        return true;
    };
    hooks.tcp_peer = [](uint32_t link, uint32_t& address) {
        address = link < 200 ? 0x0A000002 : 0x0A000003;
        return true;
    };
    hooks.serve_query_block = [&served](const cybs::bs::PktSpeedMgr::QueuedPacket& item) {
        const auto* q = pkt::codec::packet_cast<pkt::down::Packet<pkt::down::QueryBlock, pkt::down::kQueryBlock>>(
            *item.packet);
        served.emplace_back(item.link_id, q != nullptr ? q->block_index : 0xFFFFFFFFu);
        return 32768u;
    };
    return hooks;
}

// The upload queue is shared per PC: one PC whose links fill it keeps no other PC's request out
// or waiting behind its backlog. The newcomer takes the place of the oldest request of one of the
// links of the PC holding the most (its link holding the most), and the PCs take turns, one
// request each.
TEST(PktSpeedMgr, one_pcs_links_filling_the_upload_queue_keep_no_other_pc_waiting) {
    using Manager = cybs::bs::PktSpeedMgr;
    for (const uint32_t over_udp : {1u, 0u}) {
        SCOPED_TRACE(over_udp != 0 ? "sessions" : "TCP links");
        Manager manager;
        std::vector<std::pair<uint32_t, uint32_t>> served;  // (link or session, block)
        manager.set_hooks(peer_links_recorded(served));
        // A limit holds the requests in the queue (the first one passes on arrival).
        manager.set_upload_limit(1);
        manager.on_block_request(over_udp, 99, request(pkt::down::kQueryBlock, 0), over_udp != 0 ? "10.0.0.2" : "",
                                 7000);
        ASSERT_EQ(served.size(), 1u);
        served.clear();
        // One PC (10.0.0.2) fills the queue from eight links, each within its link's share.
        const uint32_t links =
            static_cast<uint32_t>(Manager::kQueueBytes / Manager::kRequestCharge / Manager::kItemsPerLink);
        for (uint32_t link = 100; link < 100 + links; ++link) {
            for (uint32_t i = 0; i < Manager::kItemsPerLink; ++i) {
                manager.on_block_request(over_udp, link, request(pkt::down::kQueryBlock, i),
                                         over_udp != 0 ? "10.0.0.2" : "", 7000);
            }
        }
        ASSERT_EQ(manager.queued(), size_t{links} * Manager::kItemsPerLink);
        EXPECT_EQ(manager.dropped(), 0u);
        // Another PC asks for one block: it is queued, the holder's oldest request gives way.
        manager.on_block_request(over_udp, 200, request(pkt::down::kQueryBlock, 9), over_udp != 0 ? "10.0.0.3" : "",
                                 7000);
        EXPECT_EQ(manager.dropped(), 1u);
        EXPECT_EQ(manager.queued(), size_t{links} * Manager::kItemsPerLink);
        manager.set_upload_limit(0);
        manager.on_upload_timer(2);
        ASSERT_EQ(served.size(), size_t{links} * Manager::kItemsPerLink);
        // Served in the first turn, behind at most one of the holder's requests.
        const auto other = std::find(served.begin(), served.end(), std::make_pair(200u, 9u));
        ASSERT_NE(other, served.end());
        EXPECT_LE(other - served.begin(), 1);
        // One of the holder's links gave its first request way; the others' were served.
        const auto firsts = std::count_if(served.begin(), served.end(), [](const std::pair<uint32_t, uint32_t>& s) {
            return s.first != 200u && s.second == 0u;
        });
        EXPECT_EQ(firsts, static_cast<std::ptrdiff_t>(links) - 1);
    }
}

// The shares are asked the same way each time the upload queue is full: after it emptied (by
// serving, or by its links closing) and filled again, another PC's newcomer again takes the place
// of the holder's oldest and is served in the first turn.
TEST(PktSpeedMgr, a_queue_full_again_after_it_emptied_makes_room_the_same_way) {
    using Manager = cybs::bs::PktSpeedMgr;
    Manager manager;
    std::vector<std::pair<uint32_t, uint32_t>> served;  // (link, block)
    manager.set_hooks(peer_links_recorded(served));
    const uint32_t links =
        static_cast<uint32_t>(Manager::kQueueBytes / Manager::kRequestCharge / Manager::kItemsPerLink);
    // Each round fills the queue, then empties it as it says; the next round finds it emptied so.
    for (const char* then : {"closing its links", "serving", "serving"}) {
        SCOPED_TRACE(std::string("filled, then emptied by ") + then);
        manager.set_upload_limit(1);  // holds what comes in the queue (the meter is over it at once)
        manager.on_block_request(0, 99, request(pkt::down::kQueryBlock, 0), "", 0);
        for (uint32_t link = 100; link < 100 + links; ++link) {
            for (uint32_t i = 0; i < Manager::kItemsPerLink; ++i) {
                manager.on_block_request(0, link, request(pkt::down::kQueryBlock, i), "", 0);
            }
        }
        const uint64_t dropped = manager.dropped();
        manager.on_block_request(0, 200, request(pkt::down::kQueryBlock, 9), "", 0);
        EXPECT_EQ(manager.dropped(), dropped + 1);
        ASSERT_EQ(manager.queued(), size_t{links} * Manager::kItemsPerLink);
        served.clear();
        if (std::string(then) == "serving") {
            manager.set_upload_limit(0);
            manager.on_upload_timer(2);
            const auto other = std::find(served.begin(), served.end(), std::make_pair(200u, 9u));
            ASSERT_NE(other, served.end());
            EXPECT_LE(other - served.begin(), 1);
        } else {
            for (uint32_t link = 99; link < 100 + links; ++link) manager.on_link_closed(0, link);
            manager.on_link_closed(0, 200);
        }
        EXPECT_EQ(manager.queued(), 0u);
    }
}

// ---- block server ---------------------------------------------------------------------------

// The block server without sockets: accepted links, binds and block requests through its job
// handler, answers caught by the send hook.
class BlockServerTest : public UploadCacheTest {
protected:
    void SetUp() override {
        UploadCacheTest::SetUp();
        add_package(21, 4, {50000, 3000});
        records[21].pkg_issue_local_ver = 5;
        cache = make_cache();
        server = std::make_unique<cybs::bs::BsP2pSSNMgr>(cache.get());
        cybs::bs::BsP2pSSNMgr::Hooks hooks;
        hooks.pkg_info = [this](uint32_t id, PkgInfo& out) { return find_record(id, out); };
        hooks.upload_params = [this] { return params; };
        hooks.is_downloading = [this](uint32_t id) { return id == downloading; };
        hooks.is_moving = [this](uint32_t id) { return id == moving; };
        hooks.drive_busy = [this](char drive) { return drive == busy_drive; };
        hooks.repair = [this](const PkgInfo& pkg, uint32_t version, uint32_t type) {
            repairs.push_back({pkg.pkg_id, version, type});
            return true;
        };
        hooks.send = [this](uint32_t link, const pkt::down::PacketHead& packet) {
            using namespace pkt::down;
            if (auto* bind =
                    pkt::codec::packet_cast<Packet<BindQueryLinkAck, kBindQueryLink | kAckBit>>(packet)) {
                answers.push_back("bind@" + std::to_string(link) + ":" + std::to_string(bind->result) + "/" +
                                  std::to_string(bind->reason));
            } else if (auto* block =
                           pkt::codec::packet_cast<Packet<QueryBlockAck, kQueryBlock | kAckBit>>(packet)) {
                answers.push_back("block@" + std::to_string(link) + ":" + std::to_string(block->result) +
                                  "/" + std::to_string(block->data.size()));
            }
            return true;
        };
        server->set_hooks(hooks);
    }
    std::string bind(uint32_t link, uint32_t pkg_id, uint32_t version, uint32_t kind) {
        auto p = std::make_shared<pkt::down::Packet<pkt::down::BindQueryLink, pkt::down::kBindQueryLink>>();
        p->pkg_id = pkg_id;
        p->version = version;
        p->link_kind = kind;
        answers.clear();
        server->on_packet_task({0, link, p, {}});
        return answers.empty() ? "none" : answers.back();
    }
    std::string query(uint32_t link, uint32_t block) {
        auto p = std::make_shared<pkt::down::Packet<pkt::down::QueryBlock, pkt::down::kQueryBlock>>();
        p->block_index = block;
        answers.clear();
        server->on_packet_task({0, link, p, {}});
        return answers.empty() ? "none" : answers.back();
    }

    std::unique_ptr<CPkgDownCacheMgr> cache;
    std::unique_ptr<cybs::bs::BsP2pSSNMgr> server;
    uint32_t downloading = 0, moving = 0;
    char busy_drive = 0;
    std::vector<std::string> answers;
    std::vector<std::array<uint32_t, 3>> repairs;
};

// Refusals in their order: downloading (3) before moving (8) before no record (2) before a
// version neither local nor issued (7) before the link limit (5); a refused link binds again
// later; a bound link ignores a second bind.
TEST_F(BlockServerTest, bind_refusals_in_order) {
    for (uint32_t link = 1; link <= 6; ++link) server->on_accepted(0, link);
    downloading = 21;
    moving = 21;
    EXPECT_EQ(bind(1, 21, 4, 2), "bind@1:1/3");
    downloading = 0;
    EXPECT_EQ(bind(1, 21, 4, 2), "bind@1:1/8");
    moving = 0;
    EXPECT_EQ(bind(1, 99, 4, 2), "bind@1:1/2");
    EXPECT_EQ(bind(1, 21, 6, 2), "bind@1:1/7");
    params.bs_peer_count = 1;
    EXPECT_EQ(bind(1, 21, 4, 2), "bind@1:0/0");
    EXPECT_EQ(bind(2, 21, 4, 2), "bind@2:1/5");  // the limit
    EXPECT_EQ(bind(3, 21, 4, 3), "bind@3:0/0");  // a local sync over TCP is not held to it
    EXPECT_EQ(bind(1, 21, 4, 2), "none");        // bound already
    EXPECT_EQ(bind(9, 21, 4, 2), "none");        // never accepted
    EXPECT_EQ(server->get_tcp_task_count(), 2u);
}

// Peer sessions share the full link table per address: a session from an address below its fair
// part takes the place of a link of the address holding the most (never a local sync), only
// while that one holds at least two more; a session binding again keeps its place.
TEST_F(BlockServerTest, sessions_share_a_full_table_per_address) {
    std::vector<uint32_t> released;
    cybs::bs::BsP2pSSNMgr::Hooks hooks;
    hooks.udp_send = [this](uint32_t session, const pkt::down::PacketHead& packet) {
        using namespace pkt::down;
        if (auto* ack = pkt::codec::packet_cast<Packet<BindQueryLinkAck, kBindQueryLink | kAckBit>>(packet)) {
            answers.push_back("bind@" + std::to_string(session) + ":" + std::to_string(ack->result) + "/" +
                              std::to_string(ack->reason));
        }
        return true;
    };
    hooks.release_session = [&released](uint32_t session) { released.push_back(session); };
    server->set_hooks(hooks);
    const auto bind_session = [this](uint32_t session, uint32_t kind, const std::string& ip) {
        auto p = std::make_shared<pkt::down::Packet<pkt::down::BindQueryLink, pkt::down::kBindQueryLink>>();
        p->pkg_id = 21;
        p->version = 4;
        p->link_kind = kind;
        answers.clear();
        server->on_packet_task({1, session, p, ip});
        return answers.empty() ? "none" : answers.back();
    };
    params.bs_peer_count = 4;
    struct Case {
        uint32_t session, kind;
        const char* ip;
        const char* answer;
        std::vector<uint32_t> released;
    };
    const std::vector<Case> cases{
        {1, 2, "10.0.0.2", "bind@1:0/0", {}},
        {2, 2, "10.0.0.2", "bind@2:0/0", {}},
        {3, 3, "10.0.0.3", "bind@3:0/0", {}},
        {4, 2, "10.0.0.3", "bind@4:0/0", {}},
        {5, 2, "10.0.0.4", "bind@5:0/0", {4}},  // of the two holding most, the later address; not its sync
        {6, 2, "10.0.0.4", "bind@6:1/5", {}},   // 2/1/1: the most holds one more only
        {5, 2, "10.0.0.4", "bind@5:0/0", {}},   // binding again keeps its place
        {7, 2, "10.0.0.3", "bind@7:1/5", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("session " + std::to_string(c.session) + " from " + c.ip);
        released.clear();
        EXPECT_EQ(bind_session(c.session, c.kind, c.ip), c.answer);
        EXPECT_EQ(released, c.released);
        EXPECT_EQ(server->get_udp_task_count(), std::min<uint32_t>(c.session, 4));
    }
    server->remove_udp_task(5);
    EXPECT_EQ(bind_session(6, 2, "10.0.0.4"), "bind@6:0/0");
}

// Without the session layer's own word (no session_open hook), a session whose end the block
// server heard before its bind began is refused and holds no place; another session binds.
TEST_F(BlockServerTest, session_ended_before_its_bind_holds_no_place_by_default) {
    cybs::bs::BsP2pSSNMgr::Hooks hooks;
    hooks.udp_send = [this](uint32_t session, const pkt::down::PacketHead& packet) {
        using namespace pkt::down;
        if (auto* ack = pkt::codec::packet_cast<Packet<BindQueryLinkAck, kBindQueryLink | kAckBit>>(packet)) {
            answers.push_back("bind@" + std::to_string(session) + ":" + std::to_string(ack->result));
        }
        return true;
    };
    server->set_hooks(hooks);
    const auto bind_session = [this](uint32_t session) {
        auto p = std::make_shared<pkt::down::Packet<pkt::down::BindQueryLink, pkt::down::kBindQueryLink>>();
        p->pkg_id = 21;
        p->version = 4;
        p->link_kind = 2;
        answers.clear();
        server->on_packet_task({1, session, p, "10.0.0.2"});
        return answers.empty() ? "none" : answers.back();
    };
    params.bs_peer_count = 4;
    server->remove_udp_task(9);  // its end, heard while its bind waited in the queue
    EXPECT_EQ(bind_session(9), "bind@9:1");
    EXPECT_EQ(server->get_udp_task_count(), 0u);
    EXPECT_EQ(bind_session(10), "bind@10:0");
    EXPECT_EQ(server->get_udp_task_count(), 1u);
}

// Which open package gives way in a full upload cache, for a bind from each address: one no link
// uses first; then, when the newcomer's address reads more than one, one only it reads; then one
// whose users all hold at least two packages more than the newcomer's address, those holding the
// most first, then the fewest links; never one a local sync reads.
TEST(FinishLinkShareRules, the_package_to_close_for_a_bind) {
    cybs::bs::FinishLinkShares shares;
    const auto link = [&shares](uint32_t id, const std::string& ip, uint32_t pkg, uint32_t kind = 2) {
        auto task = std::make_shared<cybs::bs::pkgssntask>();
        task->pkg_id = pkg;
        task->link_kind = kind;
        cybs::bs::FinishLinkShares::GivenWay given;
        ASSERT_EQ(shares.claim(id, false, ip, task, 128, false, given), cybs::bs::FinishLinkShares::Room::kFree);
    };
    // 10.0.0.2 uses packages 1, 2 and 3 (two links to 2); 10.0.0.3 uses 3 and 4; 10.0.0.5 syncs 5.
    link(1, "10.0.0.2", 1);
    link(2, "10.0.0.2", 2);
    link(3, "10.0.0.2", 2);
    link(4, "10.0.0.2", 3);
    link(5, "10.0.0.3", 3);
    link(6, "10.0.0.3", 4);
    link(7, "10.0.0.5", 5, 3);
    struct Case {
        const char* ip;
        std::vector<uint32_t> open;
        int expected;     // -1: none
        const char* why;  // the start of the log line's reason
    };
    const char* const unused = "no link serves it";
    const char* const own = "only the newcomer's own claimant reads it";
    const char* const more = "each claimant serving it";
    const std::vector<Case> cases{
        {"10.0.0.4", {1, 2, 3, 4, 5, 6}, 6, unused},  // no link uses 6
        {"10.0.0.4", {1, 2, 3, 4, 5}, 1, more},       // 10.0.0.2 holds the most; 1 has fewer links than 2
        {"10.0.0.4", {3, 4, 5}, 4, more},             // of these, 10.0.0.2 holds only 3: 4 alone may go
        {"10.0.0.3", {1, 2, 3, 4, 5}, 4, own},  // 10.0.0.2 holds one more only; 10.0.0.3 reads two: its own 4 goes
        {"10.0.0.3", {1, 2, 3, 5}, 1, more},    // of these it reads one: 10.0.0.2 holds two more
        {"10.0.0.4", {5}, -1, ""},              // a local sync reads it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " with " + std::to_string(c.open.size()) + " open");
        uint32_t pkg = 0;
        std::string why;
        const bool found = shares.package_to_give_way(c.ip, c.open, pkg, why);
        EXPECT_EQ(found ? static_cast<int>(pkg) : -1, c.expected);
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    }
}

// The upload cache's packages are shared per claimant too, counted as the block server's clients
// are: one café PC reading a package on each of six of the subnet's addresses holds six packages,
// not one on each address, whether PCs are registered under those addresses or not, so one of them
// gives way to a bind from another peer; a bind from another of those addresses is the same
// claimant's, beyond what one peer reads: one of its own goes for it.
TEST(FinishLinkShareRules, a_pc_on_many_of_the_subnets_addresses_holds_its_packages_as_one) {
    const support::RegisteredPcsScope registered_scope;
    struct Row {
        const char* name;
        std::vector<uint32_t> registered;
    };
    const std::vector<Row> rows = {
        {"none registered", {}},
        {"all registered", {0x7F000101u, 0x7F000102u, 0x7F000103u, 0x7F000104u, 0x7F000105u, 0x7F000106u}},
        {"half registered, the newcomer too", {0x7F000101u, 0x7F000103u, 0x7F000105u, 0x7F000109u}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ustd::RegisteredPcs::publish(row.registered);
        cybs::bs::FinishLinkShares shares;
        for (uint32_t k = 1; k <= 6; ++k) {
            auto task = std::make_shared<cybs::bs::pkgssntask>();
            task->pkg_id = k;
            task->link_kind = 2;
            cybs::bs::FinishLinkShares::GivenWay given;
            ASSERT_EQ(shares.claim(k, false, "127.0.1." + std::to_string(k), task, 128, false, given),
                      cybs::bs::FinishLinkShares::Room::kFree);
        }
        struct Case {
            const char* ip;
            int expected;  // -1: none
        };
        for (const Case& c : {Case{"10.0.0.4", 1}, Case{"127.0.1.9", 1}}) {
            SCOPED_TRACE(c.ip);
            uint32_t pkg = 0;
            std::string why;
            const bool found = shares.package_to_give_way(c.ip, {1, 2, 3, 4, 5, 6}, pkg, why);
            EXPECT_EQ(found ? static_cast<int>(pkg) : -1, c.expected);
        }
    }
}

// A local-sync bind from a peer that is not one of the café's servers is refused (5) before
// anything else and claims nothing: the peers' binds and blocks go on.
TEST_F(BlockServerTest, local_sync_only_from_the_cafes_servers) {
    std::vector<std::string> asked;
    cybs::bs::BsP2pSSNMgr::Hooks hooks;
    hooks.sync_peer = [&asked](const std::string& ip) {
        asked.push_back(ip);
        return false;
    };
    server->set_hooks(hooks);
    for (uint32_t link = 1; link <= 2; ++link) server->on_accepted(0, link);
    downloading = 21;
    EXPECT_EQ(bind(1, 21, 4, 3), "bind@1:1/5");
    EXPECT_EQ(asked.size(), 1u);
    downloading = 0;
    EXPECT_EQ(bind(1, 21, 4, 3), "bind@1:1/5");
    EXPECT_FALSE(server->has_sync_link());
    ASSERT_EQ(bind(2, 21, 4, 2), "bind@2:0/0");
    EXPECT_EQ(query(2, 0), "block@2:0/32768");
    EXPECT_EQ(asked.size(), 2u);  // a peer's bind is not asked about
}

// Serving: a block of the bound package; nothing for an unbound link; while a local sync is
// bound, nothing for peers; while the drive is claimed, nothing for anyone; a corrupt block
// answers a local sync with result 1 and starts one repair (type 2); an unknown block none.
TEST_F(BlockServerTest, serving_rules_and_repairs) {
    server->on_accepted(0, 1);
    server->on_accepted(0, 2);
    ASSERT_EQ(bind(1, 21, 4, 2), "bind@1:0/0");
    EXPECT_EQ(query(1, 0), "block@1:0/32768");  // f0 is blocks 0 and 1, f1 block 2
    EXPECT_EQ(query(2, 0), "none");
    ASSERT_EQ(bind(2, 21, 4, 3), "bind@2:0/0");
    EXPECT_EQ(query(1, 2), "none");
    EXPECT_EQ(query(2, 2), "block@2:0/3000");
    busy_drive = 'D';
    EXPECT_EQ(query(2, 2), "none");
    busy_drive = 0;
    // A changed byte in the second file, not yet in the block cache.
    const std::string f1 = tmp.path() + "/drives/D/games/p21/f1.bin";
    cache->remove_pkg(21);
    std::string bytes = read_file(f1);
    bytes[7] ^= 1;
    write_file(f1, bytes);
    EXPECT_EQ(query(2, 2), "block@2:1/0");
    EXPECT_EQ(query(2, 2), "block@2:1/0");  // the second failure starts no second repair
    EXPECT_EQ(query(2, 77), "block@2:1/0");
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(repairs[0], (std::array<uint32_t, 3>{21, 4, 2}));
    server->on_closed(2);
    EXPECT_FALSE(server->has_sync_link());
    EXPECT_EQ(query(1, 0), "block@1:0/32768");  // peers are served again
}

// A local sync reads each block once: its blocks do not enter the upload cache (they would
// push the peers' blocks out and cost fresh memory for every block), while a block a peer left
// there is still served from it.
TEST_F(BlockServerTest, a_local_sync_leaves_the_upload_cache_as_it_was) {
    server->on_accepted(0, 1);
    server->on_accepted(0, 2);
    ASSERT_EQ(bind(1, 21, 4, 2), "bind@1:0/0");
    EXPECT_EQ(query(1, 0), "block@1:0/32768");
    EXPECT_EQ(cache->cached_block_count(), 1u);
    ASSERT_EQ(bind(2, 21, 4, 3), "bind@2:0/0");
    EXPECT_EQ(query(2, 0), "block@2:0/32768");
    EXPECT_EQ(query(2, 1), "block@2:0/17232");
    EXPECT_EQ(query(2, 2), "block@2:0/3000");
    EXPECT_EQ(cache->cached_block_count(), 1u);
}

}  // namespace

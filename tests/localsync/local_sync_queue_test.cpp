// The local sync queue on a driven clock over a recording environment: where it differs from the
// update queue (retry age, no replacing pick, its limit), its callbacks on the local sync records
// with update-log codes 0 to 3 and reports through the server's own client, the folders it
// refuses, and the calls of the main server's sync options.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_local_sync_env.h"
#include "pkgresource/PkgresourcemgrEx.h"
#include "support/eventually.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"

namespace {

namespace db = cy::dbdatacache;

constexpr int64_t kWall = 1700000000000;

db::PkgInfo pkg(uint32_t id, uint32_t idc, const char* path = "D:\\Games\\p") {
    db::PkgInfo p;
    p.pkg_id = id;
    p.pkg_idc_version = idc;
    p.pkg_local_version = idc;
    p.pkg_globaldp = 100 + id;
    p.pkg_down_status = 1;
    p.pkg_down_path = path;
    return p;
}

std::vector<uint32_t> ids(const std::vector<down::PkgUpdateTask>& q) {
    std::vector<uint32_t> out;
    for (const auto& t : q) out.push_back(t.pkg_id);
    return out;
}

class LocalSyncQueue : public support::ProcessStateTest {
protected:
    void SetUp() override {
        ustd::Clock::drive(1000, kWall);
        for (uint32_t id : {1u, 2u, 3u, 4u}) {
            env_.pkgs[id] = pkg(id, 10 + id);
            env_.temps[id] = db::TempPkgInfo{id, 0, 1, "D:\\Games\\copy" + std::to_string(id)};
        }
        env_.bar.sync_task_count = 3;
        env_.bar.down_task_count = 1;
        ASSERT_TRUE(q_.start_worker());
    }
    void TearDown() override {
        q_.release_threads();
    }
    void wait_started(size_t starts) {
        const auto started = [&] {
            std::lock_guard<std::mutex> g(env_.m);
            return env_.started.size();
        };
        if (support::eventually([&] { return started() >= starts; }, std::chrono::seconds(2))) return;
        FAIL() << "worker started " << env_.started.size() << " of " << starts;
    }
    FakeLocalSyncEnv env_;
    down::PkgresourcemgrEx q_{&env_, &env_};
};

// A failed sync waits five minutes in the queue whatever the server type (the update queue waits
// one minute on a main server, two on a secondary).
TEST_F(LocalSyncQueue, RetryWaitsFiveMinutesOnEveryServerType) {
    struct Case { int32_t type; uint32_t age_ms; bool picked; };
    const Case cases[] = {
        {1, 60000, false},  {1, 299999, false}, {1, 300000, true}, {0, 120000, false},
        {0, 299999, false}, {0, 300000, true},  {2, 0, false},     {2, 300000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " age " << c.age_ms);
        env_.type = c.type;
        q_.remove_task(1);
        q_.start_update_pkg(101, 1, 0, 3, false);
        ustd::Clock::advance(c.age_ms);
        q_.on_timer(down::Pkgresourcemgr::kPickTimer);
        EXPECT_EQ(q_.queued_tasks().empty(), c.picked);
    }
}

// At the limit nothing starts: not even a queued package whose task already runs (the update
// queue's replacing pick takes that one).
TEST_F(LocalSyncQueue, AtTheLimitNothingStartsAndNothingIsReplaced) {
    env_.bar.sync_task_count = 2;
    env_.tasks[1].version = 11;
    env_.tasks[2].version = 12;
    q_.start_update_pkg(101, 1, 0, 1, false);
    q_.start_update_pkg(103, 3, 0, 1, false);
    q_.on_timer(down::Pkgresourcemgr::kPickTimer);
    EXPECT_EQ(ids(q_.queued_tasks()), (std::vector<uint32_t>{3, 1}));
    EXPECT_TRUE(env_.started.empty());
    EXPECT_TRUE(env_.stopped.empty());
    // Below the limit the front item starts.
    env_.tasks.erase(2);
    q_.on_timer(down::Pkgresourcemgr::kPickTimer);
    wait_started(1);
    EXPECT_EQ(env_.started, (std::vector<uint32_t>{3}));
}

// The limit is sync_task_count on every server (0 or above 5 counts as 5); down_task_count is
// never read.
TEST_F(LocalSyncQueue, LimitTable) {
    struct Case { int32_t type; uint32_t down, sync, running; bool over; };
    const Case cases[] = {
        {1, 1, 3, 2, false}, {1, 1, 3, 3, true}, {1, 9, 0, 4, false}, {1, 9, 0, 5, true},
        {0, 1, 6, 4, false}, {0, 1, 6, 5, true}, {1, 0, 5, 5, true},  {1, 5, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.down << " " << c.sync << " " << c.running);
        env_.type = c.type;
        env_.bar.down_task_count = c.down;
        env_.bar.sync_task_count = c.sync;
        env_.tasks.clear();
        for (uint32_t i = 0; i < c.running; ++i) env_.tasks[100 + i];
        EXPECT_EQ(q_.is_over_limite(), c.over);
    }
}

// A start reads the package's current version, hands no road through the main server and
// compares every file for option 6; packages without a record or a sync record are dropped.
TEST_F(LocalSyncQueue, StartsTakeTheCurrentVersionAndDropUnknownPackages) {
    env_.temps.erase(3);
    env_.pkgs.erase(4);
    env_.type = 1;
    q_.start_update_pkg(101, 1, 0, 1, true);
    q_.on_timer(down::Pkgresourcemgr::kPickTimer);
    wait_started(1);
    ASSERT_EQ(env_.options.size(), 1u);
    EXPECT_EQ(env_.options[0].version, 11u);
    EXPECT_EQ(env_.options[0].down_type, 2u);
    EXPECT_FALSE(env_.options[0].from_main_server);
    EXPECT_TRUE(env_.options[0].pkg_path.empty());
    env_.type = 0;  // a secondary's road never applies to a local sync
    EXPECT_TRUE(q_.process_need_update_pkg_task(2, 0, 0));
    EXPECT_FALSE(env_.options[1].from_main_server);
    EXPECT_EQ(env_.options[1].down_type, 0u);
    for (uint32_t id : {3u, 4u}) {
        q_.update_pkg_down_status(id, {});
        EXPECT_FALSE(q_.process_need_update_pkg_task(id, 0, 0));
        down::DownTaskInfo info;
        EXPECT_FALSE(q_.get_pkg_down_status(id, info));
    }
    EXPECT_EQ(env_.started.size(), 2u);
}

// The four callbacks work on the sync record and report through the server's own client with
// update-log codes 0 to 3, never to the consoles.
TEST_F(LocalSyncQueue, CallbacksUpdateTheSyncRecordWithCodesZeroToThree) {
    env_.temps[1].pkg_path.clear();
    env_.temps[1].pkg_state = 0;
    env_.allocated = "D:\\Games\\chosen";
    std::string path, predown;
    ASSERT_TRUE(q_.on_down_bengin_prepare_option_function(1, 11, path, predown, 0));
    EXPECT_EQ(path, "D:\\Games\\chosen");
    EXPECT_EQ(env_.temps[1].pkg_path, "D:\\Games\\chosen");
    EXPECT_EQ(env_.temps[1].pkg_state, 1u);
    EXPECT_EQ(env_.pkgs[1].pkg_down_path, "D:\\Games\\p");  // the package record is not touched
    ASSERT_TRUE(q_.on_down_middle_option_function(1, 11, 5u << 20, {}, 0));
    q_.on_down_finish_option_function(1, 11, 0);
    EXPECT_EQ(env_.temps[1].pkg_ver, 11u);
    EXPECT_EQ(env_.temps[1].pkg_state, 1u);
    q_.on_down_failed_option_function(2, 12, "磁盘已满或者文件操作异常引起的任务失败", 2);
    EXPECT_EQ(env_.temps[2].pkg_state, 3u);

    const std::vector<down::PkgUpdateLogLine> want = {
        {1, 0, 0, {}}, {1, 1, 5u << 20, {}}, {1, 2, 0, {}}, {2, 3, 0, "磁盘已满或者文件操作异常引起的任务失败"}};
    EXPECT_EQ(env_.main_logs, want);
    EXPECT_TRUE(env_.console_logs.empty());
    const std::vector<std::string> events = {"allocate_sync_path", "set_temp 1 1", "report_temp 1 1",
                                             "main_log 0", "main_log 1", "set_temp 1 1", "report_temp 1 1", "main_log 2",
                                             "set_temp 2 3", "report_temp 2 3", "main_log 3"};
    EXPECT_EQ(env_.events, events);
}

// A pause (state 2) that lands while a sync starts or finishes holds: the begin leaves it, the
// finish records the version and leaves it.
TEST_F(LocalSyncQueue, PauseLandingDuringASyncHolds) {
    env_.temps[1].pkg_state = 2;
    std::string path, predown;
    ASSERT_TRUE(q_.on_down_bengin_prepare_option_function(1, 11, path, predown, 0));
    EXPECT_EQ(env_.temps[1].pkg_state, 2u);
    q_.on_down_finish_option_function(1, 11, 0);
    EXPECT_EQ(env_.temps[1], (db::TempPkgInfo{1, 11, 2, "D:\\Games\\copy1"}));
    ASSERT_FALSE(env_.temp_reports.empty());
    EXPECT_EQ(env_.temp_reports.back().pkg_state, 2u);
    // A failed sync (3) starts again as an ordinary one.
    env_.temps[2].pkg_state = 3;
    ASSERT_TRUE(q_.on_down_bengin_prepare_option_function(2, 12, path, predown, 0));
    EXPECT_EQ(env_.temps[2].pkg_state, 1u);
}

// Without a sync record, a package record or a folder the callbacks refuse.
TEST_F(LocalSyncQueue, CallbacksRefuseMissingRecordsAndFolders) {
    std::string path, predown;
    env_.temps.erase(1);
    EXPECT_FALSE(q_.on_down_bengin_prepare_option_function(1, 11, path, predown, 0));
    EXPECT_FALSE(q_.on_down_middle_option_function(1, 11, 1, {}, 0));
    q_.on_down_finish_option_function(1, 11, 0);
    env_.pkgs.erase(2);
    EXPECT_FALSE(q_.on_down_bengin_prepare_option_function(2, 12, path, predown, 0));
    env_.temps[3].pkg_path.clear();
    env_.allocated.clear();
    EXPECT_FALSE(q_.on_down_bengin_prepare_option_function(3, 13, path, predown, 0));
    EXPECT_TRUE(env_.temps[3].pkg_path.empty());
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(env_.temp_reports.empty());
    EXPECT_TRUE(env_.main_logs.empty());
}

// A sync folder lies on a game drive, below its root, is no game root, and is neither the
// package's own folder nor inside it; whether the option named it or the disk manager chose it.
TEST_F(LocalSyncQueue, SyncFolderRefusals) {
    struct Case { const char* folder; bool sound; };
    const Case cases[] = {
        {"D:\\Games\\copy", true},        {"E:\\Sync\\p", true},           {"D:\\Other\\p", true},
        {"D:\\Games\\p", false},          {"d:\\games\\P\\", false},        {"D:\\Games\\p\\sub", false},
        {"D:\\Games\\p\\.\\x", false},    {"F:\\Games\\p", false},          {"D:\\", false},
        {"D:\\Games", false},             {"D:\\Games\\..\\..\\x", false},  {"relative\\p", false},
        {"D:\\Games\\pp", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(down::sync_folder_refusal(c.folder, "D:\\Games\\p", env_.roots).empty(), c.sound);
        env_.temps[1].pkg_path = c.folder;
        std::string path, predown;
        EXPECT_EQ(q_.on_down_bengin_prepare_option_function(1, 11, path, predown, 0), c.sound);
    }
    // The disk manager's choice passes the same check and is not stored when refused.
    env_.temps[2].pkg_path.clear();
    env_.allocated = "D:\\Games\\p\\inside";
    env_.pkgs[2].pkg_down_path = "D:\\Games\\p";
    std::string path, predown;
    EXPECT_FALSE(q_.on_down_bengin_prepare_option_function(2, 12, path, predown, 0));
    EXPECT_TRUE(env_.temps[2].pkg_path.empty());
}

// Progress goes once a second to the server's own client, also on a main server and also when
// empty; a finished sync is released, a failed one stopped and queued again to wait its retry.
TEST_F(LocalSyncQueue, ProgressGoesThroughTheClientAndFailuresWaitTheirRetry) {
    env_.type = 1;
    q_.on_timer(down::Pkgresourcemgr::kProgressTimer);
    ASSERT_EQ(env_.main_progress.size(), 1u);
    EXPECT_TRUE(env_.main_progress[0].empty());
    EXPECT_TRUE(env_.console_progress.empty());

    q_.start_update_pkg(1);
    q_.start_update_pkg(2);
    wait_started(2);
    q_.remove_task(1);
    env_.set_task_status(1, down::kTaskFinished);
    env_.set_task_status(2, down::kTaskFailed);
    q_.on_timer(down::Pkgresourcemgr::kProgressTimer);
    ASSERT_EQ(env_.main_progress.size(), 2u);
    EXPECT_EQ(env_.main_progress[1].size(), 2u);
    EXPECT_EQ(env_.paused, (std::vector<uint32_t>{1}));
    EXPECT_EQ(env_.stopped, (std::vector<uint32_t>{2}));
    const auto queued = q_.queued_tasks();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].pkg_id, 2u);
    EXPECT_EQ(queued[0].down_status, 3u);
    EXPECT_EQ(queued[0].type, 0u);
    EXPECT_TRUE(env_.console_progress.empty());
    // Waiting its retry, a failed sync queued again as failed keeps its age.
    ustd::Clock::advance(200000);
    q_.start_update_pkg(102, 2, 0, 3, false);
    ustd::Clock::advance(100000);
    q_.on_timer(down::Pkgresourcemgr::kPickTimer);
    EXPECT_TRUE(q_.queued_tasks().empty());
}

// A stop that lands while a finished sync is being reported: the finished task is let go, and
// the stop's own record (status 7) stays for the next report.
TEST_F(LocalSyncQueue, StopLandingDuringTheReportOfAFinishedSyncIsReported) {
    q_.start_update_pkg(1);
    wait_started(1);
    q_.remove_task(1);
    env_.set_task_status(1, down::kTaskFinished);
    env_.on_progress_sent = [this] { q_.stop_update_pkg(1); };
    q_.on_timer(down::Pkgresourcemgr::kProgressTimer);
    down::DownTaskInfo info;
    ASSERT_TRUE(q_.get_pkg_down_status(1, info));
    EXPECT_EQ(info.status, down::kTaskCancelled);
    q_.on_timer(down::Pkgresourcemgr::kProgressTimer);
    ASSERT_FALSE(env_.main_progress.empty());
    ASSERT_EQ(env_.main_progress.back().size(), 1u);
    EXPECT_EQ(env_.main_progress.back()[0].status, down::kTaskCancelled);
}

// The calls of the main server's sync options, through the service the client reaches.
TEST_F(LocalSyncQueue, ServiceCallsTable) {
    down::PkgresourcemgrExService& service = q_;
    ustd::Clock::set_wall_ms(kWall);
    // Queue 1, 2, 3 in key order (larger keys first).
    service.start_update_pkg(101, 1, 0, 1, false);
    service.start_update_pkg(102, 2, 0, 1, false);
    service.start_update_pkg(103, 3, 0, 2, false);  // stopped by the operator: last
    EXPECT_EQ(ids(q_.queued_tasks()), (std::vector<uint32_t>{2, 1, 3}));

    service.move_task_to_top(1, true);  // option 11
    EXPECT_EQ(ids(q_.queued_tasks()), (std::vector<uint32_t>{1, 2, 3}));
    ustd::Clock::advance(1000);
    service.move_task_to_top(2, false);  // option 12: first in line
    EXPECT_EQ(ids(q_.queued_tasks()), (std::vector<uint32_t>{2, 1, 3}));
    service.move_task_to_top(9, true);   // unknown: nothing
    EXPECT_EQ(q_.queued_tasks().size(), 3u);

    service.stop_update_pkg(2);  // option 2
    EXPECT_EQ(ids(q_.queued_tasks()), (std::vector<uint32_t>{1, 3}));
    down::DownTaskInfo info;
    ASSERT_TRUE(q_.get_pkg_down_status(2, info));
    EXPECT_EQ(info.status, down::kTaskCancelled);
    EXPECT_EQ(env_.stopped, (std::vector<uint32_t>{2}));

    EXPECT_TRUE(service.remove_task(3));  // deletions
    EXPECT_FALSE(service.remove_task(3));
    service.erase_pkg_record(2);
    EXPECT_FALSE(q_.get_pkg_down_status(2, info));

    // Option 10: the lowest running sync makes room and waits in the queue again.
    env_.tasks[4].version = 14;
    env_.lowest = 4;
    ASSERT_TRUE(service.start_update_pkg_now(1));
    wait_started(1);
    EXPECT_EQ(env_.started, (std::vector<uint32_t>{1}));
    EXPECT_EQ(env_.options[0].down_type, 0u);
    EXPECT_EQ(ids(q_.queued_tasks()), (std::vector<uint32_t>{4}));
    EXPECT_EQ(env_.stopped, (std::vector<uint32_t>{2, 4}));

    // The data cache's forms: the third number asks for the comparison; the record form runs
    // at once without queueing.
    service.start_update_pkg(0, env_.pkgs[2], 12, 1, 1, 0);
    EXPECT_EQ(q_.queued_tasks().back().type, 2u);
    ASSERT_TRUE(service.start_update_pkg(env_.pkgs[3]));
    wait_started(2);
    EXPECT_EQ(env_.started.back(), 3u);
}

}  // namespace

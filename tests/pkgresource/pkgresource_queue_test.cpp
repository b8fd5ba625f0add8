// The update queue on a driven clock over a recording environment: order, picks, ages, limits,
// entry operations, the callbacks' update-log codes, the progress timers, retries, the
// predownload and its flip, and many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "bsbv/bsbv_packet_io.h"
#include "down/DownTask.h"
#include "fake_pkgresource_env.h"
#include "pkgresource/Pkgresourcemgr.h"
#include "support/eventually.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"

namespace {

constexpr int64_t kWall = 1700000000000;

std::vector<uint32_t> ids(const std::vector<down::PkgUpdateTask>& q) {
    std::vector<uint32_t> out;
    for (const auto& t : q) out.push_back(t.pkg_id);
    return out;
}

cy::dbdatacache::PkgInfo pkg(uint32_t id, uint32_t idc, uint32_t local, const char* path = "D:\\Games\\p") {
    cy::dbdatacache::PkgInfo p;
    p.pkg_id = id;
    p.pkg_idc_version = idc;
    p.pkg_local_version = local;
    p.pkg_globaldp = 100 + id;
    p.pkg_down_status = 1;
    p.pkg_down_path = path;
    return p;
}

class PkgQueue : public support::ProcessStateTest {
protected:
    void SetUp() override { ustd::Clock::drive(1000, kWall); }
    void TearDown() override {
        q_.release_threads();
    }
    // Runs the worker's jobs: the worker thread runs them; the test waits until it started them.
    void drain_worker(size_t starts) {
        const auto started = [&] {
            std::lock_guard<std::mutex> g(env_.m);
            return env_.started.size();
        };
        if (support::eventually([&] { return started() >= starts; }, std::chrono::seconds(2))) return;
        std::lock_guard<std::mutex> g(env_.m);
        FAIL() << "worker started " << env_.started.size() << " of " << starts;
    }
    FakePkgresourceEnv env_;
    down::Pkgresourcemgr q_{&env_};
};

// Order of the queue: each step adds {pkg, key, down_status, top, run_now}.
TEST_F(PkgQueue, OrderTable) {
    struct Add { uint32_t pkg, key, status; int64_t top, now; };
    struct Case { const char* name; std::vector<Add> adds; std::vector<uint32_t> want; };
    const std::vector<Case> cases = {
        {"larger keys first", {{1, 10, 1, 0, 0}, {2, 30, 1, 0, 0}, {3, 20, 1, 0, 0}}, {2, 3, 1}},
        {"equal keys keep arrival", {{1, 10, 1, 0, 0}, {2, 10, 1, 0, 0}, {3, 10, 1, 0, 0}}, {1, 2, 3}},
        {"status 2 always at the back", {{1, 10, 1, 0, 0}, {3, 5, 1, 0, 0}, {2, 99, 2, 0, 0}}, {1, 3, 2}},
        {"later top before earlier top", {{1, 10, 1, 0, 0}, {2, 5, 1, 100, 0}, {3, 5, 1, 200, 0}}, {3, 2, 1}},
        {"run-now at the front", {{1, 10, 1, 0, 0}, {2, 50, 1, 0, 0}, {3, 1, 1, 0, 300}}, {3, 2, 1}},
        {"larger ordinary key passes a run-now item", {{3, 1, 1, 0, 300}, {1, 10, 1, 0, 0}}, {1, 3}},
        {"equal top stamps keep arrival", {{1, 5, 1, 100, 0}, {2, 5, 1, 100, 0}}, {1, 2}},
    };
    for (const Case& c : cases) {
        down::Pkgresourcemgr q(&env_);
        for (const Add& a : c.adds) q.add_task(a.pkg, a.key, 7, a.status, 0, a.top, a.now);
        EXPECT_EQ(ids(q.queued_tasks()), c.want) << c.name;
    }
}

// move_task_to_top both ways; a package that does not wait is left alone.
TEST_F(PkgQueue, MoveToTopBothWays) {
    q_.add_task(1, 30, 7, 1, 0, 0, 0);
    q_.add_task(2, 20, 7, 1, 0, 0, 0);
    q_.add_task(3, 10, 7, 1, 0, 0, 0);
    q_.move_task_to_top(3, true);
    ustd::Clock::advance(5000);
    q_.move_task_to_top(2, true);
    EXPECT_EQ(ids(q_.queued_tasks()), (std::vector<uint32_t>{2, 3, 1}));
    q_.move_task_to_top(1, false);
    EXPECT_EQ(ids(q_.queued_tasks()), (std::vector<uint32_t>{1, 2, 3}));
    down::PkgUpdateTask t;
    ASSERT_TRUE(q_.get_queued_task(1, t));
    EXPECT_EQ(t.top_time, 0);
    EXPECT_EQ(t.run_now_time, ustd::Clock::steady_seconds());
    EXPECT_EQ(t.version, 7u);
    // A later ordinary item with a larger key still goes first.
    q_.add_task(4, 99, 7, 1, 0, 0, 0);
    EXPECT_EQ(ids(q_.queued_tasks()), (std::vector<uint32_t>{4, 1, 2, 3}));
    q_.move_task_to_top(42, true);
    EXPECT_EQ(q_.queued_tasks().size(), 4u);
}

// Items put on top keep the order in which they were put there whatever the calendar does
// between them (+2 h, -2 h, +24 h): the later goes first.
TEST_F(PkgQueue, TopOrderAcrossCalendarSteps) {
    const int64_t steps[] = {2 * 3600 * 1000, -2 * 3600 * 1000, 24 * 3600 * 1000};
    for (const int64_t step : steps) {
        SCOPED_TRACE("calendar step " + std::to_string(step / 1000) + " s");
        down::Pkgresourcemgr q(&env_);
        q.add_task(1, 30, 7, 1, 0, 0, 0);
        q.add_task(2, 20, 7, 1, 0, 0, 0);
        q.add_task(3, 10, 7, 1, 0, 0, 0);
        q.move_task_to_top(3, true);
        ustd::Clock::set_wall_ms(ustd::Clock::wall_ms() + step);
        ustd::Clock::advance(1000);
        q.move_task_to_top(2, true);
        EXPECT_EQ(ids(q.queued_tasks()), (std::vector<uint32_t>{2, 3, 1}));
        q.release_threads();
    }
}

// Timer 1 on the driven clock: retries wait 60 s on a main server, 120 s on a secondary, none
// with another Type; status 0 and 2 items are never started.
TEST_F(PkgQueue, RetryAgesByRole) {
    struct Case { int32_t type; uint32_t age_ms; bool starts; };
    const std::vector<Case> cases = {{1, 59999, false}, {1, 60000, true}, {0, 119999, false},
                                     {0, 120000, true}, {2, 0, true}};
    ASSERT_TRUE(q_.start_worker());  // runs the posted jobs
    uint32_t n = 0;
    for (const Case& c : cases) {
        env_.type = c.type;
        const uint32_t id = 500 + n;
        q_.add_task(id, 1, 3, 3, 0, 0, 0);
        ustd::Clock::drive(ustd::Clock::tick_count() + c.age_ms, kWall);
        const size_t before = env_.started.size();
        q_.on_timer(down::Pkgresourcemgr::kPickTimer);
        if (c.starts) {
            drain_worker(before + 1);
            ASSERT_FALSE(env_.started.empty());
            EXPECT_EQ(env_.started.back(), id) << c.type << " " << c.age_ms;
            env_.stop_task(id);
        } else {
            EXPECT_EQ(q_.queued_tasks().size(), 1u) << c.type << " " << c.age_ms;
            q_.remove_task(id);
        }
        ++n;
    }
}

// Limits 0, 3 and 6 (0 and above 5 count as 5) against the running count.
TEST_F(PkgQueue, LimitTable) {
    struct Case { int32_t type; uint32_t down, sync, running; bool over; };
    const std::vector<Case> cases = {
        {1, 0, 9, 4, false}, {1, 0, 9, 5, true}, {1, 3, 9, 2, false}, {1, 3, 9, 3, true},
        {1, 6, 9, 4, false}, {1, 6, 9, 5, true}, {0, 3, 2, 2, true},  {0, 3, 6, 4, false},
    };
    for (const Case& c : cases) {
        env_.type = c.type;
        env_.bar.down_task_count = c.down;
        env_.bar.sync_task_count = c.sync;
        env_.tasks.clear();
        for (uint32_t i = 0; i < c.running; ++i) env_.tasks[900 + i] = {};
        EXPECT_EQ(q_.is_over_limite(), c.over) << c.type << " " << c.down << " " << c.sync << " " << c.running;
    }
}

// At the limit only a status 1 item of a package that already downloads starts (it replaces
// the running version); others wait.
TEST_F(PkgQueue, ReplacingPickAtTheLimit) {
    ASSERT_TRUE(q_.start_worker());
    env_.bar.down_task_count = 3;
    for (uint32_t id : {11u, 12u, 13u}) env_.tasks[id].version = 1;
    q_.add_task(20, 90, 4, 1, 0, 0, 0);  // not running: waits
    q_.add_task(12, 50, 2, 3, 0, 0, 0);  // running but a retry: waits
    q_.add_task(13, 10, 2, 1, 0, 0, 0);  // running, status 1: replaces
    q_.on_timer(down::Pkgresourcemgr::kPickTimer);
    drain_worker(1);
    EXPECT_EQ(env_.started, std::vector<uint32_t>{13});
    EXPECT_EQ(env_.options.back().version, 2u);
    EXPECT_EQ(ids(q_.queued_tasks()), (std::vector<uint32_t>{20, 12}));
    // The older run of the package was stopped first.
    EXPECT_EQ(env_.stopped, std::vector<uint32_t>{13});
    // Nothing else qualifies: the next tick starts nothing.
    q_.on_timer(down::Pkgresourcemgr::kPickTimer);
    EXPECT_EQ(q_.queued_tasks().size(), 2u);
    // An empty queue and a free slot: nothing starts and nothing is queued.
    env_.bar.down_task_count = 10;
    down::Pkgresourcemgr idle(&env_);
    idle.on_timer(down::Pkgresourcemgr::kPickTimer);
    EXPECT_TRUE(idle.queued_tasks().empty());
    std::lock_guard<std::mutex> g(env_.m);
    EXPECT_EQ(env_.started, std::vector<uint32_t>{13});
}

// start_update_pkg_from_other: the running version is left alone; a secondary keeps a waiting
// retry with its age, a main server replaces it; status 2 gives status record 7.
TEST_F(PkgQueue, EntryRequeueRules) {
    env_.tasks[1].version = 5;
    q_.start_update_pkg_from_other(10, 1, 5, 1, 0);
    EXPECT_TRUE(q_.queued_tasks().empty());

    env_.type = 0;
    q_.start_update_pkg_from_other(10, 2, 5, 3, 0);
    const uint32_t first_tick = q_.queued_tasks()[0].queue_tick;
    ustd::Clock::advance(50000);
    q_.start_update_pkg_from_other(10, 2, 6, 3, 0);
    ASSERT_EQ(q_.queued_tasks().size(), 1u);
    EXPECT_EQ(q_.queued_tasks()[0].queue_tick, first_tick);
    EXPECT_EQ(q_.queued_tasks()[0].version, 5u);

    env_.type = 1;
    q_.start_update_pkg_from_other(10, 2, 6, 3, 0);
    EXPECT_EQ(q_.queued_tasks()[0].queue_tick, ustd::Clock::tick_count());
    EXPECT_EQ(q_.queued_tasks()[0].version, 6u);

    q_.start_update_pkg_from_other(10, 3, 6, 2, 0);
    down::DownTaskInfo info;
    ASSERT_TRUE(q_.get_pkg_down_status(3, info));
    EXPECT_EQ(info.status, 7u);
    EXPECT_FALSE(q_.is_pkg_queued_or_running(3));
    EXPECT_TRUE(q_.is_pkg_queued_or_running(2));
    EXPECT_TRUE(q_.is_pkg_queued_or_running(1));  // a running task

    // No predownload is queued again on a secondary after a restart; an update's status record
    // there says type 3 while the item keeps its type.
    env_.type = 0;
    down::PkgUpdateTask t;
    q_.start_update_pkg_from_restart_bs(10, 4, 9, 1, 1);
    EXPECT_FALSE(q_.get_queued_task(4, t));
    q_.start_update_pkg_from_restart_bs(10, 4, 9, 1, 0);
    ASSERT_TRUE(q_.get_queued_task(4, t));
    EXPECT_EQ(t.type, 0u);
    ASSERT_TRUE(q_.get_pkg_down_status(4, info));
    EXPECT_EQ(info.down_type, 3u);
}

// Stopping takes the package out of the queue, stops its task and leaves status record 7.
TEST_F(PkgQueue, StopUpdate) {
    q_.start_update_pkg_from_other(10, 8, 2, 1, 0);
    env_.tasks[8].version = 1;
    q_.stop_update_pkg(8);
    EXPECT_TRUE(q_.queued_tasks().empty());
    EXPECT_EQ(env_.stopped, std::vector<uint32_t>{8});
    down::DownTaskInfo info;
    ASSERT_TRUE(q_.get_pkg_down_status(8, info));
    EXPECT_EQ(info.status, 7u);
    EXPECT_EQ(info.version, 2u);
    EXPECT_FALSE(q_.is_pkg_queued_or_running(8));
}

// Right now: the lowest running task is stopped and queued again from its record; with none
// running nothing is stopped or queued.
TEST_F(PkgQueue, RightNowStopsTheLowestAndRequeuesIt) {
    env_.pkgs[30] = pkg(30, 4, 3);
    env_.tasks[30].version = 4;
    env_.lowest = 30;
    q_.add_task(31, 1, 9, 1, 0, 0, 0);
    ASSERT_TRUE(q_.start_update_pkg_right_now(31, 9));
    drain_worker(1);
    EXPECT_EQ(env_.started, std::vector<uint32_t>{31});
    EXPECT_EQ(env_.stopped, std::vector<uint32_t>{30});
    down::PkgUpdateTask t;
    ASSERT_TRUE(q_.get_queued_task(30, t));
    EXPECT_EQ(t.version, 4u);
    EXPECT_EQ(t.order_key, 130u);
    EXPECT_EQ(t.type, 0u);
    EXPECT_FALSE(q_.get_queued_task(31, t));

    env_.lowest = 0;
    ASSERT_TRUE(q_.start_update_pkg_right_now(32, 1));
    drain_worker(2);
    EXPECT_EQ(env_.stopped.size(), 1u);
    EXPECT_EQ(q_.queued_tasks().size(), 1u);
}

// A predownload of a package without a folder or without its index starts as an update of the
// cloud version; the option names the server's road and carries the four callbacks.
TEST_F(PkgQueue, PredownloadWithoutIndexBecomesUpdate) {
    env_.pkgs[40] = pkg(40, 6, 6);
    env_.has_index = false;
    ASSERT_TRUE(q_.process_need_update_pkg_task(40, 7, 1));
    ASSERT_EQ(env_.options.size(), 1u);
    EXPECT_EQ(env_.options[0].down_type, 0u);
    EXPECT_EQ(env_.options[0].version, 6u);
    EXPECT_FALSE(env_.options[0].from_main_server);
    EXPECT_TRUE(env_.options[0].on_down_bengin_prepare_option_function && env_.options[0].on_down_middle_option_function &&
                env_.options[0].on_down_finish_option_function && env_.options[0].on_down_failed_option_function);
    env_.has_index = true;
    env_.tasks.clear();
    env_.type = 0;
    ASSERT_TRUE(q_.process_need_update_pkg_task(40, 7, 1));
    EXPECT_EQ(env_.options[1].down_type, 1u);
    EXPECT_EQ(env_.options[1].version, 7u);
    EXPECT_TRUE(env_.options[1].from_main_server);
    // The same version already downloading: nothing new.
    ASSERT_TRUE(q_.process_need_update_pkg_task(40, 7, 1));
    EXPECT_EQ(env_.options.size(), 2u);
}

// Every download the queue starts carries the bar id of the bar base record, which picks where
// in the missing blocks this bar starts asking (bars asking the same package start apart).
TEST_F(PkgQueue, OptionCarriesTheBarIdOfTheBarBaseRecord) {
    env_.bar_base.bar_id = 4711;
    env_.pkgs[41] = pkg(41, 3, 2);
    ASSERT_TRUE(q_.start_update_pkg_right_now(41, 3));
    drain_worker(1);
    ASSERT_EQ(env_.options.size(), 1u);
    EXPECT_EQ(env_.options[0].bar_id, 4711u);
}

// A download links nowhere in these tests.
class NoLinks : public down::LinkTransport {
public:
    uint32_t create_link() override { return 0; }
    void bind_link(uint32_t, uint32_t) override {}
    bool connect(uint32_t, uint32_t, uint16_t, uint32_t) override { return false; }
    bool send(uint32_t, const pkt::down::PacketHead&) override { return false; }
    void close(uint32_t) override {}
};

// A download the queue started fails once for the queue: a second failure of the same task (an
// answer still in flight) neither logs a second "update failed" line to the consoles nor writes
// the package record again.
TEST_F(PkgQueue, FailedDownloadReachesTheQueueOnce) {
    env_.pkgs[42] = pkg(42, 3, 2);
    env_.placeable = false;  // its folder lies on no game drive: the begin fails
    ASSERT_TRUE(q_.process_need_update_pkg_task(42, 3, 0));
    ASSERT_EQ(env_.options.size(), 1u);
    NoLinks links;
    down::DownTask task(&links);
    task.set_option(env_.options[0]);
    ASSERT_TRUE(task.start());
    auto failures = [&] {
        std::lock_guard<std::mutex> g(env_.m);
        size_t n = 0;
        for (const auto& l : env_.console_logs) n += l.code == 3;
        return n;
    };
    support::eventually([&] { return failures() != 0; }, std::chrono::seconds(5));
    ASSERT_EQ(failures(), 1u);
    task.task_failed("磁盘已满或者文件操作异常引起的任务失败");
    EXPECT_EQ(failures(), 1u);
    EXPECT_EQ(task.get_down_info().message, "游戏路径分配失败.");
    std::lock_guard<std::mutex> g(env_.m);
    EXPECT_EQ(std::count(env_.events.begin(), env_.events.end(), "set_pkg_info 42 3"), 1);
}

// The update-log codes of the four callbacks by download type, and where they go by role.
TEST_F(PkgQueue, UpdateLogCodes) {
    struct Case { uint32_t type; std::vector<uint32_t> codes; };
    const std::vector<Case> cases = {{0, {0, 1, 2, 3}}, {1, {4, 5, 6, 7}}, {2, {0, 1, 2, 7}}, {3, {0, 1, 2, 7}}};
    for (const Case& c : cases) {
        env_.console_logs.clear();
        env_.pkgs[50] = pkg(50, 2, 1);
        std::string path, predown;
        ASSERT_TRUE(q_.on_down_bengin_prepare_option_function(50, 2, path, predown, c.type));
        ASSERT_TRUE(q_.on_down_middle_option_function(50, 2, 0x123456789ull, {}, c.type));
        q_.on_down_finish_option_function(50, 2, c.type);
        q_.on_down_failed_option_function(50, 2, "磁盘空间不足", c.type);
        std::vector<uint32_t> codes;
        for (const auto& l : env_.console_logs) codes.push_back(l.code);
        EXPECT_EQ(codes, c.codes) << c.type;
        EXPECT_EQ(env_.console_logs[1].bytes, 0x123456789ull);
        EXPECT_EQ(env_.console_logs[3].text, "磁盘空间不足");
    }
    env_.type = 0;
    env_.console_logs.clear();
    q_.on_down_failed_option_function(50, 2, "x", 0);
    EXPECT_TRUE(env_.console_logs.empty());
    ASSERT_EQ(env_.main_logs.size(), 1u);
    EXPECT_EQ(env_.main_logs[0].code, 3u);
    EXPECT_EQ(env_.events.back(), "main_log 3");
}

// The begin callback's refusals and its steps in order.
TEST_F(PkgQueue, BeginCallback) {
    std::string path, predown;
    EXPECT_FALSE(q_.on_down_bengin_prepare_option_function(60, 1, path, predown, 0));  // unknown

    auto deleted = pkg(60, 1, 0);
    deleted.pkg_idc_delete_status = true;
    env_.pkgs[60] = deleted;
    EXPECT_FALSE(q_.on_down_bengin_prepare_option_function(60, 1, path, predown, 0));
    env_.type = 0;  // a secondary server does not refuse it
    EXPECT_TRUE(q_.on_down_bengin_prepare_option_function(60, 1, path, predown, 0));
    env_.type = 1;

    env_.pkgs[61] = pkg(61, 1, 0, "");
    env_.allocated.clear();
    EXPECT_FALSE(q_.on_down_bengin_prepare_option_function(61, 1, path, predown, 0));
    env_.allocated = "E:\\Games\\x";
    env_.placeable = false;
    EXPECT_FALSE(q_.on_down_bengin_prepare_option_function(61, 1, path, predown, 0));
    env_.placeable = true;

    q_.set_is_moving_hook([](uint32_t id) { return id == 61; });
    EXPECT_FALSE(q_.on_down_bengin_prepare_option_function(61, 1, path, predown, 0));
    q_.set_is_moving_hook(nullptr);

    // A failed package becomes 1 again; the folder chosen is stored; a first download of a
    // server patch ends no process, an installed one does.
    auto patch = pkg(61, 2, 0, "");
    patch.pkg_down_status = 3;
    patch.pkg_specialtype = 3;
    env_.pkgs[61] = patch;
    env_.events.clear();
    ASSERT_TRUE(q_.on_down_bengin_prepare_option_function(61, 2, path, predown, 0));
    EXPECT_EQ(path, "E:\\Games\\x");
    EXPECT_TRUE(env_.terminated.empty());
    EXPECT_EQ(env_.events, (std::vector<std::string>{"allocate_down_path_ex", "set_pkg_info 61 1", "stop_upload 61",
                                                     "add_updating 61", "remove_cached 61", "consoles_log 0"}));
    env_.pkgs[61].pkg_local_version = 1;
    ASSERT_TRUE(q_.on_down_bengin_prepare_option_function(61, 2, path, predown, 0));
    EXPECT_EQ(env_.terminated, std::vector<std::string>{"E:\\Games\\x"});
}

// Finish: new version, then in order the upload-cache mark, status 3, download report, the
// package to consoles, code 2, the patch hand-over. A report with all totals 0 is not sent.
TEST_F(PkgQueue, FinishCallbackOrder) {
    auto p = pkg(70, 5, 4);
    p.pkg_specialtype = 3;
    env_.pkgs[70] = p;
    down::DownTaskInfo live;
    live.source_kib = 1;
    live.tcp_kib = 2;
    live.udp_kib = 3;
    live.reserved3 = 4;
    env_.tasks[70] = live;
    std::vector<uint32_t> patched;
    q_.set_patch_handover_hook([&](uint32_t id) { patched.push_back(id); });
    q_.on_down_finish_option_function(70, 5, 0);
    EXPECT_EQ(env_.pkgs[70].pkg_local_version, 5u);
    EXPECT_EQ(env_.events, (std::vector<std::string>{"remove_updating 70", "source 70 5 3", "down_report",
                                                     "consoles_pkg 70", "consoles_log 2"}));
    EXPECT_EQ(env_.down_reports[0], (std::array<uint32_t, 6>{70, 5, 4, 2, 3, 1}));
    EXPECT_EQ(patched, std::vector<uint32_t>{70});

    env_.tasks[70] = {};
    env_.pkgs[70].pkg_specialtype = 1;
    q_.on_down_finish_option_function(70, 5, 1);
    EXPECT_EQ(env_.down_reports.size(), 1u);
    EXPECT_EQ(env_.pkgs[70].pkg_issue_local_ver, 5u);
    EXPECT_EQ(patched.size(), 1u);
}

// The link report follows the download report, only with the switch on and only when the task
// has link records; each record's KiB travels as the 64-bit number.
TEST_F(PkgQueue, FinishSendsTheLinkReportWhenSwitchedOn) {
    env_.pkgs[71] = pkg(71, 6, 4);
    env_.tasks[71] = {};
    env_.task_links[71] = {{0, 0x0A000001, 0, 30, 500, 0}, {7, 0x0A000002, 2, 12, 40, 0}};
    env_.prepare_ms = 100;
    env_.down_ms = 900;
    env_.down_kib = 540;

    q_.on_down_finish_option_function(71, 6, 0);
    EXPECT_TRUE(env_.link_reports.empty()) << "switch off";

    env_.link_switch = true;
    env_.events.clear();
    q_.on_down_finish_option_function(71, 6, 0);
    EXPECT_EQ(env_.events, (std::vector<std::string>{"remove_updating 71", "source 71 6 3", "link_report",
                                                     "consoles_pkg 71", "consoles_log 2"}));
    ASSERT_EQ(env_.link_reports.size(), 1u);
    const auto& report = env_.link_reports[0];
    EXPECT_EQ(report.pkg_id, 71u);
    EXPECT_EQ(report.version, 6u);
    EXPECT_EQ(report.prepare_ms, 100u);
    EXPECT_EQ(report.down_ms, 900u);
    EXPECT_EQ(report.kib, 540u);
    ASSERT_EQ(report.links.size(), 2u);
    const uint32_t first[4] = {0, 0x0A000001, 0, 30};
    const uint32_t second[4] = {7, 0x0A000002, 2, 12};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(report.links[0].values[i], first[i]);
        EXPECT_EQ(report.links[1].values[i], second[i]);
    }
    EXPECT_EQ(report.links[0].bytes, 500u);
    EXPECT_EQ(report.links[1].bytes, 40u);

    env_.task_links[71].clear();
    q_.on_down_finish_option_function(71, 6, 0);
    EXPECT_EQ(env_.link_reports.size(), 1u) << "no records, no report";
}

// The middle callback without room fails; the failed callback records status 3.
TEST_F(PkgQueue, MiddleWithoutRoomAndFailure) {
    env_.pkgs[80] = pkg(80, 2, 1);
    env_.room = false;
    EXPECT_FALSE(q_.on_down_middle_option_function(80, 2, 1 << 20, {}, 0));
    EXPECT_TRUE(env_.console_logs.empty());
    q_.on_down_failed_option_function(80, 2, "磁盘空间不足", 0);
    EXPECT_EQ(env_.pkgs[80].pkg_down_status, 3u);
    ASSERT_EQ(env_.console_logs.size(), 1u);
    EXPECT_EQ(env_.console_logs[0].code, 3u);
}

// The console's progress item, byte for byte, from a status record (word 10 the speed).
TEST_F(PkgQueue, ProgressGoldenBytes) {
    down::DownTaskInfo info;
    info.status = 4;
    info.message = "ab";
    info.total_blocks = 1;
    info.blocks_to_fetch = 2;
    info.blocks_left = 3;
    info.total_bytes = 0x0000000500000004ull;
    info.bytes_to_fetch = 0x0000000700000006ull;
    info.bytes_left = 0x0000000900000008ull;
    info.speed = 10;
    info.file_count = 15;
    info.files_compared = 16;
    pkt::bsbv::Packet<pkt::bsbv::QueryPkgDownLoadParamInfoAck,
                      pkt::bsbv::kQueryPkgDownLoadParamInfo | pkt::bsbv::kAckBit> p;
    p.server_ip = 0xC0A80105;
    p.tasks.push_back(down::PkgDownProgress::from(77, info).to_console());
    std::vector<char> body;
    ASSERT_TRUE(pkt::bsbv::PacketIo::write(p, body));
    std::vector<uint32_t> words = {0xC0A80105, 0, 1, 77, 4, 2};
    std::string want;
    auto put = [&](uint32_t v) { for (int i = 0; i < 4; ++i) want.push_back(static_cast<char>(v >> (8 * i))); };
    for (uint32_t w : words) put(w);
    want += "ab";
    for (uint32_t w : {1u, 2u, 3u, 5u, 4u, 7u, 6u, 9u, 8u, 10u, 16u, 15u}) put(w);
    // After the packet head.
    ASSERT_GT(body.size(), want.size());
    EXPECT_EQ(std::string(body.data() + (body.size() - want.size()), want.size()), want);
    const auto main = down::PkgDownProgress::from(77, info).to_main_server();
    EXPECT_EQ(main.words[9], 10u);
}

// Main server, once a second: every console gets the list (also empty) with the parsed
// address; finished downloads are released, failures queued again with their own version and
// type; a predownload of a withdrawn version is stopped.
TEST_F(PkgQueue, MainProgressTimer) {
    q_.on_timer(down::Pkgresourcemgr::kProgressTimer);
    ASSERT_EQ(env_.console_progress.size(), 1u);
    EXPECT_EQ(env_.console_progress[0].first, 0xC0A80105u);
    EXPECT_TRUE(env_.console_progress[0].second.empty());
    env_.ip = "not an address";
    q_.on_timer(down::Pkgresourcemgr::kProgressTimer);
    EXPECT_EQ(env_.console_progress[1].first, 0xFFFFFFFFu);

    env_.pkgs[90] = pkg(90, 3, 2);
    env_.pkgs[91] = pkg(91, 3, 3);
    env_.pkgs[92] = pkg(92, 3, 3);
    env_.pkgs[92].pkg_issuever = 5;
    q_.start_update_pkg_from_other(1, 90, 3, 1, 2);
    q_.start_update_pkg_from_other(1, 91, 3, 1, 0);
    q_.start_update_pkg_from_other(1, 92, 4, 1, 1);  // a predownload of 4, but 5 is announced
    for (uint32_t id : {90u, 91u, 92u}) q_.remove_task(id);
    env_.tasks[90] = {};
    env_.tasks[90].status = down::kTaskFailed;
    env_.tasks[90].version = 3;
    env_.tasks[90].down_type = 2;
    env_.tasks[91] = {};
    env_.tasks[91].status = down::kTaskFinished;
    env_.tasks[91].version = 3;
    q_.on_timer(down::Pkgresourcemgr::kProgressTimer);
    EXPECT_EQ(env_.console_progress.back().second.size(), 3u);
    EXPECT_EQ(env_.paused, std::vector<uint32_t>{91});
    down::DownTaskInfo info;
    EXPECT_FALSE(q_.get_pkg_down_status(91, info));
    down::PkgUpdateTask t;
    ASSERT_TRUE(q_.get_queued_task(90, t));
    EXPECT_EQ(t.down_status, 3u);
    EXPECT_EQ(t.type, 2u);
    EXPECT_EQ(t.version, 3u);
    EXPECT_FALSE(q_.get_pkg_down_status(92, info));
    EXPECT_FALSE(q_.get_queued_task(92, t));
}

// A console's stop that lands while a finished download is being reported keeps its record, so
// the next list shows the package stopped.
TEST_F(PkgQueue, StopLandingDuringTheReportOfAFinishedDownloadIsShown) {
    env_.pkgs[91] = pkg(91, 3, 3);
    q_.start_update_pkg_from_other(1, 91, 3, 1, 0);
    q_.remove_task(91);
    env_.tasks[91] = {};
    env_.tasks[91].status = down::kTaskFinished;
    env_.tasks[91].version = 3;
    env_.on_progress_sent = [this] { q_.stop_update_pkg(91); };
    q_.on_timer(down::Pkgresourcemgr::kProgressTimer);
    down::DownTaskInfo info;
    ASSERT_TRUE(q_.get_pkg_down_status(91, info));
    EXPECT_EQ(info.status, down::kTaskCancelled);
    q_.on_timer(down::Pkgresourcemgr::kProgressTimer);
    ASSERT_EQ(env_.console_progress.back().second.size(), 1u);
    EXPECT_EQ(env_.console_progress.back().second[0].status, down::kTaskCancelled);
}

// Secondary server: the list goes to the main server; a failure is queued again with the live
// version and type 0.
TEST_F(PkgQueue, SecondaryRequeuesFailureWithLiveVersion) {
    env_.type = 0;
    q_.on_timer(down::Pkgresourcemgr::kProgressTimer);
    ASSERT_EQ(env_.main_progress.size(), 1u);
    EXPECT_TRUE(env_.main_progress[0].empty());
    EXPECT_TRUE(env_.console_progress.empty());

    env_.pkgs[95] = pkg(95, 8, 6);
    q_.start_update_pkg_from_other(1, 95, 7, 1, 2);
    q_.remove_task(95);
    env_.tasks[95].status = down::kTaskFailed;
    env_.tasks[95].version = 7;
    env_.tasks[95].down_type = 2;
    q_.on_timer(down::Pkgresourcemgr::kProgressTimer);
    EXPECT_EQ(env_.main_progress.back().size(), 1u);
    down::PkgUpdateTask t;
    ASSERT_TRUE(q_.get_queued_task(95, t));
    EXPECT_EQ(t.version, 8u);
    EXPECT_EQ(t.type, 0u);
    EXPECT_EQ(t.down_status, 3u);
}

// On the driven clock: a finished update queues the predownload of the announced version; the
// finished predownload waits in the flip list once the cloud makes it live, and timer 2 (after
// more than 60 ms) queues the ordinary update of the live version.
TEST_F(PkgQueue, PredownloadThenFlip) {
    auto p = pkg(100, 3, 3);
    p.pkg_issuever = 4;
    env_.pkgs[100] = p;
    env_.tasks[100].status = down::kTaskFinished;
    env_.tasks[100].version = 3;
    q_.update_pkg_down_status(100, env_.tasks[100]);
    q_.on_timer(down::Pkgresourcemgr::kProgressTimer);
    down::PkgUpdateTask t;
    ASSERT_TRUE(q_.get_queued_task(100, t));
    EXPECT_EQ(t.type, 1u);
    EXPECT_EQ(t.version, 4u);

    // The predownload runs and finishes; meanwhile the cloud made version 4 live.
    q_.remove_task(100);
    q_.on_down_finish_option_function(100, 4, 1);
    env_.pkgs[100].pkg_idc_version = 4;
    env_.tasks[100] = {};
    env_.tasks[100].status = down::kTaskFinished;
    env_.tasks[100].version = 4;
    env_.tasks[100].down_type = 1;
    q_.update_pkg_down_status(100, env_.tasks[100]);
    q_.on_timer(down::Pkgresourcemgr::kProgressTimer);
    EXPECT_EQ(q_.flip_count(), 1u);
    EXPECT_FALSE(q_.get_queued_task(100, t));

    q_.on_timer(down::Pkgresourcemgr::kFlipTimer);  // stored less than 60 ms ago: waits
    EXPECT_EQ(q_.flip_count(), 1u);
    ustd::Clock::advance(61);
    q_.on_timer(down::Pkgresourcemgr::kFlipTimer);
    EXPECT_EQ(q_.flip_count(), 0u);
    ASSERT_TRUE(q_.get_queued_task(100, t));
    EXPECT_EQ(t.type, 0u);
    EXPECT_EQ(t.version, 4u);
}

// start: three timers on the clock; the main server applies the bar's speeds. The timers fire
// when the driven clock passes them.
TEST_F(PkgQueue, StartArmsTimersOnTheDrivenClock) {
    env_.bar.down_load_speed = 100;
    env_.bar.up_load_speed = 200;
    env_.bar.sync_speed = 300;
    ASSERT_TRUE(q_.start());
    {
        std::lock_guard<std::mutex> g(env_.m);
        EXPECT_EQ(env_.events, std::vector<std::string>{"speed 100 200 300"});
        env_.pkgs[110] = pkg(110, 2, 1);
    }
    q_.start_update_pkg_from_other(1, 110, 2, 1, 0);
    ustd::Clock::advance(5000);
    drain_worker(1);
    EXPECT_EQ(env_.started, std::vector<uint32_t>{110});
    support::eventually(
        [&] {
            std::lock_guard<std::mutex> g(env_.m);
            return !env_.console_progress.empty();
        },
        std::chrono::seconds(2));
    std::lock_guard<std::mutex> g(env_.m);
    EXPECT_FALSE(env_.console_progress.empty());
}

// Many threads queue, reorder, stop and ask while the worker starts downloads, the timers run
// and downloads finish and fail through the callbacks (ThreadSanitizer runs this).
TEST_F(PkgQueue, ManyThreadsWhileDownloadsFinish) {
    for (uint32_t id = 1; id <= 40; ++id) env_.pkgs[id] = pkg(id, 2, 1);
    env_.type = 2;  // retries start at once
    ASSERT_TRUE(q_.start());
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const uint32_t id = 1 + static_cast<uint32_t>((i * 7 + t * 13) % 40);
                switch (i % 6) {
                    case 0: q_.start_update_pkg_from_other(id, id, 2, 1, 0); break;
                    case 1: q_.move_task_to_top(id, (i & 8) != 0); break;
                    case 2: q_.start_update_pkg_right_now(id, 2); break;
                    case 3: q_.stop_update_pkg(id); break;
                    case 4: (void)q_.is_pkg_queued_or_running(id); break;
                    default: q_.start_update_special_pkg(id, 2, 0); break;
                }
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load()) {
            q_.on_timer(down::Pkgresourcemgr::kPickTimer);
            q_.on_timer(down::Pkgresourcemgr::kProgressTimer);
            q_.on_timer(down::Pkgresourcemgr::kFlipTimer);
        }
    });
    threads.emplace_back([&] {
        uint32_t n = 0;
        while (!stop.load()) {
            const uint32_t id = 1 + (n++ % 40);
            std::string path, predown;
            if (q_.on_down_bengin_prepare_option_function(id, 2, path, predown, n % 2)) {
                q_.on_down_middle_option_function(id, 2, 100, {}, 0);
                if (n % 3 == 0) {
                    q_.on_down_failed_option_function(id, 2, "x", 0);
                    env_.set_task_status(id, down::kTaskFailed);
                } else {
                    q_.on_down_finish_option_function(id, 2, 0);
                    env_.set_task_status(id, down::kTaskFinished);
                }
            }
        }
    });
    for (int t = 0; t < 4; ++t) threads[t].join();
    stop.store(true);
    for (size_t t = 4; t < threads.size(); ++t) threads[t].join();
    q_.release_threads();
    EXPECT_LE(q_.queued_tasks().size(), 40u);
}

}  // namespace

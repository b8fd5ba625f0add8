/*
 * Stands in for the services around the update queue with in-memory tables, so a test can set a
 * state, drive the queue and compare what came out. start_task puts a live record into tasks,
 * later task queries answer from that record, and stopping or pausing erases it. Package records
 * live in pkgs and change through update_pkg_info and set_pkg_new_ver. One mutex guards the tables
 * and the recorded calls; the fields are public, so a test must hold it too when it touches them
 * while queue threads run.
 */
#pragma once
// An update queue environment that records what the queue does and answers from tables the
// test fills. Thread-safe (the TSan test calls it from many threads).
#include <map>
#include <functional>
#include <mutex>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "pkgresource/PkgresourceEnv.h"

struct FakePkgresourceEnv : down::PkgresourceEnv {
    mutable std::mutex m;
    // The tests use 1 for a main server and 0 for a secondary; 2 stands for neither role.
    int32_t type = 1;
    std::string ip = "192.168.1.5";
    std::map<uint32_t, cy::dbdatacache::PkgInfo> pkgs;
    cy::dbdatacache::BarParamInfo bar;
    cy::dbdatacache::BarBaseInfo bar_base;
    // Presence in this map is what counts as running, whatever the status says: a finished or
    // failed record still adds to task_count until it is erased.
    std::map<uint32_t, down::DownTaskInfo> tasks;  // running tasks and their live records
    // started and options grow together, so started[i] was launched with options[i]. stopped also
    // receives the package chosen by stop_lowest_task.
    std::vector<uint32_t> started, stopped, paused;
    std::vector<down::DownOption> options;
    uint32_t lowest = 0;  // stop_lowest_task's choice
    bool room = true, has_index = true, placeable = true;
    std::string allocated = "D:\\Games\\new";
    // Holds only part of the traffic: task starts and stops, progress lists and terminated folders
    // go to their own vectors, so their order relative to these entries can't be checked here.
    std::vector<std::string> events;  // callbacks' side effects, in order
    std::vector<down::PkgUpdateLogLine> console_logs, main_logs;
    std::vector<std::pair<uint32_t, std::vector<down::PkgDownProgress>>> console_progress;
    std::vector<std::vector<down::PkgDownProgress>> main_progress;
    std::vector<std::array<uint32_t, 6>> down_reports;
    std::vector<std::string> terminated;
    bool link_switch = false;
    std::map<uint32_t, std::vector<down::LinkHistory>> task_links;  // by package
    uint32_t prepare_ms = 0, down_ms = 0, down_kib = 0;             // of every running task
    // Filled by brace initialisation in report_link_info, so the field order must match the order
    // of the values there; the five numbers share a type and a swap would still compile.
    struct LinkReport {
        std::vector<cybs::lsvs::PkgLinkRecord> links;
        uint32_t pkg_id, version, prepare_ms, down_ms, kib;
    };
    std::vector<LinkReport> link_reports;

    int32_t server_type() override { std::lock_guard<std::mutex> g(m); return type; }
    std::string local_server_ip() override { std::lock_guard<std::mutex> g(m); return ip; }
    bool get_pkg_info(uint32_t id, cy::dbdatacache::PkgInfo& out) override {
        std::lock_guard<std::mutex> g(m);
        auto it = pkgs.find(id);
        if (it == pkgs.end()) return false;
        out = it->second;
        return true;
    }
    // change runs on a copy, so a refusal leaves the stored record as it was and adds no event. It
    // runs with m held, and m is not recursive: a change that calls back into this environment
    // would deadlock. The event carries the status after the change, e.g. "set_pkg_info 61 1" when
    // a failed package goes from 3 back to 1.
    bool update_pkg_info(uint32_t id, const std::function<bool(cy::dbdatacache::PkgInfo&)>& change,
                         cy::dbdatacache::PkgInfo* stored) override {
        std::lock_guard<std::mutex> g(m);
        auto it = pkgs.find(id);
        if (it == pkgs.end()) return false;
        cy::dbdatacache::PkgInfo p = it->second;
        if (!change(p)) return false;
        it->second = p;
        if (stored != nullptr) *stored = p;
        events.push_back("set_pkg_info " + std::to_string(p.pkg_id) + " " + std::to_string(p.pkg_down_status));
        return true;
    }
    // which 1 sets the version of the predownloaded copy, any other value the installed one. No
    // event is added, so tests check the record itself.
    bool set_pkg_new_ver(uint32_t id, uint32_t v, uint32_t which) override {
        std::lock_guard<std::mutex> g(m);
        auto it = pkgs.find(id);
        if (it == pkgs.end()) return false;
        (which == 1 ? it->second.pkg_issue_local_ver : it->second.pkg_local_version) = v;
        return true;
    }
    cy::dbdatacache::BarParamInfo get_bar_param_info() override { std::lock_guard<std::mutex> g(m); return bar; }
    cy::dbdatacache::BarBaseInfo get_bar_base_info() override { std::lock_guard<std::mutex> g(m); return bar_base; }
    bool link_report_enabled() override { std::lock_guard<std::mutex> g(m); return link_switch; }
    bool has_task(uint32_t id) override { std::lock_guard<std::mutex> g(m); return tasks.count(id) != 0; }
    bool get_task_version(uint32_t id, uint32_t& v) override {
        std::lock_guard<std::mutex> g(m);
        auto it = tasks.find(id);
        if (it == tasks.end()) return false;
        v = it->second.version;
        return true;
    }
    // Replaces an existing record of the same package, so its old status and version are lost. The
    // version stored here is what get_task_version returns afterwards.
    bool start_task(uint32_t id, const down::DownOption& o) override {
        std::lock_guard<std::mutex> g(m);
        started.push_back(id);
        options.push_back(o);
        down::DownTaskInfo info;
        info.status = 1;
        info.version = o.version;
        info.down_type = o.down_type;
        tasks[id] = info;
        return true;
    }
    // The id is recorded even when no such task exists, so stopped counts requests and not tasks
    // that really ended.
    void stop_task(uint32_t id) override { std::lock_guard<std::mutex> g(m); stopped.push_back(id); tasks.erase(id); }
    void pause_task(uint32_t id) override { std::lock_guard<std::mutex> g(m); paused.push_back(id); tasks.erase(id); }
    uint32_t stop_lowest_task() override {
        std::lock_guard<std::mutex> g(m);
        // The order of the tests matters: 0 means no choice, and erase returns 0 when the chosen
        // task is not running. With lowest 30 and task 30 running, the first call returns 30 and a
        // second returns 0, unless 30 was started again.
        if (lowest == 0 || tasks.erase(lowest) == 0) return 0;
        stopped.push_back(lowest);
        return lowest;
    }
    uint32_t task_count() override { std::lock_guard<std::mutex> g(m); return static_cast<uint32_t>(tasks.size()); }
    bool get_task_down_info(uint32_t id, down::DownTaskInfo& out) override {
        std::lock_guard<std::mutex> g(m);
        auto it = tasks.find(id);
        if (it == tasks.end()) return false;
        out = it->second;
        return true;
    }
    // Appends to out and keeps what it already holds. A running task without link records gives
    // true with nothing added, which differs from the false for a task that is not running.
    bool get_task_link_info(uint32_t id, std::vector<down::LinkHistory>& out) override {
        std::lock_guard<std::mutex> g(m);
        if (tasks.count(id) == 0) return false;
        const auto& links = task_links[id];
        out.insert(out.end(), links.begin(), links.end());
        return true;
    }
    // This and the next two answer 0 once the task is erased, so a caller must read them before it
    // stops or pauses the task.
    uint32_t get_task_prepare_time(uint32_t id) override { std::lock_guard<std::mutex> g(m); return tasks.count(id) ? prepare_ms : 0; }
    uint32_t get_task_down_time(uint32_t id) override { std::lock_guard<std::mutex> g(m); return tasks.count(id) ? down_ms : 0; }
    uint32_t get_task_down_kbytes(uint32_t id) override { std::lock_guard<std::mutex> g(m); return tasks.count(id) ? down_kib : 0; }
    // Writes the folder only into the caller's record; pkgs changes when the caller stores it
    // through update_pkg_info. An empty allocated makes the call fail, but the event is still
    // added and the caller's path is emptied.
    bool allocate_path(cy::dbdatacache::PkgInfo& p, bool sync) override {
        std::lock_guard<std::mutex> g(m);
        events.push_back(sync ? "allocate_sync_path" : "allocate_down_path_ex");
        p.pkg_down_path = allocated;
        return !allocated.empty();
    }
    bool do_clear_disk(uint32_t, const std::string&, uint64_t) override { std::lock_guard<std::mutex> g(m); return room; }
    bool has_pkg_index(const std::string&) override { std::lock_guard<std::mutex> g(m); return has_index; }
    bool folder_placeable(const std::string&) override { std::lock_guard<std::mutex> g(m); return placeable; }
    void terminate_processes_in_path(const std::string& f) override { std::lock_guard<std::mutex> g(m); terminated.push_back(f); }
    bool stop_upload_pkg(uint32_t id) override { log("stop_upload " + std::to_string(id)); return true; }
    void add_updating_pkg(uint32_t id) override { log("add_updating " + std::to_string(id)); }
    void remove_updating_pkg(uint32_t id) override { log("remove_updating " + std::to_string(id)); }
    void remove_cached_pkg(uint32_t id) override { log("remove_cached " + std::to_string(id)); }
    void set_speed_param(uint32_t d, uint32_t u, uint32_t s) override {
        log("speed " + std::to_string(d) + " " + std::to_string(u) + " " + std::to_string(s));
    }
    void report_source_status(uint32_t id, uint32_t v, uint32_t st) override {
        log("source " + std::to_string(id) + " " + std::to_string(v) + " " + std::to_string(st));
    }
    void report_down_info(const uint32_t (&r)[6]) override {
        std::lock_guard<std::mutex> g(m);
        // A built-in array can't be a vector element, so the six words are copied into a
        // std::array in the same order.
        down_reports.push_back({r[0], r[1], r[2], r[3], r[4], r[5]});
        events.push_back("down_report");
    }
    void report_link_info(const std::vector<cybs::lsvs::PkgLinkRecord>& l, uint32_t id, uint32_t v, uint32_t prep,
                          uint32_t down, uint32_t kib) override {
        std::lock_guard<std::mutex> g(m);
        link_reports.push_back({l, id, v, prep, down, kib});
        events.push_back("link_report");
    }
    void notify_consoles_pkg(const cy::dbdatacache::PkgInfo& p) override { log("consoles_pkg " + std::to_string(p.pkg_id)); }
    void notify_consoles_log(const down::PkgUpdateLogLine& l) override {
        std::lock_guard<std::mutex> g(m);
        console_logs.push_back(l);
        events.push_back("consoles_log " + std::to_string(l.code));
    }
    void send_consoles_progress(uint32_t a, const std::vector<down::PkgDownProgress>& l) override {
        // The hook is called after the lock is released, because it may act on the queue, which
        // calls back into this environment and would block on m. The list is recorded first, so
        // what the hook does shows only in a later list.
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> g(m);
            console_progress.emplace_back(a, l);
            // Clearing the member under the lock makes the hook run once, even if two threads send
            // at the same time or the hook itself causes another send.
            hook = std::exchange(on_progress_sent, nullptr);
        }
        if (hook) hook();
    }
    void report_main_pkg(const cy::dbdatacache::PkgInfo& p) override { log("main_pkg " + std::to_string(p.pkg_id)); }
    void notify_main_log(const down::PkgUpdateLogLine& l) override {
        std::lock_guard<std::mutex> g(m);
        main_logs.push_back(l);
        events.push_back("main_log " + std::to_string(l.code));
    }
    void send_main_progress(const std::vector<down::PkgDownProgress>& l) override {
        // Same hand-over as for the consoles; both share the one hook, so whichever list is sent
        // first uses it up.
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> g(m);
            main_progress.push_back(l);
            hook = std::exchange(on_progress_sent, nullptr);
        }
        if (hook) hook();
    }
    // Runs once, while the next progress list is being sent (an operator's action landing meanwhile).
    std::function<void()> on_progress_sent;
    // Takes m itself, so a method that already holds the lock must push to events directly, as
    // report_down_info does.
    void log(const std::string& e) { std::lock_guard<std::mutex> g(m); events.push_back(e); }
    // Creates the record when the package has none, so setting a status on a stopped task makes it
    // count as running again.
    void set_task_status(uint32_t id, uint32_t status) { std::lock_guard<std::mutex> g(m); tasks[id].status = status; }
};

// Loads a database of N packages and P client PCs into the data cache and, in the same run,
// reads the same tables with a plain SELECT * loop: once through sqlite3 directly and once through
// the server's record sets. The hardware rows are written under the dashed MAC form of an older
// server, so the first load also rewrites P cards under their canonical MAC (reported on its
// own); the later rounds load a table that needs nothing. Prints the best and median of several
// rounds of each, their ratio, and the cost of copying the whole package list out of the cache
// (and how long the package lock is held for it). Each size runs in a process of its own, so its
// first load and first package snapshot are those of a server just started; the later rounds run
// in a process that already loaded and freed a cache. There a snapshot of 20,000 packages (6.7 MB)
// reuses memory the allocator kept, while one of 100,000 (33.6 MB, above glibc's 32 MiB ceiling for
// blocks it keeps) is always a fresh mapping paid page by page: that, not the copy, is the later
// rounds' "snapshot made" growth. Then the sizes side by side: each cost at each size and its growth
// against the first size's, beside the growth of the rows.
// Usage: bench_dbcache_pkg_load [packages:clients...]  (default: 20000:5000 100000:25000)
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_tables.h"
#include "config/Inicfghelper.h"
#include "dbcache/db_data_cache.h"
#include "sqlite/db_api.h"
#include "ustd/log.h"

namespace {

int kPackages = 20000;
int kClients = 5000;
constexpr int kHardwareItemsPerClient = 8;
constexpr int kRounds = 5;
constexpr const char* kDb = "bench_db";

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

using orvbench::exec;

bool fill(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    bool ok = exec(db, "begin");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        db,
        "insert into pkg_info values (?, ?, 0, 1, ?, 'run.exe', 'main.exe', '-fullscreen', ?, ?, 0, 0, "
        "1700000000, 123456789, 5, 1000, 0, 'source', 'alias', '', 1700000000, 1690000000, 0, ?, ?, 0)",
        -1, &st, nullptr);
    for (int i = 0; i < kPackages; ++i) {
        const int id = 10001 + i;
        const std::string name = "Package name number " + std::to_string(id);
        const std::string path = "D:\\Online games\\" + name;
        sqlite3_bind_int(st, 1, id);
        sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 3, i % 10 == 0 ? 3 : 1);
        sqlite3_bind_int(st, 4, 20 + i % 3);
        sqlite3_bind_int(st, 5, 20);
        sqlite3_bind_int(st, 6, i % 4 == 0 ? 0 : 1);
        sqlite3_bind_text(st, 7, path.c_str(), -1, SQLITE_TRANSIENT);
        ok = ok && sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = orvbench::fill_client_hardware(db, kClients, kHardwareItemsPerClient, "00-11-22-33-%02X-%02X", true) && ok;
    ok = exec(db, "commit") && ok;
    sqlite3_close(db);
    return ok;
}

// SELECT * over the tables the benchmark filled, every column read as text, through sqlite3.
size_t raw_select_loop(const std::string& path) {
    return orvbench::select_all_as_text(path, {"pkg_info", "client_hardware"});
}

// The same loop through the server's record sets, every column read by name as text.
size_t recordset_select_loop() {
    size_t bytes = 0;
    struct Table {
        const char* sql;
        std::vector<std::string> columns;
    };
    const Table tables[] = {
        {"select * from pkg_info",
         {"pkg_id",
          "pkg_name",
          "pkg_resource_type",
          "pkg_type",
          "pkg_specialtype",
          "pkg_run_exe",
          "pkg_main_exe",
          "pkg_run_param",
          "pkg_idc_version",
          "pkg_local_version",
          "pkg_issuever",
          "pkg_issue_time",
          "pkg_option_time",
          "pkg_size",
          "pkg_localdp",
          "pkg_globaldp",
          "pkg_assoc_id",
          "pkg_source",
          "pkg_alias",
          "pkg_vdisk",
          "pkg_idc_time",
          "pkg_local_time",
          "pkg_idc_delete_status",
          "pkg_down_status",
          "pkg_down_path",
          "pkg_issue_local_ver"}},
        {"select * from client_hardware", {"mac", "type", "value", "new_value"}},
    };
    for (const Table& t : tables) {
        std::shared_ptr<cybs::db::RecordSet> rs;
        if (!cybs::db::exec_cmd(kDb, t.sql, rs)) return 0;
        for (; !rs->is_eof(); rs->move_next()) {
            for (const std::string& c : t.columns) {
                std::string v;
                rs->get_string(c, v);
                bytes += v.size();
            }
        }
    }
    return bytes;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// What one size measured, for the side-by-side table.
struct SizeResult {
    int packages = 0;
    int clients = 0;
    double raw_ms = 0;
    double load_ms = 0;
    double rewrite_ms = 0;
    double copy_ms = 0;
    double first_snapshot_ms = 0;
    double snapshot_build_ms = 0;
    double snapshot_ms = 0;
    double remade_ms = 0;
    double wait_ms = 0;
};
std::vector<SizeResult> results;

int run(int packages, int clients) {
    kPackages = packages;
    kClients = clients;
    std::string dir = (std::filesystem::temp_directory_path() / "dbcache-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return 1;
    const std::string db_path = dir + "/data.db";
    {
        FILE* ini = std::fopen((dir + "/orvandel.ini").c_str(), "w");
        std::fputs("[Main]\nType=1\nConverType=0\n", ini);
        std::fclose(ini);
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir + "/orvandel.ini");
    }
    if (!cybs::db::DbRegistry::instance().open(cybs::db::DbEntry{kDb, db_path})) return 1;
    {
        cy::dbdatacache::DbDataCache creator(kDb, dir);
        if (!creator.init()) return 1;  // creates every table
    }
    if (!fill(db_path)) return 1;

    // The first load: every card's rows are rewritten under the canonical MAC.
    double t0 = now_ms();
    const size_t first_raw_bytes = raw_select_loop(db_path);
    const double first_raw_ms = now_ms() - t0;
    double first_load_ms = 0;
    double first_snapshot_ms = 0;
    double rewrite_ms = 0;
    {
        // The hardware loader alone first: it does the rewrite, so its time is the rewrite's.
        cy::dbdatacache::DbDataCache hardware(kDb, dir);
        t0 = now_ms();
        if (!hardware.init_client_hardware_info()) return 1;
        rewrite_ms = now_ms() - t0;
    }
    {
        cy::dbdatacache::DbDataCache cache(kDb, dir);
        t0 = now_ms();
        if (!cache.init() || first_raw_bytes == 0) return 1;
        first_load_ms = now_ms() - t0;
        // The first package snapshot after start-up, as the first agent's or console's pull makes it.
        t0 = now_ms();
        if (cache.get_pkg_info_snapshot()->size() != static_cast<size_t>(kPackages)) return 1;
        first_snapshot_ms = now_ms() - t0;
        std::vector<cy::dbdatacache::ClientHardwareInfo> cards;
        cache.get_client_hardware_info(cards);
        if (cards.size() != static_cast<size_t>(kClients)) return 1;
    }

    std::vector<double> load_ms;
    std::vector<double> raw_ms;
    std::vector<double> rs_ms;
    std::vector<double> copy_ms;
    std::vector<double> snapshot_build_ms;
    std::vector<double> snapshot_ms;
    std::vector<double> remade_ms;
    std::vector<double> wait_ms;
    size_t loaded = 0;
    for (int round = 0; round < kRounds; ++round) {
        t0 = now_ms();
        const size_t raw_bytes = raw_select_loop(db_path);
        raw_ms.push_back(now_ms() - t0);

        t0 = now_ms();
        const size_t rs_bytes = recordset_select_loop();
        rs_ms.push_back(now_ms() - t0);
        if (raw_bytes == 0 || rs_bytes == 0) return 1;

        cy::dbdatacache::DbDataCache cache(kDb, dir);
        t0 = now_ms();
        if (!cache.init()) return 1;
        load_ms.push_back(now_ms() - t0);

        // The shared copy the list readers take: made under the package lock once after a change,
        // then handed out.
        // Meanwhile another thread reads one package again and again: its longest read is how long
        // the package lock was held.
        std::atomic<bool> made{false};
        double longest = 0;
        std::thread reader([&] {
            cy::dbdatacache::PkgInfo one;
            while (!made.load()) {
                const double r0 = now_ms();
                cache.get_pkg_info(10001, one);
                longest = std::max(longest, now_ms() - r0);
            }
        });
        ::usleep(2000);
        t0 = now_ms();
        const bool empty = cache.get_pkg_info_snapshot()->empty();
        snapshot_build_ms.push_back(now_ms() - t0);
        made = true;
        reader.join();
        wait_ms.push_back(longest);
        if (empty) return 1;
        t0 = now_ms();
        if (cache.get_pkg_info_snapshot()->empty()) return 1;
        snapshot_ms.push_back(now_ms() - t0);
        // Made again after a package changed, as the agents' and consoles' next pull finds it.
        for (int again = 0; again < 3; ++again) {
            cy::dbdatacache::PkgInfo one;
            bool is_new = false;
            if (!cache.get_pkg_info(10001, one) || !cache.set_map_pkg_info(one, is_new)) return 1;
            t0 = now_ms();
            if (cache.get_pkg_info_snapshot()->empty()) return 1;
            remade_ms.push_back(now_ms() - t0);
        }
        // Several copies, as the callers make them one after another.
        for (int copy = 0; copy < 3; ++copy) {
            t0 = now_ms();
            const std::vector<cy::dbdatacache::PkgInfo> list(*cache.get_pkg_info_snapshot());
            copy_ms.push_back(now_ms() - t0);
            loaded = list.size();
        }
    }

    std::printf("packages %zu (asked %d), clients %d with %d hardware rows each, %d rounds\n", loaded,
                kPackages, kClients, kHardwareItemsPerClient, kRounds);
    std::printf("first load: hardware table with the rewrite of %d cards' MACs %8.2f ms (target < 1000), "
                "then all tables %8.2f ms (plain loop before it %8.2f ms)\n",
                kClients, rewrite_ms, first_load_ms, first_raw_ms);
    std::printf("first package snapshot after it (as after start-up) %8.2f ms\n", first_snapshot_ms);
    std::printf("plain SELECT * loop, sqlite3 directly : best %8.2f ms  median %8.2f ms\n",
                *std::min_element(raw_ms.begin(), raw_ms.end()), median(raw_ms));
    std::printf("plain SELECT * loop, record sets      : best %8.2f ms  median %8.2f ms\n",
                *std::min_element(rs_ms.begin(), rs_ms.end()), median(rs_ms));
    std::printf("DbDataCache::init (all tables)        : best %8.2f ms  median %8.2f ms\n",
                *std::min_element(load_ms.begin(), load_ms.end()), median(load_ms));
    std::printf("ratio init / sqlite3 loop (median)    : %.2f (target <= 1.50)\n", median(load_ms) / median(raw_ms));
    std::printf("ratio init / record-set loop (median) : %.2f\n", median(load_ms) / median(rs_ms));
    std::printf("copy of the shared list, %zu records  : best %8.2f ms  median %8.2f ms\n\n", loaded,
                *std::min_element(copy_ms.begin(), copy_ms.end()), median(copy_ms));
    std::printf("get_pkg_info_snapshot, made (later rounds, fresh cache) : median %8.2f ms; then handed out: "
                "median %8.4f ms\n",
                median(snapshot_build_ms), median(snapshot_ms));
    std::printf("get_pkg_info_snapshot, made again after a change: median %8.2f ms\n", median(remade_ms));
    std::printf("longest single-package read meanwhile   : median %8.2f ms (the package lock held)\n\n",
                median(wait_ms));
    results.push_back(SizeResult{packages, clients, median(raw_ms), median(load_ms), rewrite_ms,
                                 median(copy_ms), first_snapshot_ms, median(snapshot_build_ms),
                                 median(snapshot_ms), median(remade_ms), median(wait_ms)});

    cybs::db::close_all();
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ustd::log::set_mask(ustd::log::kStartup | ustd::log::kShutdown | ustd::log::kInfo | ustd::log::kWarning |
                        ustd::log::kError);
    ustd::log::set_outputs(0);
    std::vector<std::pair<int, int>> sizes;
    for (int i = 1; i < argc; ++i) {
        const char* colon = std::strchr(argv[i], ':');
        sizes.emplace_back(std::atoi(argv[i]), colon != nullptr ? std::atoi(colon + 1) : 5000);
    }
    if (sizes.empty()) sizes = {{20000, 5000}, {100000, 25000}};
    for (const auto& [packages, clients] : sizes) {
        // A child process per size: it starts as a server does, with no memory used and freed
        // before, and hands its figures back through a pipe.
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return 1;
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child < 0) return 1;
        if (child == 0) {
            ::close(pipe_fds[0]);
            const int rc = run(packages, clients);
            if (rc == 0 && ::write(pipe_fds[1], &results.back(), sizeof(SizeResult)) != sizeof(SizeResult)) {
                std::_Exit(1);
            }
            std::fflush(stdout);
            std::_Exit(rc);
        }
        ::close(pipe_fds[1]);
        SizeResult r;
        const bool got = ::read(pipe_fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "run of %d packages and %d clients failed\n", packages, clients);
            return 1;
        }
        results.push_back(r);
    }
    std::printf("side by side (medians; growth = cost / cost at the first size, beside rows / rows there)\n");
    std::printf("%-12s %-9s %12s %12s %14s %14s %17s %16s %14s %14s %14s\n", "packages", "clients", "SELECT * ms",
                "init ms", "MAC rewrite ms", "pkg list ms", "first snapshot ms", "snapshot made ms",
                "snapshot ms", "made again ms", "lock held ms");
    for (const SizeResult& r : results) {
        std::printf("%-12d %-9d %12.2f %12.2f %14.2f %14.2f %17.2f %16.2f %14.4f %14.2f %14.2f\n", r.packages,
                    r.clients, r.raw_ms, r.load_ms, r.rewrite_ms, r.copy_ms, r.first_snapshot_ms,
                    r.snapshot_build_ms, r.snapshot_ms, r.remade_ms, r.wait_ms);
    }
    const SizeResult& base = results.front();
    for (size_t i = 1; i < results.size(); ++i) {
        const SizeResult& r = results[i];
        std::printf(
            "growth to %d:%d (rows x%.1f / cards x%.1f): SELECT * x%.2f  init x%.2f  MAC rewrite x%.2f  "
            "pkg list x%.2f  first snapshot x%.2f  snapshot made x%.2f  made again x%.2f  lock held x%.2f "
            "(goal: each about the growth of its rows)\n",
            r.packages, r.clients, static_cast<double>(r.packages) / base.packages,
            static_cast<double>(r.clients) / base.clients, r.raw_ms / base.raw_ms, r.load_ms / base.load_ms,
            r.rewrite_ms / base.rewrite_ms, r.copy_ms / base.copy_ms,
            r.first_snapshot_ms / base.first_snapshot_ms, r.snapshot_build_ms / base.snapshot_build_ms,
            r.remade_ms / base.remade_ms, r.wait_ms / base.wait_ms);
        std::printf("first package snapshot after start-up: %d packages %.2f ms, %d packages %.2f ms, ratio x%.2f "
                    "for rows x%.1f (goal: about the growth of the rows)\n",
                    base.packages, base.first_snapshot_ms, r.packages, r.first_snapshot_ms,
                    r.first_snapshot_ms / base.first_snapshot_ms, static_cast<double>(r.packages) / base.packages);
    }
    std::printf("MAC rewrite of %d cards: %.0f ms (goal < 1000)\n", results.back().clients, results.back().rewrite_ms);
    double load[3] = {0, 0, 0};
    if (FILE* avg = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(avg, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(avg);
    }
    std::printf("load %.1f %.1f %.1f\n", load[0], load[1], load[2]);
    return 0;
}

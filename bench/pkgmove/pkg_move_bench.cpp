// A console's move of one package through the package mover (CPkgMoveMgr) over a real data cache
// of N packages (sqlite database, 5,000 by default) and real files under two drive folders D and
// E: each round moves a package of 3 files (200 KB) from D to E or back, timed from the request
// (BulidMoveList) to the end notice. Beside it, the walk over the package list that judges a
// destination by the package folders (pkg_folder_users) alone, and a refused move (onto another
// package's folder) from request to end notice. Prints the best and median of each.
// Usage: bench_pkg_move [packages] [rounds]  (default: 5000 40)
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "config/Inicfghelper.h"
#include "dbcache/bench_tables.h"
#include "dbcache/db_data_cache.h"
#include "pkgmove/CPkgMoveMgr.h"
#include "platform/drive_map.h"
#include "sqlite/db_api.h"
#include "ustd/log.h"

namespace {

namespace fs = std::filesystem;
namespace s = pkt::bs2bs;
constexpr const char* kDb = "bench_db";
constexpr uint32_t kFirstId = 10001;

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string folder_of(uint32_t id) { return "D:\\Games\\Package " + std::to_string(id) + "\\"; }

bool fill(const std::string& path, int packages) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    bool ok = orvbench::exec(db, "begin");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "insert into pkg_info values (?, ?, 0, 1, 1, 'run.exe', 'main.exe', '', 20, 20, 0, 0, "
                       "1700000000, 123456789, 64, 1000, 0, '', '', '', 1700000000, 1690000000, 0, 0, ?, 0)",
                       -1, &st, nullptr);
    for (int i = 0; i < packages; ++i) {
        const uint32_t id = kFirstId + static_cast<uint32_t>(i);
        const std::string name = "Package " + std::to_string(id);
        const std::string folder = folder_of(id);
        sqlite3_bind_int(st, 1, static_cast<int>(id));
        sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, folder.c_str(), -1, SQLITE_TRANSIENT);
        ok = ok && sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = orvbench::exec(db, "commit") && ok;
    sqlite3_close(db);
    return ok;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

struct Ends {
    std::mutex mutex;
    std::condition_variable changed;
    int ends = 0;
    uint32_t failed = 0;

    void wait(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return ends >= n; });
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* what, const std::vector<double>& ms) {
    std::printf("%-44s best %8.3f ms  median %8.3f ms  (%zu rounds)\n", what, *std::min_element(ms.begin(), ms.end()),
                median(ms), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int packages = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 40;
    if (packages < 2 || rounds < 1) return 2;
    ustd::log::set_mask(0);  // the mover logs every notice; the bench measures the work, not the log
    std::string dir = (fs::temp_directory_path() / "pkgmove-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return 1;
    write_file(dir + "/orvandel.ini", "[Main]\nType=1\nConverType=0\nLocalServerIp=127.0.0.1\n");
    cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir + "/orvandel.ini");
    const std::string db_path = dir + "/data.db";
    if (!cybs::db::DbRegistry::instance().open(cybs::db::DbEntry{kDb, db_path})) return 1;
    {
        cy::dbdatacache::DbDataCache creator(kDb, dir);
        if (!creator.init()) return 1;  // creates every table
    }
    if (!fill(db_path, packages)) return 1;
    cy::dbdatacache::DbDataCache cache(kDb, dir);
    if (!cache.init()) return 1;
    cache.set_local_game_path("D;E");
    platform::DriveMap drives(dir, dir + "/orvandel.ini");
    drives.set_creatable_letters("DE");

    // The package that moves: three files; the others' folders exist only in the catalogue.
    const uint32_t moved = kFirstId;
    const std::string native = dir + "/drives/D/Games/Package " + std::to_string(moved);
    fs::create_directories(native + "/sub");
    write_file(native + "/a.exe", std::string(4000, 'a'));
    write_file(native + "/b.dat", std::string(190000, 'b'));
    write_file(native + "/sub/c.txt", std::string(6000, 'c'));

    Ends ends;
    cybs::pkgmovemgr::CPkgMoveMgr mover(cache, drives);
    cybs::pkgmovemgr::CPkgMoveMgr::Hooks hooks;
    hooks.send = [&ends](const s::PacketHead& p) {
        if (auto* end = pkt::codec::packet_cast<s::Packet<s::PkgMoveOptionEnd, s::kPkgMoveOptionEnd>>(p)) {
            std::lock_guard<std::mutex> lock(ends.mutex);
            ++ends.ends;
            ends.failed += end->record.v0;
            ends.changed.notify_all();
        }
        return true;
    };
    hooks.server_type = [] { return 1; };
    hooks.local_server_ip = [] { return std::string("127.0.0.1"); };
    hooks.free_space = [](char, uint64_t& free) {
        free = uint64_t{1} << 40;
        return true;
    };
    mover.set_hooks(hooks);

    std::vector<double> move_ms;
    int n = 0;
    for (int r = 0; r < rounds; ++r) {
        const std::string to = (r % 2 == 0 ? "E" : "D") + std::string(":\\Games\\Package ") + std::to_string(moved);
        const double t0 = now_ms();
        mover.BulidMoveList({{moved, 0, to}});
        ends.wait(++n);
        move_ms.push_back(now_ms() - t0);
    }
    std::vector<double> walk_ms;
    const std::string other = folder_of(kFirstId + static_cast<uint32_t>(packages) - 1);
    size_t users = 0;
    for (int r = 0; r < rounds; ++r) {
        const double t0 = now_ms();
        users += cache.pkg_folder_users(other, moved).size();
        walk_ms.push_back(now_ms() - t0);
    }
    std::vector<double> refused_ms;
    const std::string onto = "D:\\Games\\Package " + std::to_string(kFirstId + 1);
    const uint32_t failed_before = ends.failed;
    for (int r = 0; r < rounds; ++r) {
        const double t0 = now_ms();
        mover.BulidMoveList({{moved, 0, onto}});
        ends.wait(++n);
        refused_ms.push_back(now_ms() - t0);
    }
    mover.stop();
    std::printf("%d packages in the catalogue; %u failed moves of %d (the round-trip moves must all pass)\n", packages,
                ends.failed, n);
    report("move of 3 files D<->E, request to end", move_ms);
    report("folder rule walk (pkg_folder_users)", walk_ms);
    std::printf("  (the walk found %zu users over %d rounds)\n", users, rounds);
    report("move onto another package, request to end", refused_ms);
    std::printf("  refused %u of %d\n", ends.failed - failed_before, rounds);
    std::error_code ec;
    fs::remove_all(dir, ec);
    cybs::db::DbRegistry::instance().clear();
    return 0;
}

// Start-up of the real server over a large data.db: N packages, P diskless client PCs (each with
// eight hardware rows), the program started as main server in a folder of its own inside a
// network namespace this program makes (only loopback exists there). Each round, interleaved:
//   - the anchor: a plain SELECT * over the same three tables through sqlite3, every column read
//     as text (what loading these rows costs at the least);
//   - the server, from fork to its ready line in its output; its thread count and resident size
//     at ready; then its resident size sampled every 20 ms for some seconds after ready (the
//     main server's own client mirrors every table into itself about 2 s after ready): the
//     highest sample and the last one;
//   - a console stand-in logs in and asks for the list of PCs several times, each request a build
//     interval after the other's answer (each push of the list also reaches the main server's own client, which
//     stores it into the registry); the time from request to its ClientList answer.
// Prints the median and best of each and the ratio start-up / SELECT (median). Given several
// sizes (packages:clients), each gets its own folder and lines, then a table puts the sizes side
// by side with each cost's growth beside the growth of the rows. Given several programs (say a
// build before and after a change), each round runs each of them in turn over the same folder.
// Usage (as root, for the namespace):
//   server_startup_bench [packages:clients...] [rounds=5] [seconds after ready=6] [programs...]
// (default sizes 20000:5000 100000:25000; bare numbers are rounds, then seconds).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_tables.h"
#include "orvandel/loopback_config.h"
#include "orvandel/server_net.h"
#include "orvandel/server_process.h"
#include "peers/console_standin.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kHardwareItemsPerClient = 8;
constexpr int kListRequests = 5;
constexpr uint32_t kQueryClientInfor = 0x00010001;
constexpr uint32_t kClientList = 0x80010001;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

using orvbench::exec;

// The three tables as the server creates them, filled; the server makes every other table itself.
bool make_database(const std::string& path, int packages, int clients) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    bool ok = exec(db,
                   "create table pkg_info(pkg_id bigint, pkg_name varchar(255), pkg_resource_type bigint, "
                   "pkg_type bigint, pkg_specialtype bigint, pkg_run_exe varchar(255), pkg_main_exe varchar(255), "
                   "pkg_run_param varchar(255), pkg_idc_version bigint, pkg_local_version bigint, pkg_issuever "
                   "bigint, pkg_issue_time bigint, pkg_option_time bigint, pkg_size bigint, pkg_localdp bigint, "
                   "pkg_globaldp bigint, pkg_assoc_id bigint, pkg_source varchar(255), pkg_alias varchar(255), "
                   "pkg_vdisk varchar(255), pkg_idc_time bigint, pkg_local_time bigint, pkg_idc_delete_status "
                   "bigint, pkg_down_status bigint, pkg_down_path varchar(255), pkg_issue_local_ver bigint)") &&
              exec(db,
                   "create table cs_client_info(client_name varchar(64), client_mac varchar(32), client_ip "
                   "bigint, client_mask bigint, client_gate_way bigint, client_dns1 bigint, client_dns2 bigint, "
                   "client_write_mem bigint, client_write_speed bigint, client_resolution bigint, "
                   "client_rate_color bigint, client_type bigint, client_server_id bigint, client_more_write "
                   "bigint, client_state bigint, client_startup_system_id bigint, client_group_name "
                   "varchar(255), disk_id bigint, disk_id1 bigint, disk_id2 bigint, disk_id3 bigint, "
                   "machine_online_time bigint, bc_online_time bigint, client_cache_mb bigint default 0, "
                   "client_hot_backup bigint default 0, ds_server_ip bigint default 0, gs_server_ip bigint "
                   "default 0)") &&
              exec(db,
                   "create table client_hardware(mac varchar(255), type bigint,  value varchar(255), new_value "
                   "varchar(255))") &&
              exec(db, "begin");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        db,
        "insert into pkg_info values (?, ?, 0, 1, ?, 'run.exe', 'main.exe', '-fullscreen', ?, ?, 0, 0, "
        "1700000000, 123456789, 5, 1000, 0, 'source', 'alias', '', 1700000000, 1690000000, 0, 1, ?, 0)",
        -1, &st, nullptr);
    for (int i = 0; i < packages; ++i) {
        const int id = 10001 + i;
        const std::string name = "Package name number " + std::to_string(id);
        const std::string folder = "D:\\Online games\\" + name;
        sqlite3_bind_int(st, 1, id);
        sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 3, i % 10 == 0 ? 3 : 1);
        // Installed and current: nothing is queued for download at start.
        sqlite3_bind_int(st, 4, 20);
        sqlite3_bind_int(st, 5, 20);
        sqlite3_bind_text(st, 6, folder.c_str(), -1, SQLITE_TRANSIENT);
        ok = ok && sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db,
                       "insert into cs_client_info values (?, ?, ?, 4294967040, 3232235777, 3232235777, 0, 512, "
                       "1, 1920, 32, 0, 1, 0, 0, 0, 'Hall', 65537, 0, 0, 0, 0, 0, 0, 0, 0, 0)",
                       -1, &st, nullptr);
    for (int c = 0; c < clients; ++c) {
        const std::string name = "PC" + std::to_string(c + 1);
        // 10.x.y.z, distinct per client.
        const int64_t ip = (10LL << 24) + 256 + c;
        char full_mac[32];
        std::snprintf(full_mac, sizeof full_mac, "00112233%02X%02X", c / 256, c % 256);
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, full_mac, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 3, ip);
        ok = ok && sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = orvbench::fill_client_hardware(db, clients, kHardwareItemsPerClient, "00112233%02X%02X", false) && ok;
    ok = exec(db, "commit") && ok;
    sqlite3_close(db);
    return ok;
}

// The anchor: SELECT * over the three tables, every column read as text.
size_t select_all(const std::string& path) {
    return orvbench::select_all_as_text(path, {"pkg_info", "cs_client_info", "client_hardware"});
}

struct ProcStatus {
    long rss_kb = 0;
    long threads = 0;
};

ProcStatus read_status(pid_t pid) {
    ProcStatus out;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) out.rss_kb = std::atol(line.c_str() + 6);
        if (line.rfind("Threads:", 0) == 0) out.threads = std::atol(line.c_str() + 8);
    }
    return out;
}

bool output_has(const std::string& file, const char* text) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str().find(text) != std::string::npos;
}

struct Round {
    double select_ms = 0;
    double ready_ms = 0;
    long threads = 0;
    long rss_ready_kb = 0;
    long rss_peak_kb = 0;
    long rss_last_kb = 0;
    double list_ms = 0;  // median of the round's ClientList round trips
};

// The server builds the list at most once per this many ms (`client_list_interval_ms`); a request
// inside that time waits for the next build and merges into it.
constexpr int kListIntervalMs = 1000;

// The list of PCs asked for kListRequests times, each once the build interval has passed since the
// last answer, as an operator's refresh finds it; the median time from request to answer, or a
// negative value when no answer came.
double client_list_round_trip(uint16_t console_port) {
    peers::ConsoleStandin console;
    console.set_timeout_ms(600 * 1000);  // a slow old build must finish, not fail
    if (!console.connect(console_port) || console.login("") != 0) return -1;
    std::vector<double> times;
    for (int i = 0; i < kListRequests; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kListIntervalMs + 100));
        std::vector<char> list;
        const auto t0 = Clock::now();
        if (!console.send_packet(kQueryClientInfor) || !console.wait_for(kClientList, list)) return -1;
        times.push_back(ms_since(t0));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool run_round(const std::string& dir, uint16_t console_port, int seconds_after, Round& r) {
    auto t0 = Clock::now();
    if (select_all(dir + "/data/data.db") == 0) return false;
    r.select_ms = ms_since(t0);

    const std::string out = dir + "/server.out";
    // The last round's ready line must not be read before the new program truncates the file.
    std::filesystem::remove(out);
    orvtest::ServerProcess process;
    process.set_own_network(false);  // the namespace this program made
    t0 = Clock::now();
    if (!process.start(dir, "", "server.out")) return false;
    const pid_t server = process.pid();
    bool ready = false;
    // Generous: a loaded machine; nothing here is a test.
    for (int i = 0; i < 60000 && !ready; ++i) {
        ready = output_has(out, "server ready as");
        if (!ready) ::usleep(1000);
    }
    r.ready_ms = ms_since(t0);
    if (!ready) {
        std::fprintf(stderr, "no ready line; see %s\n", out.c_str());
        return false;  // the process is killed with the object
    }
    const ProcStatus at_ready = read_status(server);
    r.threads = at_ready.threads;
    r.rss_ready_kb = at_ready.rss_kb;
    r.rss_peak_kb = at_ready.rss_kb;
    const auto until = Clock::now() + std::chrono::seconds(seconds_after);
    while (Clock::now() < until) {
        ::usleep(20 * 1000);
        const long rss = read_status(server).rss_kb;
        r.rss_peak_kb = std::max(r.rss_peak_kb, rss);
        r.rss_last_kb = rss;
    }
    if (seconds_after > 0) {
        r.list_ms = client_list_round_trip(console_port);
        if (r.list_ms < 0) {
            std::fprintf(stderr, "no client list; see %s\n", out.c_str());
            return false;
        }
    }
    process.signal(SIGTERM);
    int status = 0;
    process.wait_exit(orvtest::kServerStopTimeoutMs, status);
    return true;
}

template <class F>
std::vector<double> column(const std::vector<Round>& rounds, F f) {
    std::vector<double> v;
    for (const Round& r : rounds) v.push_back(static_cast<double>(f(r)));
    std::sort(v.begin(), v.end());
    return v;
}

double median(const std::vector<double>& sorted) { return sorted[sorted.size() / 2]; }

}  // namespace

// One size: its folder with the database and the configuration, and each program's rounds.
struct Size {
    int packages = 0;
    int clients = 0;
    std::string dir;
    uint16_t console_port = 0;
    std::vector<std::vector<Round>> rounds;  // per program
};

bool prepare(Size& size) {
    char pattern[] = "/tmp/startup-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return false;
    size.dir = pattern;
    std::filesystem::create_directories(size.dir + "/data");
    {
        std::ofstream ini(size.dir + "/orvandel.ini");
        ini << "[Main]\nType=1\nConverType=0\n";
    }
    orvtest::LoopbackConfig config;
    if (!orvtest::make_loopback_config(config)) return false;
    size.console_port = config.console_port;
    {
        std::ofstream xml(size.dir + "/config.xml");
        xml << config.xml;
    }
    if (!make_database(size.dir + "/data/data.db", size.packages, size.clients)) {
        std::fprintf(stderr, "database set-up failed\n");
        return false;
    }
    return true;
}

int main(int argc, char** argv) {
    std::vector<Size> sizes;
    std::vector<int> numbers;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.find(':') != std::string::npos) {
            Size size;
            size.packages = std::atoi(arg.c_str());
            size.clients = std::atoi(arg.c_str() + arg.find(':') + 1);
            sizes.push_back(size);
        } else if (!arg.empty() && std::isdigit(static_cast<unsigned char>(arg[0]))) {
            numbers.push_back(std::atoi(arg.c_str()));
        } else {
            programs.push_back(arg);
        }
    }
    if (sizes.empty()) {
        sizes.resize(2);
        sizes[0].packages = 20000;
        sizes[0].clients = 5000;
        sizes[1].packages = 100000;
        sizes[1].clients = 25000;
    }
    const int rounds = numbers.size() > 0 ? std::max(1, numbers[0]) : 5;
    const int seconds_after = numbers.size() > 1 ? numbers[1] : 6;
    if (programs.empty()) programs.push_back(ORV_SERVER_PROGRAM);
    if (::unshare(CLONE_NEWNET) != 0 || !orvtest::loopback_up()) {
        std::fprintf(stderr, "a network namespace of our own is needed (run as root): %s\n", std::strerror(errno));
        return 1;
    }
    for (Size& size : sizes) {
        if (!prepare(size)) return 1;
        size.rounds.resize(programs.size());
    }
    auto install = [](const std::string& dir, const std::string& program) {
        std::filesystem::copy_file(program, dir + "/orvandel", std::filesystem::copy_options::overwrite_existing);
    };
    // A first start of each makes the tables the server adds itself, so every measured round is alike.
    for (Size& size : sizes) {
        for (const std::string& program : programs) {
            install(size.dir, program);
            Round warm;
            if (!run_round(size.dir, size.console_port, 0, warm)) return 1;
        }
    }
    for (int i = 0; i < rounds; ++i) {
        for (Size& size : sizes) {
            for (size_t k = 0; k < programs.size(); ++k) {
                install(size.dir, programs[k]);
                Round r;
                if (!run_round(size.dir, size.console_port, seconds_after, r)) return 1;
                size.rounds[k].push_back(r);
            }
        }
    }
    double load[3] = {0, 0, 0};
    if (std::ifstream avg("/proc/loadavg"); avg) avg >> load[0] >> load[1] >> load[2];
    std::printf("%d rounds, %d s sampled after ready, %d ClientList requests a round; load %.1f %.1f %.1f\n",
                rounds, seconds_after, kListRequests, load[0], load[1], load[2]);
    for (const Size& size : sizes) {
        std::printf("packages %d, client PCs %d (%d hardware rows each)\n", size.packages, size.clients,
                    kHardwareItemsPerClient);
        for (size_t k = 0; k < programs.size(); ++k) {
            const std::vector<Round>& all = size.rounds[k];
            const auto sel = column(all, [](const Round& r) { return r.select_ms; });
            const auto rdy = column(all, [](const Round& r) { return r.ready_ms; });
            const auto thr = column(all, [](const Round& r) { return r.threads; });
            const auto rss0 = column(all, [](const Round& r) { return r.rss_ready_kb; });
            const auto peak = column(all, [](const Round& r) { return r.rss_peak_kb; });
            const auto last = column(all, [](const Round& r) { return r.rss_last_kb; });
            const auto jump = column(all, [](const Round& r) { return r.rss_peak_kb - r.rss_ready_kb; });
            const auto list = column(all, [](const Round& r) { return r.list_ms; });
            std::printf("program %s\n", programs[k].c_str());
            std::printf("  anchor: SELECT * of the same rows (sqlite3) : median %8.2f ms  best %8.2f ms\n",
                        median(sel), sel.front());
            std::printf("  server start to its ready line             : median %8.2f ms  best %8.2f ms\n",
                        median(rdy), rdy.front());
            std::printf("  ratio start-up / SELECT (median)            : %.2f (goal <= 3)\n", median(rdy) / median(sel));
            std::printf("  threads at ready                           : median %.0f\n", median(thr));
            std::printf("  RSS at ready / peak after / last (MB)      : %.1f / %.1f / %.1f (medians)\n",
                        median(rss0) / 1024, median(peak) / 1024, median(last) / 1024);
            std::printf("  RSS rise after ready (peak - ready)        : median %.1f MB  min %.1f MB  max %.1f MB\n",
                        median(jump) / 1024, jump.front() / 1024, jump.back() / 1024);
            std::printf("  ClientList round trip (console stand-in)   : median %8.2f ms  best %8.2f ms\n", median(list),
                        list.front());
        }
    }
    if (sizes.size() > 1) {
        const Size& base = sizes.front();
        for (size_t i = 1; i < sizes.size(); ++i) {
            const Size& size = sizes[i];
            for (size_t k = 0; k < programs.size(); ++k) {
                auto m = [&](const Size& s, auto f) { return median(column(s.rounds[k], f)); };
                auto sel = [](const Round& r) { return r.select_ms; };
                auto rdy = [](const Round& r) { return r.ready_ms; };
                auto jump = [](const Round& r) { return r.rss_peak_kb - r.rss_ready_kb; };
                auto list = [](const Round& r) { return r.list_ms; };
                std::printf("growth %d:%d -> %d:%d (packages x%.1f, PCs x%.1f), %s:\n", base.packages, base.clients,
                            size.packages, size.clients, static_cast<double>(size.packages) / base.packages,
                            static_cast<double>(size.clients) / base.clients, programs[k].c_str());
                std::printf("  SELECT * x%.2f   start to ready x%.2f   ClientList round trip x%.2f (%.1f -> %.1f ms)   "
                            "RSS rise %.1f -> %.1f MB\n",
                            m(size, sel) / m(base, sel), m(size, rdy) / m(base, rdy), m(size, list) / m(base, list),
                            m(base, list), m(size, list), m(base, jump) / 1024, m(size, jump) / 1024);
            }
        }
    }
    for (const Size& size : sizes) std::filesystem::remove_all(size.dir);
    return 0;
}

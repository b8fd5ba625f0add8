// The client registry through the real server as the café grows: the built orvandel program runs
// as main server in a folder of its own, inside a network namespace this program makes (only
// loopback exists there), with P diskless PCs registered at 127.1.x.y. For each size:
//   - log-ins: client agents log in one after the other, each from a registered PC's own address
//     (every log-in saves that PC's record), each link closed after its answer; the server's CPU
//     time a log-in (its CPU over the whole series, divided), and the time within which 99.9% of
//     them were answered;
//   - lists: a console stand-in asks for the list of PCs (ClientList) several times, each once the
//     server's build interval has passed; the time from request to answer and the server's CPU a
//     list.
// Prints each size's figures, then the growth of each from the first size to the others beside the
// growth of the PCs. Given several programs (a build before and after a change), each size runs
// each of them in turn over the same rows.
// With neighbours=N the namespace's neighbour table holds N complete entries (10.99.x.y, on a veth
// pair of its own), as a café's LAN of N PCs fills the server's: the server reads that table to judge
// the registered addresses' cards.
// Usage (as root, for the namespace):
//   registry_server_bench [pcs...] [logins=L] [lists=K] [neighbours=N] [programs...]
// (default sizes 1000 6000, logins=3000, lists=6, neighbours=0).
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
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

#include "orvandel/loopback_config.h"
#include "orvandel/server_net.h"
#include "orvandel/server_process.h"
#include "peers/agent_standin.h"
#include "peers/console_standin.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kQueryClientInfor = 0x00010001;
constexpr uint32_t kClientList = 0x80010001;
constexpr uint32_t kFirstPc = 0x7F010001;  // 127.1.0.1
// The server builds the list at most once a second; a request inside that time waits for it.
constexpr int kListIntervalMs = 1100;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string dotted(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

bool output_has(const std::string& file, const char* text) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str().find(text) != std::string::npos;
}

// The folder's program started and ready; false when it failed.
bool start(orvtest::ServerProcess& process, const std::string& dir) {
    const std::string out = dir + "/server.out";
    std::filesystem::remove(out);
    process.set_own_network(false);
    if (!process.start(dir, "", "server.out")) return false;
    for (int i = 0; i < 120000; ++i) {
        if (output_has(out, "server ready as")) return true;
        ::usleep(1000);
    }
    std::fprintf(stderr, "no ready line; see %s\n", out.c_str());
    return false;
}

void stop(orvtest::ServerProcess& process) {
    process.signal(SIGTERM);
    int status = 0;
    process.wait_exit(orvtest::kServerStopTimeoutMs, status);
}

// P registered PCs, each with its card and a system disk, in one transaction.
bool add_pcs(const std::string& db_path, int pcs) {
    sqlite3* db = nullptr;
    if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) return false;
    bool ok = sqlite3_exec(db, "begin; delete from cs_client_info;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok &&
         sqlite3_prepare_v2(db,
                            "insert into cs_client_info(client_name, client_mac, client_ip, client_mask, "
                            "client_state, client_group_name, disk_id, disk_id1, disk_id2, disk_id3) "
                            "values(?, ?, ?, 4278190080, 0, 'hall', ?, 0, 0, 0)",
                            -1, &st, nullptr) == SQLITE_OK;
    for (int n = 0; ok && n < pcs; ++n) {
        char card[13];
        std::snprintf(card, sizeof card, "02BE%08X", n);
        const std::string name = "PC" + std::to_string(n);
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, card, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 3, kFirstPc + static_cast<uint32_t>(n));
        sqlite3_bind_int64(st, 4, (301 << 16) + 1);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

struct Figures {
    double login_cpu_us = 0;  // server CPU a log-in
    double login_ms = 0;      // wall time a log-in, client side
    double login_p999_ms = 0; // the 99.9th percentile of those times: a log-in that waited for a table's lock
    double list_ms = 0;       // median request-to-answer of a ClientList
    double list_cpu_ms = 0;   // median server CPU a ClientList
};

// The CPU time of every thread of the process in seconds, from the scheduler's nanosecond
// counts (the clock ticks of /proc/<pid>/stat are 10 ms, longer than one list).
double server_cpu_seconds(pid_t pid) {
    uint64_t ns = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        uint64_t running = 0;
        if (in >> running) ns += running;
    }
    return static_cast<double>(ns) / 1e9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// `logins` agent log-ins, one after another, from the PCs' addresses in turn.
bool run_logins(pid_t server, uint16_t agent_port, int pcs, int logins, Figures& f) {
    const double cpu0 = server_cpu_seconds(server);
    const auto t0 = Clock::now();
    const std::vector<char> login =
        peers::AgentStandin::frame(peers::AgentStandin::login_packet(0, "bench", "t2", "t3"));
    std::vector<double> each;
    each.reserve(static_cast<size_t>(logins));
    for (int i = 0; i < logins; ++i) {
        const auto begun = Clock::now();
        // Spread over the table: neighbours of one another would meet one part of it only.
        const uint32_t pc = static_cast<uint32_t>((static_cast<long long>(i) * 7919) % pcs);
        const std::string from = dotted(kFirstPc + pc);
        peers::AgentStandin agent;
        std::vector<char> ack;
        if (!agent.connect(agent_port, from.c_str()) || !agent.send_bytes(login) || !agent.read_packet(ack)) {
            std::fprintf(stderr, "log-in %d from %s failed\n", i, from.c_str());
            return false;
        }
        each.push_back(ms_since(begun));
    }
    std::sort(each.begin(), each.end());
    f.login_p999_ms = each[each.size() * 999 / 1000];
    f.login_ms = ms_since(t0) / logins;
    f.login_cpu_us = (server_cpu_seconds(server) - cpu0) * 1e6 / logins;
    return true;
}

bool run_lists(pid_t server, uint16_t console_port, int lists, Figures& f) {
    peers::ConsoleStandin console;
    console.set_timeout_ms(600 * 1000);
    if (!console.connect(console_port) || console.login("") != 0) return false;
    std::vector<double> times;
    std::vector<double> cpu;
    for (int i = 0; i < lists; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kListIntervalMs));
        std::vector<char> list;
        const double cpu0 = server_cpu_seconds(server);
        const auto t0 = Clock::now();
        if (!console.send_packet(kQueryClientInfor) || !console.wait_for(kClientList, list)) return false;
        times.push_back(ms_since(t0));
        // The server's own client takes the pushed list too: its CPU settles within a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cpu.push_back((server_cpu_seconds(server) - cpu0) * 1e3);
    }
    f.list_ms = median(times);
    f.list_cpu_ms = median(cpu);
    return true;
}

// `count` permanent entries 10.99.x.y on a veth pair made in this process's namespace.
bool fill_neighbours(int count) {
    char pattern[] = "/tmp/registry-bench-neigh-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) return false;
    ::close(fd);
    {
        std::ofstream batch(pattern);
        batch << "link add orvnb0 type veth peer name orvnb1\nlink set orvnb0 up\nlink set orvnb1 up\n"
                 "address add 10.99.0.1/16 dev orvnb0\n";
        for (int k = 0; k < count; ++k) {
            char line[128];
            std::snprintf(line, sizeof line,
                          "neigh add 10.99.%d.%d lladdr 02:00:0a:63:%02x:%02x dev orvnb0 nud permanent\n",
                          (k + 2) / 250, (k + 2) % 250 + 1, ((k + 2) >> 8) & 0xFF, (k + 2) & 0xFF);
            batch << line;
        }
    }
    const bool ok = std::system(("ip -batch " + std::string(pattern) + " > /dev/null 2>&1").c_str()) == 0;
    std::filesystem::remove(pattern);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    std::vector<std::string> programs;
    int logins = 3000;
    int lists = 6;
    int neighbours = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("logins=", 0) == 0) {
            logins = std::max(1, std::atoi(arg.c_str() + 7));
        } else if (arg.rfind("lists=", 0) == 0) {
            lists = std::max(1, std::atoi(arg.c_str() + 6));
        } else if (arg.rfind("neighbours=", 0) == 0) {
            neighbours = std::max(0, std::atoi(arg.c_str() + 11));
        } else if (!arg.empty() && std::isdigit(static_cast<unsigned char>(arg[0]))) {
            sizes.push_back(std::atoi(arg.c_str()));
        } else {
            programs.push_back(arg);
        }
    }
    if (sizes.empty()) sizes = {1000, 6000};
    if (programs.empty()) programs.push_back(ORV_SERVER_PROGRAM);
    if (::unshare(CLONE_NEWNET) != 0 || !orvtest::loopback_up()) {
        std::fprintf(stderr, "a network namespace of our own is needed (run as root): %s\n",
                     std::strerror(errno));
        return 1;
    }
    if (neighbours > 0 && !fill_neighbours(neighbours)) {
        std::fprintf(stderr, "the neighbour table could not be filled (needs iproute2)\n");
        return 1;
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("%d log-ins and %d ClientList requests a size and program, %d neighbour entries; load %.1f %.1f "
                "%.1f\n",
                logins, lists, neighbours, load[0], load[1], load[2]);
    // results[program][size]
    std::vector<std::vector<Figures>> results(programs.size(), std::vector<Figures>(sizes.size()));
    for (size_t s = 0; s < sizes.size(); ++s) {
        char pattern[] = "/tmp/registry-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return 1;
        const std::string dir = pattern;
        std::filesystem::create_directories(dir + "/data");
        std::ofstream(dir + "/orvandel.ini") << "[Main]\nType=1\nConverType=0\n";
        orvtest::LoopbackConfig config;
        if (!orvtest::make_loopback_config(config)) return 1;
        std::ofstream(dir + "/config.xml") << config.xml;
        for (size_t p = 0; p < programs.size(); ++p) {
            std::filesystem::copy_file(programs[p], dir + "/orvandel",
                                       std::filesystem::copy_options::overwrite_existing);
            orvtest::ServerProcess process;
            // The first start makes the tables; the PCs go in while it is down.
            if (p == 0) {
                if (!start(process, dir)) return 1;
                stop(process);
                if (!add_pcs(dir + "/data/data.db", sizes[s])) {
                    std::fprintf(stderr, "rows not written\n");
                    return 1;
                }
            }
            if (!start(process, dir)) return 1;
            Figures& f = results[p][s];
            if (!run_logins(process.pid(), config.agent_port, sizes[s], logins, f) ||
                !run_lists(process.pid(), config.console_port, lists, f)) {
                std::fprintf(stderr, "see %s/server.out\n", dir.c_str());
                return 1;
            }
            stop(process);
            std::printf(
                "%5d PCs  %-40s log-in: CPU %7.1f us, %6.2f ms each, 99.9%% within %6.2f ms   ClientList: %7.2f ms, "
                "CPU %7.2f ms\n",
                sizes[s], programs[p].c_str(), f.login_cpu_us, f.login_ms, f.login_p999_ms, f.list_ms, f.list_cpu_ms);
            std::fflush(stdout);
        }
        std::filesystem::remove_all(dir);
    }
    for (size_t p = 0; p < programs.size(); ++p) {
        for (size_t s = 1; s < sizes.size(); ++s) {
            const Figures& a = results[p][0];
            const Figures& b = results[p][s];
            std::printf(
                "%s: %d -> %d PCs (x%.1f): log-in CPU x%.2f, ClientList time x%.2f, ClientList CPU x%.2f\n",
                programs[p].c_str(), sizes[0], sizes[s], static_cast<double>(sizes[s]) / sizes[0],
                b.login_cpu_us / a.login_cpu_us, b.list_ms / a.list_ms, b.list_cpu_ms / a.list_cpu_ms);
        }
    }
    return 0;
}

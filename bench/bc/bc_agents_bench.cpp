// Load program against the real server: the built orvandel program runs in a folder of its own,
// with a package table of N packages and its default log mask, inside a network namespace that
// this program makes (only loopback exists there, so the server's fixed ports are free).
// Then A stand-in agents log in and
//   1. all pull the package list at once; every answer is compared byte for byte with the
//      encoder's output for the same table; the server's CPU time per answer, and the answer
//      times (request sent to last byte read) are printed, beside the in-process cost of
//      building and encoding the list from scratch for one request (what every request cost
//      before the answers were kept);
//   2. ask, round after round, for a list index, the menu list or a keep-alive (small requests);
//   3. the server's resident size is read idle, after the log-ins, after the list load and a
//      few seconds later.
// Usage (as root, for the namespace):
//   bc_agents_bench [agents=1000] [packages=20000] [client threads=8] [seconds=5] [server program]
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "bc/AgentListAnswers.h"
#include "bench_process.h"
#include "dbcache/db_data_cache.h"
#include "orvandel/server_net.h"
#include "peers/agent_standin.h"
#include "sqlite/db_api.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t kAgentPort = 8805;  // the server's default agent port
// Request id of the package list pulled in step 1; the small requests of step 2 use four other
// ids.
constexpr uint32_t kPkgInfoRequest = 0x0a;

// Writes N packages with realistic texts (about 175 bytes each on the wire) and stamp 7.
bool make_database(const std::string& dir, uint32_t packages) {
    // SQLite creates a missing database file but not a missing folder, so the folder has to exist
    // before the open.
    std::filesystem::create_directories(dir + "/data");
    if (!cybs::db::DbRegistry::instance().open(cybs::db::DbEntry{"bench_db", dir + "/data/data.db"})) return false;
    {
        // The inner scope destroys the cache before close_all() closes the database it was opened
        // on.
        cy::dbdatacache::DbDataCache cache("bench_db", dir);
        if (!cache.init()) return false;
        // One transaction around the whole loop, so that the rows do not each need a commit of
        // their own.
        cybs::db::exec_cmd("bench_db", "begin");
        for (uint32_t i = 1; i <= packages; ++i) {
            cy::dbdatacache::PkgInfo p;
            // Ids run from 100001 to 100000 + N, so every package has its own row: 20000 packages
            // end at 120000.
            p.pkg_id = 100000 + i;
            p.pkg_name = "网络游戏 " + std::to_string(i);
            p.pkg_type = 1;
            p.pkg_specialtype = 1;
            p.pkg_run_exe = "bin\\game" + std::to_string(i) + "\\launcher.exe";
            p.pkg_main_exe = "game" + std::to_string(i) + ".exe";
            p.pkg_run_param = "-fullscreen -lang zh";
            // Versions repeat every 100 packages, within 20261200 to 20261299: package 250 gets
            // 20261250.
            p.pkg_idc_version = 20261200 + i % 100;
            p.pkg_local_version = p.pkg_idc_version;
            p.pkg_size = 1000000 + i;
            p.pkg_alias = "wlyx" + std::to_string(i);
            p.pkg_source = "cloud";
            p.pkg_down_status = 1;
            p.pkg_down_path = "E:\\网络游戏\\game" + std::to_string(i);
            cache.set_pkg_info(p);
        }
        cybs::db::exec_cmd("bench_db", "commit");
        // expected_answer() reads this same key from a fresh cache and hands it to the encoder, so
        // it has to be set before the database is closed.
        cache.set_data_time_info(cybs::client::AgentListAnswers::kStampLocalPkg, 20261212, true);
    }
    // Closed here because expected_answer() opens the same name again, and the server is started
    // on this folder later.
    cybs::db::close_all();
    return true;
}

// The encoded answer the server must send: the same table loaded by a cache of our own.
bool expected_answer(const std::string& dir, std::string& body, double& build_ms) {
    if (!cybs::db::DbRegistry::instance().open(cybs::db::DbEntry{"bench_db", dir + "/data/data.db"})) return false;
    {
        cy::dbdatacache::DbDataCache cache("bench_db", dir);
        if (!cache.init()) return false;
        // What one request cost when every request built its own answer: copy the list, encode.
        double best = 1e30;
        // The fastest of five runs is kept, so that a run slowed by cold caches or other load does
        // not inflate the figure.
        for (int i = 0; i < 5; ++i) {
            const auto t0 = Clock::now();
            // The snapshot is copied on purpose: the copy is part of the cost being measured.
            std::vector<cy::dbdatacache::PkgInfo> list(*cache.get_pkg_info_snapshot());
            auto answer = cybs::client::AgentListAnswers::encode_pkg_info(
                list, cache.get_data_time(cybs::client::AgentListAnswers::kStampLocalPkg));
            // The clock stops before the body is cut out below, so that work is not charged to the
            // encoder.
            best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (!answer.frame) return false;
            // The first 12 bytes of the frame are dropped; the rest is what the list pull compares
            // with the bytes read_packet() returns.
            body = answer.frame->substr(12);
        }
        build_ms = best;
    }
    cybs::db::close_all();
    return true;
}

// One reading of the server. The CPU figures are totals since the process started, so only the
// difference of two readings means anything; rss_kb is the value at that moment.
struct ProcStat {
    double cpu_s = 0;
    double user_s = 0;
    long rss_kb = 0;
};

// Fields that cannot be read stay 0, because stat_field() gives 0 for a missing field and rss_kb
// changes only when its line is found.
ProcStat read_proc(pid_t pid) {
    ProcStat out;
    const std::vector<std::string> fields = bench::stat_fields(pid);
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    // Fields 14 and 15 are user and system time in clock ticks: at 100 ticks a second, 200 and 50
    // ticks give user_s 2.0 and cpu_s 2.5.
    const uint64_t utime = bench::stat_field(fields, 14);
    out.cpu_s = static_cast<double>(utime + bench::stat_field(fields, 15)) / tick;
    out.user_s = static_cast<double>(utime) / tick;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The number starts after the 6 characters of the label; atol skips the blanks before it
        // and stops at the unit.
        if (line.rfind("VmRSS:", 0) == 0) out.rss_kb = std::atol(line.c_str() + 6);
    }
    return out;
}

// Copies the program into the folder and runs it there as a child. The parent returns at once with
// the child's pid, before the server listens, so the caller has to poll the port. The child never
// returns from here: it becomes the server or exits.
pid_t start_server(const std::string& dir, const std::string& program) {
    std::filesystem::copy_file(program, dir + "/orvandel", std::filesystem::copy_options::overwrite_existing);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int fd = ::open((dir + "/server.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // If the file could not be opened, the server keeps this program's own output.
    if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
    }
    // _exit, not exit: the child holds a copy of the parent's unflushed stdio buffers, and exit
    // would print that text a second time.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::setenv("ORVANDEL_LOCK_DIR", dir.c_str(), 1);
    ::unsetenv("NOTIFY_SOCKET");
    // dir is an absolute path, so this still names the copy after the chdir.
    const std::string self = dir + "/orvandel";
    ::execl(self.c_str(), self.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

// Sorts the caller's vector in place and takes the element at the rounded-down rank, without
// interpolation: for 1000 values and p = 0.99 the index is 989 (from 989.01). An empty vector
// gives 0.
double percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

// Exits with 1 when the set-up fails, 2 when a list answer was missing or differed, and 0
// otherwise. Failures of small requests are printed but do not change the exit status. The early
// returns after the folder is made leave it in place, with server.out in it.
int main(int argc, char** argv) {
    const int agents = argc > 1 ? std::atoi(argv[1]) : 1000;
    const uint32_t packages = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 20000;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
    const int seconds = argc > 4 ? std::atoi(argv[4]) : 5;
    const std::string program = argc > 5 ? argv[5] : ORV_SERVER_PROGRAM;
    // Each agent holds a socket here and another in the server. The soft limit is raised before
    // the fork so that the server inherits it.
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    // The order matters: loopback is brought up only once the new namespace exists, and the server
    // and the worker threads, started later, inherit that namespace.
    if (::unshare(CLONE_NEWNET) != 0 || !orvtest::loopback_up()) {
        std::fprintf(stderr, "a network namespace of our own is needed (run as root): %s\n", std::strerror(errno));
        return 1;
    }
    char pattern[] = "/tmp/bc-bench-XXXXXX";
    // mkdtemp writes the final name into the array, which is why the pattern is not a string
    // literal.
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::string dir = pattern;
    std::string expected;
    double build_ms = 0;
    if (!make_database(dir, packages) || !expected_answer(dir, expected, build_ms)) {
        std::fprintf(stderr, "database set-up failed\n");
        return 1;
    }
    std::printf("packages=%u answer=%zu bytes; one answer built from scratch in-process: %.2f ms\n", packages,
                expected.size(), build_ms);

    const pid_t server = start_server(dir, program);
    bool up = false;
    for (int i = 0; i < 600 && !up; ++i) {
        peers::AgentStandin probe;
        up = probe.connect(kAgentPort);
        if (!up) ::usleep(50 * 1000);
    }
    if (!up) {
        std::fprintf(stderr, "server did not listen; see %s/server.out\n", dir.c_str());
        ::kill(server, SIGKILL);
        return 1;
    }
    ::sleep(1);
    // The baseline of the memory figures, taken a second after the port answered.
    const ProcStat idle = read_proc(server);

    std::vector<std::unique_ptr<peers::AgentStandin>> pool(static_cast<size_t>(agents));
    // Log-ins go one at a time, and each acknowledgement is read here; left unread, it would be
    // taken for the answer to the list request.
    for (auto& a : pool) {
        a = std::make_unique<peers::AgentStandin>();
        std::vector<char> ack;
        if (!a->connect(kAgentPort) ||
            !a->send_bytes(peers::AgentStandin::frame(peers::AgentStandin::login_packet(0, "bench", "t2", "t3"))) ||
            !a->read_packet(ack)) {
            std::fprintf(stderr, "log-in failed\n");
            ::kill(server, SIGKILL);
            return 1;
        }
    }
    const ProcStat logged_in = read_proc(server);

    // 1. Every agent asks for the package list at once.
    std::atomic<uint64_t> wrong{0};
    // Guards list_ms here and small_us in step 2; workers take it once, at their end, so it does
    // not disturb the timing.
    std::mutex lock;
    std::vector<double> list_ms;
    std::atomic<long> peak_rss{0};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling.load()) {
            // Only this thread writes peak_rss, so a separate load and store lose no update. A
            // peak shorter than the 20 ms between samples can be missed.
            peak_rss = std::max(peak_rss.load(), read_proc(server).rss_kb);
            ::usleep(20 * 1000);
        }
    });
    // Framed once and only read by the workers, so building it is not part of the answer times.
    const std::vector<char> request = peers::AgentStandin::frame(peers::AgentStandin::empty_request(kPkgInfoRequest));
    const ProcStat before_list = read_proc(server);
    const auto list_begin = Clock::now();
    {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                std::vector<double> mine;
                std::vector<Clock::time_point> sent(pool.size());
                // Worker t owns agents t, t + threads and so on (with 8 threads, worker 3 has 3,
                // 11, 19), so no link is shared between threads. It sends all its requests before
                // reading any answer, which keeps them outstanding together.
                for (size_t i = static_cast<size_t>(t); i < pool.size(); i += static_cast<size_t>(threads)) {
                    sent[i] = Clock::now();
                    if (!pool[i]->send_bytes(request)) ++wrong;
                }
                std::vector<char> answer;
                // Answers are read in the order of sending. One that arrives while the worker
                // still reads an earlier agent is timed only when its turn comes, so the times
                // include that wait.
                for (size_t i = static_cast<size_t>(t); i < pool.size(); i += static_cast<size_t>(threads)) {
                    if (!pool[i]->read_packet(answer)) {
                        ++wrong;
                        // No time is stored for a failed read, so list_ms.size() is the number of
                        // answers read, whether right or wrong.
                        continue;
                    }
                    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent[i]).count());
                    // The sizes are compared first, which keeps memcmp within both buffers.
                    if (answer.size() != expected.size() || std::memcmp(answer.data(), expected.data(), answer.size()) != 0)
                        ++wrong;
                }
                std::lock_guard<std::mutex> guard(lock);
                list_ms.insert(list_ms.end(), mine.begin(), mine.end());
            });
        }
        for (auto& w : workers) w.join();
    }
    const double list_s = std::chrono::duration<double>(Clock::now() - list_begin).count();
    const ProcStat after_list = read_proc(server);
    sampling = false;
    // peak_rss is final only after this join.
    sampler.join();
    // Divided by all agents, answered or not: 2.5 s of CPU over 1000 agents is 2.5 ms each.
    const double cpu_per_answer_ms = (after_list.cpu_s - before_list.cpu_s) * 1000.0 / static_cast<double>(agents);
    std::printf("list pull: agents=%d answered=%zu wrong_or_failed=%llu in %.2f s\n", agents, list_ms.size(),
                static_cast<unsigned long long>(wrong.load()), list_s);
    const double user_per_answer_ms =
        (after_list.user_s - before_list.user_s) * 1000.0 / static_cast<double>(agents);
    std::printf("list pull: server CPU per answer=%.3f ms (user %.3f ms, system %.3f ms) p50=%.0f ms p99=%.0f ms\n",
                cpu_per_answer_ms, user_per_answer_ms, cpu_per_answer_ms - user_per_answer_ms,
                percentile(list_ms, 0.5), percentile(list_ms, 0.99));

    // 2. Small requests, round after round.
    const uint32_t small[] = {0x05, 0x06, 0x02, 0x09};
    std::atomic<bool> stop{false};
    std::vector<double> small_us;
    std::atomic<uint64_t> failures{0};
    const auto small_begin = Clock::now();
    {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                std::vector<double> mine;
                size_t round = 0;
                std::vector<char> answer;
                while (!stop.load()) {
                    // stop is tested before each request too, so a worker ends after the request
                    // in hand and not after a whole round.
                    for (size_t i = static_cast<size_t>(t); i < pool.size() && !stop.load();
                         i += static_cast<size_t>(threads)) {
                        const auto start = Clock::now();
                        // Each agent moves through the four ids round by round: agent 5 sends
                        // small[1] in round 0, small[2] in round 1 and small[0] in round 3. The
                        // answer is awaited before the next send, so at most one request per
                        // worker is in flight.
                        if (!pool[i]->send_bytes(peers::AgentStandin::frame(
                                peers::AgentStandin::empty_request(small[(round + i) % 4]))) ||
                            !pool[i]->read_packet(answer)) {
                            ++failures;
                            continue;
                        }
                        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                    }
                    ++round;
                }
                std::lock_guard<std::mutex> guard(lock);
                small_us.insert(small_us.end(), mine.begin(), mine.end());
            });
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop = true;
        for (auto& w : workers) w.join();
    }
    // Measured after the joins, since requests finished after stop was set are counted in small_us
    // as well.
    const double small_s = std::chrono::duration<double>(Clock::now() - small_begin).count();
    std::printf("small requests: %zu in %.1f s (%.0f/s), failures=%llu p50=%.0f us p99=%.0f us\n", small_us.size(),
                small_s, static_cast<double>(small_us.size()) / small_s,
                static_cast<unsigned long long>(failures.load()), percentile(small_us, 0.5),
                percentile(small_us, 0.99));

    ::sleep(3);
    const ProcStat later = read_proc(server);
    std::printf("server RSS: idle=%ld KiB logged_in=%ld KiB peak_during_list=%ld KiB after_list=%ld KiB "
                "3s_later=%ld KiB (%.2fx idle)\n",
                idle.rss_kb, logged_in.rss_kb, peak_rss.load(), after_list.rss_kb, later.rss_kb,
                static_cast<double>(later.rss_kb) / static_cast<double>(idle.rss_kb));

    // The agents' links are dropped before the server is told to stop.
    pool.clear();
    ::kill(server, SIGTERM);
    int status = 0;
    ::waitpid(server, &status, 0);
    // Removed only after waitpid has seen the server end, so it no longer writes into the folder.
    std::filesystem::remove_all(dir);
    return wrong.load() == 0 ? 0 : 2;
}

// Block serving cost, each figure beside its anchors from the same run:
//  1. the block reader and upload cache (index look-up, cached open file, pread, length, CRC-32
//     and byte sums) over every block of a package in the page cache, against a loop of
//     pread + CRC-32 + byte sums over the same blocks; MB/s per core of CPU time;
//  2. the whole server program (orvandel, Release, in a folder of its own with the package's
//     record in its data.db) on loopback, its block server fetched by stand-in peer bar servers:
//     A addresses x L links at once (the links spread over the addresses), one request in flight
//     per link, which together fetch the package once. The peers come from 10.9.0.x, outside the
//     server's own subnets, as peer bar servers do (the bench runs in a network namespace of its
//     own, where those addresses are local; it needs root). The server's figure is its process's
//     CPU time per block, as nbdkit's is, so the speed manager, its worker and every thread the
//     program runs count. With BENCH_OLD_SERVER naming another build's program, both run side by
//     side and each line fetches from both in turned order: "new/old" is the median of each
//     round's own ratio, with the lowest, highest and the rounds in which new was dearer. Beside
//     them, from the same run and the same peer process: nbdkit -t 1 (Debian's nbdkit, file
//     plugin, one thread per connection) serving the same bytes, read through libnbd in the same
//     pattern from the same addresses (one 32 KiB read in flight per link), and the loopback
//     ceiling: a server that does only the anchor's work and one writev per block on a thread
//     per link (what loopback TCP leaves for any server here), also keeping a copy of every block
//     in 3,201 slots as the upload cache must (what is left for a server that keeps that cache
//     and sends the bytes it checked). The one-address lines are measured twice: quiet, and with
//     link churn beside the fetch: one more link of the peer process, from an address of
//     10.9.1.x of its own (with room in every per-address share), connects, binds (nbdkit: its
//     handshake), asks one block and closes for every kChurnEvery blocks the fetch has taken, so
//     both servers serve the same churn per block and its cost counts in their CPU per block.
//     Each line is the median of interleaved repetitions, with the load (/proc/loadavg); the
//     ratio is the median of each repetition's own ratio, with the lowest and highest. Both
//     servers' CPU is read by one clock, the process CPU clock of each (nanoseconds, ended
//     threads included). The package is larger than the upload cache, as a fetch of a whole game
//     is, so most blocks are read from the file; the first line also pays for filling the empty
//     cache. A fetch that did not get every byte (a refused bind, a block not answered) is
//     named and the bench ends with status 1. Without nbdkit or libnbd the anchor is skipped
//     with a line saying so.
//
//   bench_block_server [folder] [package MiB] [repetitions] [AxL,...]
//                                    (defaults: /dev/shm or /tmp, 256, 7, 1x1,1x8,1x64,64x64)
//   BENCH_SERVER=program: the server program measured (default: this build's orvandel);
//   BENCH_OLD_SERVER=program: another build's program measured beside it, round by round;
//   BENCH_SERVER_PREFIX="/usr/bin/valgrind --tool=callgrind" runs the server(s) under a profiler;
//   BENCH_UPLOAD_LIMIT_KIB=n: instead of the lines above, the same shapes fetched from the
//     server(s) started with an upload limit of n KiB/s below what the links fetch, so the peers'
//     requests wait in the speed manager's queue (limited_lines).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/crc32.h"
#include "dbcache/db_data_cache_schema.h"
#include "loopback_ceiling_server.h"
#include "peers/block_peer_standin.h"
#include "pkgidx/pkg_idx_block_rule.h"
#include "pkgidx/pkg_idx_builder.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "ssn/CPkgDownCacheMgr.h"
#include "ustd/logger.h"
#include "orvandel/loopback_config.h"
#include "orvandel/server_process.h"
#include "bench_process.h"

#if ORV_HAVE_LIBNBD
#include <libnbd.h>
#endif

namespace {

namespace fs = std::filesystem;
constexpr uint32_t kPkg = 4711;
constexpr uint32_t kVer = 2;
constexpr uint32_t kFileMiB = 32;
constexpr uint64_t kChurnEvery = 16;  // blocks fetched per link that comes and goes beside them

double cpu_seconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Figure {
    double mb_per_s = 0;
    double mb_per_cpu_s = 0;
};

template <class F>
Figure measure(uint64_t bytes, F run) {
    const double w0 = now_seconds(), c0 = cpu_seconds();
    run();
    const double wall = now_seconds() - w0, cpu = cpu_seconds() - c0;
    return {bytes / 1e6 / wall, bytes / 1e6 / (cpu > 0 ? cpu : 1e-9)};
}

// The address of a fetching link (10.9.0.x) and of a churn link (10.9.1.x): peer bar servers
// outside the server's own subnets, each address counted alone.
std::string link_address(uint32_t link, uint32_t addresses) { return "10.9.0." + std::to_string(1 + link % addresses); }
std::string churn_address(uint64_t n) { return "10.9.1." + std::to_string(1 + n % 250); }

#if ORV_HAVE_LIBNBD
// A libnbd handle connected from `source` to 127.0.0.1:port; nullptr when it failed.
nbd_handle* nbd_from(const std::string& source, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    nbd_handle* nbd = nullptr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 || (nbd = nbd_create()) == nullptr) {
        ::close(fd);
        return nullptr;
    }
    if (nbd_connect_socket(nbd, fd) == -1) {  // the handle owns the socket from here
        nbd_close(nbd);
        return nullptr;
    }
    return nbd;
}
#endif

// One link of the churn beside a fetch; `block` is the one it asks. False when it was refused.
bool churn_link(const std::string& kind, uint16_t port, uint32_t block, const std::string& source) {
    if (kind == "ours") {
        peers::BlockPeerStandin peer;
        uint8_t result = 1;
        uint32_t reason = 0;
        std::vector<char> data;
        return peer.connect(port, source, 20000) && peer.bind(kPkg, kVer, 2, result, reason) && result == 0 &&
               peer.query_block(block, result, data) && result == 0;
    }
#if ORV_HAVE_LIBNBD
    nbd_handle* nbd = nbd_from(source, port);
    if (nbd == nullptr) return false;
    std::vector<char> data(32768);
    const bool read = nbd_pread(nbd, data.data(), data.size(), uint64_t{block} * 32768, 0) != -1;
    nbd_shutdown(nbd, 0);
    nbd_close(nbd);
    return read;
#else
    return false;
#endif
}

// The peer process: `links` links from `addresses` addresses to 127.0.0.1:port fetch blocks
// [0, blocks) once together, each its own share, one request in flight per link; prints the
// bytes fetched. A link refused or cut short says so on standard error.
//   kind "ours": block server stand-ins (bind, then QueryBlock); kind "nbd": libnbd reads of
//   32 KiB at the blocks' offsets in one file. churn: one more link comes and goes for every
//   kChurnEvery blocks fetched (its block is not counted).
int run_peers(const std::string& kind, uint16_t port, uint32_t addresses, uint32_t links, uint32_t blocks,
              bool churn) {
    std::atomic<uint64_t> fetched{0};
    std::atomic<bool> done{false};
    // Link i fetches blocks [first(i), first(i + 1)): every block once, whatever the count of links.
    const auto first = [&](uint32_t i) { return static_cast<uint32_t>(uint64_t{blocks} * i / links); };
    std::thread churner;
    if (churn) {
        churner = std::thread([&] {
            // Paced by the fetch itself, not by time: the same churn per block at any speed.
            for (uint64_t n = 1; n * kChurnEvery <= blocks; ++n) {
                while (fetched.load() / 32768 < n * kChurnEvery && !done.load()) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                if (done.load()) break;
                if (!churn_link(kind, port, static_cast<uint32_t>(n % blocks), churn_address(n))) {
                    std::fprintf(stderr, "churn link %llu from %s: refused or cut short\n",
                                 static_cast<unsigned long long>(n), churn_address(n).c_str());
                }
            }
        });
    }
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < links; ++i) {
        threads.emplace_back([&, i] {
            if (kind == "ours") {
                peers::BlockPeerStandin peer;
                uint8_t result = 1;
                uint32_t reason = 0;
                const std::string from = link_address(i, addresses);
                if (!peer.connect(port, from, 20000) || !peer.bind(kPkg, kVer, 2, result, reason) || result != 0) {
                    std::fprintf(stderr, "link %u from %s: no bind (result %u, reason %u)\n", i, from.c_str(), result,
                                 reason);
                    return;
                }
                std::vector<char> data;
                for (uint32_t b = first(i); b < first(i + 1); ++b) {
                    if (!peer.query_block(b, result, data) || result != 0) {
                        std::fprintf(stderr, "link %u from %s: block %u not answered (result %u)\n", i, from.c_str(),
                                     b, result);
                        break;
                    }
                    fetched += data.size();
                }
                return;
            }
#if ORV_HAVE_LIBNBD
            nbd_handle* nbd = nbd_from(link_address(i, addresses), port);
            if (nbd == nullptr) {
                std::fprintf(stderr, "link %u: %s\n", i, nbd_get_error() != nullptr ? nbd_get_error() : "no connection");
                return;
            }
            std::vector<char> data(32768);
            for (uint32_t b = first(i); b < first(i + 1); ++b) {
                if (nbd_pread(nbd, data.data(), data.size(), uint64_t{b} * 32768, 0) == -1) {
                    std::fprintf(stderr, "link %u: block %u not read: %s\n", i, b, nbd_get_error());
                    break;
                }
                fetched += data.size();
            }
            nbd_shutdown(nbd, 0);
            nbd_close(nbd);
#endif
        });
    }
    for (auto& t : threads) t.join();
    done = true;
    if (churner.joinable()) churner.join();
    std::printf("%llu\n", static_cast<unsigned long long>(fetched.load()));
    return 0;
}

// The package record as the data cache holds it, with texts of a real record's length: a look-up
// that copied the record per block would pay for them.
cy::dbdatacache::PkgInfo package_record() {
    cy::dbdatacache::PkgInfo info;
    info.pkg_id = kPkg;
    info.pkg_local_version = kVer;
    info.pkg_down_path = "D:\\pkg";
    info.pkg_name = "Legends of the Northern Realms: Complete Edition";
    info.pkg_run_exe = "\\bin\\win64\\NorthernRealmsLauncher.exe";
    info.pkg_main_exe = "\\bin\\win64\\NorthernRealms-Win64-Shipping.exe";
    info.pkg_run_param = "-USEALLAVAILABLECORES -dx12 -skipintro";
    info.pkg_source = "cloud catalogue, northern mirror";
    return info;
}

bool look_up(uint32_t id, cy::dbdatacache::PkgInfo& out) {
    out = package_record();
    return id == kPkg;
}

// The upload cache's hooks over that one record.
CPkgDownCacheMgr::Hooks cache_hooks() {
    CPkgDownCacheMgr::Hooks hooks;
    hooks.pkg_info = look_up;
    // As the data cache answers it: the folder alone, not a copy of the record.
    hooks.serve_path = [info = package_record()](uint32_t id, std::string* path) {
        if (id != kPkg || info.pkg_idc_delete_status || info.pkg_down_path.empty()) return false;
        if (path != nullptr) *path = info.pkg_down_path;
        return true;
    };
    hooks.upload_params = [] { return cy::dbdatacache::LsvsParamInfo{}; };
    return hooks;
}

// A server program running in a folder of its own (its config.xml, orvandel.ini and data.db)
// over the package on the bench's "D" drive; pid 0 when it did not start.
struct Program {
    pid_t pid = 0;
    uint16_t port = 0;  // its block server's
    std::string folder;
};

// Starts `program` (copied into `folder`: the program finds its files beside itself) with its
// block server on a free port and the package's record in data.db; waits for its READY.
// upload_kib: its upload limit (KiB/s); the default holds no peer back.
Program start_program(const std::string& program, const std::string& folder, const std::string& drive_d,
                      uint32_t upload_kib = 2000000) {
    Program p;
    p.folder = folder;
    fs::create_directories(folder + "/data");
    std::error_code ec;
    fs::copy_file(program, folder + "/orvandel", fs::copy_options::overwrite_existing, ec);
    orvtest::LoopbackConfig config;
    if (ec || !orvtest::make_loopback_config(config)) return p;
    std::ofstream(folder + "/config.xml") << config.xml;
    // Every listener on a port of its own: two programs run side by side in the bench's network.
    const std::vector<uint16_t> ports = orvtest::free_loopback_ports(12);
    if (ports.empty()) return p;
    std::ofstream(folder + "/orvandel.ini") << "[Main]\nType=1\nConverType=0\nDslistenport=" << ports[10]
                                            << "\nBslistenport=" << ports[11]
                                            << "\n[Drives]\nD=" << drive_d << "\n[Disk]\nKeepFreeMB=0\n";
    std::ofstream control(folder + "/ControlServer.ini");
    control << "[Ports]\n";
    size_t next = 0;
    for (const char* key : {"UploaderPort", "DisklessPort", "CommonUdpPort", "DiskServerPort", "DiskServerPort2",
                            "ToolPort", "CsPort", "DhcpPort", "DhcpClientPort", "TftpPort"}) {
        control << key << "=" << ports[next++] << "\n";
    }
    control.close();
    const std::string sql =
        std::string(cy::dbdatacache::kCreatePkgInfo) + ";" + "insert into pkg_info values (" +
        std::to_string(kPkg) + ", 'bench', 0, 1, 1, '', '', '', " + std::to_string(kVer) + ", " +
        std::to_string(kVer) + ", 0, 0, 0, 0, 0, 5, 0, '', '', '', 0, 0, 0, 1, 'D:\\pkg', 0);" +
        // Speeds of 2 GB/s (KiB/s): no limit holds a peer back (unset, the upload limit is 1 MiB/s).
        cy::dbdatacache::kCreateBarParamInfo + ";" +
        "insert into bar_param_info values ('down_load_speed', '2000000'), ('up_load_speed', '" +
        std::to_string(upload_kib) + "');";
    std::ofstream(folder + "/data.sql") << sql << "\n";
    if (std::system(("sqlite3 -batch '" + folder + "/data/data.db' < '" + folder + "/data.sql'").c_str()) != 0) {
        std::fprintf(stderr, "sqlite3 could not write %s/data/data.db\n", folder.c_str());
        return p;
    }
    orvtest::NotifySocket notify(folder + "/notify.sock");
    // BENCH_SERVER_PREFIX (words before the program, e.g. a profiler's command) runs the server
    // under another program; its CPU figures are then that program's.
    std::vector<std::string> args;
    if (const char* prefix = std::getenv("BENCH_SERVER_PREFIX"); prefix != nullptr) {
        std::istringstream words(prefix);
        for (std::string word; words >> word;) args.push_back(word);
    }
    args.push_back(folder + "/orvandel");
    p.pid = ::fork();
    if (p.pid == 0) {
        const int out = ::open((folder + "/server.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::setenv("ORVANDEL_LOCK_DIR", folder.c_str(), 1);
        ::setenv("NOTIFY_SOCKET", notify.path().c_str(), 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (p.pid < 0 || !notify.ok() || !notify.wait_ready(120000)) {
        std::fprintf(stderr, "%s did not start (see %s/server.out)\n", program.c_str(), folder.c_str());
        if (p.pid > 0) {
            ::kill(p.pid, SIGKILL);
            ::waitpid(p.pid, nullptr, 0);
        }
        p.pid = 0;
        return p;
    }
    p.port = config.bsp2p_port;
    return p;
}

void stop_program(Program& p) {
    if (p.pid <= 0) return;
    ::kill(p.pid, SIGTERM);
    ::waitpid(p.pid, nullptr, 0);
    p.pid = 0;
}

// The bench's own network namespace with loopback up and 10.9.0.0/16 local on it (the peers'
// addresses, outside the subnets of the server, whose only interface is loopback).
bool own_network() {
    return ::unshare(CLONE_NEWNET) == 0 && orvtest::loopback_up() &&
           std::system("ip route add local 10.9.0.0/16 dev lo table local") == 0;
}

struct Fetch {
    uint64_t bytes = 0;
    double mb_per_s = 0;
    double cpu_us_per_block = 0;  // of the server
    double switches_per_block = 0;  // of the server process's threads
};

// CPU seconds of a whole process, its ended threads included (nbdkit's connection threads end
// with their links), in nanoseconds: both servers are measured by this one clock, the block
// server's as nbdkit's, and neither in clock ticks of 10 ms.
double server_cpu_seconds(pid_t pid) {
    clockid_t clock = 0;
    timespec t{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// One fetch by the peer process; the server's CPU is this process's (server_pid 0: the loopback
// ceiling) or another's.
Fetch fetch(const std::string& kind, uint16_t port, uint32_t addresses, uint32_t links, uint32_t blocks,
            pid_t server_pid = 0, bool churn = false) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    const std::string self = fs::read_symlink("/proc/self/exe");
    const pid_t server = server_pid == 0 ? ::getpid() : server_pid;
    const double w0 = now_seconds();
    const double c0 = server_cpu_seconds(server);
    // nbdkit's connection threads end with their links and take their switches with them: its
    // count is not printed.
    const uint64_t s0 = bench::context_switches(server);
    const pid_t peers =
        bench::spawn({self, "--peers", kind, std::to_string(port), std::to_string(addresses), std::to_string(links),
                      std::to_string(blocks), churn ? "churn" : "quiet"},
                     out[1]);
    ::close(out[1]);
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    if (peers > 0) ::waitpid(peers, nullptr, 0);
    const double wall = now_seconds() - w0;
    const double cpu = server_cpu_seconds(server) - c0;
    Fetch f;
    f.bytes = std::strtoull(text.c_str(), nullptr, 10);
    f.mb_per_s = f.bytes / 1e6 / wall;
    f.cpu_us_per_block = f.bytes > 0 ? cpu * 1e6 / (f.bytes / 32768.0) : 0;
    // A loaded machine adds its preemptions to the server's own switches.
    f.switches_per_block = f.bytes > 0 ? (bench::context_switches(server) - s0) / (f.bytes / 32768.0) : 0;
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// nbdkit -t 1 serving `file` on a loopback port; 0 when it cannot be started. nbdkit writes its
// pid file once it listens: a port another program holds (another run of this bench) is never
// taken for its own.
pid_t start_nbdkit(const std::string& file, uint16_t& port) {
    const std::string pid_file = file + ".nbdkit.pid";
    for (uint16_t candidate = 43100; candidate < 43200; ++candidate) {
        ::unlink(pid_file.c_str());
        const pid_t pid = bench::spawn({"/usr/bin/nbdkit", "-f", "-t", "1", "-i", "127.0.0.1", "-p",
                                        std::to_string(candidate), "-P", pid_file, "--exit-with-parent", "file", file});
        if (pid <= 0) return 0;
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) break;  // the port was taken
            if (::access(pid_file.c_str(), F_OK) == 0) {
                port = candidate;
                return pid;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    return 0;
}

// The old build's figures beside the new one's, round by round: its CPU per block and MB/s, and
// each round's own new/old ratio.
struct BesideOld {
    std::vector<double> us, mb, new_over_old;
    void add(const Fetch& ours, const Fetch& was) {
        us.push_back(was.cpu_us_per_block);
        mb.push_back(was.mb_per_s);
        if (was.cpu_us_per_block > 0) new_over_old.push_back(ours.cpu_us_per_block / was.cpu_us_per_block);
    }
    // "   old: ..., new/old median (lowest..highest; dearer in n of rounds)".
    void print() const {
        const auto [low, high] = std::minmax_element(new_over_old.begin(), new_over_old.end());
        const auto dearer =
            std::count_if(new_over_old.begin(), new_over_old.end(), [](double q) { return q > 1; });
        std::printf("   old: %6.1f us (%6.1f MB/s), new/old %.2f (%.2f..%.2f; dearer in %ld of %zu)",
                    median(us), median(mb), median(new_over_old), new_over_old.empty() ? 0 : *low,
                    new_over_old.empty() ? 0 : *high, static_cast<long>(dearer), new_over_old.size());
    }
};

// The lines with an upload limit below what the links fetch (BENCH_UPLOAD_LIMIT_KIB): while the
// limit's budget is spent the peers' requests wait in the speed manager's queue and its worker
// serves them at the limit's pace (push on a network thread, pop and serve on the worker, its
// tick); only those that find budget left are served where they arrive. The MB/s printed is the
// fetch's, which the limit holds.
// The server, and with BENCH_OLD_SERVER another build beside it in turned order, each started
// with the limit; no anchors (nbdkit has no limit). Returns the bench's status.
template <class Shape>
int limited_lines(const std::string& root, const std::vector<Shape>& shapes, int repetitions, uint32_t blocks,
                  uint64_t bytes, uint32_t upload_kib) {
    const char* chosen = std::getenv("BENCH_SERVER");
    const char* old_program = std::getenv("BENCH_OLD_SERVER");
    Program server = start_program(chosen != nullptr ? chosen : ORV_SERVER_PROGRAM, root + "/server",
                                   root + "/D", upload_kib);
    Program old;
    if (server.pid != 0 && old_program != nullptr) {
        old = start_program(old_program, root + "/old", root + "/D", upload_kib);
    }
    if (server.pid == 0 || (old_program != nullptr && old.pid == 0)) {
        stop_program(server);
        return 1;
    }
    std::printf("upload limit %u KiB/s (%.1f MB/s)   server: %s%s%s\n", upload_kib, upload_kib * 1024 / 1e6,
                chosen != nullptr ? chosen : ORV_SERVER_PROGRAM, old_program != nullptr ? "   old: " : "",
                old_program != nullptr ? old_program : "");
    int status = 0;
    for (const Shape& shape : shapes) {
        std::vector<double> ours_us, ours_mb, load;
        BesideOld beside_old;
        for (int r = 0; r < repetitions; ++r) {
            Fetch ours, was;
            for (int k = 0; k < 2; ++k) {
                Fetch& f = (k + r) % 2 == 0 ? ours : was;
                const Program& p = (k + r) % 2 == 0 ? server : old;
                if (p.pid == 0) continue;
                f = fetch("ours", p.port, shape.addresses, shape.links, blocks, p.pid);
                if (f.bytes != bytes) {
                    std::fprintf(stderr, "%ux%u limited, %s: a fetch got %llu of %llu bytes\n",
                                 shape.addresses, shape.links, &p == &server ? "server" : "old server",
                                 static_cast<unsigned long long>(f.bytes),
                                 static_cast<unsigned long long>(bytes));
                    status = 1;
                }
            }
            ours_us.push_back(ours.cpu_us_per_block);
            ours_mb.push_back(ours.mb_per_s);
            if (old.pid != 0) beside_old.add(ours, was);
            load.push_back(bench::load_average());
        }
        std::printf("block server, %5s links, upload limit: %6.1f us CPU per block (%6.1f MB/s)",
                    (std::to_string(shape.addresses) + "x" + std::to_string(shape.links)).c_str(),
                    median(ours_us), median(ours_mb));
        if (old.pid != 0) beside_old.print();
        std::printf("   load %.1f\n", median(load));
        std::fflush(stdout);
    }
    stop_program(old);
    stop_program(server);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 8 && std::string(argv[1]) == "--peers") {
        return run_peers(argv[2], static_cast<uint16_t>(std::atoi(argv[3])), static_cast<uint32_t>(std::atoi(argv[4])),
                         static_cast<uint32_t>(std::atoi(argv[5])), static_cast<uint32_t>(std::atoi(argv[6])),
                         std::string(argv[7]) == "churn");
    }
    ustd::log::Logger::instance().set_mask(0);
    if (!own_network()) {
        std::fprintf(stderr, "FAILED: the bench needs a network namespace of its own (run it as root)\n");
        return 1;
    }
    const std::string base = argc > 1 ? argv[1] : (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    const uint32_t mib = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 256;
    const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    struct Shape {
        uint32_t addresses;
        uint32_t links;
    };
    std::vector<Shape> shapes;  // the lines after the first fill: addresses x links of each
    for (std::istringstream list(argc > 4 ? argv[4] : "1x1,1x8,1x64,64x64"); list.good();) {
        std::string item;
        std::getline(list, item, ',');
        const size_t x = item.find('x');
        const int a = x == std::string::npos ? 1 : std::atoi(item.c_str());
        const int n = std::atoi(item.c_str() + (x == std::string::npos ? 0 : x + 1));
        if (a > 0 && a <= 250 && n > 0) shapes.push_back({static_cast<uint32_t>(a), static_cast<uint32_t>(n)});
    }
    const std::string root = base + "/orv_block_bench_" + std::to_string(::getpid());
    fs::create_directories(root);
    std::ofstream(root + "/orvandel.ini") << "[Drives]\nD=" << root << "/D\n";
    platform::DriveMap drives(root, root + "/orvandel.ini");
    std::string folder;
    drives.to_native("D:\\pkg", &folder);
    fs::create_directories(folder);

    // The package: files of 32 MiB of random bytes, and its index.
    pkt::pkgidx::PkgIdxHead index;
    index.package_id = kPkg;
    index.version = kVer;
    std::mt19937_64 rng(7);
    std::vector<std::string> files;
    for (uint32_t f = 0; f * kFileMiB < mib; ++f) {
        std::vector<uint64_t> words((size_t{kFileMiB} << 20) / 8);
        for (auto& w : words) w = rng();
        const std::string path = folder + "/f" + std::to_string(f) + ".bin";
        FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(words.data(), 8, words.size(), out);
        std::fclose(out);
        pkt::pkgidx::append_file_entry(index, path, "\\f" + std::to_string(f) + ".bin");
        files.push_back(path);
    }
    pkt::pkgidx::save_pkg_idx(folder + "/cyqndspkg.idx", index);
    const uint32_t blocks = static_cast<uint32_t>(index.blocks.size());
    const uint64_t bytes = uint64_t{mib} << 20;

    // 1. Reader against its anchor (the package is in the page cache: it was just written).
    std::vector<char> buffer(pkt::pkgidx::kPkgIdxMaxBlockLength);
    uint32_t sink = 0;
    const Figure anchor = measure(bytes, [&] {
        for (const auto& path : files) {
            const int fd = ::open(path.c_str(), O_RDONLY);
            for (uint64_t at = 0; at < (uint64_t{kFileMiB} << 20); at += 32768) {
                const ssize_t n = ::pread(fd, buffer.data(), 32768, static_cast<off_t>(at));
                uint32_t s1 = 0, s2 = 0, split = 0;
                pkt::pkgidx::byte_sum_checksum(buffer.data(), static_cast<uint32_t>(n), s1, s2, split);
                sink += ustd::crc32(buffer.data(), static_cast<int>(n)) + s1 + s2;
            }
            ::close(fd);
        }
    });
    CPkgDownCacheMgr cache(&drives);
    cache.set_hooks(cache_hooks());
    // Distinct versions keep every read out of the block cache: each block is read from the file.
    const Figure reader = measure(bytes, [&] {
        std::shared_ptr<CPackageCache> package;
        cache.LookupAndLoadPkg(kPkg, kVer, package, false);
        std::vector<char> data;
        for (uint32_t b = 0; b < blocks; ++b) {
            uint32_t error = 0;
            if (!package->LoadBlock(b, data, error)) std::fprintf(stderr, "block %u failed: %u\n", b, error);
        }
    });
    std::printf(
        "block reader:  %8.1f MB/s, %8.1f MB/s per core   anchor pread+CRC+sums: %8.1f MB/s, %8.1f MB/s per "
        "core   ratio %.2f (per core)\n",
        reader.mb_per_s, reader.mb_per_cpu_s, anchor.mb_per_s, anchor.mb_per_cpu_s,
        reader.mb_per_cpu_s / anchor.mb_per_cpu_s);

    if (const char* kib = std::getenv("BENCH_UPLOAD_LIMIT_KIB"); kib != nullptr) {
        const int status = limited_lines(root, shapes, repetitions, blocks, bytes,
                                         static_cast<uint32_t>(std::strtoul(kib, nullptr, 10)));
        fs::remove_all(root);
        return status;
    }

    // 2. The server programs on loopback.
    std::vector<std::string> failures;
    {
        const char* chosen = std::getenv("BENCH_SERVER");
        Program server = start_program(chosen != nullptr ? chosen : ORV_SERVER_PROGRAM, root + "/server", root + "/D");
        Program old;
        const char* old_program = std::getenv("BENCH_OLD_SERVER");
        if (server.pid != 0 && old_program != nullptr) old = start_program(old_program, root + "/old", root + "/D");
        if (server.pid == 0 || (old_program != nullptr && old.pid == 0)) {
            stop_program(server);
            return 1;  // the folder stays for its server.out
        }
        std::printf("server: %s%s%s\n", chosen != nullptr ? chosen : ORV_SERVER_PROGRAM,
                    old_program != nullptr ? "   old: " : "", old_program != nullptr ? old_program : "");
        // The anchor: nbdkit serves the package's bytes as one file (the files one after another).
        const std::string whole = root + "/whole.bin";
        {
            std::ofstream all(whole, std::ios::binary);
            for (const auto& path : files) all << std::ifstream(path, std::ios::binary).rdbuf();
        }
        uint16_t nbd_port = 0;
        pid_t nbdkit = 0;
#if ORV_HAVE_LIBNBD
        if (::access("/usr/bin/nbdkit", X_OK) != 0) {
            std::printf("anchor skipped: /usr/bin/nbdkit (Debian package nbdkit) is not installed\n");
        } else if ((nbdkit = start_nbdkit(whole, nbd_port)) == 0) {
            std::printf("anchor skipped: nbdkit did not start on loopback\n");
        }
#else
        std::printf("anchor skipped: built without libnbd (Debian package libnbd-dev)\n");
#endif
        // Each line fetches with the same peers from the server(s), from nbdkit and from the
        // loopback ceiling, interleaved; the first fills the empty upload cache, the later ones
        // find it full.
        bench_down::LoopbackCeilingServer ceiling(files, kFileMiB * 32, index);
        // The same keeping a copy of each block served, as many as the upload cache holds.
        bench_down::LoopbackCeilingServer ceiling_with_copies(files, kFileMiB * 32, index,
                                                              CPkgDownCacheMgr::kMaxCachedBlocks + 1);
        struct Line {
            Shape shape;
            const char* note;
            int repetitions;
            bool churn;
        };
        std::vector<Line> lines{{{1, 1}, " (first fill of the upload cache)", 1, false}};
        for (const bool churn : {false, true}) {
            for (const Shape& shape : shapes) {
                // Churn beside links from one address: a café's other peers come and go.
                if (!churn || shape.addresses == 1) lines.push_back({shape, "", repetitions, churn});
            }
        }
        for (const Line& line : lines) {
            std::vector<double> ours_us, ours_mb, ours_sw, nbd_us, ratios, best_us, kept_us, load;
            BesideOld beside_old;
            const std::string name = std::to_string(line.shape.addresses) + "x" + std::to_string(line.shape.links) +
                                     (line.churn ? " + churn" : "");
            const auto check = [&](const char* who, const Fetch& f) {
                if (f.bytes == bytes) return;
                char text[200];
                std::snprintf(text, sizeof text, "%s, %s: a fetch got %llu of %llu bytes", name.c_str(), who,
                              static_cast<unsigned long long>(f.bytes), static_cast<unsigned long long>(bytes));
                failures.push_back(text);
                std::fprintf(stderr, "%s\n", text);
            };
            const auto run = [&](const char* kind, uint16_t port, pid_t pid) {
                return fetch(kind, port, line.shape.addresses, line.shape.links, blocks, pid, line.churn);
            };
            for (int r = 0; r < line.repetitions; ++r) {
                // The order turns each repetition: none of new, old and nbdkit always follows another.
                Fetch ours, was, nbd;
                for (int k = 0; k < 3; ++k) {
                    switch ((k + r) % 3) {
                        case 0: ours = run("ours", server.port, server.pid); check("server", ours); break;
                        case 1: if (old.pid != 0) { was = run("ours", old.port, old.pid); check("old server", was); } break;
                        default: if (nbdkit != 0) { nbd = run("nbd", nbd_port, nbdkit); check("nbdkit", nbd); } break;
                    }
                }
                ours_us.push_back(ours.cpu_us_per_block);
                ours_mb.push_back(ours.mb_per_s);
                ours_sw.push_back(ours.switches_per_block);
                if (old.pid != 0) beside_old.add(ours, was);
                if (nbdkit != 0) {
                    nbd_us.push_back(nbd.cpu_us_per_block);
                    if (ours.cpu_us_per_block > 0) ratios.push_back(nbd.cpu_us_per_block / ours.cpu_us_per_block);
                }
                // The ceilings serve no churn: they are measured on the quiet lines only.
                if (!line.churn) {
                    const Fetch best = run("ours", ceiling.port(), 0);
                    check("loopback ceiling", best);
                    best_us.push_back(best.cpu_us_per_block);
                    const Fetch kept = run("ours", ceiling_with_copies.port(), 0);
                    check("ceiling keeping copies", kept);
                    kept_us.push_back(kept.cpu_us_per_block);
                }
                load.push_back(bench::load_average());
            }
            std::printf("block server, %5s links%s: %6.1f us CPU per block, %.2f switches (%6.1f MB/s)",
                        (std::to_string(line.shape.addresses) + "x" + std::to_string(line.shape.links)).c_str(),
                        line.churn ? " + churn" : "", median(ours_us), median(ours_sw), median(ours_mb));
            if (old.pid != 0) beside_old.print();
            if (nbdkit != 0) {
                const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
                std::printf("   nbdkit -t 1: %6.1f us, ratio %.2f of nbdkit (goal 1.0; %.2f..%.2f)", median(nbd_us),
                            median(ratios), ratios.empty() ? 0 : *low, ratios.empty() ? 0 : *high);
            }
            if (!line.churn) {
                // The ceiling's own ratio: what any server that checks every block could reach here.
                std::printf("   loopback ceiling: %6.1f us", median(best_us));
                if (nbdkit != 0) std::printf(" (ratio %.2f)", median(nbd_us) / median(best_us));
                // And what any server that also keeps the upload cache's copies could reach.
                std::printf("   ceiling keeping copies: %6.1f us", median(kept_us));
                if (nbdkit != 0) std::printf(" (ratio %.2f)", median(nbd_us) / median(kept_us));
            }
            std::printf("   pread+CRC+sums: %5.1f us   load %.1f%s\n", 32768 / anchor.mb_per_cpu_s, median(load),
                        line.note);
            std::fflush(stdout);
        }
        if (nbdkit != 0) {
            ::kill(nbdkit, SIGTERM);
            ::waitpid(nbdkit, nullptr, 0);
        }
        stop_program(old);
        stop_program(server);
    }
    fs::remove_all(root);
    if (!failures.empty()) {
        std::fprintf(stderr, "FAILED: %zu fetch(es) incomplete; their figures do not stand:\n", failures.size());
        for (const auto& f : failures) std::fprintf(stderr, "  %s\n", f.c_str());
        return 1;
    }
    return sink == 42 ? 1 : 0;
}

// Block serving cost, each figure beside its anchors from the same run:
//  1. the block reader and upload cache (index look-up, cached open file, pread, length, CRC-32
//     and byte sums) over every block of a package in the page cache, against a loop of
//     pread + CRC-32 + byte sums over the same blocks; MB/s per core of CPU time;
//  2. the block server on loopback (listener, bind, QueryBlock, read, QueryBlockAck) fetched by
//     1, 8 and 64 stand-in peers at once, one request in flight per link, which together fetch
//     the package once. The server runs in a process of its own (this program started again with
//     --serve) and the peers in another (started with --peers), so the server's figure is its
//     process's CPU time per block, as nbdkit's is. Beside it, from
//     the same run and the same peer process: nbdkit -t 1 (Debian's nbdkit, file plugin, one
//     thread per connection) serving the same bytes, read through libnbd in the same pattern
//     (one 32 KiB read in flight per link), and the loopback ceiling: a server that does only the
//     anchor's work and one writev per block on a thread per link (what loopback TCP leaves for
//     any server here), also keeping a copy of every block in 3,201 slots as the upload cache
//     must (what is left for a server that keeps that cache and sends the bytes it checked).
//     Each line count is measured twice: quiet, and with link churn beside the fetch (a café's
//     PCs come and go): one more link of the peer process connects, binds (nbdkit: its
//     handshake), asks one block and closes for every kChurnEvery blocks the fetch has taken, so
//     both servers serve the same churn per block and its cost counts in their CPU per block.
//     Each line is the median of interleaved repetitions, with the load (/proc/loadavg); the
//     ratio is the median of each repetition's own ratio (its two fetches ran back to back), with
//     the lowest and highest. Both servers' CPU is read by one clock, the process CPU clock of
//     each (nanoseconds, ended threads included). The package is larger than the upload cache,
//     as a fetch of a whole game is, so most blocks are read from the file; the first line also
//     pays for filling the empty cache. Without nbdkit or libnbd the anchor is skipped with a
//     line saying so.
//
//   bench_block_server [folder] [package MiB] [repetitions] [links,...]
//                                            (defaults: /dev/shm or /tmp, 256, 7, 1,8,64)
//   BENCH_LAYOUT=workers,per_shard in the environment chooses the TCP port's layout;
//   BENCH_SERVER_PREFIX="/usr/bin/valgrind --tool=callgrind" runs the block server under a profiler.
#include <fcntl.h>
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
#include "loopback_ceiling_server.h"
#include "peers/block_peer_standin.h"
#include "pkgidx/pkg_idx_block_rule.h"
#include "pkgidx/pkg_idx_builder.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "ssn/BsP2pSSNMgr.h"
#include "ssn/CPkgDownCacheMgr.h"
#include "ustd/logger.h"
#include "ustd/net/asio/asio.h"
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

// One link of the churn beside a fetch; `block` is the one it asks.
void churn_link(const std::string& kind, uint16_t port, uint32_t block) {
    if (kind == "ours") {
        peers::BlockPeerStandin peer;
        uint8_t result = 1;
        uint32_t reason = 0;
        std::vector<char> data;
        if (peer.connect(port, 20000) && peer.bind(kPkg, kVer, 2, result, reason) && result == 0) {
            static_cast<void>(peer.query_block(block, result, data));
        }
        return;
    }
#if ORV_HAVE_LIBNBD
    nbd_handle* nbd = nbd_create();
    if (nbd == nullptr) return;
    std::vector<char> data(32768);
    if (nbd_connect_tcp(nbd, "127.0.0.1", std::to_string(port).c_str()) != -1) {
        static_cast<void>(nbd_pread(nbd, data.data(), data.size(), uint64_t{block} * 32768, 0));
        nbd_shutdown(nbd, 0);
    }
    nbd_close(nbd);
#endif
}

// The peer process: `links` links to 127.0.0.1:port fetch blocks [0, blocks) once together,
// each its own share, one request in flight per link; prints the bytes fetched.
//   kind "ours": block server stand-ins (bind, then QueryBlock); kind "nbd": libnbd reads of
//   32 KiB at the blocks' offsets in one file. churn: one more link comes and goes for every
//   kChurnEvery blocks fetched (its block is not counted).
int run_peers(const std::string& kind, uint16_t port, uint32_t links, uint32_t blocks, bool churn) {
    std::atomic<uint64_t> fetched{0};
    std::atomic<bool> done{false};
    const uint32_t share = blocks / links;
    std::thread churner;
    if (churn) {
        churner = std::thread([&] {
            // Paced by the fetch itself, not by time: the same churn per block at any speed.
            for (uint64_t n = 1; n * kChurnEvery <= uint64_t{share} * links; ++n) {
                while (fetched.load() / 32768 < n * kChurnEvery && !done.load()) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                if (done.load()) break;
                churn_link(kind, port, static_cast<uint32_t>(n % blocks));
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
                if (!peer.connect(port, 20000) || !peer.bind(kPkg, kVer, 2, result, reason) || result != 0) {
                    std::fprintf(stderr, "peer %u: no bind\n", i);
                    return;
                }
                std::vector<char> data;
                for (uint32_t b = 0; b < share; ++b) {
                    if (!peer.query_block(i * share + b, result, data) || result != 0) break;
                    fetched += data.size();
                }
                return;
            }
#if ORV_HAVE_LIBNBD
            nbd_handle* nbd = nbd_create();
            if (nbd == nullptr || nbd_connect_tcp(nbd, "127.0.0.1", std::to_string(port).c_str()) == -1) {
                std::fprintf(stderr, "link %u: %s\n", i, nbd_get_error());
                if (nbd != nullptr) nbd_close(nbd);
                return;
            }
            std::vector<char> data(32768);
            for (uint32_t b = 0; b < share; ++b) {
                if (nbd_pread(nbd, data.data(), data.size(), uint64_t{i * share + b} * 32768, 0) == -1) break;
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

// The serving process: the block server over the package under `root`, on a port the system
// chooses, which it prints; it stops when its standard input closes (the bench has ended or died).
// BENCH_LAYOUT=workers,per_shard in the environment chooses the TCP port's layout.
int run_server(const std::string& root) {
    ustd::log::Logger::instance().set_mask(0);
    if (const char* layout = std::getenv("BENCH_LAYOUT"); layout != nullptr && std::strchr(layout, ',') != nullptr) {
        ustd::net::asio::set_port_layout(static_cast<uint32_t>(std::atoi(layout)),
                                         static_cast<uint32_t>(std::atoi(std::strchr(layout, ',') + 1)));
    }
    platform::DriveMap drives(root, root + "/orvandel.ini");
    ustd::net::asio::tcp_init();
    uint16_t port = 0;
    {
        CPkgDownCacheMgr cache(&drives);
        cache.set_hooks(cache_hooks());
        cybs::bs::BsP2pSSNMgr server(&cache);
        cybs::bs::BsP2pSSNMgr::Hooks hooks;
        hooks.pkg_info = look_up;
        hooks.upload_params = [] {
            cy::dbdatacache::LsvsParamInfo p;
            p.bs_peer_count = 1000;
            return p;
        };
        server.set_hooks(hooks);
        cybs::config::XmlConfig cfg;
        cfg.bs_listen_ip = "127.0.0.1";
        if (server.start(cfg)) port = server.get_ssn_port();
        std::printf("%u\n", port);
        std::fflush(stdout);
        char ignored[64];
        while (port != 0 && ::read(0, ignored, sizeof ignored) > 0) {
        }
        server.stop();
    }
    ustd::net::asio::tcp_release();
    return port != 0 ? 0 : 1;
}

// Starts the serving process: its pid (0 when it did not start), the port it serves on, and the
// pipe that keeps it running (closing it stops the server).
pid_t start_server(const std::string& root, uint16_t& port, int& keep_running) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return 0;
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return 0;
    }
    const std::string self = fs::read_symlink("/proc/self/exe");
    // BENCH_SERVER_PREFIX (words before the program, e.g. a profiler's command) runs the server
    // under another program; its CPU figures are then that program's.
    std::vector<std::string> args;
    if (const char* prefix = std::getenv("BENCH_SERVER_PREFIX"); prefix != nullptr) {
        std::istringstream words(prefix);
        for (std::string word; words >> word;) args.push_back(word);
    }
    args.insert(args.end(), {self, "--serve", root});
    const pid_t pid = bench::spawn(args, out[1], in[0]);
    ::close(out[1]);
    ::close(in[0]);
    std::string text;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') text += c;
    ::close(out[0]);
    port = static_cast<uint16_t>(std::atoi(text.c_str()));
    keep_running = in[1];
    if (pid <= 0 || port == 0) {
        ::close(in[1]);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        return 0;
    }
    return pid;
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
Fetch fetch(const std::string& kind, uint16_t port, uint32_t links, uint32_t blocks, pid_t server_pid = 0,
            bool churn = false) {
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
        bench::spawn({self, "--peers", kind, std::to_string(port), std::to_string(links), std::to_string(blocks),
                      churn ? "churn" : "quiet"},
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "--peers") {
        return run_peers(argv[2], static_cast<uint16_t>(std::atoi(argv[3])), static_cast<uint32_t>(std::atoi(argv[4])),
                         static_cast<uint32_t>(std::atoi(argv[5])), std::string(argv[6]) == "churn");
    }
    if (argc == 3 && std::string(argv[1]) == "--serve") return run_server(argv[2]);
    ustd::log::Logger::instance().set_mask(0);
    const std::string base = argc > 1 ? argv[1] : (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    const uint32_t mib = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 256;
    const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    std::vector<uint32_t> links;  // the lines after the first fill: links of each
    for (std::istringstream list(argc > 4 ? argv[4] : "1,8,64"); list.good();) {
        std::string item;
        std::getline(list, item, ',');
        if (const int n = std::atoi(item.c_str()); n > 0) links.push_back(static_cast<uint32_t>(n));
    }
    const std::string root = base + "/orv_block_bench_" + std::to_string(::getpid());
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

    // 2. The block server on loopback, in a process of its own.
    {
        uint16_t port = 0;
        int keep_server = -1;
        const pid_t server = start_server(root, port, keep_server);
        if (server == 0) {
            std::fprintf(stderr, "the block server did not start\n");
            fs::remove_all(root);
            return 1;
        }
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
        // Each line fetches with the same peers from the block server, from nbdkit and from the
        // loopback ceiling, interleaved; the first fills the empty upload cache, the later ones
        // find it full.
        bench_down::LoopbackCeilingServer ceiling(files, kFileMiB * 32, index);
        // The same keeping a copy of each block served, as many as the upload cache holds.
        bench_down::LoopbackCeilingServer ceiling_with_copies(files, kFileMiB * 32, index,
                                                              CPkgDownCacheMgr::kMaxCachedBlocks + 1);
        struct Line {
            uint32_t peers;
            const char* note;
            int repetitions;
            bool churn;
        };
        std::vector<Line> lines{{1, " (first fill of the upload cache)", 1, false}};
        for (const bool churn : {false, true}) {
            for (const uint32_t peers : links) lines.push_back({peers, "", repetitions, churn});
        }
        for (const Line& line : lines) {
            std::vector<double> ours_us, ours_mb, ours_sw, nbd_us, ratios, best_us, kept_us, load;
            bool complete = true;
            for (int r = 0; r < line.repetitions; ++r) {
                // Every other repetition nbdkit goes first: neither side always follows the other.
                Fetch nbd;
                const bool nbd_first = nbdkit != 0 && r % 2 == 1;
                if (nbd_first) nbd = fetch("nbd", nbd_port, line.peers, blocks, nbdkit, line.churn);
                const Fetch ours = fetch("ours", port, line.peers, blocks, server, line.churn);
                ours_us.push_back(ours.cpu_us_per_block);
                ours_mb.push_back(ours.mb_per_s);
                ours_sw.push_back(ours.switches_per_block);
                complete = complete && ours.bytes == bytes;
                if (nbdkit != 0) {
                    if (!nbd_first) nbd = fetch("nbd", nbd_port, line.peers, blocks, nbdkit, line.churn);
                    nbd_us.push_back(nbd.cpu_us_per_block);
                    // Each repetition's pair ran back to back: its ratio sees one load.
                    if (ours.cpu_us_per_block > 0) ratios.push_back(nbd.cpu_us_per_block / ours.cpu_us_per_block);
                    complete = complete && nbd.bytes == bytes;
                }
                // The ceilings serve no churn: they are measured on the quiet lines only.
                if (!line.churn) {
                    const Fetch best = fetch("ours", ceiling.port(), line.peers, blocks);
                    best_us.push_back(best.cpu_us_per_block);
                    complete = complete && best.bytes == bytes;
                    const Fetch kept = fetch("ours", ceiling_with_copies.port(), line.peers, blocks);
                    kept_us.push_back(kept.cpu_us_per_block);
                    complete = complete && kept.bytes == bytes;
                }
                load.push_back(bench::load_average());
            }
            std::printf("block server, %2u links%s: %6.1f us CPU per block, %.2f switches (%6.1f MB/s)", line.peers,
                        line.churn ? " + churn" : "", median(ours_us), median(ours_sw), median(ours_mb));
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
            if (!complete) std::fprintf(stderr, "a fetch of this line did not get all %llu bytes\n",
                                        static_cast<unsigned long long>(bytes));
        }
        if (nbdkit != 0) {
            ::kill(nbdkit, SIGTERM);
            ::waitpid(nbdkit, nullptr, 0);
        }
        ::close(keep_server);
        ::waitpid(server, nullptr, 0);
    }
    fs::remove_all(root);
    return sink == 42 ? 1 : 0;
}

// Block serving throughput, each figure beside its anchor from the same run:
//  1. the block reader and upload cache (index look-up, cached open file, pread, length, CRC-32
//     and byte sums) over every block of a package in the page cache, against a loop of
//     pread + CRC-32 + byte sums over the same blocks; MB/s per core of CPU time;
//  2. the block server on loopback (listener, bind, QueryBlock, read, QueryBlockAck) fetched
//     by 1, 8 and 64 stand-in peers at once, which together fetch the package once; MB per
//     CPU-second of the server (the process's CPU time less that of the peers' threads),
//     beside the same anchor, and beside the loopback ceiling: the same peers fetching from a
//     server that does only the anchor's work and one writev per block on a thread per link
//     (what loopback TCP leaves for any server here). The package is larger than the upload
//     cache, as a fetch of a whole game is, so most blocks are read from the file; the first
//     line also pays for filling the empty cache.
//
//   bench_block_server [folder] [package MiB]     (defaults: /dev/shm or /tmp, 256)
#include <fcntl.h>
#include <time.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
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

namespace {

namespace fs = std::filesystem;
constexpr uint32_t kPkg = 4711;
constexpr uint32_t kVer = 2;
constexpr uint32_t kFileMiB = 32;

double cpu_seconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// CPU time of the calling thread.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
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

struct Fetch {
    uint64_t bytes = 0;
    double mb_per_s = 0;
    double mb_per_cpu_s = 0;  // of the server: the process's CPU time less that of the peers' threads
};

// `peers` stand-in peers on loopback fetch the package once together, each its own share.
Fetch fetch(uint16_t port, uint32_t peers, uint32_t blocks) {
    std::atomic<uint64_t> fetched{0};
    std::atomic<uint64_t> peer_cpu_ns{0};
    const uint32_t share = blocks / peers;
    const double w0 = now_seconds(), c0 = cpu_seconds();
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < peers; ++i) {
        threads.emplace_back([&, i] {
            peers::BlockPeerStandin peer;
            uint8_t result = 1;
            uint32_t reason = 0;
            if (!peer.connect(port, 20000) || !peer.bind(kPkg, kVer, 2, result, reason) || result != 0) {
                std::fprintf(stderr, "peer %u: no bind\n", i);
            } else {
                std::vector<char> data;
                for (uint32_t b = 0; b < share; ++b) {
                    if (!peer.query_block(i * share + b, result, data) || result != 0) break;
                    fetched += data.size();
                }
            }
            peer_cpu_ns += static_cast<uint64_t>(thread_cpu_seconds() * 1e9);
        });
    }
    for (auto& t : threads) t.join();
    const double wall = now_seconds() - w0;
    const double server_cpu = std::max(1e-9, cpu_seconds() - c0 - peer_cpu_ns.load() / 1e9);
    Fetch out;
    out.bytes = fetched.load();
    out.mb_per_s = out.bytes / 1e6 / wall;
    out.mb_per_cpu_s = out.bytes / 1e6 / server_cpu;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    ustd::log::Logger::instance().set_mask(0);
    const std::string base = argc > 1 ? argv[1] : (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    const uint32_t mib = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 256;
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
    cy::dbdatacache::PkgInfo info;
    info.pkg_id = kPkg;
    info.pkg_local_version = kVer;
    info.pkg_down_path = "D:\\pkg";
    auto lookup = [&info](uint32_t id, cy::dbdatacache::PkgInfo& out) {
        out = info;
        return id == kPkg;
    };
    CPkgDownCacheMgr cache(&drives);
    CPkgDownCacheMgr::Hooks cache_hooks;
    cache_hooks.pkg_info = lookup;
    cache_hooks.upload_params = [] { return cy::dbdatacache::LsvsParamInfo{}; };
    cache.set_hooks(cache_hooks);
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

    // 2. The block server on loopback.
    ustd::net::asio::tcp_init();
    {
        cybs::bs::BsP2pSSNMgr server(&cache);
        cybs::bs::BsP2pSSNMgr::Hooks hooks;
        hooks.pkg_info = lookup;
        hooks.upload_params = [] {
            cy::dbdatacache::LsvsParamInfo p;
            p.bs_peer_count = 1000;
            return p;
        };
        server.set_hooks(hooks);
        cybs::config::XmlConfig cfg;
        cfg.bs_listen_ip = "127.0.0.1";
        uint16_t port = 0;
        for (uint16_t candidate = 41000; candidate < 41100 && port == 0; ++candidate) {
            cfg.bsp2p_port = candidate;
            if (server.start(cfg))
                port = candidate;
            else
                server.stop();
        }
        // Each line fetches with the same peers from the block server, then from the loopback
        // ceiling; the first fills the empty upload cache, the later ones find it full.
        bench_down::LoopbackCeilingServer ceiling(files, kFileMiB * 32, index);
        struct Line {
            uint32_t peers;
            const char* note;
        };
        for (const Line line : {Line{1, " (first fill of the upload cache)"}, Line{1, ""}, Line{8, ""}, Line{64, ""}}) {
            const Fetch ours = fetch(port, line.peers, blocks);
            const Fetch best = fetch(ceiling.port(), line.peers, blocks);
            std::printf(
                "block server, %2u peers: %7.1f MB/s, %7.1f MB per CPU-second of the server   anchor: %7.1f   ratio "
                "%.2f (goal 0.8)   loopback ceiling: %7.1f MB per CPU-second, ratio %.2f to the anchor; ours to the "
                "ceiling %.2f%s\n",
                line.peers, ours.mb_per_s, ours.mb_per_cpu_s, anchor.mb_per_cpu_s, ours.mb_per_cpu_s / anchor.mb_per_cpu_s,
                best.mb_per_cpu_s, best.mb_per_cpu_s / anchor.mb_per_cpu_s, ours.mb_per_cpu_s / best.mb_per_cpu_s,
                line.note);
            if (ours.bytes != bytes || best.bytes != bytes) {
                std::fprintf(stderr, "fetched %llu and %llu bytes of %llu\n", static_cast<unsigned long long>(ours.bytes),
                             static_cast<unsigned long long>(best.bytes), static_cast<unsigned long long>(bytes));
            }
        }
        server.stop();
    }
    ustd::net::asio::tcp_release();
    fs::remove_all(root);
    return sink == 42 ? 1 : 0;
}

// Speed of building index block records from a file, beside the raw speed of
// zlib's crc32 over the same bytes in memory (the anchor: building has to read
// the file and also sum every byte twice over, so it cannot beat the raw CRC).
// Then the whole index maker over a tree of many small files, beside the same work (list the
// folders, open, read and sum every file) done in a straight loop.
// Usage: bench_pkgidx_build [MiB] [folder] [files]  (defaults: 256 MiB in $TMPDIR, 100000 files)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pkgidx/pkg_idx_maker.h"
#include "pkgidx/pkg_idx_block_rule.h"
#include "pkgidx/pkg_idx_builder.h"

using namespace pkt::pkgidx;

namespace {

// <chrono> cannot be compiled with the GBK execution charset (it holds a UCN
// literal), so time comes from clock_gettime.
double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class F>
double best_seconds(int runs, F f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double t0 = now_seconds();
        f();
        best = std::min(best, now_seconds() - t0);
    }
    return best;
}

// A tree of `files` files of 1 to 4000 bytes, 1000 per folder; returns its root.
std::string make_small_tree(const std::string& folder, size_t files) {
    const std::string root = folder + "/pkgidx_small." + std::to_string(::getpid());
    ::mkdir(root.c_str(), 0700);
    std::mt19937 gen(7);
    std::vector<char> bytes(4000);
    for (char& c : bytes) c = static_cast<char>(gen());
    for (size_t i = 0; i < files; ++i) {
        const std::string dir = root + "/d" + std::to_string(i / 1000);
        if (i % 1000 == 0) ::mkdir(dir.c_str(), 0700);
        const std::string path = dir + "/f" + std::to_string(i % 1000) + ".dat";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const size_t n = 1 + gen() % bytes.size();
        if (fd < 0 || ::write(fd, bytes.data(), n) != static_cast<ssize_t>(n)) std::abort();
        ::close(fd);
    }
    return root;
}

// The plain loop: list every folder, open, read and make the block records of every file.
size_t straight_loop(const std::string& root, std::vector<PkgIdxBlockInfo>& blocks) {
    std::vector<char> buf(65536);
    size_t files = 0;
    DIR* top = ::opendir(root.c_str());
    while (const dirent* d = ::readdir(top)) {
        if (d->d_name[0] == '.') continue;
        const std::string dir = root + "/" + d->d_name;
        DIR* sub = ::opendir(dir.c_str());
        while (const dirent* f = ::readdir(sub)) {
            if (f->d_name[0] == '.') continue;
            const std::string path = dir + "/" + f->d_name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) continue;
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ::fstat(fd, &st);
            const uint64_t size = static_cast<uint64_t>(st.st_size);
            const uint32_t count = calc_block_count(size);
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t len = calc_block_length(size, k);
                if (::read(fd, buf.data(), len) != static_cast<ssize_t>(len)) std::abort();
                blocks.push_back(make_block_info(buf.data(), len));
            }
            ::close(fd);
            ++files;
        }
        ::closedir(sub);
    }
    ::closedir(top);
    return files;
}

void remove_tree(const std::string& root) {
    DIR* top = ::opendir(root.c_str());
    while (const dirent* d = ::readdir(top)) {
        if (d->d_name[0] == '.') continue;
        const std::string dir = root + "/" + d->d_name;
        DIR* sub = ::opendir(dir.c_str());
        while (const dirent* f = ::readdir(sub)) {
            if (f->d_name[0] != '.') ::unlink((dir + "/" + f->d_name).c_str());
        }
        ::closedir(sub);
        ::rmdir(dir.c_str());
    }
    ::closedir(top);
    ::rmdir(root.c_str());
}

int small_files(const std::string& folder, size_t files) {
    const std::string root = make_small_tree(folder, files);
    const int runs = 3;
    size_t listed = 0;
    std::vector<PkgIdxBlockInfo> loop_blocks;
    const double t_loop = best_seconds(runs, [&] {
        loop_blocks.clear();
        loop_blocks.shrink_to_fit();
        listed = straight_loop(root, loop_blocks);
    });
    bool ok = true;
    size_t indexed_blocks = 0;
    const double t_maker = best_seconds(runs, [&] {
        PkgIdxHead head;
        uint64_t total = 0;
        ok = pkt::pkgidx::make_pkg_idx(root, head, total) && ok;
        indexed_blocks = head.blocks.size();
    });
    remove_tree(root);
    if (!ok || listed != files || indexed_blocks != loop_blocks.size()) {
        std::fprintf(stderr, "small-file index failed (%zu files, %zu/%zu blocks)\n", listed, indexed_blocks,
                     loop_blocks.size());
        return 1;
    }
    std::printf("%zu small files, best of %d runs\n", files, runs);
    std::printf("straight loop (list, open, read, sum): %8.3f s\n", t_loop);
    std::printf("index maker:                           %8.3f s  ratio %.2f (target >= 0.50)\n", t_maker,
                t_loop / t_maker);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = argc > 2 ? argv[2] : (tmp ? tmp : "/tmp");
    const size_t size = mib * 1048576 + 12345;  // a tail that joins the last block
    const std::string path = folder + "/pkgidx_bench." + std::to_string(::getpid()) + ".bin";

    std::vector<char> data(size);
    std::mt19937_64 gen(42);
    for (size_t i = 0; i + 8 <= size; i += 8) {
        uint64_t v = gen();
        std::copy_n(reinterpret_cast<const char*>(&v), 8, data.data() + i);
    }
    {
        std::ofstream out(path, std::ios::binary);
        out.write(data.data(), static_cast<std::streamsize>(size));
    }
    const double mb = static_cast<double>(size) / 1e6;
    const int runs = 5;

    volatile uLong sink = 0;
    const auto raw_crc = [&] {
        uLong c = crc32(0L, Z_NULL, 0);
        // Same chunking as the index, so neither side gains from call granularity.
        for (size_t off = 0; off < size; off += 32768) {
            const size_t n = std::min<size_t>(32768, size - off);
            c = crc32(c, reinterpret_cast<const Bytef*>(data.data() + off), static_cast<uInt>(n));
        }
        sink = c;
    };
    // The anchor is measured before and after the rest, so that a change of clock
    // speed or of load from other processes during the run does not favour either side.
    double t_crc = best_seconds(runs, raw_crc);

    const double t_mem = best_seconds(runs, [&] {
        const uint32_t count = calc_block_count(size);
        uint32_t acc = 0;
        for (uint32_t k = 0; k < count; ++k) {
            PkgIdxBlockInfo b =
                make_block_info(data.data() + calc_block_offset(k), calc_block_length(size, k));
            acc += b.crc + b.sum1 + b.sum2;
        }
        sink = acc;
    });

    std::vector<PkgIdxBlockInfo> blocks;
    uint32_t file_crc = 0, count = 0;
    bool ok = true;
    const double t_file = best_seconds(runs, [&] {
        blocks.clear();
        ok = calc_file_block_crc(path, blocks, file_crc, count) && ok;
    });
    t_crc = std::min(t_crc, best_seconds(runs, raw_crc));
    // The same CRC over one block that stays in cache: the CRC's own ceiling. The
    // index pass reads each block once for its sums first, so its CRC runs from
    // cache and can beat the streaming anchor above.
    const double t_hot = best_seconds(runs, [&] {
        uLong c = 0;
        const auto hot = static_cast<uInt>(std::min<size_t>(size, 32768));
        for (size_t off = 0; off < size; off += hot)
            c += crc32(0L, reinterpret_cast<const Bytef*>(data.data()), hot);
        sink = c;
    });
    const uLong whole =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(size));
    ::unlink(path.c_str());
    if (!ok || file_crc != whole) {
        std::fprintf(stderr, "index build failed or file CRC wrong\n");
        return 1;
    }

    std::printf("bytes: %zu (%u blocks), best of %d runs\n", size, count, runs);
    std::printf("raw zlib crc32 (memory):            %8.1f MB/s\n", mb / t_crc);
    std::printf("raw zlib crc32 (one cached block):  %8.1f MB/s\n", mb / t_hot);
    std::printf("block records from memory:          %8.1f MB/s  ratio %.2f\n", mb / t_mem, t_crc / t_mem);
    std::printf("block records from file (cached):   %8.1f MB/s  ratio %.2f (target >= 0.50)\n", mb / t_file,
                t_crc / t_file);
    const size_t files = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100000;
    return files == 0 ? 0 : small_files(folder, files);
}

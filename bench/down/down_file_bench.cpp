// Download-file throughput, each figure beside its anchor from the same run:
//  1. writing a package from memory through the download files (plan, receive with CRC-32 and
//     sums, batched pwrite, fdatasync before the map bytes, switch-in), against a loop of
//     pwrite + CRC-32 + byte sums over the same blocks;
//  2. the rolling scan of an old file whose content moved by one byte (scan, temporary file,
//     copy into place), against the same loop over as many bytes.
//
//   bench_down_file [folder] [package MiB] [scan MiB]     (defaults: /dev/shm or /tmp, 1024, 256)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "down/DownFile.h"
#include "pkgidx/pkg_idx_block_rule.h"
#include "platform/drive_map.h"

namespace {

namespace fs = std::filesystem;
// Block size for the index, the packets and the anchor alike; using one value everywhere keeps
// both loops doing the same number of writes of the same length.
constexpr uint32_t B = 32768;
constexpr uint32_t kFileMiB = 64;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Content of block b of file f: a slice of one random pool, so no file has to sit in memory.
struct Pool {
    std::vector<char> bytes;
    Pool() : bytes(size_t{64} << 20) {
        std::mt19937_64 rng(42);
        // Steps eight bytes at a time, so the pool size must stay a multiple of 8 or the last copy
        // would run past the end. The fixed seed gives each run the same content.
        for (size_t i = 0; i < bytes.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(bytes.data() + i, &v, 8);
        }
    }
    const char* block(uint32_t file, uint32_t b) const {
        // Blocks start on 4096-byte slots. 67108864 / 4096 - 16 leaves 16368 of them, and the 16
        // held back ensure that a full 32768-byte block (8 slots) starting at the last one still
        // ends inside the pool. Example: file 0, block 1 gives 104729 % 16368 = 6521, so offset
        // 26710016.
        const size_t slots = bytes.size() / 4096 - 16;
        return bytes.data() + ((uint64_t{file} * 7919 + b * 104729ull) % slots) * 4096;
    }
};

// The anchor: each block's CRC-32 and sums, then pwrite at its place.
double anchor_loop(const std::string& folder, const Pool& pool, uint32_t files, uint32_t blocks_per_file) {
    fs::create_directories(folder);
    const auto t0 = std::chrono::steady_clock::now();
    // Volatile, so the compiler cannot drop the checksum work whose result nobody reads.
    volatile uint32_t sink = 0;
    for (uint32_t f = 0; f < files; ++f) {
        const int fd = ::open((folder + "/a" + std::to_string(f)).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        for (uint32_t b = 0; b < blocks_per_file; ++b) {
            const char* data = pool.block(f, b);
            const auto info = pkt::pkgidx::make_block_info(data, B);
            sink = sink + info.crc + info.sum1;
            // The offset is multiplied in 64 bits, since block 131072 already lies at 4 GiB. A
            // short write or a failed open ends the run here rather than yielding a false figure.
            if (::pwrite(fd, data, B, static_cast<off_t>(uint64_t{b} * B)) != B) std::abort();
        }
        ::close(fd);
    }
    // Taken before the folder is removed, so cleanup is not counted.
    const double s = seconds_since(t0);
    fs::remove_all(folder);
    return s;
}

void bench_package(const std::string& root, const Pool& pool, uint32_t mib) {
    // Rounds down to whole 64 MiB files with at least one: 100 MiB becomes one file, 200 MiB
    // becomes three. The report therefore prints files * kFileMiB, not the requested size.
    const uint32_t files = std::max(1u, mib / kFileMiB);
    const uint32_t per_file = kFileMiB * 1024 * 1024 / B;
    pkt::pkgidx::PkgIdxHead index;
    for (uint32_t f = 0; f < files; ++f) {
        pkt::pkgidx::PkgIdxFileInfo e;
        e.kind = pkt::pkgidx::kPkgIdxFile;
        e.path = "\\f" + std::to_string(f) + ".bin";
        e.set_size(uint64_t{per_file} * B);
        // Must be read before this file's blocks are appended: with 2048 blocks per file, file 1
        // starts at 2048.
        e.first_block = static_cast<uint32_t>(index.blocks.size());
        // Just a distinct number per file, not computed from the content.
        e.file_crc = f + 1;
        index.entries.push_back(e);
        for (uint32_t b = 0; b < per_file; ++b) index.blocks.push_back(pkt::pkgidx::make_block_info(pool.block(f, b), B));
    }
    platform::DriveMap drives(root, root + "/orvandel.ini");
    // The index is complete by now, so its checksums stay out of the engine's time.
    const auto t0 = std::chrono::steady_clock::now();
    CPkgBlockBitSet bits;
    bits.Init(static_cast<uint32_t>(index.blocks.size()));
    std::vector<uint32_t> fetch;
    uint64_t total = 0;
    pkt::pkgidx::PkgPreIdxHead predown;
    for (uint32_t f = 0; f < files; ++f) {
        down::DownFile file(&drives);
        // No old entry is passed, and calc_down gets an empty old block list, so the content has
        // to come in through recv_block_data.
        file.init_file_info(index.entries[f], nullptr, "D:\\pkg", "");
        // Emptied per file, because the loop below feeds every id in it to the current file.
        fetch.clear();
        if (!file.calc_down(predown, index.blocks, {}, fetch, total, bits, down::kDownNormal)) std::abort();
        for (uint32_t id : fetch) {
            down::BlockPacket p;
            p.block_id = id;
            // Ids count across the whole package while the pool wants the block within its file:
            // id 2053 in file 1 is block 5.
            const char* data = pool.block(f, id - index.entries[f].first_block);
            // This copy falls inside the timed stretch; the anchor writes straight from the pool.
            p.data.assign(data, data + B);
            int code = 0;
            if (!file.recv_block_data(std::move(p), code)) std::abort();
        }
        if (!file.finished()) std::abort();
    }
    const double engine = seconds_since(t0);
    std::string native;
    drives.to_native("D:\\pkg", &native);
    // Deleted before the anchor starts, so the two data sets never take up space together.
    fs::remove_all(native);
    const double anchor = anchor_loop(root + "/anchor", pool, files, per_file);
    // Decimal megabytes, so 1024 MiB counts as about 1073.7 MB. The printed ratio divides the
    // anchor's time by the engine's: 0.50 means the engine runs at half the anchor's speed.
    const double mb = double(files) * per_file * B / 1e6;
    std::printf("package write  %6u MiB: engine %8.1f MB/s   pwrite+crc+sums %8.1f MB/s   ratio %.2f\n",
                files * kFileMiB, mb / engine, mb / anchor, anchor / engine);
}

void bench_scan(const std::string& root, const Pool& pool, uint32_t mib) {
    const uint32_t blocks = mib * 1024 * 1024 / B;
    platform::DriveMap drives(root, root + "/orvandel.ini");
    std::string native;
    drives.to_native("D:\\pkg", &native);
    fs::create_directories(native);
    // Old file: the blocks back to back; new file: one byte in front, cut to the same length.
    std::string old_path = native + "/f.bin";
    {
        const int fd = ::open(old_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        for (uint32_t b = 0; b < blocks; ++b) {
            if (::pwrite(fd, pool.block(0, b), B, static_cast<off_t>(uint64_t{b} * B)) != B) std::abort();
        }
        ::close(fd);
    }
    // Reads the old file's byte at a flat position from the pool: position 32768 is byte 0 of
    // block 1.
    auto byte_at = [&](uint64_t pos) { return pool.block(0, static_cast<uint32_t>(pos / B))[pos % B]; };
    pkt::pkgidx::PkgIdxHead old_index, new_index;
    pkt::pkgidx::PkgIdxFileInfo e;
    e.kind = pkt::pkgidx::kPkgIdxFile;
    e.path = "\\f.bin";
    e.set_size(uint64_t{blocks} * B);
    e.file_crc = 1;
    old_index.entries.push_back(e);
    // Path and size stay equal; only this number tells the new entry from the old one.
    e.file_crc = 2;
    new_index.entries.push_back(e);
    std::vector<char> block(B);
    for (uint32_t b = 0; b < blocks; ++b) {
        old_index.blocks.push_back(pkt::pkgidx::make_block_info(pool.block(0, b), B));
        for (uint32_t k = 0; k < B; ++k) {
            const uint64_t pos = uint64_t{b} * B + k;
            // New byte n is old byte n - 1, so new block 1 starts with old byte 32767. Each block
            // after the first still exists whole in the old file, one byte before its own
            // boundary; block 0 holds the added byte. The new file itself is never written, only
            // its index is built.
            block[k] = pos == 0 ? '\x77' : byte_at(pos - 1);
        }
        new_index.blocks.push_back(pkt::pkgidx::make_block_info(block.data(), B));
    }
    const auto t0 = std::chrono::steady_clock::now();
    down::DownFile file(&drives);
    // Set before calc_down, as waiting inside the scan would count as engine time.
    file.set_scan_pause_ms(0);
    file.init_file_info(new_index.entries[0], &old_index.entries[0], "D:\\pkg", "");
    CPkgBlockBitSet bits;
    bits.Init(blocks);
    std::vector<uint32_t> fetch;
    uint64_t total = 0;
    pkt::pkgidx::PkgPreIdxHead predown;
    // No packets are delivered here: this single call is the work being measured, and the size of
    // fetch, printed below, shows how many blocks it still wants.
    if (!file.calc_down(predown, new_index.blocks, old_index.blocks, fetch, total, bits, down::kDownNormal)) std::abort();
    const double engine = seconds_since(t0);
    fs::remove_all(native);
    const double anchor = anchor_loop(root + "/anchor", pool, 1, blocks);
    const double mb = double(blocks) * B / 1e6;
    std::printf("shifted scan   %6u MiB: engine %8.1f MB/s   pwrite+crc+sums %8.1f MB/s   ratio %.2f   (fetch %zu blocks)\n",
                mib, mb / engine, mb / anchor, anchor / engine, fetch.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    const uint32_t package_mib = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 1024;
    const uint32_t scan_mib = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 256;
    // The process id keeps concurrent runs apart, and the final remove_all deletes only this
    // subfolder, not the folder the caller named.
    const std::string root = folder + "/bench_down." + std::to_string(::getpid());
    fs::create_directories(root);
    // Filled once, outside both timers, and shared by the two benchmarks.
    Pool pool;
    bench_package(root, pool, package_mib);
    bench_scan(root, pool, scan_mib);
    fs::remove_all(root);
    return 0;
}

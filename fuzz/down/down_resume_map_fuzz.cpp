// Feeds arbitrary resume files to a download file: the input gives the block map's bytes and
// the data file's length. The data file holds the right bytes exactly where the map says "1"
// (the engine's promise), garbage elsewhere. Whatever the map and length, the plan stays inside
// the file's blocks and the finished file equals the new version.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "down/DownFile.h"
#include "pkgidx/pkg_idx_block_rule.h"
#include "platform/drive_map.h"

namespace {

// Carries one download file through a whole resume for each input. A World built once per process
// holds the expected content and a one-file index with its block records. Each run writes a
// partial data file and its map, lets calc_down choose the blocks to fetch, serves those from
// World's content, then flushes and finishes. A refused step or a differing result aborts.
constexpr uint32_t kBlocks = 5;
// Four full blocks and a last one of 20000 bytes, 151072 in all, so the short final block is
// covered too.
constexpr uint32_t kSize = 4 * 32768 + 20000;

struct World {
    std::string root;
    std::string content;
    pkt::pkgidx::PkgIdxHead index;
    platform::DriveMap* drives = nullptr;
    std::string pkg;
    std::string stem;

    World() {
        char pattern[] = "/tmp/down_fuzz.XXXXXX";
        root = ::mkdtemp(pattern);
        // Static so that the captureless lambda atexit needs can reach it; being constructed
        // before the handler is registered, it is destroyed only after the handler has run.
        static std::string remove_at_exit;
        remove_at_exit = root;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(remove_at_exit, ec);
        });
        drives = new platform::DriveMap(root, root + "/orvandel.ini");
        drives->to_native("D:\\pkg", &pkg);
        content.resize(kSize);
        // The product alone repeats every 256 bytes, which would make all full blocks equal; the
        // shifted term adds 64 from one block to the next, so neighbours differ.
        for (uint32_t i = 0; i < kSize; ++i) content[i] = static_cast<char>(i * 131 + (i >> 9));
        pkt::pkgidx::PkgIdxFileInfo e;
        e.kind = pkt::pkgidx::kPkgIdxFile;
        e.path = "\\f.bin";
        e.set_size(kSize);
        e.file_crc = 0x12345678;
        index.entries.push_back(e);
        for (uint32_t b = 0; b < kBlocks; ++b) {
            index.blocks.push_back(pkt::pkgidx::make_block_info(content.data() + pkt::pkgidx::calc_block_offset(b),
                                                                pkt::pkgidx::calc_block_length(kSize, b)));
        }
        // The suffix is the entry's file_crc in hex, so the two must change together.
        stem = pkg + "/f.bin.12345678";
    }
};

void write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    if (size < 1 || size > 64) return 0;
    // World outlives the run, so a file finished for the previous input would otherwise still be
    // here.
    std::filesystem::remove_all(world.pkg);
    std::filesystem::create_directories(world.pkg);
    const std::string map(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Data length: right, one byte short or long, or cut to a block boundary.
    uint64_t length = kSize;
    switch (data[0] % 4) {
        case 1: length = kSize - 1; break;
        case 2: length = kSize + 1; break;
        // With data[0] = 11, 11 % 4 picks this case and 11 / 4 % 5 = 2 keeps two blocks, 65536
        // bytes; a result of 0 leaves the file empty.
        case 3: length = uint64_t{data[0] / 4 % kBlocks} * 32768; break;
        default: break;
    }
    std::string bytes(length, '\x5A');
    for (uint32_t b = 0; b < kBlocks && b < map.size(); ++b) {
        if (map[b] != '1') continue;
        const uint64_t at = pkt::pkgidx::calc_block_offset(b);
        const uint64_t n = pkt::pkgidx::calc_block_length(kSize, b);
        // The bound on length matters when the file was cut: a block marked "1" may lie partly or
        // wholly past the end.
        for (uint64_t k = 0; k < n && at + k < length; ++k) bytes[at + k] = world.content[at + k];
    }
    write(world.stem + ".nm!", bytes);
    write(world.stem + ".nm#", map);

    down::DownFile file(world.drives);
    file.set_sleep([](uint32_t) {});
    file.init_file_info(world.index.entries[0], nullptr, "D:\\pkg", "");
    CPkgBlockBitSet bits;
    bits.Init(kBlocks);
    std::vector<uint32_t> fetch;
    uint64_t total = 0;
    pkt::pkgidx::PkgPreIdxHead predown;
    if (!file.calc_down(predown, world.index.blocks, {}, fetch, total, bits, down::kDownNormal)) std::abort();
    file.close_files();
    for (uint32_t id : fetch) {
        // Checked before id is used to compute a range in content.
        if (id >= kBlocks) std::abort();
        down::BlockPacket p;
        p.block_id = id;
        const uint64_t at = pkt::pkgidx::calc_block_offset(id);
        p.data.assign(world.content.begin() + static_cast<long>(at),
                      world.content.begin() + static_cast<long>(at + pkt::pkgidx::calc_block_length(kSize, id)));
        int code = 0;
        if (!file.recv_block_data(std::move(p), code)) std::abort();
    }
    int code = 0;
    file.flush_blocks(code, true);
    if (!file.finished() && !file.down_finish()) std::abort();
    std::ifstream in(world.pkg + "/f.bin", std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (got != world.content) std::abort();
    return 0;
}

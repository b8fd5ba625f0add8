#include "pkgidx/pkg_idx_builder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "pkgidx/pkg_idx_file.h"
#include "temp_dir.h"

using namespace pkt::pkgidx;
using pkgidx_test::TempDir;
using pkgidx_test::write_bytes;

namespace {

// Content with every byte value, from a fixed seed, so that sums see negative bytes.
std::vector<char> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<char> out(n);
    for (char& c : out) c = static_cast<char>(gen() & 0xFF);
    return out;
}

// Runs check_index.py on an index; returns its exit code and its output in `log`.
int run_checker(const std::string& index, const std::string& root, const std::string& log_path,
                std::string& log) {
    const std::string command = std::string("'") + PKGIDX_PYTHON + "' '" + PKGIDX_CHECKER + "' '" + index +
                                "' '" + root + "' > '" + log_path + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::vector<char> bytes = pkgidx_test::read_bytes(log_path);
    log.assign(bytes.begin(), bytes.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An index built from files on disk is read back by an independent reader
// (tests/pkgidx/check_index.py, written from the file layout), which checks
// sizes, write times, file and block CRCs, sums, first blocks, and that the
// file is exactly the encoding of what it decoded.
TEST(PkgIdxBuilder, built_index_agrees_with_independent_reader) {
    if (std::string(PKGIDX_PYTHON).empty()) GTEST_SKIP() << "python3 not found";
    TempDir dir;
    const std::string root = dir.file("pkg");
    std::filesystem::create_directories(root + "/sub");

    PkgIdxHead head;
    head.package_id = 30001;
    head.version = 3;
    append_folder_entry(head, "\\sub");
    const uint64_t sizes[] = {0, 1, 32768, 32768 + 10921, 32768 + 10922, 7 * 1048576 + 12345};
    uint32_t seed = 1;
    for (uint64_t size : sizes) {
        const std::string name = "f_" + std::to_string(size) + ".bin";
        write_bytes(root + "/sub/" + name, random_bytes(size, seed++));
        ASSERT_TRUE(append_file_entry(head, root + "/sub/" + name, "\\sub\\" + name)) << name;
    }
    // All 0xFF: the most negative sums there are.
    write_bytes(root + "/ones.bin", std::vector<char>(100000, static_cast<char>(0xFF)));
    ASSERT_TRUE(append_file_entry(head, root + "/ones.bin", "\\ones.bin"));
    ASSERT_EQ(head.entries.size(), 8u);

    const std::string index = root + "/cyqndspkg.idx";
    ASSERT_TRUE(save_pkg_idx(index, head));
    std::string log;
    EXPECT_EQ(run_checker(index, root, dir.file("check.log"), log), 0) << log;
    for (const auto& e : head.entries) {
        if (e.kind == kPkgIdxFile) {
            EXPECT_NE(log.find(e.path), std::string::npos) << e.path;
        }
    }

    // The same check sees a single wrong block CRC, so agreement above means something.
    head.blocks[head.entries[6].first_block + 3].crc ^= 1;
    ASSERT_TRUE(save_pkg_idx(index, head));
    EXPECT_EQ(run_checker(index, root, dir.file("check2.log"), log), 1) << log;
    EXPECT_NE(log.find("MISMATCH"), std::string::npos) << log;
}

// The file CRC is the standard CRC-32 of the whole file, an empty file keeps
// 0xFFFFFFFF, and the entry carries the file's size and first block.
TEST(PkgIdxBuilder, records_file_crc_size_and_first_block) {
    TempDir dir;
    write_bytes(dir.file("digits"), {'1', '2', '3', '4', '5', '6', '7', '8', '9'});
    write_bytes(dir.file("empty"), {});
    write_bytes(dir.file("three"), std::vector<char>(3 * 32768, 1));

    PkgIdxHead head;
    ASSERT_TRUE(append_file_entry(head, dir.file("three"), "three"));
    append_folder_entry(head, "folder");
    ASSERT_TRUE(append_file_entry(head, dir.file("digits"), "digits"));
    ASSERT_TRUE(append_file_entry(head, dir.file("empty"), "empty"));

    ASSERT_EQ(head.entries.size(), 4u);
    EXPECT_EQ(head.entries[0].first_block, 0u);
    EXPECT_EQ(head.entries[0].size(), 3u * 32768);
    EXPECT_EQ(head.entries[1], (PkgIdxFileInfo{kPkgIdxFolder, "folder", 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(head.entries[2].first_block, 3u);  // the folder between changes nothing
    EXPECT_EQ(head.entries[2].file_crc, 0xCBF43926u);
    EXPECT_EQ(head.entries[2].size_low, 9u);
    EXPECT_EQ(head.entries[3].file_crc, 0xFFFFFFFFu);
    EXPECT_EQ(head.entries[3].first_block, 4u);
    ASSERT_EQ(head.blocks.size(), 4u);
    EXPECT_EQ(head.blocks[0].sum1, 16384u);
    EXPECT_EQ(head.blocks[0].sum2, 16384u);
    EXPECT_EQ(head.blocks[3], (PkgIdxBlockInfo{0x1DD, 0, 0xCBF43926}));
}

// The write time is the file's modification time as a Windows FILETIME.
TEST(PkgIdxBuilder, records_write_time_as_filetime) {
    EXPECT_EQ(unix_time_to_filetime(0, 0), 116444736000000000ull);
    EXPECT_EQ(unix_time_to_filetime(1, 999), 116444736010000009ull);

    TempDir dir;
    write_bytes(dir.file("f"), {'x'});
    struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("f").c_str(), times, 0), 0);
    PkgIdxHead head;
    ASSERT_TRUE(append_file_entry(head, dir.file("f"), "f"));
    const uint64_t ft = 116444736000000000ull + 1700000000ull * 10000000ull + 1234567ull;
    EXPECT_EQ(head.entries[0].write_time_low, static_cast<uint32_t>(ft));
    EXPECT_EQ(head.entries[0].write_time_high, static_cast<uint32_t>(ft >> 32));
}

// A file that cannot be opened fails and leaves the index as it was.
TEST(PkgIdxBuilder, unreadable_file_leaves_index_unchanged) {
    TempDir dir;
    PkgIdxHead head;
    append_folder_entry(head, "a");
    const PkgIdxHead before = head;
    EXPECT_FALSE(append_file_entry(head, dir.file("missing"), "missing"));
    EXPECT_FALSE(append_file_entry(head, dir.path(), "folder as file"));
    EXPECT_EQ(head, before);

    std::vector<PkgIdxBlockInfo> blocks(1);
    uint32_t crc = 7, count = 7;
    EXPECT_FALSE(calc_file_block_crc(dir.file("missing"), blocks, crc, count));
    EXPECT_EQ(blocks.size(), 1u);
}

// The block records of one file, appended after what the caller holds.
TEST(PkgIdxBuilder, calc_file_block_crc_appends_blocks_of_one_file) {
    TempDir dir;
    write_bytes(dir.file("f"), std::vector<char>(32768 + 10922, static_cast<char>(0xFF)));
    std::vector<PkgIdxBlockInfo> blocks(2);
    uint32_t crc = 0, count = 0;
    ASSERT_TRUE(calc_file_block_crc(dir.file("f"), blocks, crc, count));
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[2].sum1, 0xFFFFC000u);
    EXPECT_EQ(blocks[2].sum2, 0xFFFFC000u);
    EXPECT_EQ(blocks[3].sum1, static_cast<uint32_t>(-10922));
    EXPECT_EQ(blocks[3].sum2, 0u);
}

}  // namespace

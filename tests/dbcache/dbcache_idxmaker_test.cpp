// The package index maker: the block rule, the running CRC-32, the block sums and the index of
// a folder tree, checked against an independent reader of the index file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "dbcache_test_dir.h"
#include "pkgidx/pkg_idx_file.h"
#include "pkgidx/pkg_idx_maker.h"

namespace {

using pkt::pkgidx::calc_block_count;
using pkt::pkgidx::calc_crc32;
using pkt::pkgidx::make_pkg_idx;
using dbcache_test::TestDir;
using pkt::pkgidx::PkgIdxHead;

std::string utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

std::string filled(size_t n, char c) {
    return std::string(n, c);
}

// A pattern that makes every block differ.
std::string pattern(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return out;
}

const pkt::pkgidx::PkgIdxFileInfo* find_entry(const PkgIdxHead& head, const std::string& name) {
    for (const auto& e : head.entries) {
        if (e.path == name) return &e;
    }
    return nullptr;
}

// The block counts of the block rule at its edges.
TEST(DbcacheIdxMaker, block_count_follows_the_block_rule) {
    const std::vector<std::pair<uint64_t, uint32_t>> cases = {
        {0, 0}, {1, 1}, {32768, 1}, {32769, 1}, {43689, 1}, {43690, 2}, {65536, 2}, {65537, 2}, {98304, 3}};
    for (const auto& [size, count] : cases) EXPECT_EQ(calc_block_count(size), count) << size;
}

// Feeding pieces in order from 0xFFFFFFFF with the last flag on the final piece gives the standard CRC-32.
TEST(DbcacheIdxMaker, running_crc_over_pieces_equals_crc_of_the_whole) {
    const std::string check = "123456789";
    uint32_t crc = calc_crc32(check.data(), 4, 0xFFFFFFFFu, false);
    crc = calc_crc32(check.data() + 4, 5, crc, true);
    EXPECT_EQ(crc, 0xCBF43926u);
    EXPECT_EQ(calc_crc32(check.data(), 9, 0xFFFFFFFFu, true), 0xCBF43926u);
}

// Block lengths and sums: a full block of 0xFF sums to -16384 in both halves; a block of 16384
// bytes or less has no second sum; a short tail joins the last block.
TEST(DbcacheIdxMaker, blocks_carry_their_sums_and_crcs) {
    TestDir dir;
    dbcache_test::write_file(dir.file("pkg/ff.bin"), filled(32768, '\xFF'));
    dbcache_test::write_file(dir.file("pkg/tail.bin"), filled(43690, '\x01'));
    dbcache_test::write_file(dir.file("pkg/long.bin"), filled(65537, '\x02'));
    PkgIdxHead head;
    uint64_t total = 0;
    ASSERT_TRUE(make_pkg_idx(dir.file("pkg"), head, total));
    EXPECT_EQ(total, 32768u + 43690u + 65537u);

    const auto* ff = find_entry(head, "\\ff.bin");
    ASSERT_NE(ff, nullptr);
    EXPECT_EQ(head.blocks[ff->first_block].sum1, static_cast<uint32_t>(-16384));
    EXPECT_EQ(head.blocks[ff->first_block].sum2, static_cast<uint32_t>(-16384));
    EXPECT_EQ(head.blocks[ff->first_block].crc, ff->file_crc);

    const auto* tail = find_entry(head, "\\tail.bin");
    ASSERT_NE(tail, nullptr);
    // Second block: the 10922-byte tail, all in the first sum.
    EXPECT_EQ(head.blocks[tail->first_block + 1].sum1, 10922u);
    EXPECT_EQ(head.blocks[tail->first_block + 1].sum2, 0u);

    const auto* lng = find_entry(head, "\\long.bin");
    ASSERT_NE(lng, nullptr);
    // Second block: 32769 bytes of 2, split at 16384.
    EXPECT_EQ(head.blocks[lng->first_block + 1].sum1, 2u * 16384u);
    EXPECT_EQ(head.blocks[lng->first_block + 1].sum2, 2u * 16385u);
    const std::string bytes = filled(65537, '\x02');
    EXPECT_EQ(lng->file_crc,
              static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), 65537)));
    EXPECT_EQ(head.blocks.size(), 1u + 2u + 2u);
}

// The index of a tree lists folders before their content, skips every cyqndspkg.idx in any
// letter case at any depth, numbers first blocks across files (folders change nothing), lists
// an empty file with CRC 0xFFFFFFFF and no block, and reports progress from 0 to 100.
TEST(DbcacheIdxMaker, tree_index_lists_items_and_numbers_blocks) {
    TestDir dir;
    const std::string root = dir.file("pkg");
    dbcache_test::write_file(root + "/a.bin", pattern(98304));
    dbcache_test::write_file(root + "/sub/b.bin", pattern(40000));
    dbcache_test::write_file(root + "/sub/deeper/c.bin", pattern(5));
    dbcache_test::write_file(root + "/sub/deeper/CyQnDsPkg.IDX", "old");
    dbcache_test::write_file(root + "/cyqndspkg.idx", "old");
    dbcache_test::write_file(root + "/empty.bin", "");

    std::vector<std::pair<std::string, uint32_t>> reports;
    PkgIdxHead head;
    uint64_t total = 0;
    ASSERT_TRUE(make_pkg_idx(root, head, total, [&](const std::string& text, uint32_t percent) {
        reports.emplace_back(text, percent);
    }));

    std::vector<std::string> names;
    for (const auto& e : head.entries) names.push_back(e.path);
    EXPECT_EQ(names.size(), 6u);
    for (const auto& name : names) EXPECT_EQ(name.find("pkg.idx"), std::string::npos) << name;
    for (const auto& name : names) EXPECT_EQ(name.find("Pkg.IDX"), std::string::npos) << name;
    uint32_t running = 0;
    size_t sub_at = 0;
    for (size_t i = 0; i < head.entries.size(); ++i) {
        const auto& e = head.entries[i];
        if (e.path == "\\sub") sub_at = i;
        if (e.path.rfind("\\sub\\", 0) == 0) {
            EXPECT_GT(i, sub_at) << e.path;
        }
        if (e.kind == pkt::pkgidx::kPkgIdxFolder) {
            EXPECT_EQ(e.first_block, 0u);
            EXPECT_EQ(e.file_crc, 0u);
            EXPECT_EQ(e.size(), 0u);
            continue;
        }
        EXPECT_EQ(e.first_block, running) << e.path;
        running += calc_block_count(e.size());
    }
    EXPECT_EQ(head.blocks.size(), running);
    EXPECT_EQ(running, 3u + 1u + 1u);  // 40000 bytes: the 7232-byte tail joins the one block
    const auto* empty = find_entry(head, "\\empty.bin");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->file_crc, 0xFFFFFFFFu);
    EXPECT_NE(find_entry(head, "\\sub\\deeper\\c.bin"), nullptr);
    EXPECT_EQ(total, 98304u + 40000u + 5u);

    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (std::pair<std::string, uint32_t>{"遍历目录。。。。", 0}));
    EXPECT_EQ(reports.back(), (std::pair<std::string, uint32_t>{"索引制作完成", 100}));
}

// Names on disk are UTF-8; the index names them in GBK, as the PCs read it. A name on disk that
// has no GBK form (here GBK bytes a Windows copy left behind) is left out, not stored garbled.
TEST(DbcacheIdxMaker, index_names_are_the_gbk_forms_of_the_names_on_disk) {
    TestDir dir;
    const std::string root = dir.file("pkg");
    dbcache_test::write_file(root + utf8(u8"/游戏/存档.dat"), pattern(50000));
    dbcache_test::write_file(root + utf8(u8"/说明.txt"), "hello");
    dbcache_test::write_file(root + "/\xd3\xce\xcf\xb7.bin", "gbk bytes on disk");
    PkgIdxHead head;
    uint64_t total = 0;
    ASSERT_TRUE(make_pkg_idx(root, head, total));
    std::vector<std::string> names;
    for (const auto& e : head.entries) names.push_back(e.path);
    std::sort(names.begin(), names.end());
    // "\游戏", "\游戏\存档.dat", "\说明.txt" in the program's GBK literals
    std::vector<std::string> expected = {"\\游戏", "\\游戏\\存档.dat", "\\说明.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(total, 50000u + 5u);
    const auto* saved = find_entry(head, "\\游戏\\存档.dat");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(calc_block_count(saved->size()), 2u);
}

// A file that cannot be read fails the index.
TEST(DbcacheIdxMaker, unreadable_file_fails) {
    std::vector<pkt::pkgidx::PkgIdxBlockInfo> blocks;
    uint32_t crc = 0;
    uint32_t count = 0;
    EXPECT_FALSE(pkt::pkgidx::calc_file_block_crc("/nonexistent/dbcache/file", blocks, crc, count));
    EXPECT_TRUE(blocks.empty());
}

// An index made for a folder tree and saved is read by the independent reader
// tests/pkgidx/check_index.py, which recomputes every size, time, CRC and sum from the files.
TEST(DbcacheIdxMaker, saved_index_agrees_with_independent_reader) {
    if (std::string(DBCACHE_PYTHON).empty()) GTEST_SKIP() << "python3 not found";
    TestDir dir;
    const std::string root = dir.file("pkg");
    dbcache_test::write_file(root + "/game.exe", pattern(123457));
    dbcache_test::write_file(root + "/data/level1.dat", pattern(43690));
    dbcache_test::write_file(root + "/data/level2.dat", pattern(16384));
    dbcache_test::write_file(root + "/data/more/x.txt", "hello");
    dbcache_test::write_file(root + "/readme.txt", "");
    dbcache_test::write_file(root + utf8(u8"/存档/第一关.dat"), pattern(70000));
    PkgIdxHead head;
    uint64_t total = 0;
    ASSERT_TRUE(make_pkg_idx(root, head, total));
    head.version = 4;
    const std::string index = root + "/cyqndspkg.idx";
    ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(index, head));

    const std::string log = dir.file("check.log");
    const std::string command = std::string("'") + DBCACHE_PYTHON + "' '" + DBCACHE_INDEX_CHECKER + "' '" +
                                index + "' '" + root + "' > '" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << dbcache_test::read_file(log);
}

}  // namespace

#include "pkgidx/pkg_idx_block_rule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace pkt::pkgidx;

namespace {

struct BlockRuleCase {
    uint64_t size;
    uint32_t count;
    uint32_t last_length;
};

// The block rule at each of its boundaries: empty, one block, the short tail that
// joins the last full block, and the tail long enough to stand alone.
TEST(PkgIdxBlockRule, cuts_files_into_blocks_at_each_boundary) {
    const BlockRuleCase cases[] = {
        {0, 0, 0},
        {1, 1, 1},
        {32767, 1, 32767},
        {32768, 1, 32768},
        {32769, 1, 32769},
        {32768 + 10921, 1, 43689},
        {32768 + 10922, 2, 10922},
        {65536, 2, 32768},
        {65537, 2, 32769},
        {65536 + 10921, 2, 43689},
        {65536 + 10922, 3, 10922},
        {5 * 1048576ull, 160, 32768},
        {5 * 1048576ull + 10921, 160, 43689},
    };
    for (const BlockRuleCase& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(calc_block_count(c.size), c.count);
        if (c.count > 0) {
            EXPECT_EQ(calc_block_length(c.size, c.count - 1), c.last_length);
            EXPECT_EQ(calc_block_offset(c.count - 1), uint64_t{c.count - 1} * 32768);
        }
        if (c.count > 1) {
            EXPECT_EQ(calc_block_length(c.size, 0), 32768u);
        }
        EXPECT_EQ(calc_block_length(c.size, c.count), 0u);
    }
}

// A size whose block count cannot be numbered in 32 bits is reported as the
// saturated count rather than wrapping to a small number.
TEST(PkgIdxBlockRule, saturates_block_count_of_impossible_sizes) {
    EXPECT_EQ(calc_block_count(UINT64_MAX), UINT32_MAX);
    EXPECT_EQ(calc_block_count(uint64_t{1} << 48), UINT32_MAX);
    EXPECT_EQ(calc_block_count(uint64_t{0xFFFFFFFE} * 32768), 0xFFFFFFFEu);
}

struct SumCase {
    std::string name;
    std::vector<unsigned char> bytes;
    uint32_t sum1;
    uint32_t sum2;
    uint32_t split;
};

std::vector<unsigned char> repeat(unsigned char b, size_t n) {
    return std::vector<unsigned char>(n, b);
}

std::vector<unsigned char> concat(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The two sums take every byte as signed, wrap in 32 bits and split at byte 16384.
TEST(PkgIdxBlockRule, sums_bytes_as_signed_values_split_at_16384) {
    const SumCase cases[] = {
        {"empty", {}, 0, 0, 0},
        {"100 x FF", repeat(0xFF, 100), 0xFFFFFF9Cu, 0, 100},
        {"32768 x 01", repeat(0x01, 32768), 16384, 16384, 16384},
        {"32768 x FF", repeat(0xFF, 32768), 0xFFFFC000u, 0xFFFFC000u, 16384},
        {"17 x 80", repeat(0x80, 17), 0xFFFFF780u, 0, 17},
        {"16384 x 7F then 3 x 80", concat(repeat(0x7F, 16384), repeat(0x80, 3)), 0x001FC000u, 0xFFFFFE80u,
         16384},
        {"exactly 16384 x FF", repeat(0xFF, 16384), 0xFFFFC000u, 0, 16384},
        {"digits 1..9", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x1DD, 0, 9},
        {"43689 x 80", repeat(0x80, 43689), 0xFFE00000u, 0xFFCAAB80u, 16384},
    };
    for (const SumCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t sum1 = 0, sum2 = 0, split = 12345;
        byte_sum_checksum(reinterpret_cast<const char*>(c.bytes.data()),
                          static_cast<uint32_t>(c.bytes.size()), sum1, sum2, split);
        EXPECT_EQ(sum1, c.sum1);
        EXPECT_EQ(sum2, c.sum2);
        EXPECT_EQ(split, c.split);
    }
}

// The sums are added onto what the caller passes in, so a block can be summed in pieces.
TEST(PkgIdxBlockRule, adds_sums_onto_callers_values) {
    const std::vector<char> ff(100, static_cast<char>(0xFF));
    uint32_t sum1 = 1000, sum2 = 7, split = 0;
    byte_sum_checksum(ff.data(), 100, sum1, sum2, split);
    EXPECT_EQ(sum1, 900u);
    EXPECT_EQ(sum2, 7u);
}

// Sums do not depend on where the bytes start in memory (the wide path reads unaligned).
TEST(PkgIdxBlockRule, sums_agree_at_every_start_alignment) {
    std::vector<char> buf(64 + 40);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<char>(0xF0);  // -16 each
    for (uint32_t offset = 0; offset < 16; ++offset) {
        for (uint32_t len : {0u, 1u, 15u, 16u, 17u, 33u, 64u}) {
            uint32_t sum1 = 0, sum2 = 0, split = 0;
            byte_sum_checksum(buf.data() + offset, len, sum1, sum2, split);
            EXPECT_EQ(sum1, static_cast<uint32_t>(-16 * static_cast<int32_t>(len))) << offset << " " << len;
        }
    }
}

// A block record carries the standard CRC-32 (check value of "123456789") and the sums.
TEST(PkgIdxBlockRule, block_info_holds_crc32_and_sums) {
    const std::string digits = "123456789";
    PkgIdxBlockInfo info = make_block_info(digits.data(), 9);
    EXPECT_EQ(info.crc, 0xCBF43926u);
    EXPECT_EQ(info.sum1, 0x1DDu);
    EXPECT_EQ(info.sum2, 0u);
    EXPECT_EQ(make_block_info(nullptr, 0), (PkgIdxBlockInfo{0, 0, 0}));
}

}  // namespace

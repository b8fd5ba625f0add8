// CPkgBlockBitSet from compact fixtures: one character per block, '1' set (present), '0' clear.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "down/CPkgBlockBitSet.h"

namespace {

constexpr uint32_t kNone = CPkgBlockBitSet::kNone;

std::vector<uint8_t> pack(const std::string& fixture) {
    std::vector<uint8_t> bytes((fixture.size() + 7) / 8, 0);
    for (size_t i = 0; i < fixture.size(); ++i) {
        if (fixture[i] == '1') bytes[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    return bytes;
}

void load(CPkgBlockBitSet& set, const std::string& fixture) {
    auto bytes = pack(fixture);
    ASSERT_TRUE(set.SetBlockData(static_cast<uint32_t>(fixture.size()), bytes.data(),
                                 static_cast<uint32_t>(bytes.size())));
}

std::string dump(const CPkgBlockBitSet& set) {
    std::string out;
    for (uint32_t i = 0; i < set.block_count(); ++i) out += set.TestBlock(i) ? '1' : '0';
    return out;
}

// Block i is bit (i & 7) of byte i / 8, least significant bit first.
TEST(BlockBitSet, bit_order_is_low_bit_first) {
    CPkgBlockBitSet set;
    load(set, "1000000001");
    EXPECT_EQ(set.bytes(), (std::vector<uint8_t>{0x01, 0x02}));
    EXPECT_EQ(dump(set), "1000000001");
    set.ClearBlock(9);
    set.SetBlock(3);
    EXPECT_EQ(set.bytes(), (std::vector<uint8_t>{0x09, 0x00}));
}

// Init sets every block present; ids at or past the count are "set" for TestBlock and refused
// by SetBlock and ClearBlock.
TEST(BlockBitSet, init_and_out_of_range) {
    CPkgBlockBitSet set;
    set.Init(10);
    EXPECT_EQ(set.bytes(), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(set.byte_count(), 2u);
    EXPECT_NE(set.TestBlock(10), 0);
    EXPECT_NE(set.TestBlock(1000), 0);
    EXPECT_FALSE(set.SetBlock(10));
    EXPECT_FALSE(set.ClearBlock(10));
    CPkgBlockBitSet empty;
    EXPECT_EQ(empty.TestBlock(0), 0);
    EXPECT_FALSE(empty.ClearBlock(0));
}

// Only the exact size for the count is taken; anything else leaves an empty set.
TEST(BlockBitSet, set_block_data_needs_exact_size) {
    struct Row {
        uint32_t blocks;
        uint32_t size;
        bool ok;
    } rows[] = {{10, 2, true}, {10, 1, false}, {10, 3, false}, {8, 1, true}, {9, 1, false},
                {0, 0, true},  {0, 1, false},  {0xFFFFFFFF, 4, false}};
    const std::vector<uint8_t> bytes(8, 0xAA);
    for (const auto& row : rows) {
        CPkgBlockBitSet set;
        set.Init(3);
        EXPECT_EQ(set.SetBlockData(row.blocks, bytes.data(), row.size), row.ok) << row.blocks << "/" << row.size;
        if (!row.ok) {
            EXPECT_EQ(set.block_count(), 0u);
            EXPECT_FALSE(set.has_array());
        }
    }
}

// Circular search for a clear bit, bounded by the budget.
TEST(BlockBitSet, next_missing_block_table) {
    struct Row {
        const char* fixture;
        uint32_t after;
        int32_t budget;
        uint32_t expect;
        int32_t budget_after;
    } rows[] = {
        {"1101111111", kNone, 100, 2, 97},   // 0xFFFFFFFF starts at block 0
        {"0111111111", 5, 100, 0, 95},       // wraps after the last block
        {"1111111110", 9, 100, 9, 90},       // the start block itself is looked at last
        {"1111111111", 3, 100, kNone, 90},   // all present: count steps
        {"1111110111", 0, 3, kNone, 0},      // budget 3 looks at blocks 1, 2, 3 only
        {"1111110111", 0, 6, 6, 0},
        {"1111110111", 0, 0, kNone, 0},
    };
    for (const auto& row : rows) {
        CPkgBlockBitSet set;
        load(set, row.fixture);
        int32_t budget = row.budget;
        EXPECT_EQ(set.NextMissingBlock(row.after, budget), row.expect) << row.fixture << " after " << row.after;
        EXPECT_EQ(budget, row.budget_after) << row.fixture;
    }
}

// Search for a set bit that the other set lacks, a whole word at a time where the word lies
// below the last one.
TEST(BlockBitSet, next_block_not_in_table) {
    const std::string all70(70, '1');
    const std::string first64 = std::string(64, '1') + std::string(6, '0');
    const std::string all64(64, '1');
    std::string mixed = std::string(70, '0');
    mixed[40] = '1';
    struct Row {
        std::string mine;
        std::string other;
        uint32_t after;
        int32_t budget;
        uint32_t expect;
        int32_t budget_after;
    } rows[] = {
        {all70, first64, kNone, 1000, 64, 1000 - 64 - 1},  // two words skipped, 64 walked
        {all64, all64, kNone, 1000, 32, 1000 - 32 - 1},    // the last full word is walked
        {all70, first64, kNone, 20, kNone, 20 - 32},       // a skip may take the budget below 0
        {mixed, std::string(70, '0'), kNone, 1000, 40, 1000 - 32 - 9},
        {all70, all70, 63, 1000, 64, 999},
        {all70, first64, kNone, 0, kNone, 0},
    };
    for (const auto& row : rows) {
        CPkgBlockBitSet mine, other;
        load(mine, row.mine);
        load(other, row.other);
        int32_t budget = row.budget;
        EXPECT_EQ(mine.NextBlockNotIn(row.after, budget, other), row.expect) << row.mine << " / " << row.other;
        EXPECT_EQ(budget, row.budget_after) << row.mine;
    }
    // Without the other set's bytes nothing is skipped.
    CPkgBlockBitSet mine, none;
    load(mine, all70);
    int32_t budget = 5;
    EXPECT_EQ(mine.NextBlockNotIn(kNone, budget, none), 0u);
}

// The start block comes from the log of cleared ids at (seed mod 64) * (n / 64).
TEST(BlockBitSet, pick_start_block) {
    struct Row {
        uint32_t logged;
        int32_t seed;
        uint32_t expect;  // position in the log, kNone for none
    } rows[] = {{63, 5, 0}, {63, 63, 0}, {128, 65, 2}, {128, 63, 126}, {128, -1, kNone}, {0, 3, kNone}};
    for (const auto& row : rows) {
        CPkgBlockBitSet set;
        set.Init(400);
        for (uint32_t i = 0; i < row.logged; ++i) set.ClearBlock(399 - i);  // log order differs from id order
        const uint32_t want = row.expect == kNone ? kNone : 399 - row.expect;
        EXPECT_EQ(set.PickStartBlock(row.seed), want) << row.logged << " seed " << row.seed;
        EXPECT_EQ(set.PickStartBlock(row.seed), kNone) << "second call";
    }
}

// Copy takes bits and counts but not the log.
TEST(BlockBitSet, copy_keeps_own_log) {
    CPkgBlockBitSet a, b;
    a.Init(100);
    for (uint32_t i = 0; i < 64; ++i) a.ClearBlock(i);
    b.Init(5);
    b.ClearBlock(4);
    b = a;
    EXPECT_EQ(dump(b), dump(a));
    EXPECT_EQ(b.PickStartBlock(0), 4u);
}

}  // namespace

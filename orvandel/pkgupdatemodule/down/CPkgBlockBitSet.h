#pragma once
// The blocks of one package (or of one package index) as one bit per block: bit (i & 7) of
// byte i / 8 is block i; set = present or not wanted, clear = missing. The same bytes are what
// peers exchange and what the predownload tag file stores.
//
// Besides the bits it keeps the log of cleared blocks (every id cleared through ClearBlock, in
// clearing order) until PickStartBlock has used it once. No lock: one thread (the download
// task's) uses a set.
#include <cstdint>
#include <memory>
#include <vector>

class CPkgBlockBitSet {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFF;

    CPkgBlockBitSet();
    // Copies bits and counts; the cleared-block log stays this set's own.
    CPkgBlockBitSet& operator=(const CPkgBlockBitSet& other);
    CPkgBlockBitSet(const CPkgBlockBitSet&) = delete;

    // n blocks, every one present.
    void Init(uint32_t block_count);
    // Takes a peer's or a tag file's bytes. The size must be exactly (n + 7) / 8: a size that
    // disagrees leaves an empty set, so no number of a peer sizes anything here.
    bool SetBlockData(uint32_t block_count, const void* data, uint32_t size);
    bool ClearBlock(uint32_t block);
    bool SetBlock(uint32_t block);
    // Non-zero when set; blocks at or past the count read as set, an empty set as 0.
    uint8_t TestBlock(uint32_t block) const;

    // Circular walk over the blocks after `after` (0xFFFFFFFF starts at block 0) looking for a
    // clear bit; each block looked at costs one from the budget. kNone when none is found
    // within the blocks or the budget.
    uint32_t NextMissingBlock(uint32_t after, int32_t& budget) const;
    // The same walk looking for a set bit, skipping whole 32-block words (cost 32) that hold
    // nothing the other set lacks. The last word is always walked block by block. A returned
    // block may still be held by the other set; the caller tests it.
    uint32_t NextBlockNotIn(uint32_t after, int32_t& budget, const CPkgBlockBitSet& other) const;
    // Where to start asking: the logged id at (seed mod 64) * (logged / 64), kNone when the
    // position is negative or past the log. Frees the log, so a second call returns kNone.
    uint32_t PickStartBlock(int32_t seed);

    uint32_t block_count() const { return block_count_; }
    uint32_t byte_count() const { return byte_count_; }
    bool has_array() const { return !bits_.empty(); }
    const std::vector<uint8_t>& bytes() const { return bits_; }

private:
    uint32_t word_at(uint32_t block) const;  // 32 bits from block (a multiple of 32), low byte first

    std::vector<uint8_t> bits_;
    uint32_t block_count_ = 0;
    uint32_t byte_count_ = 0;
    std::unique_ptr<std::vector<uint32_t>> cleared_log_;
};

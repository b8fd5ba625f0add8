/*
 * Keeps one bit per block in a byte array and walks it in a circle, either for the next clear bit
 * or for a set bit that another set may lack. An empty array is a valid state: a failed allocation
 * or a refused size leaves it with both counts at 0. ClearBlock also feeds the log from which
 * PickStartBlock later draws one id.
 */
#include "down/CPkgBlockBitSet.h"

#include <cstring>
#include <new>

#include "ustd/log.h"

CPkgBlockBitSet::CPkgBlockBitSet() : cleared_log_(std::make_unique<std::vector<uint32_t>>()) {}

CPkgBlockBitSet& CPkgBlockBitSet::operator=(const CPkgBlockBitSet& other) {
    if (this == &other) return *this;
    bits_ = other.bits_;
    block_count_ = other.block_count_;
    byte_count_ = other.byte_count_;
    return *this;
}

void CPkgBlockBitSet::Init(uint32_t block_count) {
    bits_.clear();
    block_count_ = 0;
    byte_count_ = 0;
    // The sum is done in 64 bits because a count near 2^32 would wrap when 7 is added; 10 blocks
    // give 17 >> 3 = 2 bytes.
    const uint32_t bytes = static_cast<uint32_t>((uint64_t{block_count} + 7) >> 3);
    try {
        bits_.assign(bytes, 0xFF);
    } catch (const std::bad_alloc&) {
        return;
    }
    block_count_ = block_count;
    byte_count_ = bytes;
}

bool CPkgBlockBitSet::SetBlockData(uint32_t block_count, const void* data, uint32_t size) {
    bits_.clear();
    block_count_ = 0;
    byte_count_ = 0;
    const uint64_t need = (uint64_t{block_count} + 7) >> 3;
    if (size != need || (size > 0 && data == nullptr)) {
        USTD_LOG(ustd::log::kError, "down file log: PkgBlockBitSet Size Error BlockCnt=%d, Size=%d.",
                 static_cast<int>(block_count), static_cast<int>(size));
        return false;
    }
    try {
        bits_.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    } catch (const std::bad_alloc&) {
        USTD_LOG(ustd::log::kError, "down file log: PkgBlockBitSet Size Error new failed: BlockCnt=%d, Size=%d.",
                 static_cast<int>(block_count), static_cast<int>(size));
        return false;
    }
    block_count_ = block_count;
    byte_count_ = size;
    return true;
}

bool CPkgBlockBitSet::ClearBlock(uint32_t block) {
    if (bits_.empty() || block >= block_count_) return false;
    // Block 10 is bit 2 of byte 1, so the mask clears 0x04 there.
    bits_[block >> 3] = static_cast<uint8_t>(bits_[block >> 3] & ~(1u << (block & 7)));
    // A block cleared twice is logged twice, and nothing is logged once PickStartBlock has freed
    // the log.
    if (cleared_log_) cleared_log_->push_back(block);
    return true;
}

bool CPkgBlockBitSet::SetBlock(uint32_t block) {
    if (bits_.empty() || block >= block_count_) return false;
    bits_[block >> 3] = static_cast<uint8_t>(bits_[block >> 3] | (1u << (block & 7)));
    return true;
}

uint8_t CPkgBlockBitSet::TestBlock(uint32_t block) const {
    // The empty set has to be tested first: its count is 0, so the range test below would report
    // every block as set.
    if (bits_.empty()) return 0;
    if (block >= block_count_) return 1;
    return static_cast<uint8_t>((bits_[block >> 3] >> (block & 7)) & 1u);
}

uint32_t CPkgBlockBitSet::NextMissingBlock(uint32_t after, int32_t& budget) const {
    for (uint32_t step = 1; step <= block_count_; ++step) {
        if (budget < 1) break;
        --budget;
        // With after at 0xFFFFFFFF the 32-bit sum wraps and step 1 looks at block 0. From a block
        // inside the set, the last step comes back to that block itself.
        const uint32_t block = static_cast<uint32_t>(after + step) % block_count_;
        if (bits_.empty()) return block;
        if (!TestBlock(block)) return block;
    }
    return kNone;
}

uint32_t CPkgBlockBitSet::word_at(uint32_t block) const {
    const uint32_t byte = block >> 3;
    uint32_t word = 0;
    for (uint32_t k = 0; k < 4; ++k) word |= uint32_t{bits_[byte + k]} << (8 * k);
    return word;
}

uint32_t CPkgBlockBitSet::NextBlockNotIn(uint32_t after, int32_t& budget, const CPkgBlockBitSet& other) const {
    uint32_t step = 1;
    while (step <= block_count_) {
        if (budget < 1) break;
        const uint32_t block = static_cast<uint32_t>(after + step) % block_count_;
        // Only a whole word below the last one is compared at once: both arrays hold its four
        // bytes (the other set may be shorter, so its size is checked too).
        if (block % 32 == 0 && (uint64_t{block} / 32 + 1) * 32 < block_count_ && other.has_array() &&
            has_array() && (block >> 3) + 4 <= other.bits_.size()) {
            const uint32_t mine = word_at(block);
            const uint32_t theirs = other.word_at(block);
            if ((mine & ~theirs) == 0) {
                // The cost is taken whole, so a budget of 5 drops to -27 and the next round ends
                // the walk.
                budget -= 32;
                step += 32;
                continue;
            }
        }
        --budget;
        if (has_array() && TestBlock(block)) return block;
        ++step;
    }
    return kNone;
}

uint32_t CPkgBlockBitSet::PickStartBlock(int32_t seed) {
    if (!cleared_log_) return kNone;
    const int64_t n = static_cast<int64_t>(cleared_log_->size());
    // With 640 logged ids and seed 65 the position is 1 * 10 = 10. Fewer than 64 ids make n / 64
    // zero, so every seed then picks the first one.
    const int64_t position = int64_t{seed % 64} * (n / 64);
    uint32_t result = kNone;
    if (position >= 0 && position < n) result = (*cleared_log_)[static_cast<size_t>(position)];
    cleared_log_.reset();
    return result;
}

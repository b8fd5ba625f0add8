/*
 * Chooses the block to ask next by walking the clear bits of a CPkgBlockBitSet onward from last_,
 * and turns to the outstanding blocks in asked_ once that walk yields nothing.
 */
#include "down/BlockAskOrder.h"

#include "ustd/log.h"

namespace down {

void BlockAskOrder::reset(uint32_t last_asked) {
    asked_.clear();
    last_ = last_asked;
}

bool BlockAskOrder::asked_within(uint32_t block, int64_t now, int64_t seconds) const {
    auto it = asked_.find(block);
    return it != asked_.end() && now - it->second < seconds;
}

uint32_t BlockAskOrder::next_outstanding() {
    if (asked_.empty()) return kNone;
    auto it = last_ == kNone ? asked_.begin() : asked_.upper_bound(last_);
    // Past the highest asked block the turn wraps: with 3 and 7 outstanding and last_ at 7, block
    // 3 comes next.
    if (it == asked_.end()) it = asked_.begin();
    last_ = it->first;
    return last_;
}

uint32_t BlockAskOrder::next(const CPkgBlockBitSet& bits, int64_t now) {
    // One budget serves the whole loop, so no block is looked at twice and the loop ends even when
    // every missing block was asked recently.
    int32_t budget = static_cast<int32_t>(bits.block_count());
    uint32_t candidate = last_;
    for (;;) {
        candidate = bits.NextMissingBlock(candidate, budget);
        if (candidate == CPkgBlockBitSet::kNone) {
            if (!asked_.empty() && last_ == kNone) {
                USTD_LOG(ustd::log::kInfo, "down file log: querying block size: %u",
                         static_cast<unsigned>(asked_.size()));
            }
            return next_outstanding();
        }
        if (!recently_asked(candidate, now)) break;
    }
    last_ = candidate;
    asked_[candidate] = now;
    return candidate;
}

}  // namespace down

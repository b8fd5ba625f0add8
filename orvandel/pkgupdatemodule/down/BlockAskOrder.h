#pragma once
// The order in which a download asks its missing blocks (data blocks or index blocks): every
// asker walks the missing blocks from where the last one stopped, skips blocks another link
// asked less than 20 s ago, and once every missing block is out asks the outstanding ones again
// in turn without renewing their times. Download task thread only.
#include <cstdint>
#include <map>
#include <vector>

#include "down/CPkgBlockBitSet.h"

namespace down {

class BlockAskOrder {
public:
    static constexpr uint32_t kNone = CPkgBlockBitSet::kNone;
    static constexpr int64_t kReaskSeconds = 20;

    // Starts over: nothing asked, the walk resumes after `last_asked` (kNone: from block 0).
    void reset(uint32_t last_asked = kNone);

    // The next block to ask at `now` (seconds), or kNone when nothing is missing and nothing is
    // outstanding.
    uint32_t next(const CPkgBlockBitSet& bits, int64_t now);
    // A block that arrived is no longer outstanding.
    void erase(uint32_t block) { asked_.erase(block); }
    // Asked less than 20 s before `now`.
    bool recently_asked(uint32_t block, int64_t now) const { return asked_within(block, now, kReaskSeconds); }
    bool asked_within(uint32_t block, int64_t now, int64_t seconds) const;
    // A block a peer link asked by itself.
    void note(uint32_t block, int64_t now) { asked_[block] = now; }
    size_t outstanding() const { return asked_.size(); }
    uint32_t last_asked() const { return last_; }

private:
    uint32_t next_outstanding();

    std::map<uint32_t, int64_t> asked_;  // block -> seconds when asked
    uint32_t last_ = kNone;
};

}  // namespace down

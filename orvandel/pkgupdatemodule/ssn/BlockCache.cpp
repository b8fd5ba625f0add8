/*
 * Keeps blocks in a fixed set of slots and drops the least recently used one to make room. A held
 * slot is in two structures at once, the hash index and the list from oldest_ to newest_, and both
 * must change together; the other slots wait in free_. find moves its slot to the newest end, so
 * even a lookup changes state. No lock is taken here, so callers on several threads must keep
 * their calls apart.
 */
#include "ssn/BlockCache.h"

// The sum is made as size_t, so the largest uint32_t does not wrap to 0. For max_blocks 20 there
// are 21 slots; positions doubles from 16 until it reaches 42 or more, giving 64, bits 6 and shift
// 58.
BlockCache::BlockCache(uint32_t max_blocks) : slots_(size_t{max_blocks} + 1), max_blocks_(max_blocks) {
    size_t positions = 16;
    int bits = 4;
    while (positions < 2 * slots_.size()) {
        positions *= 2;
        ++bits;
    }
    index_.assign(positions, kNone);
    mask_ = positions - 1;
    shift_ = 64 - bits;
    free_.reserve(slots_.size());
    for (size_t i = slots_.size(); i-- > 0;) free_.push_back(static_cast<int32_t>(i));
}

size_t BlockCache::home(const Key& key) const {
    // Multiplicative hashing: the top bits of the mixed key pick the position.
    uint64_t h = ((uint64_t{key.pkg_id} << 32) | key.version) * 0x9E3779B97F4A7C15ull;
    h ^= key.block_id * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    return static_cast<size_t>((h * 0xBF58476D1CE4E5B9ull) >> shift_);
}

// Gives the key's position or, when it is absent, the empty one where it belongs. The index is at
// least twice the slot count, so an empty position always ends the search.
size_t BlockCache::position(const Key& key) const {
    for (size_t at = home(key);; at = (at + 1) & mask_) {
        const int32_t slot = index_[at];
        if (slot == kNone || slots_[static_cast<size_t>(slot)].key == key) return at;
    }
}

void BlockCache::vacate(size_t hole) {
    for (size_t at = (hole + 1) & mask_; index_[at] != kNone; at = (at + 1) & mask_) {
        // The entry may fill the hole when the hole lies on its way from its home to here.
        const size_t from_home = (at - home(slots_[static_cast<size_t>(index_[at])].key)) & mask_;
        // With the hole at 6, an entry at 7 whose home is 5 moves back (2 >= 1); one whose home is
        // 7 stays (0 < 1), as a search for it never passes 6.
        if (from_home >= ((at - hole) & mask_)) {
            index_[hole] = index_[at];
            hole = at;
        }
    }
    index_[hole] = kNone;
}

void BlockCache::unlink(int32_t slot) {
    Slot& s = slots_[static_cast<size_t>(slot)];
    (s.older != kNone ? slots_[static_cast<size_t>(s.older)].newer : oldest_) = s.newer;
    (s.newer != kNone ? slots_[static_cast<size_t>(s.newer)].older : newest_) = s.older;
    s.older = s.newer = kNone;
}

void BlockCache::link_newest(int32_t slot) {
    Slot& s = slots_[static_cast<size_t>(slot)];
    s.older = newest_;
    s.newer = kNone;
    (newest_ != kNone ? slots_[static_cast<size_t>(newest_)].newer : oldest_) = slot;
    newest_ = slot;
}

const BlockCache::Bytes* BlockCache::find(const Key& key) {
    const int32_t slot = index_[position(key)];
    if (slot == kNone) return nullptr;
    if (slot != newest_) {
        unlink(slot);
        link_newest(slot);
    }
    return &slots_[static_cast<size_t>(slot)].bytes;
}

void BlockCache::drop(int32_t slot, Bytes* dropped) {
    Slot& s = slots_[static_cast<size_t>(slot)];
    vacate(position(s.key));
    unlink(slot);
    if (dropped != nullptr) *dropped = std::move(s.bytes);
    s.bytes.reset();
    free_.push_back(slot);
    --size_;
}

void BlockCache::put(const Key& key, const Bytes& bytes, Bytes* dropped) {
    const size_t at = position(key);
    if (const int32_t held = index_[at]; held != kNone) {
        slots_[static_cast<size_t>(held)].bytes = bytes;
        if (held != newest_) {
            unlink(held);
            link_newest(held);
        }
        return;
    }
    // With max_blocks 3 there are 4 slots: the fourth block still fits, and the fifth finds size_
    // 4 and drops the oldest, so free_ is not empty below.
    if (size_ > max_blocks_) {
        drop(oldest_, dropped);
        // The drop may have moved entries back into the key's run: search again.
        index_[position(key)] = free_.back();
    } else {
        index_[at] = free_.back();
    }
    const int32_t slot = free_.back();
    free_.pop_back();
    slots_[static_cast<size_t>(slot)].key = key;
    slots_[static_cast<size_t>(slot)].bytes = bytes;
    link_newest(slot);
    ++size_;
}

void BlockCache::erase_package(uint32_t pkg_id) {
    for (int32_t slot = oldest_; slot != kNone;) {
        // Read before the drop, which resets the slot's links to kNone.
        const int32_t newer = slots_[static_cast<size_t>(slot)].newer;
        if (slots_[static_cast<size_t>(slot)].key.pkg_id == pkg_id) drop(slot, nullptr);
        slot = newer;
    }
}

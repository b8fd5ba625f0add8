#pragma once
// The bytes of the blocks served last, shared by all packages and keyed by (package, version,
// block), oldest first out: the upload cache's block cache. A store makes the block the newest;
// while more than `max_blocks` are held, a store first drops the oldest, so up to max_blocks + 1
// are held. A look-up that finds a block makes it the newest.
//
// Every block served looks here and every block read from a file is stored here, from every
// serving thread: the blocks sit in one table of slots linked in age order, found through an
// open-addressed index, so a look-up or a store touches a few cache lines, divides nothing and
// allocates nothing.
//
// The held value is the block's bytes (a shared pointer: a send may still hold a dropped block);
// the upload cache holds each block with the state of its read (BlockShards).
//
// Threads: not safe by itself; the owner holds its lock around every call.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A block of one version of one package.
struct BlockKey {
    uint32_t pkg_id = 0;
    uint32_t version = 0;
    uint32_t block_id = 0;
    bool operator==(const BlockKey& other) const {
        return pkg_id == other.pkg_id && version == other.version && block_id == other.block_id;
    }
};

template <class Value>
class BasicBlockCache {
public:
    using Bytes = Value;
    using Key = BlockKey;

    explicit BasicBlockCache(uint32_t max_blocks);

    // The block's bytes, now the newest; null when it is not held.
    const Bytes* find(const Key& key);
    // Holds the bytes as the block's, as the newest (a block held already is renewed in place).
    // The bytes of a block dropped to make room are handed to `dropped`.
    void put(const Key& key, const Bytes& bytes, Bytes* dropped);
    // Drops the oldest block, its bytes handed to `dropped`; false when none is held.
    bool drop_oldest(Bytes* dropped);
    // Drops the block when it holds exactly these bytes (the same pointer); false otherwise.
    bool erase_if_held(const Key& key, const Bytes& bytes);
    // Drops every block of the package, whatever its version; how many.
    size_t erase_package(uint32_t pkg_id);
    size_t size() const { return size_; }

private:
    static constexpr int32_t kNone = -1;
    struct Slot {
        Key key;
        Bytes bytes;
        int32_t older = kNone;
        int32_t newer = kNone;
    };

    size_t home(const Key& key) const;
    // The index position that names the key's slot, or of the empty one that ends its search.
    size_t position(const Key& key) const;
    // Empties an index position, moving later entries of the same run back into the gap so that
    // every search still meets its key before an empty position.
    void vacate(size_t hole);
    void unlink(int32_t slot);
    void link_newest(int32_t slot);
    // Drops the slot's block; its bytes go to `dropped` when asked for.
    void drop(int32_t slot, Bytes* dropped);

    std::vector<Slot> slots_;      // max_blocks + 1
    std::vector<int32_t> index_;   // slot numbers, kNone where empty; a power of two, under half full
    std::vector<int32_t> free_;    // slots not in use
    size_t mask_ = 0;
    int shift_ = 0;
    const size_t max_blocks_;
    size_t size_ = 0;
    int32_t oldest_ = kNone;
    int32_t newest_ = kNone;
};

template <class Value>
BasicBlockCache<Value>::BasicBlockCache(uint32_t max_blocks) : slots_(size_t{max_blocks} + 1), max_blocks_(max_blocks) {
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

template <class Value>
size_t BasicBlockCache<Value>::home(const Key& key) const {
    // Multiplicative hashing: the top bits of the mixed key pick the position.
    uint64_t h = ((uint64_t{key.pkg_id} << 32) | key.version) * 0x9E3779B97F4A7C15ull;
    h ^= key.block_id * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    return static_cast<size_t>((h * 0xBF58476D1CE4E5B9ull) >> shift_);
}

template <class Value>
size_t BasicBlockCache<Value>::position(const Key& key) const {
    for (size_t at = home(key);; at = (at + 1) & mask_) {
        const int32_t slot = index_[at];
        if (slot == kNone || slots_[static_cast<size_t>(slot)].key == key) return at;
    }
}

template <class Value>
void BasicBlockCache<Value>::vacate(size_t hole) {
    for (size_t at = (hole + 1) & mask_; index_[at] != kNone; at = (at + 1) & mask_) {
        // The entry may fill the hole when the hole lies on its way from its home to here.
        const size_t from_home = (at - home(slots_[static_cast<size_t>(index_[at])].key)) & mask_;
        if (from_home >= ((at - hole) & mask_)) {
            index_[hole] = index_[at];
            hole = at;
        }
    }
    index_[hole] = kNone;
}

template <class Value>
void BasicBlockCache<Value>::unlink(int32_t slot) {
    Slot& s = slots_[static_cast<size_t>(slot)];
    (s.older != kNone ? slots_[static_cast<size_t>(s.older)].newer : oldest_) = s.newer;
    (s.newer != kNone ? slots_[static_cast<size_t>(s.newer)].older : newest_) = s.older;
    s.older = s.newer = kNone;
}

template <class Value>
void BasicBlockCache<Value>::link_newest(int32_t slot) {
    Slot& s = slots_[static_cast<size_t>(slot)];
    s.older = newest_;
    s.newer = kNone;
    (newest_ != kNone ? slots_[static_cast<size_t>(newest_)].newer : oldest_) = slot;
    newest_ = slot;
}

template <class Value>
const typename BasicBlockCache<Value>::Bytes* BasicBlockCache<Value>::find(const Key& key) {
    const int32_t slot = index_[position(key)];
    if (slot == kNone) return nullptr;
    if (slot != newest_) {
        unlink(slot);
        link_newest(slot);
    }
    return &slots_[static_cast<size_t>(slot)].bytes;
}

template <class Value>
void BasicBlockCache<Value>::drop(int32_t slot, Bytes* dropped) {
    Slot& s = slots_[static_cast<size_t>(slot)];
    vacate(position(s.key));
    unlink(slot);
    if (dropped != nullptr) *dropped = std::move(s.bytes);
    s.bytes.reset();
    free_.push_back(slot);
    --size_;
}

template <class Value>
void BasicBlockCache<Value>::put(const Key& key, const Bytes& bytes, Bytes* dropped) {
    const size_t at = position(key);
    if (const int32_t held = index_[at]; held != kNone) {
        slots_[static_cast<size_t>(held)].bytes = bytes;
        if (held != newest_) {
            unlink(held);
            link_newest(held);
        }
        return;
    }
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

template <class Value>
bool BasicBlockCache<Value>::drop_oldest(Bytes* dropped) {
    if (oldest_ == kNone) return false;
    drop(oldest_, dropped);
    return true;
}

template <class Value>
bool BasicBlockCache<Value>::erase_if_held(const Key& key, const Bytes& bytes) {
    const int32_t slot = index_[position(key)];
    if (slot == kNone || slots_[static_cast<size_t>(slot)].bytes != bytes) return false;
    drop(slot, nullptr);
    return true;
}

template <class Value>
size_t BasicBlockCache<Value>::erase_package(uint32_t pkg_id) {
    size_t dropped = 0;
    for (int32_t slot = oldest_; slot != kNone;) {
        const int32_t newer = slots_[static_cast<size_t>(slot)].newer;
        if (slots_[static_cast<size_t>(slot)].key.pkg_id == pkg_id) {
            drop(slot, nullptr);
            ++dropped;
        }
        slot = newer;
    }
    return dropped;
}

// The block cache of plain byte buffers.
using BlockCache = BasicBlockCache<std::shared_ptr<std::vector<char>>>;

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
// Threads: not safe by itself; the owner holds its lock around every call.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class BlockCache {
public:
    using Bytes = std::shared_ptr<std::vector<char>>;
    struct Key {
        uint32_t pkg_id = 0;
        uint32_t version = 0;
        uint32_t block_id = 0;
        bool operator==(const Key& other) const {
            return pkg_id == other.pkg_id && version == other.version && block_id == other.block_id;
        }
    };

    explicit BlockCache(uint32_t max_blocks);

    // The block's bytes, now the newest; null when it is not held.
    const Bytes* find(const Key& key);
    // Holds the bytes as the block's, as the newest (a block held already is renewed in place).
    // The bytes of a block dropped to make room are handed to `dropped`.
    void put(const Key& key, const Bytes& bytes, Bytes* dropped);
    // Drops every block of the package, whatever its version.
    void erase_package(uint32_t pkg_id);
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

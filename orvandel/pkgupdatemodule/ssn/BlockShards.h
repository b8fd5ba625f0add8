#pragma once
// The upload cache's block cache: the bytes of the blocks served last, keyed by (package,
// version, block), in shards chosen by that key, each with its own lock and its own age order.
// Up to max_blocks + 1 blocks are held in all; a block stored in a full cache drops the oldest
// block of its own shard (or, while its shard holds less than its fair part, of the next shard
// holding more), so the blocks a fetch asked last stay.
//
// A missed block costs one pass under its shard's lock: the look-up that misses leaves a block
// being read in the block's place, and the reader fills it outside the lock. Threads that miss
// the same block meanwhile wait for that one read instead of reading the file again; a failed
// read leaves the cache and gives every waiter its error.
//
// The buffer of a block dropped while nobody holds it (no send, no waiter) is kept by its shard
// for the next read, or taken at once by the read that made room for it: a fetch larger than the
// cache drops a block for every block it reads, and fresh memory costs page faults every time.
//
// Threads: any.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ssn/BlockCache.h"
#include "ustd/adaptive_mutex.h"

class BlockShards {
public:
    using Key = BlockCache::Key;
    // The bytes of one block, shared by the cache and the sends in flight; never changed.
    using Bytes = std::shared_ptr<const std::vector<char>>;
    static constexpr size_t kShards = 16;

    explicit BlockShards(uint32_t max_blocks);
    BlockShards(const BlockShards&) = delete;
    BlockShards& operator=(const BlockShards&) = delete;

    // The block's bytes: held, read by another thread (waited for), or read here by
    // read(std::vector<char>& into, uint32_t& error) -> bool. keep false: a block read here does
    // not enter the cache (a local sync asks each block once). False with the read's error.
    template <class Read>
    bool get(const Key& key, bool keep, Read&& read, Bytes& out, uint32_t& error) {
        std::shared_ptr<Block> block;
        if (claim(key, keep, block)) return settled(block, out, error);
        const bool ok = read(block->bytes, block->error);
        return filled(key, keep, block, ok, out, error);
    }
    // Drops every block of the package, whatever its version.
    void erase_package(uint32_t pkg_id);
    size_t size() const;
    // Blocks read from the files so far (tests and diagnostics).
    uint64_t reads() const { return reads_.load(std::memory_order_relaxed); }

private:
    struct Block {
        enum : uint32_t { kReading = 0, kReady = 1, kFailed = 2 };
        std::vector<char> bytes;
        std::atomic<uint32_t> state{kReading};
        uint32_t error = 0;  // written before a kFailed state
    };
    using Cache = BasicBlockCache<std::shared_ptr<Block>>;
    struct alignas(64) Shard {
        explicit Shard(uint32_t max_blocks) : blocks(max_blocks) {}
        mutable ustd::AdaptiveMutex lock;
        Cache blocks;                               // guarded by lock
        std::vector<std::shared_ptr<Block>> spare;  // dropped buffers nobody held; guarded by lock
    };
    static constexpr size_t kSparePerShard = 4;

    Shard& shard_of(const Key& key);
    // Under the shard's lock: the held block of the key (true: settled or being read by another
    // thread), else a block for this thread to read (false), left in the cache when keep.
    bool claim(const Key& key, bool keep, std::shared_ptr<Block>& block);
    // Waits for another thread's read of the block; its bytes or its error.
    static bool settled(const std::shared_ptr<Block>& block, Bytes& out, uint32_t& error);
    // Ends this thread's read: waiters are woken, a failed block leaves the cache.
    bool filled(const Key& key, bool keep, const std::shared_ptr<Block>& block, bool ok, Bytes& out,
                uint32_t& error);
    // A block for a read: a spare buffer of the shard, else a new one. Shard lock held.
    static std::shared_ptr<Block> fresh_block(Shard& shard);
    // Keeps a dropped block's buffer when nobody else holds it. Shard lock held.
    static void keep_spare(Shard& shard, std::shared_ptr<Block>& dropped);
    // The cache is full: one block goes, from the shard whose lock is held when it holds at least
    // its fair part. False when that shard must not give: the caller asks another shard after
    // its own lock is let go (drop_elsewhere).
    bool drop_for_room(Shard& shard);
    // without_buffer: the block being claimed, when it has no buffer yet: it takes the dropped
    // block's buffer (no other thread reads it before it is filled).
    void drop_elsewhere(const Shard& from, Block* without_buffer);

    const size_t max_blocks_;
    const size_t fair_part_;  // of one shard, when the cache is full
    std::vector<std::unique_ptr<Shard>> shards_;
    std::atomic<size_t> held_{0};  // blocks in all shards
    std::atomic<uint64_t> reads_{0};
};

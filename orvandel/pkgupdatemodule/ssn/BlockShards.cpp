#include "ssn/BlockShards.h"

#include <algorithm>
#include <mutex>

BlockShards::BlockShards(uint32_t max_blocks)
    : max_blocks_(max_blocks), fair_part_(std::max<size_t>(1, (size_t{max_blocks} + 1) / kShards)) {
    // Each shard may hold the whole cache: the total, not a shard's share, bounds what is held.
    shards_.reserve(kShards);
    for (size_t i = 0; i < kShards; ++i) shards_.push_back(std::make_unique<Shard>(max_blocks));
}

BlockShards::Shard& BlockShards::shard_of(const Key& key) {
    // The blocks of one package spread over all shards: a fetch's blocks meet on no one lock.
    const uint32_t h = key.block_id * 0x9E3779B1u + key.pkg_id * 0x85EBCA77u + key.version * 0xC2B2AE3Du;
    return *shards_[(h >> 16) % kShards];
}

bool BlockShards::claim(const Key& key, bool keep, std::shared_ptr<Block>& block) {
    Shard& shard = shard_of(key);
    bool drop_in_other = false;
    {
        std::lock_guard<ustd::AdaptiveMutex> guard(shard.lock);
        if (const std::shared_ptr<Block>* held = shard.blocks.find(key)) {
            block = *held;
            return true;
        }
        // Counted before the store: threads storing at once each see the count their own block
        // makes, so exactly those past the limit make room. Room is made before the buffer is
        // chosen: the block dropped here is the spare that this read fills.
        if (keep && held_.fetch_add(1) > max_blocks_) drop_in_other = !drop_for_room(shard);
        block = fresh_block(shard);
        if (!keep) return false;
        std::shared_ptr<Block> dropped;
        shard.blocks.put(key, block, &dropped);
        if (dropped) {  // the shard held the whole cache: counted as dropped here
            held_.fetch_sub(1);
            keep_spare(shard, dropped);
        }
    }
    // The block is this thread's until it is filled: a buffer dropped in another shard may still
    // become its buffer.
    if (drop_in_other) drop_elsewhere(shard, block->bytes.capacity() == 0 ? block.get() : nullptr);
    return false;
}

bool BlockShards::settled(const std::shared_ptr<Block>& block, Bytes& out, uint32_t& error) {
    uint32_t state = block->state.load(std::memory_order_acquire);
    while (state == Block::kReading) {
        block->state.wait(Block::kReading, std::memory_order_acquire);
        state = block->state.load(std::memory_order_acquire);
    }
    if (state == Block::kReady) {
        out = Bytes(block, &block->bytes);
        return true;
    }
    error = block->error;
    return false;
}

bool BlockShards::filled(const Key& key, bool keep, const std::shared_ptr<Block>& block, bool ok, Bytes& out,
                         uint32_t& error) {
    reads_.fetch_add(1, std::memory_order_relaxed);
    if (ok) {
        block->state.store(Block::kReady, std::memory_order_release);
        block->state.notify_all();
        out = Bytes(block, &block->bytes);
        return true;
    }
    error = block->error;
    if (keep) {
        // Out of the cache before the waiters hear: a later request reads the file again.
        Shard& shard = shard_of(key);
        std::lock_guard<ustd::AdaptiveMutex> guard(shard.lock);
        if (shard.blocks.erase_if_held(key, block)) held_.fetch_sub(1);
    }
    block->state.store(Block::kFailed, std::memory_order_release);
    block->state.notify_all();
    return false;
}

std::shared_ptr<BlockShards::Block> BlockShards::fresh_block(Shard& shard) {
    while (!shard.spare.empty()) {
        std::shared_ptr<Block> candidate = std::move(shard.spare.back());
        shard.spare.pop_back();
        if (candidate.use_count() == 1) {
            // Pairs with the release of the last send that held it: its reads are done.
            std::atomic_thread_fence(std::memory_order_acquire);
            candidate->state.store(Block::kReading, std::memory_order_relaxed);
            candidate->error = 0;
            return candidate;
        }
    }
    return std::make_shared<Block>();
}

void BlockShards::keep_spare(Shard& shard, std::shared_ptr<Block>& dropped) {
    // Only a buffer nobody else holds may be written again.
    if (dropped.use_count() == 1 && shard.spare.size() < kSparePerShard) shard.spare.push_back(std::move(dropped));
}

bool BlockShards::drop_for_room(Shard& shard) {
    if (shard.blocks.size() < fair_part_) return false;
    std::shared_ptr<Block> dropped;
    if (!shard.blocks.drop_oldest(&dropped)) return false;
    held_.fetch_sub(1);
    keep_spare(shard, dropped);
    return true;
}

void BlockShards::drop_elsewhere(const Shard& from, Block* without_buffer) {
    // The next shard holding its fair part gives; else the next holding any (one lock at a time).
    const size_t start = static_cast<size_t>(std::find_if(shards_.begin(), shards_.end(),
                                                          [&from](const auto& s) { return s.get() == &from; }) -
                                             shards_.begin());
    for (const size_t least : {fair_part_, size_t{1}}) {
        for (size_t i = 1; i <= kShards; ++i) {
            Shard& shard = *shards_[(start + i) % kShards];
            std::lock_guard<ustd::AdaptiveMutex> guard(shard.lock);
            if (shard.blocks.size() < least) continue;
            std::shared_ptr<Block> dropped;
            if (!shard.blocks.drop_oldest(&dropped)) continue;
            held_.fetch_sub(1);
            if (without_buffer != nullptr && dropped.use_count() == 1) {
                // A shard below its fair part makes room in others for every block it reads: its
                // own spares would run out, and each read would fault in a fresh buffer.
                std::atomic_thread_fence(std::memory_order_acquire);  // as fresh_block
                without_buffer->bytes.swap(dropped->bytes);
            } else {
                keep_spare(shard, dropped);
            }
            return;
        }
    }
}

void BlockShards::erase_package(uint32_t pkg_id) {
    for (const auto& shard : shards_) {
        std::lock_guard<ustd::AdaptiveMutex> guard(shard->lock);
        held_.fetch_sub(shard->blocks.erase_package(pkg_id));
    }
}

size_t BlockShards::size() const {
    return held_.load();
}

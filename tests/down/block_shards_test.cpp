// The upload cache's block cache in shards: its bound and age order, one read for the threads
// that miss one block at once, failed reads, and the bytes served while many threads read and
// evict; and what a serving thread keeps of the block server's tables (SeenByThread).
#include "ssn/BlockShards.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "ssn/seen_by_thread.h"

namespace {

using Key = BlockShards::Key;

// The bytes a block of the key reads as: its own, so a mix-up shows.
std::vector<char> bytes_of(const Key& key) {
    std::vector<char> bytes(64 + key.block_id % 7);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(key.pkg_id * 131 + key.version * 17 + key.block_id * 7 + i);
    }
    return bytes;
}

// A reader of blocks that counts its reads per key; ids below `blocks`.
struct Files {
    explicit Files(uint32_t blocks) : reads(blocks) {}
    auto reader(const Key& key) {
        return [this, key](std::vector<char>& into, uint32_t&) {
            reads[key.block_id].fetch_add(1);
            into = bytes_of(key);
            return true;
        };
    }
    std::vector<std::atomic<uint32_t>> reads;
};

bool get(BlockShards& cache, Files& files, const Key& key, BlockShards::Bytes& out, bool keep = true) {
    uint32_t error = 0;
    return cache.get(key, keep, files.reader(key), out, error);
}

// max_blocks + 1 blocks are held in all; a fetch longer than the cache keeps its newest blocks
// (every shard keeps at least its fair part of its own newest), and a found block costs no read.
TEST(BlockShards, holds_its_limit_and_keeps_the_newest) {
    constexpr uint32_t kMax = 255, kBlocks = 2000;
    BlockShards cache(kMax);
    Files files(kBlocks);
    BlockShards::Bytes bytes;
    for (uint32_t b = 0; b < kBlocks; ++b) {
        ASSERT_TRUE(get(cache, files, {3, 1, b}, bytes)) << b;
        ASSERT_EQ(*bytes, bytes_of({3, 1, b})) << b;
        ASSERT_EQ(cache.size(), std::min(b + 1, kMax + 1)) << b;
    }
    EXPECT_EQ(cache.reads(), kBlocks);
    // The newest eighth of the cache is still held: asking it again reads nothing.
    for (uint32_t b = kBlocks - (kMax + 1) / 8; b < kBlocks; ++b) {
        ASSERT_TRUE(get(cache, files, {3, 1, b}, bytes));
        EXPECT_EQ(files.reads[b].load(), 1u) << b;
    }
    // The oldest are gone: asking them reads them again.
    for (uint32_t b = 0; b < 16; ++b) {
        ASSERT_TRUE(get(cache, files, {3, 1, b}, bytes));
        EXPECT_EQ(files.reads[b].load(), 2u) << b;
    }
    EXPECT_EQ(cache.size(), kMax + 1);
    // Another package's blocks of the same numbers are other blocks; dropping one package
    // leaves the other's.
    ASSERT_TRUE(get(cache, files, {4, 1, kBlocks - 1}, bytes));
    EXPECT_EQ(*bytes, bytes_of({4, 1, kBlocks - 1}));
    cache.erase_package(3);
    EXPECT_EQ(cache.size(), 1u);
}

// Once the cache is full, every block read fills the buffer of a block dropped for it (nobody
// else holds those here), whichever shard gave way: a fetch larger than the cache faults in no
// fresh buffer per block.
TEST(BlockShards, reads_past_a_full_cache_reuse_dropped_buffers) {
    constexpr uint32_t kMax = 255, kBlocks = 3000;
    BlockShards cache(kMax);
    BlockShards::Bytes bytes;
    uint32_t fresh = 0;
    for (uint32_t b = 0; b < kBlocks; ++b) {
        const Key key{5, 2, b};
        uint32_t error = 0;
        const bool full = cache.size() > kMax;
        ASSERT_TRUE(cache.get(
            key, true,
            [&](std::vector<char>& into, uint32_t&) {
                if (full && into.capacity() == 0) ++fresh;
                into = bytes_of(key);
                return true;
            },
            bytes, error))
            << b;
        ASSERT_EQ(*bytes, bytes_of(key)) << b;
        bytes.reset();  // sent: the block is the cache's alone
    }
    EXPECT_EQ(fresh, 0u);
}

// A block asked with keep false (a local sync) is served but not held; a held one is found.
TEST(BlockShards, a_block_not_kept_stays_out) {
    BlockShards cache(10);
    Files files(4);
    BlockShards::Bytes bytes;
    ASSERT_TRUE(get(cache, files, {1, 1, 0}, bytes, false));
    EXPECT_EQ(*bytes, bytes_of({1, 1, 0}));
    EXPECT_EQ(cache.size(), 0u);
    ASSERT_TRUE(get(cache, files, {1, 1, 1}, bytes));
    ASSERT_TRUE(get(cache, files, {1, 1, 1}, bytes, false));
    EXPECT_EQ(files.reads[1].load(), 1u);
}

// A failed read gives its error and leaves nothing behind: the next request reads again.
TEST(BlockShards, a_failed_read_leaves_the_cache) {
    BlockShards cache(10);
    BlockShards::Bytes bytes;
    uint32_t error = 0;
    int reads = 0;
    const auto failing = [&reads](std::vector<char>&, uint32_t& e) {
        ++reads;
        e = 5;
        return false;
    };
    EXPECT_FALSE(cache.get({1, 1, 0}, true, failing, bytes, error));
    EXPECT_EQ(error, 5u);
    EXPECT_EQ(cache.size(), 0u);
    error = 0;
    EXPECT_FALSE(cache.get({1, 1, 0}, true, failing, bytes, error));
    EXPECT_EQ(error, 5u);
    EXPECT_EQ(reads, 2);
    Files files(1);
    ASSERT_TRUE(get(cache, files, {1, 1, 0}, bytes));
    EXPECT_EQ(*bytes, bytes_of({1, 1, 0}));
    EXPECT_EQ(cache.size(), 1u);
}

// Threads that miss the same blocks at once read each block once and all get its bytes; and
// threads that all fail on one block all get the error. Run with one thread and with many.
TEST(BlockShards, concurrent_misses_of_one_block_read_it_once) {
    for (const int threads : {1, 16}) {
        SCOPED_TRACE(threads);
        constexpr uint32_t kBlocks = 300;
        BlockShards cache(3200);
        Files files(kBlocks);
        std::atomic<int> wrong{0}, failed{0};
        std::latch start(threads);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                start.arrive_and_wait();
                BlockShards::Bytes bytes;
                for (uint32_t b = 0; b < kBlocks; ++b) {
                    if (!get(cache, files, {9, 2, b}, bytes) || *bytes != bytes_of({9, 2, b})) ++wrong;
                }
                uint32_t error = 0;
                const auto failing = [](std::vector<char>&, uint32_t& e) {
                    e = 6;
                    return false;
                };
                if (!cache.get({9, 2, kBlocks}, true, failing, bytes, error) && error == 6) ++failed;
            });
        }
        for (auto& t : pool) t.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(failed.load(), threads);
        for (uint32_t b = 0; b < kBlocks; ++b) ASSERT_EQ(files.reads[b].load(), 1u) << b;
        EXPECT_EQ(cache.size(), kBlocks);
    }
}

// Many threads asking random blocks of a few packages from a cache far smaller than them: every
// answer holds its own block's bytes, also those of buffers dropped and used again, and the cache
// ends holding exactly its limit.
TEST(BlockShards, served_bytes_stay_right_while_threads_evict) {
    constexpr uint32_t kMax = 47, kBlocks = 400;
    BlockShards cache(kMax);
    Files files(kBlocks);
    std::atomic<int> wrong{0};
    std::latch start(8);
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t) {
        pool.emplace_back([&, t] {
            std::mt19937 rng(static_cast<uint32_t>(t) + 1);
            std::vector<BlockShards::Bytes> in_flight(3);  // answers a send still holds
            start.arrive_and_wait();
            for (int i = 0; i < 4000; ++i) {
                const Key key{1 + static_cast<uint32_t>(rng() % 3), 1, static_cast<uint32_t>(rng() % kBlocks)};
                BlockShards::Bytes& bytes = in_flight[static_cast<size_t>(i) % in_flight.size()];
                if (!get(cache, files, key, bytes) || *bytes != bytes_of(key)) ++wrong;
                if (i % 97 == 0) cache.erase_package(1 + static_cast<uint32_t>(rng() % 3));
            }
            for (const auto& bytes : in_flight) {
                if (bytes == nullptr) ++wrong;
            }
        });
    }
    for (auto& t : pool) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(cache.size(), kMax + 1);
    Files more(kBlocks);
    BlockShards::Bytes bytes;
    for (uint32_t b = 0; b < kBlocks; ++b) ASSERT_TRUE(get(cache, more, {7, 1, b}, bytes));
    EXPECT_EQ(cache.size(), kMax + 1);
}

struct Entry : SeenEntry {};
struct TestTag {};
using Seen = SeenByThread<TestTag, uint32_t, Entry>;

// A thread keeps what it found until that entry is retired: retiring one entry (a link closed)
// leaves what it kept of the others; a new owner forgets everything.
TEST(SeenByThread, an_entry_retired_is_asked_again_the_others_stay) {
    const int owner = 0;
    Seen::changed();
    auto a = std::make_shared<Entry>();
    auto b = std::make_shared<Entry>();
    std::shared_ptr<Entry> out;
    EXPECT_FALSE(Seen::find(&owner, 1, out));
    Seen::keep(&owner, 1, a);
    Seen::keep(&owner, 2, b);
    ASSERT_TRUE(Seen::find(&owner, 1, out));
    EXPECT_EQ(out, a);
    a->retire();
    EXPECT_FALSE(Seen::find(&owner, 1, out));
    ASSERT_TRUE(Seen::find(&owner, 2, out));
    EXPECT_EQ(out, b);
    // A dropped entry is not kept alive by the thread.
    const std::weak_ptr<Entry> gone = b;
    out.reset();
    b.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_FALSE(Seen::find(&owner, 2, out));
    // Many entries kept and dropped (links served and closed) do not pile up, and the live ones stay.
    auto live = std::make_shared<Entry>();
    Seen::keep(&owner, 3, live);
    for (uint32_t id = 100; id < 10000; ++id) Seen::keep(&owner, id, std::make_shared<Entry>());
    ASSERT_TRUE(Seen::find(&owner, 3, out));
    EXPECT_EQ(out, live);
    Seen::changed();
    EXPECT_FALSE(Seen::find(&owner, 3, out));
}

}  // namespace

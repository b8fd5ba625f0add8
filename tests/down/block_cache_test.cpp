#include "ssn/BlockCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>

namespace {

using Key = BlockCache::Key;

BlockCache::Bytes bytes_of(const Key& key) {
    return std::make_shared<std::vector<char>>(1, static_cast<char>(key.pkg_id * 31 + key.version * 7 + key.block_id));
}

// The age order as a list, oldest first: what the cache must agree with.
struct AgeList {
    size_t max_blocks;
    std::list<std::pair<Key, BlockCache::Bytes>> ages;

    auto find(const Key& key) {
        return std::find_if(ages.begin(), ages.end(), [&](const auto& entry) { return entry.first == key; });
    }
    const BlockCache::Bytes* get(const Key& key) {
        auto it = find(key);
        if (it == ages.end()) return nullptr;
        ages.splice(ages.end(), ages, it);
        return &ages.back().second;
    }
    BlockCache::Bytes put(const Key& key, const BlockCache::Bytes& bytes) {
        if (auto it = find(key); it != ages.end()) {
            it->second = bytes;
            ages.splice(ages.end(), ages, it);
            return nullptr;
        }
        BlockCache::Bytes dropped;
        if (ages.size() > max_blocks) {
            dropped = ages.front().second;
            ages.pop_front();
        }
        ages.emplace_back(key, bytes);
        return dropped;
    }
    void erase_package(uint32_t pkg_id) {
        ages.remove_if([&](const auto& entry) { return entry.first.pkg_id == pkg_id; });
    }
};

// Random look-ups, stores and package drops over few packages and blocks (so that keys come
// back, collide in the index and leave from its middle) hold, find and drop exactly what a
// plain age list does, at several sizes.
TEST(BlockCache, agrees_with_an_age_list) {
    for (const uint32_t max_blocks : {0u, 1u, 7u, 100u, 3200u}) {
        SCOPED_TRACE(max_blocks);
        BlockCache cache(max_blocks);
        AgeList model{max_blocks, {}};
        std::mt19937 rng(max_blocks + 1);
        const uint32_t blocks = max_blocks * 2 + 4;
        for (int step = 0; step < 40000; ++step) {
            const Key key{static_cast<uint32_t>(rng() % 4), static_cast<uint32_t>(rng() % 2), static_cast<uint32_t>(rng() % blocks)};
            const uint32_t choice = rng() % 100;
            if (choice < 45) {
                const BlockCache::Bytes* got = cache.find(key);
                const BlockCache::Bytes* want = model.get(key);
                ASSERT_EQ(got == nullptr, want == nullptr) << step;
                if (got != nullptr) {
                    ASSERT_EQ(got->get(), want->get()) << step;
                }
            } else if (choice < 99) {
                const BlockCache::Bytes bytes = bytes_of(key);
                BlockCache::Bytes dropped;
                cache.put(key, bytes, &dropped);
                const BlockCache::Bytes want = model.put(key, bytes);
                ASSERT_EQ(dropped.get(), want.get()) << step;
            } else {
                cache.erase_package(key.pkg_id);
                model.erase_package(key.pkg_id);
            }
            ASSERT_EQ(cache.size(), model.ages.size()) << step;
        }
        // Every block the list holds is found with its own bytes.
        for (const auto& [key, bytes] : model.ages) {
            const BlockCache::Bytes* got = cache.find(key);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->get(), bytes.get());
        }
    }
}

// max_blocks + 1 are held; the next store drops the oldest, and a look-up keeps a block young.
TEST(BlockCache, holds_one_more_than_its_limit_and_drops_the_oldest) {
    BlockCache cache(3);
    for (uint32_t b = 0; b < 4; ++b) cache.put({1, 1, b}, bytes_of({1, 1, b}), nullptr);
    EXPECT_EQ(cache.size(), 4u);
    ASSERT_NE(cache.find({1, 1, 0}), nullptr);  // now the newest: block 1 is the oldest
    BlockCache::Bytes dropped;
    cache.put({1, 1, 9}, bytes_of({1, 1, 9}), &dropped);
    EXPECT_EQ(cache.size(), 4u);
    EXPECT_EQ(cache.find({1, 1, 1}), nullptr);
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(*dropped, *bytes_of({1, 1, 1}));
    EXPECT_NE(cache.find({1, 1, 0}), nullptr);
    // Versions and packages are apart: the same block number of another version is another block.
    EXPECT_EQ(cache.find({1, 2, 0}), nullptr);
    EXPECT_EQ(cache.find({2, 1, 0}), nullptr);
}

}  // namespace

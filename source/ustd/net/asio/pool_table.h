#pragma once
// What the TCP link pool and the UDP socket pool keep alike: the one pool of a kind per
// process, and the table of entries by id split into buckets, each with its own lock, so
// that workers handling different ids rarely meet on one lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace ustd::net::asio::detail {

// The process's one pool of a kind: made on first use, deleted by release. get: any thread,
// lock-free once made; release: shut-down thread, when no worker runs.
template <class Pool>
class PoolInstance {
public:
    Pool& get() {
        Pool* pool = pool_.load(std::memory_order_acquire);
        if (pool) return *pool;
        std::lock_guard<std::mutex> guard(lock_);
        pool = pool_.load();
        if (!pool) {
            pool = new Pool();
            pool_.store(pool, std::memory_order_release);
        }
        return *pool;
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock_);
        delete pool_.exchange(nullptr);
    }

private:
    std::mutex lock_;  // guards creation and deletion of pool_
    std::atomic<Pool*> pool_{nullptr};
};

// The entry with this id in a bucketed table (`table` names each bucket's map, which its
// bucket's `lock` guards), or null. Any thread.
template <class Bucket, size_t kBuckets, class Map>
typename Map::mapped_type find_in(Bucket (&buckets)[kBuckets], Map Bucket::*table, uint32_t id) {
    Bucket& bucket = buckets[id % kBuckets];
    std::lock_guard<std::mutex> guard(bucket.lock);
    auto it = (bucket.*table).find(id);
    return it == (bucket.*table).end() ? nullptr : it->second;
}

// Entries in a bucketed table, counted bucket by bucket (a moment's view). Any thread.
template <class Bucket, size_t kBuckets, class Map>
size_t count_in(Bucket (&buckets)[kBuckets], Map Bucket::*table) {
    size_t n = 0;
    for (auto& bucket : buckets) {
        std::lock_guard<std::mutex> guard(bucket.lock);
        n += (bucket.*table).size();
    }
    return n;
}

}  // namespace ustd::net::asio::detail

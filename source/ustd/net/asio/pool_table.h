#pragma once
// What the TCP link pool and the UDP socket pool keep alike: the one pool of a kind per
// process, the table of entries by id split into buckets, each with its own lock (workers
// handling different ids rarely meet on one lock), and the binding of a new socket.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ustd/net/asio/asio.h"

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

// Whether the socket just taken, `fd`, lies below the descriptor floor (descriptor_floor: the top
// numbers of the process's descriptor table, which no socket keeps, so that the program can
// still open its log file, a database journal or a pipe, through which a sanitizer build checks
// memory). The kernel hands out the lowest free number, so a socket lands in the floor only when
// everything below is taken, whatever holes closed sockets left. False when it landed there: fd
// is closed and the refusal counted for `who`'s log line (one per 10 s at most, with the
// count). Any thread.
bool below_descriptor_floor(int fd, const char* who);

// Binds a new socket to `local` and reads back the address it got (the port the system chose
// for port 0). On failure logs it for `who`, closes fd and returns false. Any thread.
inline bool bind_socket(int fd, sockaddr_in& local, const char* who) {
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ASIO_LOG(kLogError, who, "%s, socket return INVALID_SOCKET", who);
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        ASIO_LOG(kLogError, who, "%s, get_local_address failed", who);
        ::close(fd);
        return false;
    }
    return true;
}

}  // namespace ustd::net::asio::detail

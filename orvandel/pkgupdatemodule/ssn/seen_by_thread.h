#pragma once
// What a thread found in a table shared by the threads that serve blocks (a link's bound task, an
// open package), kept by that thread while no such table has changed: a look-up made for every
// block takes the table's lock only the first time a thread asks for a key. A change of any
// table of the kind (Tag) ends what every thread kept; changes (a bind, a close, a package opened
// or dropped) are rare beside the blocks.
//
// The owner calls changed() under its table's lock after each change, and from its constructor
// and destructor (an owner made where another was must not meet what that one's readers kept);
// a reader calls find() first and, on a miss, keep() with what it found under the table's lock.
// A thread keeps no object alive: what a table drops goes with its last user, as before (an
// open package holds descriptors).
// Threads: any.
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

template <class Tag, class Key, class T>
class SeenByThread {
public:
    static void changed() { generation_.fetch_add(1, std::memory_order_acq_rel); }

    // The value this thread kept for key of owner's table; false when it kept none, or a table
    // of the kind changed since.
    static bool find(const void* owner, const Key& key, std::shared_ptr<T>& out) {
        Local& local = local_;
        const uint64_t now = generation_.load(std::memory_order_acquire);
        if (local.owner != owner || local.generation != now) {
            local.values.clear();
            local.owner = owner;
            local.generation = now;
            return false;
        }
        auto it = local.values.find(key);
        if (it == local.values.end()) return false;
        out = it->second.lock();
        return out != nullptr;
    }
    // Under the table's lock, after find missed: what the table holds for key. Not kept when a
    // table changed since that find (the value may already be gone).
    static void keep(const void* owner, const Key& key, const std::shared_ptr<T>& value) {
        Local& local = local_;
        if (local.owner == owner && local.generation == generation_.load(std::memory_order_acquire)) {
            local.values.insert_or_assign(key, value);
        }
    }

private:
    struct Local {
        const void* owner = nullptr;
        uint64_t generation = 0;
        std::unordered_map<Key, std::weak_ptr<T>> values;
    };
    static inline std::atomic<uint64_t> generation_{1};
    static inline thread_local Local local_;
};

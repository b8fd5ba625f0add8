#pragma once
// What a thread found in a table shared by the threads that serve blocks (a link's bound task, an
// open package, a link's last-packet time), kept by that thread while that entry stays the
// table's: a look-up made for every block takes the table's lock only the first time a thread
// asks for a key, and again only after that key's own entry changed. Each entry carries a stamp
// (SeenEntry) that its owner moves on, under the table's lock, when the entry leaves the table
// or stops being the table's answer for its key (a link closed, a package dropped or refused):
// the bind, accept or close of another link leaves what every other thread kept as it was.
//
// The owner calls changed() from its constructor and destructor (an owner made where another
// was must not meet what that one's readers kept) and retire() on each entry it drops; a reader
// calls find() first and, on a miss, keep() with what it found under the table's lock.
// A thread keeps no object alive: what a table drops goes with its last user, as before (an
// open package holds descriptors); what a thread kept of dropped entries is swept as it grows.
// Threads: any.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

// The stamp of one table entry that threads may keep.
class SeenEntry {
public:
    // The entry left its table, or no longer answers for its key: threads that kept it ask the
    // table again. Under the table's lock.
    void retire() { stamp_.fetch_add(1, std::memory_order_acq_rel); }
    uint32_t stamp() const { return stamp_.load(std::memory_order_acquire); }

private:
    std::atomic<uint32_t> stamp_{0};
};

template <class Tag, class Key, class T>
class SeenByThread {
public:
    // An owner of the kind was made or destroyed: every thread forgets what it kept.
    static void changed() { generation_.fetch_add(1, std::memory_order_acq_rel); }

    // The value this thread kept for key of owner's table; false when it kept none, or the entry
    // was retired since.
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
        out = it->second.value.lock();
        if (out != nullptr && out->stamp() == it->second.stamp) return true;
        out.reset();
        local.values.erase(it);
        return false;
    }
    // Under the table's lock, after find missed: what the table holds for key.
    static void keep(const void* owner, const Key& key, const std::shared_ptr<T>& value) {
        Local& local = local_;
        if (local.owner != owner || local.generation != generation_.load(std::memory_order_acquire)) return;
        if (local.values.size() >= local.sweep_at) sweep(local);
        local.values.insert_or_assign(key, Kept{value, value->stamp()});
    }

private:
    struct Kept {
        std::weak_ptr<T> value;
        uint32_t stamp = 0;
    };
    struct Local {
        const void* owner = nullptr;
        uint64_t generation = 0;
        size_t sweep_at = kFirstSweep;
        std::unordered_map<Key, Kept> values;
    };
    static constexpr size_t kFirstSweep = 64;

    // Forgets the entries that went or were retired (links that closed long ago), so what a
    // thread keeps follows the live entries, not every link it ever served.
    static void sweep(Local& local) {
        for (auto it = local.values.begin(); it != local.values.end();) {
            const std::shared_ptr<T> value = it->second.value.lock();
            it = value == nullptr || value->stamp() != it->second.stamp ? local.values.erase(it) : std::next(it);
        }
        local.sweep_at = local.values.size() * 2 > kFirstSweep ? local.values.size() * 2 : kFirstSweep;
    }

    static inline std::atomic<uint64_t> generation_{1};
    static inline thread_local Local local_;
};

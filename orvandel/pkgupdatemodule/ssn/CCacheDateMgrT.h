#pragma once
// A small least-recently-used cache of open objects by key (the block reader keeps up to 64 open
// files of a package, keyed by a file's first block). Evicted and removed values are simply
// dropped: a shared file closes when its last user lets it go. Any thread; one lock.
#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <utility>

template <class Key, class Data>
class CCacheDateMgrT {
public:
    explicit CCacheDateMgrT(uint32_t limit = 64) : limit_(limit) {}

    // Replaces any entry of the key; evicts the least recently used entry when full.
    bool AddToCache(const Key& key, Data data) {
        std::lock_guard<std::mutex> guard(mutex_);
        remove_locked(key);
        if (ages_.size() >= limit_ && !ages_.empty()) {
            entries_.erase(ages_.front());
            ages_.pop_front();
        }
        ages_.push_back(key);
        entries_[key] = Entry{std::move(data), std::prev(ages_.end())};
        return true;
    }
    bool GetFromCache(const Key& key, Data& out) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return false;
        // The newest already (one file read by every link at once): its age stays as it is.
        if (std::next(it->second.age) != ages_.end()) ages_.splice(ages_.end(), ages_, it->second.age);
        out = it->second.data;
        return true;
    }
    void RemoveFromCache(const Key& key) {
        std::lock_guard<std::mutex> guard(mutex_);
        remove_locked(key);
    }
    // Drops the least recently used entry; false when the cache is empty.
    bool RemoveOldest() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (ages_.empty()) return false;
        entries_.erase(ages_.front());
        ages_.pop_front();
        return true;
    }
    void ClearCache() {
        std::lock_guard<std::mutex> guard(mutex_);
        entries_.clear();
        ages_.clear();
    }
    size_t size() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        Data data;
        typename std::list<Key>::iterator age;
    };
    void remove_locked(const Key& key) {
        auto it = entries_.find(key);
        if (it == entries_.end()) return;
        ages_.erase(it->second.age);
        entries_.erase(it);
    }

    const uint32_t limit_;
    mutable std::mutex mutex_;
    std::map<Key, Entry> entries_;  // guarded by mutex_
    std::list<Key> ages_;           // oldest first; guarded by mutex_
};

#pragma once
// The queue of a task thread: tasks wait in one queue per key (a link id; key 0 for the owner's
// own work) and the keys take turns, one task each. A link that queues thousands of requests
// thus delays another link's request by at most one of its own, while the tasks of one key keep
// their order. A key may be any unsigned number (a link id, a peer address). Not locked: the
// task thread guards it with its task lock.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ustd::detail {

template <class Task, class Key = uint32_t>
class FairTaskQueue {
public:
    static constexpr Key kOwnKey = 0;  // tasks posted without a key

    // Appends a task; a key without waiting tasks joins the end of the turns.
    void push(Key key, Task task) {
        auto [it, fresh] = queues_.try_emplace(key);
        it->second.push_back(std::move(task));
        ++size_;
        if (fresh && running_.count(key) == 0) turns_.push_back(key);
    }

    // Takes the first task of the key whose turn it is; that key goes to the end of the turns
    // while it has more. With `exclusive` a key other than kOwnKey sits out until done(key):
    // workers that share the queue then run one link's tasks one at a time, in order, and the
    // owner's own tasks side by side. False when no key may run.
    bool pop(Task& out, Key* taken_key = nullptr, bool exclusive = false) {
        if (turns_.empty()) return false;
        const Key key = turns_.front();
        turns_.pop_front();
        auto it = queues_.find(key);
        out = std::move(it->second.front());
        it->second.pop_front();
        --size_;
        const bool sits_out = exclusive && key != kOwnKey;
        if (it->second.empty()) {
            queues_.erase(it);
        } else if (!sits_out) {
            turns_.push_back(key);
        }
        if (sits_out) running_.insert(key);
        if (taken_key != nullptr) *taken_key = key;
        return true;
    }

    // The task of an exclusive pop has run: the key takes its turns again when tasks wait.
    void done(Key key) {
        if (running_.erase(key) != 0 && queues_.count(key) != 0) turns_.push_back(key);
    }

    // Drops every waiting task of the key (a link that closed); returns how many.
    size_t drop(Key key) {
        auto it = queues_.find(key);
        if (it == queues_.end()) return 0;
        const size_t n = it->second.size();
        size_ -= n;
        queues_.erase(it);
        auto turn = std::find(turns_.begin(), turns_.end(), key);
        if (turn != turns_.end()) turns_.erase(turn);
        return n;
    }

    // Takes the oldest waiting task of the key out of turn (a task that gives way to another
    // key's); false when the key has none.
    bool take_oldest(Key key, Task& out) {
        auto it = queues_.find(key);
        if (it == queues_.end()) return false;
        out = std::move(it->second.front());
        it->second.pop_front();
        --size_;
        if (it->second.empty()) drop(key);
        return true;
    }

    // Takes every waiting task out, each key's in their order (what a stopped worker will never
    // run); a key taken by an exclusive pop stays running until done(key).
    std::vector<Task> take_all() {
        std::vector<Task> out;
        out.reserve(size_);
        for (auto& [key, tasks] : queues_) {
            for (Task& task : tasks) out.push_back(std::move(task));
        }
        queues_.clear();
        turns_.clear();
        size_ = 0;
        return out;
    }

    // The key with the most waiting tasks (the first found among equals) and their number in
    // `count` (0 when nothing waits).
    Key largest(size_t& count) const {
        Key key = kOwnKey;
        count = 0;
        for (const auto& [k, tasks] : queues_) {
            if (tasks.size() > count) {
                key = k;
                count = tasks.size();
            }
        }
        return key;
    }

    bool empty() const { return size_ == 0; }
    // Whether a pop would yield a task (an exclusive key that runs does not count).
    bool ready() const { return !turns_.empty(); }
    size_t size() const { return size_; }
    size_t waiting(Key key) const {
        auto it = queues_.find(key);
        return it == queues_.end() ? 0 : it->second.size();
    }

private:
    std::unordered_map<Key, std::deque<Task>> queues_;  // only keys with waiting tasks
    std::deque<Key> turns_;                             // keys that may run, in turn order, each once
    std::unordered_set<Key> running_;                   // keys taken by an exclusive pop
    size_t size_ = 0;
};

}  // namespace ustd::detail

#pragma once
// A queue whose items wait in turns of two levels: the claimants take turns, one item each, and
// within a claimant its links take turns (ustd::detail::FairTaskQueue), each link's items in their
// order. One café PC's backlog over hundreds of addresses (one claimant) thus delays another PC's
// item by one of its own, and its links share its turns among themselves. A link that closes
// takes its waiting items out with it.
// Not locked: its owner guards it with its queue's lock.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ustd/fair_task_queue.h"

namespace cybs::bs {

template <class Item>
class ClaimantTurns {
public:
    // Appends an item of `link` (never 0) of `claimant`; a claimant without waiting items joins
    // the end of the turns.
    void push(uint64_t claimant, uint64_t link, Item item) {
        const auto [it, fresh] = claimants_.try_emplace(claimant);
        it->second.push(link, std::move(item));
        ++size_;
        if (fresh) turns_.push_back(claimant);
    }
    // Takes the next item of the claimant whose turn it is; false when none waits.
    bool pop(Item& out) {
        if (turns_.empty()) return false;
        const uint64_t claimant = turns_.front();
        turns_.pop_front();
        const auto it = claimants_.find(claimant);
        it->second.pop(out);
        --size_;
        if (it->second.empty()) {
            claimants_.erase(it);
        } else {
            turns_.push_back(claimant);
        }
        return true;
    }
    // Takes out every waiting item of the link (it closed), in their order.
    std::vector<Item> take_link(uint64_t claimant, uint64_t link) {
        std::vector<Item> out;
        const auto it = claimants_.find(claimant);
        if (it == claimants_.end()) return out;
        Item item;
        while (it->second.take_oldest(link, item)) out.push_back(std::move(item));
        size_ -= out.size();
        if (it->second.empty()) forget(it);
        return out;
    }
    // Takes out of turn the oldest item of the claimant's link holding the most (an item that
    // gives way to another claimant's); false when the claimant has none.
    bool take_from(uint64_t claimant, Item& out) {
        const auto it = claimants_.find(claimant);
        if (it == claimants_.end()) return false;
        size_t most = 0;
        const uint64_t link = it->second.largest(most);
        if (most == 0 || !it->second.take_oldest(link, out)) return false;
        --size_;
        if (it->second.empty()) forget(it);
        return true;
    }
    size_t waiting(uint64_t claimant) const {
        const auto it = claimants_.find(claimant);
        return it == claimants_.end() ? 0 : it->second.size();
    }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }

private:
    using Links = ustd::detail::FairTaskQueue<Item, uint64_t>;
    void forget(typename std::unordered_map<uint64_t, Links>::iterator it) {
        for (auto turn = turns_.begin(); turn != turns_.end(); ++turn) {
            if (*turn == it->first) {
                turns_.erase(turn);
                break;
            }
        }
        claimants_.erase(it);
    }

    std::unordered_map<uint64_t, Links> claimants_;  // only claimants with waiting items
    std::deque<uint64_t> turns_;                     // claimants in turn order, each once
    size_t size_ = 0;
};

}  // namespace cybs::bs

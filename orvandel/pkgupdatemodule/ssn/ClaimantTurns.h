#pragma once
// A queue whose items wait in turns of two levels: the claimants take turns, one item each, and
// within a claimant its links take turns, each link's items in their order. One café PC's backlog
// over hundreds of addresses (one claimant) thus delays another PC's item by one of its own, and
// its links share its turns among themselves. A link that closes takes its waiting items out with
// it. A link's items wait under the claimant its first waiting item came with, until none waits.
//
// Its cost per item is what a plain queue's is: items, links and claimants sit in arrays of slots
// linked by number (the turns are lists through them) and are found through flat indexes
// (KeySlots); a slot given back is reused, so once the arrays have grown to the most the queue
// held at once (its owner bounds that) an item allocates nothing.
// Not locked: its owner guards it with its queue's lock.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ssn/KeySlots.h"

namespace cybs::bs {

template <class Item>
class ClaimantTurns {
public:
    // Appends an item of `link` (never 0) of `claimant`; a link without waiting items joins the
    // end of its claimant's turns, a claimant without waiting items the end of the turns. While
    // the link has items waiting, the new one waits under their claimant.
    void push(uint64_t claimant, uint64_t link, Item item) {
        const uint32_t node = take_slot(nodes_, free_node_);
        nodes_[node].item = std::move(item);
        nodes_[node].next = kNone;
        uint32_t l = link_index_.find(link);
        if (l == kNone) {
            uint32_t c = claimant_index_.find(claimant);
            if (c == kNone) {
                c = take_slot(claimants_, free_claimant_);
                claimants_[c] = Claimant{};
                claimants_[c].key = claimant;
                claimant_index_.insert(claimant, c);
                link_after(claimant_turns_, claimants_, c);
            }
            l = take_slot(links_, free_link_);
            links_[l] = Link{};
            links_[l].key = link;
            links_[l].claimant = c;
            link_index_.insert(link, l);
            link_after(claimants_[c].links, links_, l);
        }
        Link& of = links_[l];
        if (of.last == kNone) {
            of.first = node;
        } else {
            nodes_[of.last].next = node;
        }
        of.last = node;
        ++of.count;
        ++claimants_[of.claimant].count;
        ++size_;
    }
    // Takes the next item of the claimant whose turn it is; false when none waits.
    bool pop(Item& out) {
        const uint32_t c = claimant_turns_.first;
        if (c == kNone) return false;
        const uint32_t l = claimants_[c].links.first;
        take_first(l, out);
        // Each goes to the end of its turns while it has more.
        if (links_[l].count == 0) {
            forget_link(l);
        } else {
            to_end(claimants_[c].links, links_, l);
        }
        if (claimants_[c].count == 0) {
            forget_claimant(c);
        } else {
            to_end(claimant_turns_, claimants_, c);
        }
        return true;
    }
    // Takes out every waiting item of the link (it closed), in their order.
    std::vector<Item> take_link(uint64_t link) {
        std::vector<Item> out;
        const uint32_t l = link_index_.find(link);
        if (l == kNone) return out;
        const uint32_t c = links_[l].claimant;
        out.reserve(links_[l].count);
        Item item;
        while (links_[l].count != 0) {
            take_first(l, item);
            out.push_back(std::move(item));
        }
        forget_link(l);
        if (claimants_[c].count == 0) forget_claimant(c);
        return out;
    }
    // Takes out of turn the oldest item of the claimant's link holding the most (an item that
    // gives way to another claimant's; of links holding as many, the one whose turn comes first);
    // false when the claimant has none.
    bool take_from(uint64_t claimant, Item& out) {
        const uint32_t c = claimant_index_.find(claimant);
        if (c == kNone) return false;
        uint32_t most = kNone;
        for (uint32_t l = claimants_[c].links.first; l != kNone; l = links_[l].next_turn) {
            if (most == kNone || links_[l].count > links_[most].count) most = l;
        }
        take_first(most, out);
        if (links_[most].count == 0) forget_link(most);
        if (claimants_[c].count == 0) forget_claimant(c);
        return true;
    }
    // What waits on a link: how many items, and the oldest (null when none; valid until the
    // queue changes).
    struct LinkWaiting {
        size_t items = 0;
        const Item* oldest = nullptr;
    };
    LinkWaiting link(uint64_t link) const {
        const uint32_t l = link_index_.find(link);
        if (l == kNone) return {};
        return {links_[l].count, &nodes_[links_[l].first].item};
    }
    // fn(item) for each waiting item, each link's in their order.
    template <class Fn>
    void for_each(Fn&& fn) const {
        for (uint32_t c = claimant_turns_.first; c != kNone; c = claimants_[c].next_turn) {
            for (uint32_t l = claimants_[c].links.first; l != kNone; l = links_[l].next_turn) {
                for (uint32_t node = links_[l].first; node != kNone; node = nodes_[node].next)
                    fn(nodes_[node].item);
            }
        }
    }
    size_t waiting(uint64_t claimant) const {
        const uint32_t c = claimant_index_.find(claimant);
        return c == kNone ? 0 : claimants_[c].count;
    }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }

private:
    static constexpr uint32_t kNone = KeySlots::kNone;
    // Turns: a list through the slots of an array, the first's turn first.
    struct Turns {
        uint32_t first = kNone;
        uint32_t last = kNone;
    };
    struct Node {
        Item item{};
        uint32_t next = kNone;  // the link's next item; in the free list, the next free slot
    };
    struct Link {
        uint64_t key = 0;
        uint32_t claimant = kNone;
        uint32_t first = kNone, last = kNone;  // its items, oldest first
        uint32_t count = 0;
        uint32_t prev_turn = kNone, next_turn = kNone;  // in its claimant's turns; free list: next_turn
    };
    struct Claimant {
        uint64_t key = 0;
        Turns links;  // its links with waiting items
        uint32_t count = 0;
        uint32_t prev_turn = kNone, next_turn = kNone;  // in the turns; free list: next_turn
    };

    // A slot of `slots` from its free list, or a new one.
    template <class Slots>
    static uint32_t take_slot(Slots& slots, uint32_t& free) {
        if (free == kNone) {
            slots.emplace_back();
            return static_cast<uint32_t>(slots.size() - 1);
        }
        const uint32_t slot = free;
        free = next_free(slots[slot]);
        return slot;
    }
    static uint32_t next_free(const Node& node) { return node.next; }
    template <class Slot>
    static uint32_t next_free(const Slot& slot) {
        return slot.next_turn;
    }
    template <class Slots>
    static void link_after(Turns& turns, Slots& slots, uint32_t at) {
        slots[at].prev_turn = turns.last;
        slots[at].next_turn = kNone;
        if (turns.last == kNone) {
            turns.first = at;
        } else {
            slots[turns.last].next_turn = at;
        }
        turns.last = at;
    }
    template <class Slots>
    static void unlink(Turns& turns, Slots& slots, uint32_t at) {
        const uint32_t prev = slots[at].prev_turn, next = slots[at].next_turn;
        (prev == kNone ? turns.first : slots[prev].next_turn) = next;
        (next == kNone ? turns.last : slots[next].prev_turn) = prev;
    }
    template <class Slots>
    static void to_end(Turns& turns, Slots& slots, uint32_t at) {
        if (turns.last == at) return;
        unlink(turns, slots, at);
        link_after(turns, slots, at);
    }
    // Moves the link's oldest item out; its node goes back to the free list.
    void take_first(uint32_t l, Item& out) {
        Link& of = links_[l];
        const uint32_t node = of.first;
        out = std::move(nodes_[node].item);
        of.first = nodes_[node].next;
        if (of.first == kNone) of.last = kNone;
        --of.count;
        --claimants_[of.claimant].count;
        --size_;
        nodes_[node].next = free_node_;
        free_node_ = node;
    }
    void forget_link(uint32_t l) {
        Link& of = links_[l];
        unlink(claimants_[of.claimant].links, links_, l);
        link_index_.erase(of.key);
        of.next_turn = free_link_;
        free_link_ = l;
    }
    void forget_claimant(uint32_t c) {
        unlink(claimant_turns_, claimants_, c);
        claimant_index_.erase(claimants_[c].key);
        claimants_[c].next_turn = free_claimant_;
        free_claimant_ = c;
    }

    std::vector<Node> nodes_;
    std::vector<Link> links_;
    std::vector<Claimant> claimants_;
    uint32_t free_node_ = kNone, free_link_ = kNone, free_claimant_ = kNone;
    KeySlots link_index_;      // links with waiting items
    KeySlots claimant_index_;  // claimants with waiting items
    Turns claimant_turns_;     // claimants with waiting items, in turn order
    size_t size_ = 0;
};

}  // namespace cybs::bs

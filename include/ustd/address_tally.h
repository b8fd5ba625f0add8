#pragma once
// What each address holds of a shared table, kept in step with an order by count (the address
// holding the most last): the counting under the rule of who gives way (ustd/fair_shares.h, which
// states the rule; this class only counts). Every answer costs a look-up, never a walk of the
// table. Only addresses holding at least one place are known. Among addresses holding as many, the
// greatest by `Address`'s order counts as holding the most, so the choice does not depend on a hash.
// Not locked: the owner guards it with the table's lock.
#include <cstddef>
#include <set>
#include <unordered_map>
#include <utility>

namespace ustd {

template <class Address>
class AddressTally {
public:
    // One place more held by `address`.
    void add(const Address& address) {
        const auto [it, fresh] = held_.try_emplace(address, 0);
        if (fresh) {
            it->second = 1;
            by_count_.emplace(size_t{1}, address);
        } else {
            recount(it, it->second + 1);
        }
    }
    // One place less; an address holding none is ignored.
    void remove(const Address& address) {
        const auto it = held_.find(address);
        if (it == held_.end()) return;
        if (it->second == 1) {
            by_count_.erase({size_t{1}, address});
            held_.erase(it);
        } else {
            recount(it, it->second - 1);
        }
    }
    void clear() {
        held_.clear();
        by_count_.clear();
    }
    size_t count(const Address& address) const {
        const auto it = held_.find(address);
        return it == held_.end() ? 0 : it->second;
    }
    // Addresses holding at least one place.
    size_t addresses() const { return held_.size(); }
    bool empty() const { return held_.empty(); }
    // The address holding the most with its count; nullptr when none holds any.
    const std::pair<size_t, Address>* most() const { return by_count_.empty() ? nullptr : &*by_count_.rbegin(); }
    // fn(count, address) from the most down until it returns true.
    template <class Fn>
    void for_each_from_most(Fn&& fn) const {
        for (auto it = by_count_.rbegin(); it != by_count_.rend(); ++it) {
            if (fn(it->first, it->second)) return;
        }
    }

private:
    // Moves a held address to its new count; its node in the order is reused, not made again.
    void recount(typename std::unordered_map<Address, size_t>::iterator it, size_t n) {
        auto node = by_count_.extract({it->second, it->first});
        node.value().first = n;
        by_count_.insert(std::move(node));
        it->second = n;
    }

    std::unordered_map<Address, size_t> held_;        // places of each address holding any
    std::set<std::pair<size_t, Address>> by_count_;  // (places, address), the most last
};

}  // namespace ustd

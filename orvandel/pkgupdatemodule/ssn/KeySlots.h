#pragma once
// A flat hash index from a 64-bit key to a slot number: one array probed in a line, no node per
// key, so that a queue finding its claimant's or link's entry per item allocates nothing once its
// array has grown to the most keys it held at once (it never shrinks). Deleting shifts the keys
// behind it back, so that no tombstones pile up while keys come and go.
// Not locked: its owner guards it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cybs::bs {

class KeySlots {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // The slot of `key`; kNone when not entered.
    uint32_t find(uint64_t key) const {
        if (size_ == 0) return kNone;
        for (size_t at = home(key);; at = (at + 1) & mask_) {
            const Entry& e = entries_[at];
            if (e.slot == kNone) return kNone;
            if (e.key == key) return e.slot;
        }
    }
    // Enters `key` with `slot` (the key is not entered yet).
    void insert(uint64_t key, uint32_t slot) {
        if ((size_ + 1) * 2 > entries_.size()) grow();
        size_t at = home(key);
        while (entries_[at].slot != kNone) at = (at + 1) & mask_;
        entries_[at] = Entry{key, slot};
        ++size_;
    }
    // Takes `key` out (when entered).
    void erase(uint64_t key) {
        if (size_ == 0) return;
        size_t at = home(key);
        for (;; at = (at + 1) & mask_) {
            if (entries_[at].slot == kNone) return;
            if (entries_[at].key == key) break;
        }
        // Each key further along the line moves into the gap unless its home lies between the
        // gap and itself (it would then no longer be found).
        for (size_t next = (at + 1) & mask_;; next = (next + 1) & mask_) {
            const Entry& e = entries_[next];
            if (e.slot == kNone) break;
            const size_t wanted = home(e.key);
            const bool stays = ((next - wanted) & mask_) < ((next - at) & mask_);
            if (stays) continue;
            entries_[at] = e;
            at = next;
        }
        entries_[at].slot = kNone;
        --size_;
    }
    size_t size() const { return size_; }

private:
    struct Entry {
        uint64_t key = 0;
        uint32_t slot = kNone;
    };
    size_t home(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_); }
    void grow() {
        std::vector<Entry> old = std::move(entries_);
        const size_t capacity = old.empty() ? 16 : old.size() * 2;
        entries_.assign(capacity, Entry{});
        mask_ = capacity - 1;
        shift_ = 64;
        for (size_t n = capacity; n > 1; n >>= 1) --shift_;
        size_ = 0;
        for (const Entry& e : old) {
            if (e.slot != kNone) insert(e.key, e.slot);
        }
    }

    std::vector<Entry> entries_;
    size_t mask_ = 0;
    unsigned shift_ = 64;
    size_t size_ = 0;
};

}  // namespace cybs::bs

// Feeds arbitrary predownload tag files (a block count, then the bitset's bytes) to the bitset
// reader and walks the result with both searches and the start pick: nothing reads past the
// bytes, and every block found lies below the count.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "down/CPkgBlockBitSet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    uint32_t count = 0, after = 0;
    std::memcpy(&count, data, 4);
    std::memcpy(&after, data + 4, 4);
    count %= 1u << 20;
    CPkgBlockBitSet set, other;
    const bool ok = set.SetBlockData(count, data + 8, static_cast<uint32_t>(size - 8));
    if (ok != (size - 8 == (uint64_t{count} + 7) / 8)) std::abort();
    other.Init(count / 2);
    for (uint32_t i = 0; i < count && i < 64; ++i) other.ClearBlock(i * 3);
    int32_t budget = 4096;
    const uint32_t missing = set.NextMissingBlock(after, budget);
    if (missing != CPkgBlockBitSet::kNone && missing >= count) std::abort();
    budget = 4096;
    const uint32_t held = set.NextBlockNotIn(after, budget, other);
    if (held != CPkgBlockBitSet::kNone && (held >= count || !set.TestBlock(held))) std::abort();
    const uint32_t start = other.PickStartBlock(static_cast<int32_t>(after));
    if (start != CPkgBlockBitSet::kNone && start >= other.block_count()) std::abort();
    return 0;
}

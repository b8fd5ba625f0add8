#include "pkgidx/pkg_idx_block_rule.h"

#include "base/crc32.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pkt::pkgidx {

uint32_t calc_block_count(uint64_t size) {
    if (size == 0) return 0;
    if (size <= kPkgIdxBlockSize) return 1;
    uint64_t count = size / kPkgIdxBlockSize + 1;
    if (size % kPkgIdxBlockSize < kPkgIdxMinTail) --count;
    return count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
}

uint32_t calc_block_length(uint64_t size, uint32_t block) {
    const uint32_t count = calc_block_count(size);
    if (block >= count) return 0;
    if (block + 1 < count) return kPkgIdxBlockSize;
    return static_cast<uint32_t>(size - calc_block_offset(block));
}

namespace {

// Sum of the bytes taken as signed values, wrapped to 32 bits. This runs over
// every byte an index covers, so it uses SSE2 where there is one: flipping the
// top bit turns a signed byte b into the unsigned b + 128, whose sums psadbw
// gives sixteen at a time; 128 per byte is taken off at the end.
uint32_t signed_byte_sum(const unsigned char* p, uint32_t n) {
    uint64_t total = 0;
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_xor_si128(v, flip), zero));
    }
    total = static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
            static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
    total -= uint64_t{128} * i;
#endif
    for (; i < n; ++i) total += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(p[i])));
    return static_cast<uint32_t>(total);
}

}  // namespace

void byte_sum_checksum(const char* data, uint32_t length, uint32_t& sum1, uint32_t& sum2, uint32_t& split) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    split = length < kPkgIdxSumSplit ? length : kPkgIdxSumSplit;
    sum1 += signed_byte_sum(p, split);
    sum2 += signed_byte_sum(p + split, length - split);
}

PkgIdxBlockInfo make_block_info(const char* data, uint32_t length) {
    PkgIdxBlockInfo b;
    // One read of the bytes for all three.
    const ustd::Crc32Sums sums = ustd::crc32_with_sums(data, length, kPkgIdxSumSplit);
    b.crc = sums.crc;
    b.sum1 = sums.sum_before;
    b.sum2 = sums.sum_after;
    return b;
}

}  // namespace pkt::pkgidx

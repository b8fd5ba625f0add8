#include "base/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ustd {

namespace {

#if defined(__x86_64__)
// Carry-less multiplication folds the register over 64 bytes at a time, then 16, then reduces
// the 128 bits left to 32 (Barrett). The constants are x^(k) mod P for the reflected
// polynomial, bit-reflected: R1 = x^(4*128+32), R2 = x^(4*128-32), R3 = x^(128+32),
// R4 = x^(128-32), R5 = x^64; P' and u' for the reduction. Several times faster than a table,
// which matters where every block served is checked. length: at least 64, a multiple of 16.
// crc: the register (not complemented); returns the register.
#define ORV_CLMUL __attribute__((target("pclmul,sse4.1")))

ORV_CLMUL inline __m128i load(const unsigned char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x times the two constants of k (low by low, high by high), added.
ORV_CLMUL inline __m128i fold16(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Signed byte sums of the 16-byte pieces the fold reads, split at an address: psadbw adds each
// byte with its top bit flipped (b + 128); 128 a byte is taken off at the end. A piece that
// straddles the split is summed byte by byte.
struct SplitSums {
    const unsigned char* split = nullptr;
    __m128i before = _mm_setzero_si128();
    __m128i after = _mm_setzero_si128();
    uint64_t wide_before = 0;  // bytes summed by psadbw on each side
    uint64_t wide_after = 0;
    uint64_t narrow_before = 0;  // byte-by-byte sums (signed values, wrapping)
    uint64_t narrow_after = 0;
};

// The sixteen bytes with their top bits flipped, added into two 64-bit halves.
ORV_CLMUL inline __m128i flipped_sum(__m128i v) {
    return _mm_sad_epu8(_mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80))), _mm_setzero_si128());
}

ORV_CLMUL inline void add_piece(SplitSums& sums, __m128i v, const unsigned char* at) {
    const __m128i flipped = flipped_sum(v);
    if (at + 16 <= sums.split) {
        sums.before = _mm_add_epi64(sums.before, flipped);
        sums.wide_before += 16;
    } else if (at >= sums.split) {
        sums.after = _mm_add_epi64(sums.after, flipped);
        sums.wide_after += 16;
    } else {
        for (int i = 0; i < 16; ++i) {
            const auto value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(at[i])));
            (at + i < sums.split ? sums.narrow_before : sums.narrow_after) += value;
        }
    }
}

// The four pieces of one 64-byte step; a step wholly on one side of the split (all but at most
// one) is summed as one.
ORV_CLMUL inline void add_chunk(SplitSums& sums, __m128i v1, __m128i v2, __m128i v3, __m128i v4,
                                const unsigned char* at) {
    const bool whole_before = at + 64 <= sums.split;
    if (!whole_before && at < sums.split) {
        add_piece(sums, v1, at);
        add_piece(sums, v2, at + 16);
        add_piece(sums, v3, at + 32);
        add_piece(sums, v4, at + 48);
        return;
    }
    const __m128i step = _mm_add_epi64(_mm_add_epi64(flipped_sum(v1), flipped_sum(v2)),
                                       _mm_add_epi64(flipped_sum(v3), flipped_sum(v4)));
    if (whole_before) {
        sums.before = _mm_add_epi64(sums.before, step);
        sums.wide_before += 64;
    } else {
        sums.after = _mm_add_epi64(sums.after, step);
        sums.wide_after += 64;
    }
}

ORV_CLMUL inline uint64_t lanes(__m128i v) {
    return static_cast<uint64_t>(_mm_cvtsi128_si64(v)) + static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}

template <bool kSums>
ORV_CLMUL inline __m128i take(const unsigned char* at, SplitSums* sums) {
    const __m128i v = load(at);
    if constexpr (kSums) add_piece(*sums, v, at);
    return v;
}

// The fold, adding each piece it reads to the sums when kSums: split, where the second sum
// begins; the two sums are added to *before and *after. The running sums stay in registers
// (a local the bytes' loads cannot reach) and are stored once at the end.
template <bool kSums>
ORV_CLMUL uint32_t fold_pieces(uint32_t crc, const unsigned char* p, size_t length, const unsigned char* split,
                               uint64_t* before, uint64_t* after) {
    SplitSums local;
    local.split = split;
    SplitSums* const sums = &local;
    const __m128i r2r1 = _mm_set_epi64x(0x00000001c6e41596, 0x0000000154442bd4);
    const __m128i r4r3 = _mm_set_epi64x(0x00000000ccaa009e, 0x00000001751997d0);
    const __m128i r5 = _mm_set_epi64x(0, 0x0000000163cd6124);
    const __m128i mask32 = _mm_set_epi64x(0, 0xFFFFFFFF);
    const __m128i poly = _mm_set_epi64x(0x00000001F7011641, 0x00000001DB710641);
    // Every piece of the bytes is loaded here once (take), and the sums see it as loaded.
    __m128i x1 = _mm_xor_si128(take<kSums>(p, sums), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = take<kSums>(p + 16, sums), x3 = take<kSums>(p + 32, sums), x4 = take<kSums>(p + 48, sums);
    p += 64;
    length -= 64;
    for (; length >= 64; p += 64, length -= 64) {
        const __m128i v1 = load(p), v2 = load(p + 16), v3 = load(p + 32), v4 = load(p + 48);
        x1 = _mm_xor_si128(fold16(x1, r2r1), v1);
        x2 = _mm_xor_si128(fold16(x2, r2r1), v2);
        x3 = _mm_xor_si128(fold16(x3, r2r1), v3);
        x4 = _mm_xor_si128(fold16(x4, r2r1), v4);
        if constexpr (kSums) add_chunk(local, v1, v2, v3, v4, p);
    }
    x1 = _mm_xor_si128(fold16(x1, r4r3), x2);
    x1 = _mm_xor_si128(fold16(x1, r4r3), x3);
    x1 = _mm_xor_si128(fold16(x1, r4r3), x4);
    for (; length >= 16; p += 16, length -= 16) x1 = _mm_xor_si128(fold16(x1, r4r3), take<kSums>(p, sums));
    // 128 to 64 bits, with 32 zero bits appended.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(r4r3, x1, 0x01), _mm_srli_si128(x1, 8));
    // 64 to 32 bits.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), r5, 0x00), _mm_srli_si128(x1, 4));
    // Barrett reduction.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    if constexpr (kSums) {
        *before += lanes(local.before) - 128 * local.wide_before + local.narrow_before;
        *after += lanes(local.after) - 128 * local.wide_after + local.narrow_after;
    }
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

ORV_CLMUL uint32_t fold(uint32_t crc, const unsigned char* p, size_t length) {
    return fold_pieces<false>(crc, p, length, nullptr, nullptr, nullptr);
}

#undef ORV_CLMUL

// Read while static objects are made, possibly before the runtime's own feature check has run:
// ask it to run first. Until this is set, every call takes zlib's path.
const bool kHasClmul = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}();
#endif

// Sum of bytes taken as signed values (wrapping), one at a time: the short rest and machines
// without the folding path.
uint64_t signed_sum(const unsigned char* p, size_t n) {
    uint64_t total = 0;
    for (size_t i = 0; i < n; ++i) total += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(p[i])));
    return total;
}

}  // namespace

uint32_t crc32(const void* data, int length) {
    if (length <= 0 || data == nullptr) return 0;
    const auto* p = static_cast<const unsigned char*>(data);
    size_t n = static_cast<size_t>(length);
    uLong crc = ::crc32(0L, Z_NULL, 0);
#if defined(__x86_64__)
    if (kHasClmul && n >= 64) {
        const size_t folded = n & ~size_t{15};
        crc = ~fold(~static_cast<uint32_t>(crc), p, folded) & 0xFFFFFFFFu;
        p += folded;
        n -= folded;
    }
#endif
    return static_cast<uint32_t>(::crc32(crc, p, static_cast<uInt>(n)));
}

Crc32Sums crc32_with_sums(const void* data, size_t length, size_t split) {
    Crc32Sums out;
    if (length == 0 || data == nullptr) return out;
    const auto* p = static_cast<const unsigned char*>(data);
    if (split > length) split = length;
    uLong crc = ::crc32(0L, Z_NULL, 0);
    uint64_t before = 0, after = 0;
    size_t done = 0;
#if defined(__x86_64__)
    if (kHasClmul && length >= 64) {
        done = length & ~size_t{15};
        crc = ~fold_pieces<true>(~static_cast<uint32_t>(crc), p, done, p + split, &before, &after) & 0xFFFFFFFFu;
    }
#endif
    // What the fold left (all of it without the folding path): zlib's CRC, sums byte by byte.
    if (done < length) {
        crc = ::crc32(crc, p + done, static_cast<uInt>(length - done));
        if (done < split) before += signed_sum(p + done, split - done);
        after += signed_sum(p + std::max(done, split), length - std::max(done, split));
    }
    out.crc = static_cast<uint32_t>(crc);
    out.sum_before = static_cast<uint32_t>(before);
    out.sum_after = static_cast<uint32_t>(after);
    return out;
}

}  // namespace ustd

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

// The fold from its four registers on (x1 holds the earliest of the last 64 bytes folded): the
// rest of the 64-byte steps, the 16-byte ones, and the reduction to 32 bits; each piece read is
// added to the sums when kSums. The running sums stay in registers (a local the bytes' loads
// cannot reach) and are stored once at the end.
template <bool kSums>
ORV_CLMUL uint32_t fold_rest(__m128i x1, __m128i x2, __m128i x3, __m128i x4, const unsigned char* p,
                             size_t length, SplitSums& local, uint64_t* before, uint64_t* after) {
    SplitSums* const sums = &local;
    const __m128i r2r1 = _mm_set_epi64x(0x00000001c6e41596, 0x0000000154442bd4);
    const __m128i r4r3 = _mm_set_epi64x(0x00000000ccaa009e, 0x00000001751997d0);
    const __m128i r5 = _mm_set_epi64x(0, 0x0000000163cd6124);
    const __m128i mask32 = _mm_set_epi64x(0, 0xFFFFFFFF);
    const __m128i poly = _mm_set_epi64x(0x00000001F7011641, 0x00000001DB710641);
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

// The fold, adding each piece it reads to the sums when kSums: split, where the second sum
// begins; the two sums are added to *before and *after.
template <bool kSums>
ORV_CLMUL uint32_t fold_pieces(uint32_t crc, const unsigned char* p, size_t length,
                               const unsigned char* split, uint64_t* before, uint64_t* after) {
    SplitSums local;
    local.split = split;
    // Every piece of the bytes is loaded here once (take), and the sums see it as loaded.
    const __m128i x1 = _mm_xor_si128(take<kSums>(p, &local), _mm_cvtsi32_si128(static_cast<int>(crc)));
    const __m128i x2 = take<kSums>(p + 16, &local), x3 = take<kSums>(p + 32, &local),
                  x4 = take<kSums>(p + 48, &local);
    return fold_rest<kSums>(x1, x2, x3, x4, p + 64, length - 64, local, before, after);
}

// Where the processor folds 64 bytes in one instruction (VPCLMULQDQ on 512-bit registers): four
// registers fold 256 bytes a step, each 128-bit lane by x^(4*512+32) and x^(4*512-32), and are
// then folded into the four 128-bit registers of fold_rest. A 32 KiB block is checked in less than
// half the time of the 128-bit fold. length: at least 256, a multiple of 16.
#define ORV_WIDE __attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,sse4.1")))

ORV_WIDE inline __m512i fold64(__m512i x, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11));
}

ORV_WIDE inline __m512i flipped_sum64(__m512i v) {
    return _mm512_sad_epu8(_mm512_xor_si512(v, _mm512_set1_epi8(static_cast<char>(0x80))),
                           _mm512_setzero_si512());
}

ORV_WIDE inline __m512i load64(const unsigned char* at) {
    return _mm512_loadu_si512(at);
}

// The register's bytes as stored (GCC 12's lane extracts read an undefined register its own
// warning then names).
struct Stored {
    alignas(64) uint64_t words[8];
};

ORV_WIDE inline Stored store64(__m512i v) {
    Stored out;
    _mm512_store_si512(out.words, v);
    return out;
}

// The eight 64-bit sums added (wrapping).
ORV_WIDE inline uint64_t lanes64(__m512i v) {
    const Stored s = store64(v);
    uint64_t total = 0;
    for (uint64_t w : s.words) total += w;
    return total;
}

// A 256-byte step wholly on one side of the split (all but at most one) is summed as one, into
// wide_before or wide_after; the one across it piece by piece.
ORV_WIDE inline void add_step(SplitSums& sums, __m512i& wide_before, __m512i& wide_after, __m512i v1,
                              __m512i v2, __m512i v3, __m512i v4, const unsigned char* at) {
    if (at + 256 <= sums.split || at >= sums.split) {
        const __m512i step = _mm512_add_epi64(_mm512_add_epi64(flipped_sum64(v1), flipped_sum64(v2)),
                                              _mm512_add_epi64(flipped_sum64(v3), flipped_sum64(v4)));
        if (at < sums.split) {
            wide_before = _mm512_add_epi64(wide_before, step);
            sums.wide_before += 256;
        } else {
            wide_after = _mm512_add_epi64(wide_after, step);
            sums.wide_after += 256;
        }
        return;
    }
    for (int i = 0; i < 16; ++i) add_piece(sums, load(at + 16 * i), at + 16 * i);
}

template <bool kSums>
ORV_WIDE uint32_t fold_pieces_wide(uint32_t crc, const unsigned char* p, size_t length,
                                   const unsigned char* split, uint64_t* before, uint64_t* after) {
    SplitSums local;
    local.split = split;
    __m512i wide_before = _mm512_setzero_si512(), wide_after = _mm512_setzero_si512();
    const __m512i k =
        _mm512_set4_epi64(0x00000001322d1430, 0x000000011542778a, 0x00000001322d1430, 0x000000011542778a);
    __m512i z1 = _mm512_xor_si512(load64(p), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, crc));
    __m512i z2 = load64(p + 64), z3 = load64(p + 128), z4 = load64(p + 192);
    if constexpr (kSums) add_step(local, wide_before, wide_after, load64(p), z2, z3, z4, p);
    p += 256;
    length -= 256;
    for (; length >= 256; p += 256, length -= 256) {
        const __m512i v1 = load64(p), v2 = load64(p + 64), v3 = load64(p + 128), v4 = load64(p + 192);
        z1 = _mm512_xor_si512(fold64(z1, k), v1);
        z2 = _mm512_xor_si512(fold64(z2, k), v2);
        z3 = _mm512_xor_si512(fold64(z3, k), v3);
        z4 = _mm512_xor_si512(fold64(z4, k), v4);
        if constexpr (kSums) add_step(local, wide_before, wide_after, v1, v2, v3, v4, p);
    }
    // The four registers into one, 512 bits a fold (the 128-bit fold's 64-byte constants).
    const __m512i r2r1 =
        _mm512_set4_epi64(0x00000001c6e41596, 0x0000000154442bd4, 0x00000001c6e41596, 0x0000000154442bd4);
    z1 = _mm512_xor_si512(fold64(z1, r2r1), z2);
    z1 = _mm512_xor_si512(fold64(z1, r2r1), z3);
    z1 = _mm512_xor_si512(fold64(z1, r2r1), z4);
    if constexpr (kSums) {
        local.narrow_before += lanes64(wide_before);
        local.narrow_after += lanes64(wide_after);
    }
    const Stored last = store64(z1);
    const auto* lanes_at = reinterpret_cast<const unsigned char*>(last.words);
    return fold_rest<kSums>(load(lanes_at), load(lanes_at + 16), load(lanes_at + 32), load(lanes_at + 48), p,
                            length, local, before, after);
}

#undef ORV_WIDE

#undef ORV_CLMUL

// Read while static objects are made, possibly before the runtime's own feature check has run:
// ask it to run first. Until this is set, every call takes zlib's path.
const bool kHasClmul = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}();
const bool kHasWide = [] {
    __builtin_cpu_init();
    return kHasClmul && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("vpclmulqdq");
}();

// The chosen carry-less fold, the 128-bit one for a length too short for the 512-bit one.
// length: at least 64, a multiple of 16.
template <bool kSums>
uint32_t fold_by(Crc32Fold fold, uint32_t crc, const unsigned char* p, size_t length,
                 const unsigned char* split, uint64_t* before, uint64_t* after) {
    if (fold == Crc32Fold::kClmul512 && length >= 256) {
        return fold_pieces_wide<kSums>(crc, p, length, split, before, after);
    }
    return fold_pieces<kSums>(crc, p, length, split, before, after);
}
#endif

bool has_fold(Crc32Fold fold) {
#if defined(__x86_64__)
    switch (fold) {
        case Crc32Fold::kTable:
            return true;
        case Crc32Fold::kClmul128:
            return kHasClmul;
        case Crc32Fold::kClmul512:
            return kHasWide;
    }
    return false;
#else
    return fold == Crc32Fold::kTable;
#endif
}

Crc32Fold widest_fold() {
    if (has_fold(Crc32Fold::kClmul512)) return Crc32Fold::kClmul512;
    if (has_fold(Crc32Fold::kClmul128)) return Crc32Fold::kClmul128;
    return Crc32Fold::kTable;
}

// Sum of bytes taken as signed values (wrapping), one at a time: the short rest and machines
// without the folding path.
uint64_t signed_sum(const unsigned char* p, size_t n) {
    uint64_t total = 0;
    for (size_t i = 0; i < n; ++i) total += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(p[i])));
    return total;
}

}  // namespace

namespace {

// crc32 through a fold the processor has.
uint32_t crc32_through(Crc32Fold fold, const unsigned char* p, size_t n) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
#if defined(__x86_64__)
    if (fold != Crc32Fold::kTable && n >= 64) {
        const size_t folded = n & ~size_t{15};
        crc = ~fold_by<false>(fold, ~static_cast<uint32_t>(crc), p, folded, nullptr, nullptr, nullptr) &
              0xFFFFFFFFu;
        p += folded;
        n -= folded;
    }
#else
    (void)fold;
#endif
    return static_cast<uint32_t>(::crc32(crc, p, static_cast<uInt>(n)));
}

// crc32_with_sums through a fold the processor has.
Crc32Sums crc32_with_sums_through(Crc32Fold fold, const unsigned char* p, size_t length, size_t split) {
    Crc32Sums out;
    if (length == 0 || p == nullptr) return out;
    if (split > length) split = length;
    uLong crc = ::crc32(0L, Z_NULL, 0);
    uint64_t before = 0, after = 0;
    size_t done = 0;
#if defined(__x86_64__)
    if (fold != Crc32Fold::kTable && length >= 64) {
        done = length & ~size_t{15};
        crc = ~fold_by<true>(fold, ~static_cast<uint32_t>(crc), p, done, p + split, &before, &after) &
              0xFFFFFFFFu;
    }
#else
    (void)fold;
#endif
    // What the fold left (all of it through the table): zlib's CRC, sums byte by byte.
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

}  // namespace

uint32_t crc32(const void* data, int length) {
    if (length <= 0 || data == nullptr) return 0;
    return crc32_through(widest_fold(), static_cast<const unsigned char*>(data), static_cast<size_t>(length));
}

Crc32Sums crc32_with_sums(const void* data, size_t length, size_t split) {
    return crc32_with_sums_through(widest_fold(), static_cast<const unsigned char*>(data), length, split);
}

const char* crc32_fold_name(Crc32Fold fold) {
    switch (fold) {
        case Crc32Fold::kTable:
            return "table";
        case Crc32Fold::kClmul128:
            return "carry-less 128-bit (PCLMULQDQ)";
        case Crc32Fold::kClmul512:
            return "carry-less 512-bit (AVX-512 VPCLMULQDQ)";
    }
    return "?";
}

std::vector<Crc32Fold> crc32_folds() {
    std::vector<Crc32Fold> out;
    for (Crc32Fold fold : kAllCrc32Folds) {
        if (has_fold(fold)) out.push_back(fold);
    }
    return out;
}

std::optional<uint32_t> crc32_by(Crc32Fold fold, const void* data, int length) {
    if (!has_fold(fold)) return std::nullopt;
    if (length <= 0 || data == nullptr) return 0u;
    return crc32_through(fold, static_cast<const unsigned char*>(data), static_cast<size_t>(length));
}

std::optional<Crc32Sums> crc32_with_sums_by(Crc32Fold fold, const void* data, size_t length, size_t split) {
    if (!has_fold(fold)) return std::nullopt;
    return crc32_with_sums_through(fold, static_cast<const unsigned char*>(data), length, split);
}

}  // namespace ustd

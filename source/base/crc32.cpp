#include "base/crc32.h"

#include <zlib.h>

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

ORV_CLMUL uint32_t fold(uint32_t crc, const unsigned char* p, size_t length) {
    const __m128i r2r1 = _mm_set_epi64x(0x00000001c6e41596, 0x0000000154442bd4);
    const __m128i r4r3 = _mm_set_epi64x(0x00000000ccaa009e, 0x00000001751997d0);
    const __m128i r5 = _mm_set_epi64x(0, 0x0000000163cd6124);
    const __m128i mask32 = _mm_set_epi64x(0, 0xFFFFFFFF);
    const __m128i poly = _mm_set_epi64x(0x00000001F7011641, 0x00000001DB710641);
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    p += 64;
    length -= 64;
    for (; length >= 64; p += 64, length -= 64) {
        x1 = _mm_xor_si128(fold16(x1, r2r1), load(p));
        x2 = _mm_xor_si128(fold16(x2, r2r1), load(p + 16));
        x3 = _mm_xor_si128(fold16(x3, r2r1), load(p + 32));
        x4 = _mm_xor_si128(fold16(x4, r2r1), load(p + 48));
    }
    x1 = _mm_xor_si128(fold16(x1, r4r3), x2);
    x1 = _mm_xor_si128(fold16(x1, r4r3), x3);
    x1 = _mm_xor_si128(fold16(x1, r4r3), x4);
    for (; length >= 16; p += 16, length -= 16) x1 = _mm_xor_si128(fold16(x1, r4r3), load(p));
    // 128 to 64 bits, with 32 zero bits appended.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(r4r3, x1, 0x01), _mm_srli_si128(x1, 8));
    // 64 to 32 bits.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), r5, 0x00), _mm_srli_si128(x1, 4));
    // Barrett reduction.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

#undef ORV_CLMUL

// Read while static objects are made, possibly before the runtime's own feature check has run:
// ask it to run first. Until this is set, every call takes zlib's path.
const bool kHasClmul = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}();
#endif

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

}  // namespace ustd

#pragma once
// The CRC-32 of frames, package blocks and index files: reflected IEEE 802.3 (0xEDB88320),
// register starting at 0xFFFFFFFF, final complement (zlib's crc32). Any thread.
#include <cstddef>
#include <cstdint>

namespace ustd {

// 0 for a length of 0 or less.
uint32_t crc32(const void* data, int length);

// The CRC-32 above and, from the same single read of the bytes, their sums taken as signed
// values (0xFF adds -1) in 32-bit wrapping arithmetic: of the bytes before `split` and of those
// from it on (a split past the end puts every byte before it). A package block is checked by
// all three; reading it once costs hardly more than its CRC alone.
struct Crc32Sums {
    uint32_t crc = 0;
    uint32_t sum_before = 0;
    uint32_t sum_after = 0;
};
Crc32Sums crc32_with_sums(const void* data, size_t length, size_t split);

}  // namespace ustd

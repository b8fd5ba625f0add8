// The block rule and the block checks shared by the index, the download engine
// and the block cache: how a file is cut into blocks, and the CRC-32 and two
// signed byte sums recorded for each block. Pure functions; any thread.
#pragma once

#include <cstdint>

#include "pkgidx/pkg_idx_head.h"

namespace pkt::pkgidx {

// Number of blocks of a file of `size` bytes: none for 0 bytes, one up to 32768
// bytes, otherwise size / 32768 + 1, less one when size % 32768 < 10922 (the
// short tail then joins the last full block). A size so large that the count
// would not fit 32 bits gives 0xFFFFFFFF, which no index can hold.
uint32_t calc_block_count(uint64_t size);

// Length of block `block` (from 0) of a file of `size` bytes: 32768, except the
// last block, which runs to the end of the file. 0 for a block the file lacks.
uint32_t calc_block_length(uint64_t size, uint32_t block);

// Byte offset of block `block` in its file.
inline uint64_t calc_block_offset(uint32_t block) {
    return uint64_t{block} * kPkgIdxBlockSize;
}

// Adds the bytes onto the caller's sums, each byte taken as a signed value
// (0xFF adds -1), in 32-bit wrapping arithmetic: the first min(length, 16384)
// bytes to sum1, the rest to sum2. `split` returns where sum2 began.
void byte_sum_checksum(const char* data, uint32_t length, uint32_t& sum1, uint32_t& sum2, uint32_t& split);

// The record of one block held whole in memory: its two sums and its CRC-32.
PkgIdxBlockInfo make_block_info(const char* data, uint32_t length);

}  // namespace pkt::pkgidx

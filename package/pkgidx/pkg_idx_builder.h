// Building the records of an index from files on disk. A file is read block by
// block through one 64 KiB buffer (never whole into memory); each block gets
// its CRC-32 and sums, and the file CRC follows from the block CRCs, so every
// byte is read and checksummed once. Walking a package folder and choosing the
// stored paths is the index maker's business; this is the part it shares with
// the download engine. Any thread; functions log only when a file cannot be read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkgidx/pkg_idx_head.h"

namespace pkt::pkgidx {

// Reads the file at `native_path` and appends one block record per block by the
// block rule. file_crc returns the CRC-32 of the whole content (0xFFFFFFFF for
// an empty file, which has no block), block_count the blocks appended. False,
// with nothing appended, when the file cannot be opened or read to its end.
bool calc_file_block_crc(const std::string& native_path, std::vector<PkgIdxBlockInfo>& blocks,
                         uint32_t& file_crc, uint32_t& block_count);

// Appends the file at `native_path` to the index under the stored path
// `stored_path`: its entry (kind 2, last-write time, size, file CRC, first
// block) and its blocks. False, with the index as it was, when the file cannot
// be read or the index would pass 2^32 - 1 blocks.
bool append_file_entry(PkgIdxHead& head, const std::string& native_path, const std::string& stored_path);

// Appends a folder entry (kind 1, all numbers 0).
void append_folder_entry(PkgIdxHead& head, const std::string& stored_path);

// A POSIX modification time as a Windows FILETIME (100 ns units since 1601).
uint64_t unix_time_to_filetime(int64_t seconds, uint32_t nanoseconds);

}  // namespace pkt::pkgidx

// Encoding of the two index records with the big-endian field primitives:
// numbers as big-endian u32 (the entry kind as one byte), strings as a u32 byte
// count and the bytes, vectors as a u32 element count and the elements. A record
// has no magic, version or checksum of its own.
//
// Reads take (buffer, length, position, record): they decode at the position,
// advance it past the record and replace the record only on success, so a
// failed read leaves the caller's record as it was. A count is compared with
// the bytes that remain (each element needs at least its fixed part) before
// anything is reserved; every stored path is checked (pkg_idx_path.h). No
// function here throws (beyond std::bad_alloc) or logs; any thread may call them.
#pragma once

#include <cstdint>
#include <vector>

#include "pkgidx/pkg_idx_error.h"
#include "pkgidx/pkg_idx_head.h"
#include "pkgidx/pkg_pre_idx_head.h"

namespace pkt::pkgidx {

// Fixed parts of the encoded elements: the smallest bytes each can take.
inline constexpr uint32_t kPkgIdxFileInfoMinSize = 1 + 4 + 6 * 4;             // 29
inline constexpr uint32_t kPkgIdxBlockInfoSize = 3 * 4;                       // 12
inline constexpr uint32_t kPkgPreIdxDataFileMinSize = 4 + 4 * 4 + 4 + 4 + 4;  // 32
inline constexpr uint32_t kPkgPreIdxBlockSize = 5 * 4;                        // 20
inline constexpr uint32_t kPkgIdxHeadMinSize = 6 * 4;                         // 24

bool read_pkg_idx_record(const char* data, uint32_t length, uint32_t& pos, PkgIdxHead& head,
                         PkgIdxError* error = nullptr);
void write_pkg_idx_record(std::vector<char>& out, const PkgIdxHead& head);

bool read_pkg_idx_ex_record(const char* data, uint32_t length, uint32_t& pos, PkgPreIdxHead& head,
                            PkgIdxError* error = nullptr);
void write_pkg_idx_ex_record(std::vector<char>& out, const PkgPreIdxHead& head);

// Bytes the record takes once encoded (64-bit: a record may not fit a file).
uint64_t encoded_size(const PkgIdxHead& head);
uint64_t encoded_size(const PkgPreIdxHead& head);

// First refused path of a record, kNone when all may be used; lets a writer
// refuse to store what no reader would accept.
PkgIdxError check_paths(const PkgIdxHead& head);
PkgIdxError check_paths(const PkgPreIdxHead& head);

}  // namespace pkt::pkgidx

// The main package index record, held by the file "cyqndspkg.idx" of every
// package folder and carried inside the down-info answers of the big-endian
// families, field for field as in the file. Plain data: fields are listed in
// their encoded order; every number is big-endian once encoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pkt::pkgidx {

// Length of a normal block; a file is cut into blocks of this length from its start.
inline constexpr uint32_t kPkgIdxBlockSize = 32768;
// A tail shorter than this joins the last full block instead of forming a block of its own.
inline constexpr uint32_t kPkgIdxMinTail = 10922;
// Longest block there is: a full block plus the longest tail that joins it.
inline constexpr uint32_t kPkgIdxMaxBlockLength = kPkgIdxBlockSize + kPkgIdxMinTail - 1;  // 43689
// The first sum of a block covers its bytes before this offset, the second sum the rest.
inline constexpr uint32_t kPkgIdxSumSplit = 16384;

inline constexpr const char* kPkgIdxFileName = "cyqndspkg.idx";
inline constexpr const char* kPkgPreIdxFileName = "cypredownpkg.idx";
// Copy of an old index kept while its changed blocks are fetched; %u is the
// current time in seconds since 1970 (its low 32 bits).
inline constexpr const char* kPkgIdxNewCopyFormat = "cyqndspkgnew_%u.idx";

enum PkgIdxKind : uint8_t {
    kPkgIdxFolder = 1,
    kPkgIdxFile = 2,
};

// One folder or file of the package. For a folder all six numbers are 0.
struct PkgIdxFileInfo {
    uint8_t kind = 0;              // kPkgIdxFolder or kPkgIdxFile
    std::string path;              // relative to the package folder, Windows form, GBK bytes
    uint32_t write_time_low = 0;   // low half of the last-write FILETIME (100 ns units since 1601)
    uint32_t write_time_high = 0;  // high half of that time
    uint32_t file_crc = 0;         // CRC-32 of the whole content; 0xFFFFFFFF for an empty file
    uint32_t size_high = 0;        // high half of the 64-bit size
    uint32_t size_low = 0;         // low half of the size
    uint32_t first_block = 0;      // number (from 0) of the file's first block in PkgIdxHead::blocks

    uint64_t size() const { return (uint64_t{size_high} << 32) | size_low; }
    void set_size(uint64_t size) {
        size_high = static_cast<uint32_t>(size >> 32);
        size_low = static_cast<uint32_t>(size);
    }

    friend bool operator==(const PkgIdxFileInfo&, const PkgIdxFileInfo&) = default;
};

// One block of a file (12 bytes encoded). The sums are signed byte sums kept
// in 32-bit two's complement and stored as u32.
struct PkgIdxBlockInfo {
    uint32_t sum1 = 0;  // bytes [0, min(length, 16384))
    uint32_t sum2 = 0;  // bytes [16384, length); 0 for a block of 16384 bytes or less
    uint32_t crc = 0;   // CRC-32 of the block

    friend bool operator==(const PkgIdxBlockInfo&, const PkgIdxBlockInfo&) = default;
};

struct PkgIdxHead {
    uint32_t package_id = 0;
    uint32_t block_size = kPkgIdxBlockSize;
    std::vector<PkgIdxFileInfo> entries;  // in the order they were listed
    std::vector<PkgIdxBlockInfo> blocks;  // the blocks of all files, file after file, in entry order
    uint32_t version = 0;                 // the package version this index describes
    uint32_t index_crc = 0;               // identifies the content; only stored, copied and compared

    friend bool operator==(const PkgIdxHead&, const PkgIdxHead&) = default;
};

}  // namespace pkt::pkgidx

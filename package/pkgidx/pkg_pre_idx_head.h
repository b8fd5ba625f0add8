// The predownload index record, held by "cypredownpkg.idx" in the predownload
// folder of a package version: it says where each predownloaded block sits in
// the version's data files. Plain data, fields in their encoded order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pkgidx/pkg_idx_head.h"

namespace pkt::pkgidx {

// A new data file is started once the last one holds more than this many bytes.
inline constexpr uint32_t kPkgPreIdxDataFileLimit = 0x7FFFFFF;
// Data file names: "cypredownfile", the package id, the version and the number
// of data files before this one.
inline constexpr const char* kPkgPreIdxDataFileFormat = "%s_%u_%u_%u.data";
inline constexpr const char* kPkgPreIdxDataFilePrefix = "cypredownfile";

// One stored block (20 bytes encoded).
struct PkgPreIdxBlock {
    uint32_t block_number = 0;  // the block's number in the main index
    uint32_t sum1 = 0;
    uint32_t sum2 = 0;
    uint32_t crc = 0;
    uint32_t offset = 0;  // where the block starts in its data file

    friend bool operator==(const PkgPreIdxBlock&, const PkgPreIdxBlock&) = default;
};

struct PkgPreIdxDataFile {
    std::string name;                    // the data file's name in the predownload folder
    std::array<uint32_t, 4> reserved{};  // written as 0
    uint32_t bytes_stored = 0;           // total length of the blocks in this data file
    uint32_t first_block = 0;            // number of the first package block stored in it
    std::vector<PkgPreIdxBlock> blocks;  // in the order they are stored

    friend bool operator==(const PkgPreIdxDataFile&, const PkgPreIdxDataFile&) = default;
};

struct PkgPreIdxHead {
    uint32_t package_id = 0;
    uint32_t block_size = kPkgIdxBlockSize;
    std::vector<PkgPreIdxDataFile> data_files;
    uint32_t version = 0;    // the version being predownloaded
    uint32_t index_crc = 0;  // copied from the version's main index

    friend bool operator==(const PkgPreIdxHead&, const PkgPreIdxHead&) = default;
};

}  // namespace pkt::pkgidx

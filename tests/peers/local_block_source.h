#pragma once
// A block source without a network: serves the blocks of a package folder by their global ids,
// cut by the block rule from the files an index lists (as a block server reads them). Tests of
// the download files and their benchmark fetch from it. One thread.
#include <cstdint>
#include <string>
#include <vector>

#include "pkgidx/pkg_idx_head.h"

namespace peers {

class LocalBlockSource {
public:
    // native_root: the package folder on this machine; index: its index.
    LocalBlockSource(std::string native_root, pkt::pkgidx::PkgIdxHead index);

    // The bytes of block `id`; false for an id no file of the index holds or a file that
    // cannot be read.
    bool read_block(uint32_t id, std::vector<char>& out) const;
    const pkt::pkgidx::PkgIdxHead& index() const { return index_; }

private:
    std::string root_;
    pkt::pkgidx::PkgIdxHead index_;
};

}  // namespace peers

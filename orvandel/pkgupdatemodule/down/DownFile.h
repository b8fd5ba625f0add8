#pragma once
// A file of the package updated in place, in down type 0 (normal: reuse moved blocks of the old
// version), 2 (forced repair: compare every file by content, trust no resume map) or 3 (judge
// local blocks by the old and new index CRCs). Download task thread only.
#include "down/BaseDownFile.h"

namespace down {

class DownFile : public BaseDownFile {
public:
    using BaseDownFile::BaseDownFile;
    ~DownFile() override;

    // false for down type 1 and any value above 3.
    bool calc_down(pkt::pkgidx::PkgPreIdxHead& predown, const BlockList& new_blocks, const BlockList& old_blocks,
                   std::vector<uint32_t>& fetch_list, uint64_t& byte_total, CPkgBlockBitSet& bitset,
                   uint32_t down_type) override;

protected:
    bool calc_down_normal(const BlockList& new_blocks, const BlockList& old_blocks, std::vector<uint32_t>& fetch_list,
                          uint64_t& byte_total, CPkgBlockBitSet& bitset) override;
    bool calc_down_idx_crc(const BlockList& new_blocks, const BlockList& old_blocks,
                           std::vector<uint32_t>& fetch_list, uint64_t& byte_total, CPkgBlockBitSet& bitset) override;
    bool calc_down_by_file_compare(const BlockList& new_blocks, const BlockList& old_blocks,
                                   std::vector<uint32_t>& fetch_list, uint64_t& byte_total,
                                   CPkgBlockBitSet& bitset) override;

private:
    bool calc_down_in_place(bool by_sums, std::vector<uint32_t>& fetch_list, uint64_t& byte_total,
                            CPkgBlockBitSet& bitset);
};

}  // namespace down

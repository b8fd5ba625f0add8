#pragma once
// Predownload of a later package version beside the running one. One object plays one of two
// roles: a comparison object for one item of the new index (its package folder is the live
// package), which finds the blocks the live file already holds and assigns every other block to
// a predownload data file (new ones past 128 MiB); or a data-file object for one such data file,
// which receives, checks and writes its blocks at their recorded offsets. The predownload tag
// file, not a map, records which blocks are present (the task keeps it). Download task thread only.
#include "down/BaseDownFile.h"

namespace down {

class PreDownFile : public BaseDownFile {
public:
    using BaseDownFile::BaseDownFile;
    ~PreDownFile() override;

    bool calc_down(pkt::pkgidx::PkgPreIdxHead& predown, const BlockList& new_blocks, const BlockList& old_blocks,
                   std::vector<uint32_t>& fetch_list, uint64_t& byte_total, CPkgBlockBitSet& bitset,
                   uint32_t down_type) override;
    // Makes this object the data-file object of the record: the blocks still missing in the
    // task's bitset are the ones it waits for.
    void set_predown_data_file(const pkt::pkgidx::PkgPreIdxDataFile& record, const std::string& folder,
                               const CPkgBlockBitSet& bitset) override;
    // Serves only blocks still in memory.
    bool load_block(uint32_t block_id, std::vector<char>& buffer) override;

protected:
    bool calc_down_predown(pkt::pkgidx::PkgPreIdxHead& predown, const BlockList& new_blocks,
                           const BlockList& old_blocks, std::vector<uint32_t>& fetch_list, uint64_t& byte_total,
                           CPkgBlockBitSet& bitset) override;
    uint32_t write_block_to_file(const BlockPacket& packet) override;
    void commit_blocks(const std::vector<uint32_t>& written) override;
    bool check_file_invalid(int& code) override;
    void switch_in() override;
};

}  // namespace down

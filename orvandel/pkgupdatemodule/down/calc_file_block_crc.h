#pragma once
// The download engine's per-file block computation: the index maker's own (pkgidx), with the
// failure logged under this name. The download task computes its local index file's block list
// with it. Any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "pkgidx/pkg_idx_head.h"

namespace cybs::bs {

bool calc_file_block_crc(const std::string& native_path, std::vector<pkt::pkgidx::PkgIdxBlockInfo>& blocks,
                         uint32_t& file_crc, uint32_t& block_count);

}  // namespace cybs::bs

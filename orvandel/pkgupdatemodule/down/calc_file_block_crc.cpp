/*
 * Runs the index maker's block computation on one file and logs path and errno when it fails.
 */
#include "down/calc_file_block_crc.h"

#include <cerrno>

#include "pkgidx/pkg_idx_builder.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace cybs::bs {

bool calc_file_block_crc(const std::string& native_path, std::vector<pkt::pkgidx::PkgIdxBlockInfo>& blocks,
                         uint32_t& file_crc, uint32_t& block_count) {
    // Cleared so that a failure which sets no errno logs 0, not an older code.
    errno = 0;
    if (pkt::pkgidx::calc_file_block_crc(native_path, blocks, file_crc, block_count)) return true;
    USTD_LOG(ustd::log::kError, "打开文件失败%s:%d", platform::log_name(native_path).c_str(), errno);
    return false;
}

}  // namespace cybs::bs

#include "peers/local_block_source.h"

#include <fcntl.h>
#include <unistd.h>

#include "pkgidx/pkg_idx_block_rule.h"

namespace peers {

LocalBlockSource::LocalBlockSource(std::string native_root, pkt::pkgidx::PkgIdxHead index)
    : root_(std::move(native_root)), index_(std::move(index)) {}

bool LocalBlockSource::read_block(uint32_t id, std::vector<char>& out) const {
    for (const auto& entry : index_.entries) {
        if (entry.kind != pkt::pkgidx::kPkgIdxFile) continue;
        const uint32_t count = pkt::pkgidx::calc_block_count(entry.size());
        if (id < entry.first_block || id - entry.first_block >= count) continue;
        const uint32_t relative = id - entry.first_block;
        // The cloud's files lie under the index's own (GBK) bytes: a GBK trail byte may be '\\'.
        std::string path = root_;
        for (size_t i = 0; i < entry.path.size(); ++i) {
            const char c = entry.path[i];
            if (static_cast<unsigned char>(c) >= 0x81 && i + 1 < entry.path.size()) {
                path += c;
                path += entry.path[++i];
            } else {
                path += c == '\\' ? '/' : c;
            }
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        out.resize(pkt::pkgidx::calc_block_length(entry.size(), relative));
        const ssize_t got = ::pread(fd, out.data(), out.size(),
                                    static_cast<off_t>(pkt::pkgidx::calc_block_offset(relative)));
        ::close(fd);
        return got == static_cast<ssize_t>(out.size());
    }
    return false;
}

}  // namespace peers

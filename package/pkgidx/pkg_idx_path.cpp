#include "pkgidx/pkg_idx_path.h"

namespace pkt::pkgidx {

namespace {
bool is_separator(char c) {
    return c == '\\' || c == '/';
}
}  // namespace

PkgIdxError check_pkg_idx_path(std::string_view path) {
    if (path.empty()) return PkgIdxError::kPathEmpty;
    if (path.find('\0') != std::string_view::npos) return PkgIdxError::kPathNul;
    if (path.find(':') != std::string_view::npos) return PkgIdxError::kPathDrive;
    if (path[0] == '/') return PkgIdxError::kPathAbsolute;
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return PkgIdxError::kPathAbsolute;

    // Any ".." component, wherever it sits. A GBK trail byte may be 0x5C ('\'),
    // so splitting on every separator byte can only find more components than
    // there are, never hide a real "..": '.' and '/' are never trail bytes.
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end])) ++end;
        if (path.substr(start, end - start) == "..") return PkgIdxError::kPathParent;
        start = end + 1;
    }
    return PkgIdxError::kNone;
}

}  // namespace pkt::pkgidx

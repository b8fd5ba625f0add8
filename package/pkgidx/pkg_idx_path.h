// Check of the paths stored in index files. An index comes from the package
// source, from a peer or from disk, and its paths are later joined to a package
// folder, so every path is confined to that folder before anyone uses it.
//
// Stored paths are Windows-form and relative to the package folder. The index
// maker writes them with one leading backslash when it was given the folder
// without a trailing one, so a single leading '\' is normal and allowed.
// Refused: an empty path, a NUL byte, a ".." component, a ':' (drive letters
// and alternate streams), a path starting with '/' or with two separators.
// Both '\' and '/' separate components.
#pragma once

#include <string_view>

#include "pkgidx/pkg_idx_error.h"

namespace pkt::pkgidx {

// kNone when the path may be used. Any thread.
PkgIdxError check_pkg_idx_path(std::string_view path);

}  // namespace pkt::pkgidx

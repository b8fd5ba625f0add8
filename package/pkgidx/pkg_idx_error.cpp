/*
 * Maps each error value to a fixed English text, for callers that log why an index was refused.
 */
#include "pkgidx/pkg_idx_error.h"

namespace pkt::pkgidx {

// The texts are string literals, so the pointer stays valid and must not be freed. The switch has
// no default label, which lets a compiler warn when a new enumerator lacks its text.
const char* pkg_idx_error_text(PkgIdxError error) {
    switch (error) {
        case PkgIdxError::kNone:
            return "no error";
        case PkgIdxError::kShortData:
            return "data ends inside a field";
        case PkgIdxError::kCountBeyondData:
            return "count larger than the data that follows";
        case PkgIdxError::kPathEmpty:
            return "empty path";
        case PkgIdxError::kPathNul:
            return "path holds a NUL byte";
        case PkgIdxError::kPathParent:
            return "path holds a '..' component";
        case PkgIdxError::kPathAbsolute:
            return "absolute path";
        case PkgIdxError::kPathDrive:
            return "path holds a drive letter or ':'";
        case PkgIdxError::kFileMissing:
            return "file missing";
        case PkgIdxError::kFileOpen:
            return "file cannot be read, is no regular file or is too large";
        case PkgIdxError::kFileEmpty:
            return "file empty";
        case PkgIdxError::kFileTooLarge:
            return "record larger than 4 GiB";
        case PkgIdxError::kFileWrite:
            return "file cannot be written";
    }
    // Reached only by a value outside the enumerators, such as a cast from 200; it keeps the
    // result non-null.
    return "unknown error";
}

}  // namespace pkt::pkgidx

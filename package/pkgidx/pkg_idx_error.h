// Why an index could not be read or written: the bool results of the index
// functions say whether, this says why, so that callers can log the reason.
#pragma once

#include <cstdint>

namespace pkt::pkgidx {

enum class PkgIdxError : uint8_t {
    kNone = 0,
    kShortData,        // the data ends inside a field
    kCountBeyondData,  // a count or length claims more bytes than remain
    kPathEmpty,        // an entry or data file without a name
    kPathNul,          // a path holding a NUL byte
    kPathParent,       // a path with a ".." component
    kPathAbsolute,     // a path rooted outside the package folder ("/x", "\\server\x")
    kPathDrive,        // a path with a drive letter or another ':'
    kFileMissing,      // the file does not exist
    kFileOpen,         // the file cannot be opened or read, is no regular file, or is 4 GiB or more
    kFileEmpty,        // the file holds no byte
    kFileTooLarge,     // the encoded record would exceed 4 GiB - 1
    kFileWrite,        // the file could not be created, written or renamed into place
};

// A short English text for a log line; never null. Any thread.
const char* pkg_idx_error_text(PkgIdxError error);

}  // namespace pkt::pkgidx

// Loading and saving the two index files. A file holds exactly one record
// from its first byte; bytes after the record are ignored. Saving replaces the
// file whole (ustd::save_whole_file: a temporary file renamed over the old one,
// a read-only file made writable first), so a failed save leaves the old index
// as it was. These functions do not log: the caller logs the path and the
// reason (pkg_idx_error_text). Any thread; saves of one path must not race.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "pkgidx/pkg_idx_error.h"
#include "pkgidx/pkg_idx_head.h"
#include "pkgidx/pkg_pre_idx_head.h"

namespace pkt::pkgidx {

// One write(2)-like step of a save; tests hand in one that fails part-way.
using PkgIdxWriteStep = std::function<ssize_t(int fd, const void* data, size_t size)>;

// False when the file is missing, cannot be read, is not a regular file, is
// 4 GiB or more, is empty, or does not decode (a cut record, a count beyond
// the data, a refused path). On false the record is left as it was.
bool load_pkg_idx(const std::string& path, PkgIdxHead& head, PkgIdxError* error = nullptr);
bool load_pkg_idx_ex(const std::string& path, PkgPreIdxHead& head, PkgIdxError* error = nullptr);

// True when the whole record was written. False, with the old file untouched,
// when the file cannot be created, written or renamed into place, when the
// record would be 4 GiB or more, or when it holds a path no reader would accept.
// write_step replaces write(2) in tests.
bool save_pkg_idx(const std::string& path, const PkgIdxHead& head, PkgIdxError* error = nullptr,
                  const PkgIdxWriteStep& write_step = {});
bool save_pkg_idx_ex(const std::string& path, const PkgPreIdxHead& head, PkgIdxError* error = nullptr,
                     const PkgIdxWriteStep& write_step = {});

}  // namespace pkt::pkgidx

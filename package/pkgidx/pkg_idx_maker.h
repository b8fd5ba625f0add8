#pragma once
// The package index maker: builds the record of "cyqndspkg.idx" (every folder and file of a
// package folder tree, every file cut into blocks with their CRC-32 and two signed byte sums)
// from a folder on disk. The server uses it at start-up to publish the client agent folder as a
// package, the console to index a local package folder; both use this one maker so both write
// the same index for a folder. The block rule and the block records are the ones the download
// engine checks against.
//
// Folders are native paths; the names stored in the index are the Windows form of the path
// below the root ('/' becomes '\', UTF-8 names become GBK), beginning with '\' when the root has
// no trailing separator.
// Any thread; the functions hold no state.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pkgidx/pkg_idx_block_rule.h"
#include "pkgidx/pkg_idx_builder.h"
#include "pkgidx/pkg_idx_head.h"

namespace pkt::pkgidx {

// Progress of make_pkg_idx: a text and a percentage 0..100. An empty function is not called.
using PkgIdxProgress = std::function<void(const std::string& text, uint32_t percent)>;

// Continues a CRC-32 (reflected 0xEDB88320) over the bytes from the running register value;
// the final complement is applied only when last is true. Starting at 0xFFFFFFFF and passing
// last with the final piece gives the standard CRC-32 of all pieces.
uint32_t calc_crc32(const void* data, uint32_t length, uint32_t running, bool last);

// An item the index leaves out, with why; path is its native path below the root ("sub/name").
struct PkgIdxSkipped {
    enum class Why {
        kNoGbkForm,   // the name on disk has no GBK form
        kBackslash,   // the name holds a backslash (it could not be told from a subfolder when stored)
        kLink,        // a symbolic link, to a file or a folder (it could lead out of the package or into a loop)
        kSpecial,     // neither a file nor a folder (a socket, a device, a pipe)
        kUnlistable,  // a subfolder that cannot be listed (its folder item stays, its content is missing)
    };
    std::string path;
    Why why = Why::kNoGbkForm;
    bool operator==(const PkgIdxSkipped&) const = default;
};

// Appends the items below folder, depth first (a folder's content follows its own item), in the
// order the file system lists them; adds each file's size to total_size. The stored name is the
// path without the first root.size() characters, in GBK (platform/folder_listing.h). Every item
// left out (PkgIdxSkipped) gets a log line and, when skipped is given, an entry in it, so that a
// caller can ask before it publishes an index without them. Left out silently: any item named
// "cyqndspkg.idx" (any letter case). False, with nothing added, when folder itself cannot be listed.
bool enum_dir_files(const std::string& folder, std::vector<PkgIdxFileInfo>& entries,
                    uint64_t& total_size, const std::string& root, std::vector<PkgIdxSkipped>* skipped = nullptr);

// calc_block_count (pkg_idx_block_rule.h) and calc_file_block_crc (pkg_idx_builder.h) complete
// the maker's routines.

// Fills head's items and blocks from the folder root (head's other fields are left alone) and
// adds the bytes of all files to total_size. False at the first file that cannot be read (the
// items so far stay; such an index must not be saved) or when the blocks would pass 2^32 - 1.
// skipped: as for enum_dir_files.
bool make_pkg_idx(const std::string& root, PkgIdxHead& head, uint64_t& total_size,
                  const PkgIdxProgress& progress = {}, std::vector<PkgIdxSkipped>* skipped = nullptr);

}  // namespace pkt::pkgidx

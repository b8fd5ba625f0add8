/*
 * Loads and saves the two index records as whole files. Loading reads all bytes into memory and
 * passes them to the codec; saving checks the record, encodes it in memory and writes it in one
 * call. Two templates hold these sequences, and the four public functions only supply the codec
 * function for their record type.
 */
#include "pkgidx/pkg_idx_file.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "base/file_util.h"
#include "pkgidx/pkg_idx_codec.h"
#include "platform/atomic_file.h"

namespace pkt::pkgidx {

namespace {

// The whole content of a regular file below 4 GiB (the codec's positions are
// 32-bit). Memory follows the bytes actually read, never a number written
// inside the file. ustd::load_whole_file does the same without telling a
// missing file from an unreadable one, hence the platform call.
PkgIdxError load_bytes(const std::string& path, std::string& bytes) {
    bool missing = false;
    std::optional<std::string> content = platform::read_file(path, UINT32_MAX, &missing);
    // The flag matters only when there is no content; every other failure, the size limit
    // included, is reported as kFileOpen.
    if (!content) return missing ? PkgIdxError::kFileMissing : PkgIdxError::kFileOpen;
    // Caught here so that an empty file gets its own reason instead of the decoder's kShortData.
    if (content->empty()) return PkgIdxError::kFileEmpty;
    bytes = std::move(*content);
    return PkgIdxError::kNone;
}

template <class Head, class Read>
bool load_record(const std::string& path, Head& head, PkgIdxError* error, Read read) {
    std::string bytes;
    PkgIdxError why = load_bytes(path, bytes);
    bool ok = why == PkgIdxError::kNone;
    if (ok) {
        uint32_t pos = 0;
        // The size fits 32 bits because load_bytes reads with a limit of UINT32_MAX. The decoder
        // puts its own reason into why, and leaves head alone if it fails.
        ok = read(bytes.data(), static_cast<uint32_t>(bytes.size()), pos, head, &why);
    }
    if (error) *error = why;
    return ok;
}

template <class Head, class Write>
bool save_record(const std::string& path, const Head& head, PkgIdxError* error,
                 const PkgIdxWriteStep& write_step, Write write) {
    // Both checks come before the write, so a refused record never touches the file on disk. A bad
    // path is reported ahead of an excessive size.
    PkgIdxError why = check_paths(head);
    // Measured before encoding, so no oversized buffer is built and the element counts fit their
    // 32-bit fields.
    if (why == PkgIdxError::kNone && encoded_size(head) > UINT32_MAX) why = PkgIdxError::kFileTooLarge;
    if (why == PkgIdxError::kNone) {
        std::vector<char> bytes;
        write(bytes, head);
        // Never 0 bytes: a record takes at least 20.
        if (ustd::detail::save_whole_file_with(path, bytes.data(), bytes.size(), write_step) != bytes.size())
            why = PkgIdxError::kFileWrite;
    }
    if (error) *error = why;
    return why == PkgIdxError::kNone;
}

}  // namespace

bool load_pkg_idx(const std::string& path, PkgIdxHead& head, PkgIdxError* error) {
    return load_record(path, head, error,
                       [](const char* d, uint32_t n, uint32_t& p, PkgIdxHead& h, PkgIdxError* e) {
                           return read_pkg_idx_record(d, n, p, h, e);
                       });
}

bool load_pkg_idx_ex(const std::string& path, PkgPreIdxHead& head, PkgIdxError* error) {
    return load_record(path, head, error,
                       [](const char* d, uint32_t n, uint32_t& p, PkgPreIdxHead& h, PkgIdxError* e) {
                           return read_pkg_idx_ex_record(d, n, p, h, e);
                       });
}

bool save_pkg_idx(const std::string& path, const PkgIdxHead& head, PkgIdxError* error,
                  const PkgIdxWriteStep& write_step) {
    return save_record(path, head, error, write_step,
                       [](std::vector<char>& out, const PkgIdxHead& h) { write_pkg_idx_record(out, h); });
}

bool save_pkg_idx_ex(const std::string& path, const PkgPreIdxHead& head, PkgIdxError* error,
                     const PkgIdxWriteStep& write_step) {
    return save_record(path, head, error, write_step, [](std::vector<char>& out, const PkgPreIdxHead& h) {
        write_pkg_idx_ex_record(out, h);
    });
}

}  // namespace pkt::pkgidx

// Feeds arbitrary bytes to both index readers. Whatever decodes must encode
// back to the bytes it was read from, and decode again to the same record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pkgidx/pkg_idx_codec.h"

using namespace pkt::pkgidx;

namespace {

// Reads one record from position 0 and, when it is accepted, writes it out and reads the written
// bytes again. The caller names Head; Read and Write are deduced from the lambdas.
template <class Head, class Read, class Write>
void round_trip(const char* data, uint32_t size, Read read, Write write) {
    Head head;
    uint32_t pos = 0;
    PkgIdxError error = PkgIdxError::kNone;
    if (!read(data, size, pos, head, &error)) {
        // A refusal must set an error and leave pos at 0, so that a caller's position never moves
        // over bytes that gave no record.
        if (error == PkgIdxError::kNone || pos != 0) std::abort();
        return;
    }
    if (pos > size) std::abort();
    std::vector<char> out;
    write(out, head);
    // Only the bytes consumed count: if 60 of 100 are read, the writer must return exactly those
    // 60.
    if (out.size() != pos || std::memcmp(out.data(), data, pos) != 0) std::abort();
    Head again;
    uint32_t pos2 = 0;
    if (!read(out.data(), static_cast<uint32_t>(out.size()), pos2, again, nullptr) || !(again == head))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The readers take a 32-bit length, which the cast below would otherwise cut short.
    if (size > UINT32_MAX) return 0;
    const char* p = reinterpret_cast<const char*>(data);
    const auto n = static_cast<uint32_t>(size);
    round_trip<PkgIdxHead>(
        p, n,
        [](const char* d, uint32_t l, uint32_t& pos, PkgIdxHead& h, PkgIdxError* e) {
            return read_pkg_idx_record(d, l, pos, h, e);
        },
        [](std::vector<char>& out, const PkgIdxHead& h) { write_pkg_idx_record(out, h); });
    round_trip<PkgPreIdxHead>(
        p, n,
        [](const char* d, uint32_t l, uint32_t& pos, PkgPreIdxHead& h, PkgIdxError* e) {
            return read_pkg_idx_ex_record(d, l, pos, h, e);
        },
        [](std::vector<char>& out, const PkgPreIdxHead& h) { write_pkg_idx_ex_record(out, h); });
    return 0;
}

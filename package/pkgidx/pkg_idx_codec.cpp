/*
 * Turns the two index records into bytes and back. Decoding runs on a Reader that has its own copy
 * of the position and fills a local record; read_record hands both to the caller only once the
 * whole record has decoded. Each writer emits its fields in the order in which the matching Reader
 * method takes them, and encoded_size adds up the same layout, so a change to a field has to be
 * made in all three. check_paths applies to a record in memory the path test that decoding applies
 * to stored bytes.
 */
#include "pkgidx/pkg_idx_codec.h"

#include <utility>

#include "codec/field_codec_be.h"
#include "pkgidx/pkg_idx_path.h"

namespace pkt::pkgidx {

using codec::put_u32_be;
using codec::read_string_be;
using codec::read_u32_be;
using codec::read_u8;
using codec::remaining;
using codec::write_string_be;
using codec::write_u8;

namespace {

// Decoding state of one record: the first failure is kept as the reason.
struct Reader {
    const char* data;
    uint32_t length;
    // A copy of the caller's position, which therefore stays put when decoding fails halfway.
    uint32_t pos;
    PkgIdxError error = PkgIdxError::kNone;

    // Returns false in every case, so that a check can end in a call to it. Each decoding step
    // that gives false has come through here, which lets read_record judge success by error alone.
    bool fail(PkgIdxError why) {
        if (error == PkgIdxError::kNone) error = why;
        return false;
    }
    bool u8(uint8_t& v) { return read_u8(data, length, pos, v) || fail(PkgIdxError::kShortData); }
    bool u32(uint32_t& v) { return read_u32_be(data, length, pos, v) || fail(PkgIdxError::kShortData); }

    // A counted string: a cut count is short data, a count beyond the bytes is a bad count.
    bool path(std::string& v) {
        // Testing for the four count bytes first separates the two reasons: with 3 bytes left the
        // count itself is cut, while a count of 10 followed by 6 bytes claims too much.
        if (remaining(length, pos) < 4) return fail(PkgIdxError::kShortData);
        if (!read_string_be(data, length, pos, v)) return fail(PkgIdxError::kCountBeyondData);
        PkgIdxError why = check_pkg_idx_path(v);
        return why == PkgIdxError::kNone || fail(why);
    }

    // An element count that the remaining bytes can bear, min_size bytes per element.
    bool count(uint32_t& n, uint32_t min_size) {
        if (!u32(n)) return false;
        // Dividing the remainder avoids the 32-bit overflow that n * min_size could have. With 100
        // bytes left and 29 per entry, 100 / 29 = 3, so a count of 4 is refused before the vector
        // grows.
        if (n > remaining(length, pos) / min_size) return fail(PkgIdxError::kCountBeyondData);
        return true;
    }

    bool file_info(PkgIdxFileInfo& f) {
        // The chain fixes the stored order and stops at the first field that fails. The write time
        // has its low half first, the size its high half.
        return u8(f.kind) && path(f.path) && u32(f.write_time_low) && u32(f.write_time_high) &&
               u32(f.file_crc) && u32(f.size_high) && u32(f.size_low) && u32(f.first_block);
    }

    bool block_info(PkgIdxBlockInfo& b) { return u32(b.sum1) && u32(b.sum2) && u32(b.crc); }

    bool pre_block(PkgPreIdxBlock& b) {
        return u32(b.block_number) && u32(b.sum1) && u32(b.sum2) && u32(b.crc) && u32(b.offset);
    }

    bool pre_data_file(PkgPreIdxDataFile& f) {
        if (!path(f.name)) return false;
        // Kept as read and written back by write_pkg_idx_ex_record, so these words survive a load
        // and save.
        for (uint32_t& r : f.reserved)
            if (!u32(r)) return false;
        uint32_t n = 0;
        if (!u32(f.bytes_stored) || !u32(f.first_block) || !count(n, kPkgPreIdxBlockSize)) return false;
        f.blocks.resize(n);  // borne out by the bytes that remain
        for (PkgPreIdxBlock& b : f.blocks)
            if (!pre_block(b)) return false;
        return true;
    }

    bool pkg_idx(PkgIdxHead& h) {
        uint32_t n = 0;
        if (!u32(h.package_id) || !u32(h.block_size)) return false;
        if (!count(n, kPkgIdxFileInfoMinSize)) return false;
        // Memory stays in proportion to the input, as count has shown that 29 bytes per entry
        // remain. Long paths can still use those bytes up, and then a later entry fails.
        h.entries.resize(n);
        for (PkgIdxFileInfo& f : h.entries)
            if (!file_info(f)) return false;
        if (!count(n, kPkgIdxBlockInfoSize)) return false;
        h.blocks.resize(n);
        for (PkgIdxBlockInfo& b : h.blocks)
            if (!block_info(b)) return false;
        return u32(h.version) && u32(h.index_crc);
    }

    bool pkg_pre_idx(PkgPreIdxHead& h) {
        uint32_t n = 0;
        if (!u32(h.package_id) || !u32(h.block_size)) return false;
        // 32 bytes is a data file with an empty name and no blocks; pre_data_file checks each
        // block count again, against what is left by then.
        if (!count(n, kPkgPreIdxDataFileMinSize)) return false;
        h.data_files.resize(n);
        for (PkgPreIdxDataFile& f : h.data_files)
            if (!pre_data_file(f)) return false;
        return u32(h.version) && u32(h.index_crc);
    }
};

template <class Head, bool (Reader::*Decode)(Head&)>
bool read_record(const char* data, uint32_t length, uint32_t& pos, Head& head, PkgIdxError* error) {
    Reader r{data, length, pos};
    Head decoded;
    // A null buffer with a nonzero length is refused before a field read could touch it.
    if (data == nullptr && length != 0)
        r.fail(PkgIdxError::kShortData);
    else if ((r.*Decode)(decoded)) {
        // Record and position change together, and only here. Bytes after the record are no error;
        // pos tells the caller where they start.
        head = std::move(decoded);
        pos = r.pos;
    }
    if (error) *error = r.error;
    return r.error == PkgIdxError::kNone;
}

}  // namespace

bool read_pkg_idx_record(const char* data, uint32_t length, uint32_t& pos, PkgIdxHead& head,
                         PkgIdxError* error) {
    return read_record<PkgIdxHead, &Reader::pkg_idx>(data, length, pos, head, error);
}

bool read_pkg_idx_ex_record(const char* data, uint32_t length, uint32_t& pos, PkgPreIdxHead& head,
                            PkgIdxError* error) {
    return read_record<PkgPreIdxHead, &Reader::pkg_pre_idx>(data, length, pos, head, error);
}

void write_pkg_idx_record(std::vector<char>& out, const PkgIdxHead& head) {
    out.reserve(out.size() + encoded_size(head));
    put_u32_be(out, head.package_id);
    put_u32_be(out, head.block_size);
    // Counts are narrowed to 32 bits. save_record rules out larger records and refused paths
    // before it calls this; a direct caller has to do so itself.
    put_u32_be(out, static_cast<uint32_t>(head.entries.size()));
    for (const PkgIdxFileInfo& f : head.entries) {
        write_u8(out, f.kind);
        write_string_be(out, f.path);
        put_u32_be(out, f.write_time_low);
        put_u32_be(out, f.write_time_high);
        put_u32_be(out, f.file_crc);
        put_u32_be(out, f.size_high);
        put_u32_be(out, f.size_low);
        put_u32_be(out, f.first_block);
    }
    put_u32_be(out, static_cast<uint32_t>(head.blocks.size()));
    for (const PkgIdxBlockInfo& b : head.blocks) {
        put_u32_be(out, b.sum1);
        put_u32_be(out, b.sum2);
        put_u32_be(out, b.crc);
    }
    put_u32_be(out, head.version);
    put_u32_be(out, head.index_crc);
}

void write_pkg_idx_ex_record(std::vector<char>& out, const PkgPreIdxHead& head) {
    out.reserve(out.size() + encoded_size(head));
    put_u32_be(out, head.package_id);
    put_u32_be(out, head.block_size);
    put_u32_be(out, static_cast<uint32_t>(head.data_files.size()));
    for (const PkgPreIdxDataFile& f : head.data_files) {
        write_string_be(out, f.name);
        for (uint32_t r : f.reserved) put_u32_be(out, r);
        put_u32_be(out, f.bytes_stored);
        put_u32_be(out, f.first_block);
        // Each data file carries its own block list, whereas the entries of the other record share
        // one list after the last entry.
        put_u32_be(out, static_cast<uint32_t>(f.blocks.size()));
        for (const PkgPreIdxBlock& b : f.blocks) {
            put_u32_be(out, b.block_number);
            put_u32_be(out, b.sum1);
            put_u32_be(out, b.sum2);
            put_u32_be(out, b.crc);
            put_u32_be(out, b.offset);
        }
    }
    put_u32_be(out, head.version);
    put_u32_be(out, head.index_crc);
}

uint64_t encoded_size(const PkgIdxHead& head) {
    // One entry named a.txt with one block gives 24 + (29 + 5) + 12 = 70.
    uint64_t n = kPkgIdxHeadMinSize + uint64_t{kPkgIdxBlockInfoSize} * head.blocks.size();
    for (const PkgIdxFileInfo& f : head.entries) n += kPkgIdxFileInfoMinSize + f.path.size();
    return n;
}

uint64_t encoded_size(const PkgPreIdxHead& head) {
    uint64_t n = kPkgIdxHeadMinSize - 4;  // the pre record has one vector, not two
    for (const PkgPreIdxDataFile& f : head.data_files)
        n += kPkgPreIdxDataFileMinSize + f.name.size() + uint64_t{kPkgPreIdxBlockSize} * f.blocks.size();
    return n;
}

PkgIdxError check_paths(const PkgIdxHead& head) {
    for (const PkgIdxFileInfo& f : head.entries) {
        PkgIdxError why = check_pkg_idx_path(f.path);
        if (why != PkgIdxError::kNone) return why;
    }
    return PkgIdxError::kNone;
}

PkgIdxError check_paths(const PkgPreIdxHead& head) {
    for (const PkgPreIdxDataFile& f : head.data_files) {
        PkgIdxError why = check_pkg_idx_path(f.name);
        if (why != PkgIdxError::kNone) return why;
    }
    return PkgIdxError::kNone;
}

}  // namespace pkt::pkgidx

#include "pkgidx/pkg_idx_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pkgidx/pkg_idx_path.h"
#include "temp_dir.h"

using namespace pkt::pkgidx;
using pkgidx_test::bytes_of;

namespace {

// A small index written out by hand: one folder "\a", one 5-byte file "\a\b.txt"
// with one block, version 7.
const std::vector<char> kSmallIndex = bytes_of({
    0x00, 0x00, 0x04, 0x57,                          // package id 1111
    0x00, 0x00, 0x80, 0x00,                          // block size 32768
    0x00, 0x00, 0x00, 0x02,                          // two entries
    0x01,                                            // folder
    0x00, 0x00, 0x00, 0x02, 0x5C, 0x61,              // "\a"
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // six zero numbers
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x02,                                            // file
    0x00, 0x00, 0x00, 0x08, 0x5C, 0x61, 0x5C, 0x62,  // "\a\b.txt"
    0x2E, 0x74, 0x78, 0x74,                          //
    0x11, 0x22, 0x33, 0x44,                          // write time low
    0x01, 0xD9, 0xAB, 0xCD,                          // write time high
    0xCA, 0xFE, 0xBA, 0xBE,                          // file CRC
    0x00, 0x00, 0x00, 0x00,                          // size high
    0x00, 0x00, 0x00, 0x05,                          // size low
    0x00, 0x00, 0x00, 0x00,                          // first block
    0x00, 0x00, 0x00, 0x01,                          // one block
    0x00, 0x00, 0x01, 0xF5,                          // sum 1
    0x00, 0x00, 0x00, 0x00,                          // sum 2
    0x85, 0x87, 0xD8, 0x65,                          // block CRC
    0x00, 0x00, 0x00, 0x07,                          // version
    0xDE, 0xAD, 0xBE, 0xEF,                          // index CRC
});

PkgIdxHead small_index() {
    PkgIdxHead h;
    h.package_id = 1111;
    h.entries.push_back({kPkgIdxFolder, "\\a", 0, 0, 0, 0, 0, 0});
    h.entries.push_back({kPkgIdxFile, "\\a\\b.txt", 0x11223344, 0x01D9ABCD, 0xCAFEBABE, 0, 5, 0});
    h.blocks.push_back({0x1F5, 0, 0x8587D865});
    h.version = 7;
    h.index_crc = 0xDEADBEEF;
    return h;
}

// A predownload index written out by hand: one data file holding one block.
const std::vector<char> kSmallPreIndex = bytes_of({
    0x00, 0x00, 0x00, 0x09,  // package id 9
    0x00, 0x00, 0x80, 0x00,  // block size
    0x00, 0x00, 0x00, 0x01,  // one data file
    0x00, 0x00, 0x00, 0x18,  // name, 24 bytes
    'c',  'y',  'p',  'r',  'e',  'd',  'o',  'w',  'n', 'f', 'i', 'l',
    'e',  '_',  '9',  '_',  '3',  '_',  '0',  '.',  'd', 'a', 't', 'a',  //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                      // reserved
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                      //
    0x00, 0x00, 0x80, 0x00,                                              // bytes stored
    0x00, 0x00, 0x00, 0x02,                                              // first block
    0x00, 0x00, 0x00, 0x01,                                              // one block
    0x00, 0x00, 0x00, 0x02,                                              // package block number
    0x00, 0x00, 0x00, 0x10,                                              // sum 1
    0x00, 0x00, 0x00, 0x20,                                              // sum 2
    0x00, 0x00, 0x00, 0x30,                                              // CRC
    0x00, 0x00, 0x00, 0x00,                                              // offset
    0x00, 0x00, 0x00, 0x03,                                              // version
    0x01, 0x02, 0x03, 0x04,                                              // index CRC
});

PkgPreIdxHead small_pre_index() {
    PkgPreIdxHead h;
    h.package_id = 9;
    PkgPreIdxDataFile f;
    f.name = "cypredownfile_9_3_0.data";
    f.bytes_stored = 0x8000;
    f.first_block = 2;
    f.blocks.push_back({2, 0x10, 0x20, 0x30, 0});
    h.data_files.push_back(f);
    h.version = 3;
    h.index_crc = 0x01020304;
    return h;
}

std::vector<char> with_path(const std::string& path) {
    PkgIdxHead h;
    h.entries.push_back({kPkgIdxFile, path, 0, 0, 0, 0, 0, 0});
    std::vector<char> out;
    write_pkg_idx_record(out, h);
    return out;
}

// Encoding follows the field order exactly, byte for byte.
TEST(PkgIdxCodec, encodes_small_index_to_hand_written_bytes) {
    std::vector<char> out;
    write_pkg_idx_record(out, small_index());
    EXPECT_EQ(out, kSmallIndex);
    EXPECT_EQ(encoded_size(small_index()), kSmallIndex.size());
}

// An empty index is the two words, two zero counts, version and index CRC: 24 bytes.
TEST(PkgIdxCodec, encodes_constructed_index_as_24_bytes) {
    PkgIdxHead h;
    h.package_id = 0x01020304;
    h.version = 0x0A0B0C0D;
    h.index_crc = 0x11111111;
    std::vector<char> out;
    write_pkg_idx_record(out, h);
    EXPECT_EQ(out, bytes_of({0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x80, 0x00, 0,    0,    0,    0,
                             0,    0,    0,    0,    0x0A, 0x0B, 0x0C, 0x0D, 0x11, 0x11, 0x11, 0x11}));
}

// Decoding the hand-written bytes gives the record back and stops after it;
// bytes that follow the record are left alone.
TEST(PkgIdxCodec, decodes_small_index_and_ignores_trailing_bytes) {
    std::vector<char> in = kSmallIndex;
    in.insert(in.end(), {'x', 'y', 'z'});
    PkgIdxHead h;
    uint32_t pos = 0;
    PkgIdxError error = PkgIdxError::kFileWrite;
    ASSERT_TRUE(read_pkg_idx_record(in.data(), static_cast<uint32_t>(in.size()), pos, h, &error));
    EXPECT_EQ(error, PkgIdxError::kNone);
    EXPECT_EQ(pos, kSmallIndex.size());
    EXPECT_EQ(h, small_index());
}

// The predownload record has its own layout: one vector of data files, each with its blocks.
TEST(PkgIdxCodec, encodes_and_decodes_small_predownload_index) {
    std::vector<char> out;
    write_pkg_idx_ex_record(out, small_pre_index());
    EXPECT_EQ(out, kSmallPreIndex);
    EXPECT_EQ(encoded_size(small_pre_index()), kSmallPreIndex.size());
    PkgPreIdxHead h;
    uint32_t pos = 0;
    ASSERT_TRUE(
        read_pkg_idx_ex_record(kSmallPreIndex.data(), static_cast<uint32_t>(kSmallPreIndex.size()), pos, h));
    EXPECT_EQ(pos, kSmallPreIndex.size());
    EXPECT_EQ(h, small_pre_index());
}

// Copies of the small index with one word or byte replaced.
std::vector<char> patched(std::vector<char> bytes, size_t at, std::initializer_list<int> values) {
    for (int v : values) bytes[at++] = static_cast<char>(v);
    return bytes;
}

std::vector<char> cut(const std::vector<char>& bytes, size_t by) {
    return std::vector<char>(bytes.begin(), bytes.end() - static_cast<long>(by));
}

struct CorruptCase {
    std::string name;
    std::vector<char> bytes;
    PkgIdxError error;
};

// Damaged indexes are refused with the reason, and the caller's record stays as it was.
TEST(PkgIdxCodec, refuses_corrupt_indexes_with_reason) {
    const CorruptCase cases[] = {
        {"empty input", {}, PkgIdxError::kShortData},
        {"cut short by 1 byte", cut(kSmallIndex, 1), PkgIdxError::kShortData},
        {"cut short by 4 bytes", cut(kSmallIndex, 4), PkgIdxError::kShortData},
        {"cut inside the entry count", std::vector<char>(kSmallIndex.begin(), kSmallIndex.begin() + 10),
         PkgIdxError::kShortData},
        {"entry count FFFFFFFF", patched(kSmallIndex, 8, {0xFF, 0xFF, 0xFF, 0xFF}),
         PkgIdxError::kCountBeyondData},
        {"entry count 3 of 2", patched(kSmallIndex, 8, {0x00, 0x00, 0x00, 0x03}),
         PkgIdxError::kCountBeyondData},
        {"path length FFFFFFFF", patched(kSmallIndex, 13, {0xFF, 0xFF, 0xFF, 0xFF}),
         PkgIdxError::kCountBeyondData},
        {"path length beyond input", patched(kSmallIndex, 13, {0x00, 0x00, 0x01, 0x00}),
         PkgIdxError::kCountBeyondData},
        {"block count 2 of 1", patched(kSmallIndex, 80, {0x00, 0x00, 0x00, 0x02}),
         PkgIdxError::kCountBeyondData},
        {"block count FFFFFFFF", patched(kSmallIndex, 80, {0xFF, 0xFF, 0xFF, 0xFF}),
         PkgIdxError::kCountBeyondData},
        {"parent path", with_path("..\\x"), PkgIdxError::kPathParent},
        {"parent inside path", with_path("\\a\\..\\..\\b"), PkgIdxError::kPathParent},
        {"parent with slash", with_path("a/.."), PkgIdxError::kPathParent},
        {"drive letter", with_path("C:\\Windows\\x.dll"), PkgIdxError::kPathDrive},
        {"stream name", with_path("\\a.txt:hidden"), PkgIdxError::kPathDrive},
        {"unix absolute", with_path("/etc/passwd"), PkgIdxError::kPathAbsolute},
        {"unc path", with_path("\\\\server\\share\\x"), PkgIdxError::kPathAbsolute},
        {"nul in path", with_path(std::string("a\0b", 3)), PkgIdxError::kPathNul},
        {"empty path", with_path(""), PkgIdxError::kPathEmpty},
    };
    for (const CorruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        PkgIdxHead h = small_index();
        uint32_t pos = 3;  // decoding starts at the given position
        std::vector<char> in(3, 0);
        in.insert(in.end(), c.bytes.begin(), c.bytes.end());
        PkgIdxError error = PkgIdxError::kNone;
        EXPECT_FALSE(read_pkg_idx_record(in.data(), static_cast<uint32_t>(in.size()), pos, h, &error));
        EXPECT_EQ(error, c.error) << pkg_idx_error_text(error);
        EXPECT_EQ(pos, 3u);
        EXPECT_EQ(h, small_index());
    }
}

// Every proper prefix of a valid index is refused, wherever the cut falls.
TEST(PkgIdxCodec, refuses_every_prefix_of_valid_indexes) {
    for (const std::vector<char>* full : {&kSmallIndex, &kSmallPreIndex}) {
        for (size_t n = 0; n < full->size(); ++n) {
            uint32_t pos = 0;
            PkgIdxHead h;
            PkgPreIdxHead p;
            const bool ok = full == &kSmallIndex
                                ? read_pkg_idx_record(full->data(), static_cast<uint32_t>(n), pos, h)
                                : read_pkg_idx_ex_record(full->data(), static_cast<uint32_t>(n), pos, p);
            EXPECT_FALSE(ok) << n;
        }
    }
}

// Damaged predownload indexes are refused the same way.
TEST(PkgIdxCodec, refuses_corrupt_predownload_indexes_with_reason) {
    const CorruptCase cases[] = {
        {"cut short by 1 byte", cut(kSmallPreIndex, 1), PkgIdxError::kShortData},
        {"cut short by 4 bytes", cut(kSmallPreIndex, 4), PkgIdxError::kShortData},
        {"data file count FFFFFFFF", patched(kSmallPreIndex, 8, {0xFF, 0xFF, 0xFF, 0xFF}),
         PkgIdxError::kCountBeyondData},
        {"block count 2 of 1", patched(kSmallPreIndex, 64, {0x00, 0x00, 0x00, 0x02}),
         PkgIdxError::kCountBeyondData},
        {"name with parent", patched(kSmallPreIndex, 16, {'.', '.', '/'}), PkgIdxError::kPathParent},
        {"name with drive", patched(kSmallPreIndex, 16, {'c', ':'}), PkgIdxError::kPathDrive},
    };
    for (const CorruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        PkgPreIdxHead h = small_pre_index();
        uint32_t pos = 0;
        PkgIdxError error = PkgIdxError::kNone;
        EXPECT_FALSE(
            read_pkg_idx_ex_record(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), pos, h, &error));
        EXPECT_EQ(error, c.error) << pkg_idx_error_text(error);
        EXPECT_EQ(h, small_pre_index());
    }
}

// Paths the index maker writes, and other harmless names, are accepted.
TEST(PkgIdxPath, accepts_relative_paths_with_one_leading_backslash) {
    for (const char* p :
         {"\\a\\b.txt", "a\\b", "\\x", "\\", "...", "..a", "a..", ".\\a", "a/b", "\\\xD6\xD0\xCE\xC4"}) {
        EXPECT_EQ(check_pkg_idx_path(p), PkgIdxError::kNone) << p;
    }
}

}  // namespace

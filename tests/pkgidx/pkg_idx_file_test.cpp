#include "pkgidx/pkg_idx_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "pkgidx/pkg_idx_codec.h"
#include "temp_dir.h"

using namespace pkt::pkgidx;
using pkgidx_test::read_bytes;
using pkgidx_test::TempDir;
using pkgidx_test::write_bytes;

namespace {

const std::string kFixtures = PKGIDX_TEST_DATA_DIR;

PkgIdxHead sample_index() {
    PkgIdxHead h;
    h.package_id = 20001;
    h.entries.push_back({kPkgIdxFolder, "\\bin", 0, 0, 0, 0, 0, 0});
    h.entries.push_back({kPkgIdxFile, "\\bin\\game.exe", 1, 2, 0x12345678, 0, 70000, 0});
    h.blocks = {{1, 2, 3}, {4, 5, 6}};
    h.version = 42;
    h.index_crc = 0x0BADF00D;
    return h;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

// A saved index loads back equal, and the file holds exactly the encoded record.
TEST(PkgIdxFile, saves_and_loads_index_unchanged) {
    TempDir dir;
    const std::string path = dir.file("cyqndspkg.idx");
    PkgIdxError error = PkgIdxError::kFileWrite;
    ASSERT_TRUE(save_pkg_idx(path, sample_index(), &error));
    EXPECT_EQ(error, PkgIdxError::kNone);
    std::vector<char> expected;
    write_pkg_idx_record(expected, sample_index());
    EXPECT_EQ(read_bytes(path), expected);

    PkgIdxHead loaded;
    ASSERT_TRUE(load_pkg_idx(path, loaded, &error));
    EXPECT_EQ(loaded, sample_index());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"cyqndspkg.idx"});
}

// The predownload index takes the same road.
TEST(PkgIdxFile, saves_and_loads_predownload_index_unchanged) {
    TempDir dir;
    PkgPreIdxHead h;
    h.package_id = 5;
    h.data_files.push_back(
        {"cypredownfile_5_1_0.data", {}, 65536, 0, {{0, 1, 2, 3, 0}, {1, 4, 5, 6, 32768}}});
    h.version = 1;
    const std::string path = dir.file("cypredownpkg.idx");
    ASSERT_TRUE(save_pkg_idx_ex(path, h));
    PkgPreIdxHead loaded;
    ASSERT_TRUE(load_pkg_idx_ex(path, loaded));
    EXPECT_EQ(loaded, h);
}

// Missing, empty and unreadable files are refused with their reason.
TEST(PkgIdxFile, refuses_missing_empty_and_non_regular_files) {
    TempDir dir;
    PkgIdxHead h = sample_index();
    PkgIdxError error = PkgIdxError::kNone;
    EXPECT_FALSE(load_pkg_idx(dir.file("none.idx"), h, &error));
    EXPECT_EQ(error, PkgIdxError::kFileMissing);
    write_bytes(dir.file("empty.idx"), {});
    EXPECT_FALSE(load_pkg_idx(dir.file("empty.idx"), h, &error));
    EXPECT_EQ(error, PkgIdxError::kFileEmpty);
    EXPECT_FALSE(load_pkg_idx(dir.path(), h, &error));
    EXPECT_EQ(error, PkgIdxError::kFileOpen);
    EXPECT_EQ(h, sample_index());
}

struct FixtureCase {
    const char* file;
    bool loads;
    PkgIdxError error;
};

// Stored index files, each named after what is wrong with it.
TEST(PkgIdxFile, loads_fixture_files_or_refuses_them_with_reason) {
    const FixtureCase cases[] = {
        {"valid_with_trailing_bytes.idx", true, PkgIdxError::kNone},
        {"empty.idx", false, PkgIdxError::kFileEmpty},
        {"cut_inside_index_crc.idx", false, PkgIdxError::kShortData},
        {"missing_index_crc.idx", false, PkgIdxError::kShortData},
        {"entry_count_beyond_file.idx", false, PkgIdxError::kCountBeyondData},
        {"block_count_beyond_file.idx", false, PkgIdxError::kCountBeyondData},
        {"path_length_beyond_file.idx", false, PkgIdxError::kCountBeyondData},
        {"path_climbs_out_with_dotdot.idx", false, PkgIdxError::kPathParent},
        {"path_with_drive_letter.idx", false, PkgIdxError::kPathDrive},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.file);
        PkgIdxHead h;
        PkgIdxError error = PkgIdxError::kFileWrite;
        EXPECT_EQ(load_pkg_idx(kFixtures + "/" + c.file, h, &error), c.loads);
        EXPECT_EQ(error, c.error) << pkg_idx_error_text(error);
        if (c.loads) {
            EXPECT_EQ(h.package_id, 1111u);
            ASSERT_EQ(h.entries.size(), 2u);
            EXPECT_EQ(h.entries[1].path, "\\a\\b.txt");
            EXPECT_EQ(h.version, 7u);
        }
    }
}

// A write that fails part-way (after 0, some, or all but one byte) leaves the
// old index byte for byte, and no temporary file behind.
TEST(PkgIdxFile, failed_write_leaves_old_index_intact) {
    TempDir dir;
    const std::string path = dir.file("cyqndspkg.idx");
    ASSERT_TRUE(save_pkg_idx(path, sample_index()));
    const std::vector<char> old_bytes = read_bytes(path);

    PkgIdxHead bigger = sample_index();
    bigger.blocks.resize(5000, {7, 8, 9});
    const uint64_t total = encoded_size(bigger);
    for (uint64_t limit : {uint64_t{0}, uint64_t{10}, total / 2, total - 1}) {
        SCOPED_TRACE(limit);
        uint64_t written = 0;
        PkgIdxWriteStep failing = [&](int fd, const void* data, size_t size) -> ssize_t {
            if (written >= limit) {
                errno = ENOSPC;
                return -1;
            }
            size_t n = std::min<uint64_t>(size, limit - written);
            ssize_t r = ::write(fd, data, n);
            if (r > 0) written += static_cast<uint64_t>(r);
            return r;
        };
        PkgIdxError error = PkgIdxError::kNone;
        EXPECT_FALSE(save_pkg_idx(path, bigger, &error, failing));
        EXPECT_EQ(error, PkgIdxError::kFileWrite);
        EXPECT_EQ(read_bytes(path), old_bytes);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"cyqndspkg.idx"});
    }
    PkgIdxHead loaded;
    ASSERT_TRUE(load_pkg_idx(path, loaded));
    EXPECT_EQ(loaded, sample_index());
}

// Short writes that make progress are continued until every byte is written.
TEST(PkgIdxFile, continues_after_short_writes) {
    TempDir dir;
    const std::string path = dir.file("cyqndspkg.idx");
    PkgIdxWriteStep trickle = [](int fd, const void* data, size_t size) -> ssize_t {
        return ::write(fd, data, std::min<size_t>(size, 7));
    };
    ASSERT_TRUE(save_pkg_idx(path, sample_index(), nullptr, trickle));
    PkgIdxHead loaded;
    ASSERT_TRUE(load_pkg_idx(path, loaded));
    EXPECT_EQ(loaded, sample_index());
}

// An index with a path no reader would accept is never written.
TEST(PkgIdxFile, refuses_to_save_index_with_bad_path) {
    TempDir dir;
    PkgIdxHead h = sample_index();
    h.entries[1].path = "..\\..\\etc\\passwd";
    PkgIdxError error = PkgIdxError::kNone;
    EXPECT_FALSE(save_pkg_idx(dir.file("cyqndspkg.idx"), h, &error));
    EXPECT_EQ(error, PkgIdxError::kPathParent);
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// Saving into a folder that does not exist fails without creating anything.
TEST(PkgIdxFile, save_into_missing_folder_fails) {
    TempDir dir;
    PkgIdxError error = PkgIdxError::kNone;
    EXPECT_FALSE(save_pkg_idx(dir.file("no/such/cyqndspkg.idx"), sample_index(), &error));
    EXPECT_EQ(error, PkgIdxError::kFileWrite);
    EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace

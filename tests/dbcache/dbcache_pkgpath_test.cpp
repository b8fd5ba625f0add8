// The second package paths: the file "data\pkgpath.data" and the object over it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dbcache/pkg_second_path.h"
#include "dbcache_test_dir.h"

namespace {

using cybs::pkgsecondpath::PkgsecondpathInfo;
using cybs::pkgsecondpath::PkgSecondPathItem;
using dbcache_test::TestDir;

std::string bytes_of(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Package 7 with the path E:\games\a, written by hand from the file layout: outer {1, 27},
// inner {1, 1, "7"}, inner {2, 10, path}; 35 bytes.
const std::string kPackage7 = bytes_of({0x01, 0x00, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00,  //
                                        0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, '7',  0x02,
                                        0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00,  //
                                        'E',  ':',  '\\', 'g',  'a',  'm',  'e',  's',  '\\', 'a'});

// Package 12 with the path D:\x, the same way: outer {1, 22}, inner {1, 2, "12"}, inner {2, 4, path}.
const std::string kPackage12 = bytes_of({0x01, 0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00,  //
                                         0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, '1',
                                         '2',  0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,  //
                                         'D',  ':',  '\\', 'x'});

struct PathFile {
    TestDir dir;
    PkgsecondpathInfo info;
    PathFile() { info.set_file_path(dir.file("data/pkgpath.data")); }
    std::string content() const { return dbcache_test::read_file(dir.file("data/pkgpath.data")); }
    void put(const std::string& bytes) { dbcache_test::write_file(dir.file("data/pkgpath.data"), bytes); }
    std::vector<PkgSecondPathItem> list() const {
        std::vector<PkgSecondPathItem> out;
        info.get_pkg_second_path_list(out);
        return out;
    }
};

// The writer produces the worked example of the file layout byte for byte, and it reads back.
TEST(DbcachePkgPath, writes_worked_example_byte_for_byte_and_reads_it_back) {
    PathFile f;
    f.info.set_pkg_second_path({{7, "E:\\games\\a"}});
    ASSERT_EQ(f.content(), kPackage7);
    ASSERT_EQ(f.content().size(), 35u);

    PkgsecondpathInfo other;
    other.set_file_path(f.dir.file("data/pkgpath.data"));
    ASSERT_TRUE(other.load());
    std::vector<PkgSecondPathItem> list;
    other.get_pkg_second_path_list(list);
    EXPECT_EQ(list, (std::vector<PkgSecondPathItem>{{7, "E:\\games\\a"}}));
}

// Records are written in ascending id whatever order they were set in; an empty map is an empty file.
TEST(DbcachePkgPath, writes_records_in_ascending_id_and_empty_map_as_empty_file) {
    PathFile f;
    ASSERT_TRUE(f.info.write());
    EXPECT_EQ(f.content(), "");
    f.info.set_pkg_second_path({{12, "D:\\x"}, {7, "E:\\games\\a"}});
    EXPECT_EQ(f.content(), kPackage7 + kPackage12);
}

// Setting one package keeps the others, replaces that package's path and rewrites the file with all.
TEST(DbcachePkgPath, setting_one_package_keeps_the_others) {
    PathFile f;
    f.info.set_pkg_second_path({{5, "D:\\five"}, {7, "E:\\old"}});
    f.info.set_pkg_second_path({{7, "E:\\games\\a"}});
    EXPECT_EQ(f.list(), (std::vector<PkgSecondPathItem>{{5, "D:\\five"}, {7, "E:\\games\\a"}}));
    PkgsecondpathInfo reread;
    reread.set_file_path(f.dir.file("data/pkgpath.data"));
    ASSERT_TRUE(reread.load());
    std::vector<PkgSecondPathItem> list;
    reread.get_pkg_second_path_list(list);
    EXPECT_EQ(list, f.list());
}

// A file cut at any length loads every record that lies whole before the cut, and nothing else.
TEST(DbcachePkgPath, file_cut_at_every_length_keeps_the_whole_records_before_the_cut) {
    const std::string whole = kPackage7 + kPackage12;
    for (size_t n = 0; n <= whole.size(); ++n) {
        PathFile f;
        f.put(whole.substr(0, n));
        ASSERT_TRUE(f.info.load()) << n;
        std::vector<PkgSecondPathItem> expected;
        if (n >= kPackage7.size()) expected.push_back({7, "E:\\games\\a"});
        if (n == whole.size()) expected.push_back({12, "D:\\x"});
        EXPECT_EQ(f.list(), expected) << "cut at " << n;
    }
}

// Malformed files are refused record by record, never read past their end.
TEST(DbcachePkgPath, malformed_records_are_skipped) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<PkgSecondPathItem> expected;
    };
    const std::vector<Case> cases = {
        {"outer length beyond the file", bytes_of({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}), {}},
        {"inner length beyond the block",
         bytes_of({1, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x7F, '7'}),
         {}},
        {"no id record",
         bytes_of({1, 0, 0, 0, 9, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 'x'}) + kPackage12,
         {{12, "D:\\x"}}},
        {"id not decimal", bytes_of({1, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'x'}), {}},
        {"id beyond 32 bits",
         bytes_of({1, 0, 0, 0,   18,  0,   0,   0,   1,   0,   0,   0,   10,
                   0, 0, 0, '4', '2', '9', '4', '9', '6', '7', '2', '9', '6'}),
         {}},
        {"id without path", bytes_of({1, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, '3'}), {{3, ""}}},
        {"other outer key", bytes_of({2, 0, 0, 0, 0, 0, 0, 0}) + kPackage7, {{7, "E:\\games\\a"}}},
    };
    for (const Case& c : cases) {
        PathFile f;
        f.put(c.bytes);
        ASSERT_TRUE(f.info.load()) << c.what;
        EXPECT_EQ(f.list(), c.expected) << c.what;
    }
}

// A later record of the same package replaces the earlier one.
TEST(DbcachePkgPath, later_record_of_a_package_wins) {
    PathFile f;
    std::string later;
    cybs::pkgsecondpath::serialize_entry(
        later, 1, bytes_of({1, 0, 0, 0, 1, 0, 0, 0, '7', 2, 0, 0, 0, 1, 0, 0, 0, 'z'}));
    f.put(kPackage7 + later);
    ASSERT_TRUE(f.info.load());
    EXPECT_EQ(f.list(), (std::vector<PkgSecondPathItem>{{7, "z"}}));
}

// A missing file fails the load and leaves the map as it was.
TEST(DbcachePkgPath, missing_file_fails_and_keeps_the_map) {
    PathFile f;
    f.info.set_pkg_second_path({{7, "E:\\games\\a"}});
    f.info.set_file_path(f.dir.file("data/absent.data"));
    EXPECT_FALSE(f.info.load());
    EXPECT_EQ(f.list(), (std::vector<PkgSecondPathItem>{{7, "E:\\games\\a"}}));
}

}  // namespace

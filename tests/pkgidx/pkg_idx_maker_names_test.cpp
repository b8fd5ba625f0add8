// Names the index cannot hold: a file named with an emoji, one with a byte that is no UTF-8 and
// one with a backslash are left out of the index alike for the server and the console; the
// console's run also gets them listed (paths below the root), the server's only logs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "pkgidx/pkg_idx_maker.h"
#include "temp_dir.h"

namespace {

using pkt::pkgidx::make_pkg_idx;
using pkt::pkgidx::PkgIdxHead;

void write_text(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> stored_names(const PkgIdxHead& head) {
    std::vector<std::string> names;
    for (const auto& entry : head.entries) names.push_back(entry.path);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PkgIdxMakerNames, NamesWithoutAStoredFormAreListedAndLeftOut) {
    pkgidx_test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string root = dir.file("pkg");
    write_text(root + "/ok.txt", "a");
    write_text(root + "/sub/" + reinterpret_cast<const char*>(u8"表情😀.txt"), "b");
    write_text(root + "/sub/bad\xff.txt", "c");
    write_text(root + "/back\\slash.txt", "d");
    write_text(root + "/" + reinterpret_cast<const char*>(u8"😀dir") + "/inner.txt", "e");

    PkgIdxHead listed;
    uint64_t listed_total = 0;
    std::vector<std::string> skipped;
    ASSERT_TRUE(make_pkg_idx(root, listed, listed_total, {}, &skipped));
    std::sort(skipped.begin(), skipped.end());
    std::vector<std::string> expected = {"back\\slash.txt", reinterpret_cast<const char*>(u8"😀dir"), "sub/bad\xff.txt",
                                         std::string("sub/") + reinterpret_cast<const char*>(u8"表情😀.txt")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(skipped, expected);
    EXPECT_EQ(stored_names(listed), (std::vector<std::string>{"\\ok.txt", "\\sub"}));
    EXPECT_EQ(listed_total, 1u);

    // The server's run: the same index, nothing to list.
    PkgIdxHead server;
    uint64_t server_total = 0;
    ASSERT_TRUE(make_pkg_idx(root, server, server_total));
    EXPECT_EQ(stored_names(server), stored_names(listed));
    EXPECT_EQ(server_total, listed_total);
}

}  // namespace

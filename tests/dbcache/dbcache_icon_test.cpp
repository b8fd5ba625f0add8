// The shortcut icon files: their names, the fall-back to the default icon of a kind, and
// replacement from received bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dbcache/shortcut_icon.h"
#include "dbcache_test_dir.h"

namespace {

using namespace cy::dbdatacache;
using dbcache_test::TestDir;

struct IconDir {
    TestDir dir;
    IconDir() { set_shortcut_icon_base_dir(dir.path()); }
    ~IconDir() { set_shortcut_icon_base_dir(""); }
    std::string icons(const std::string& rest) const { return dir.path() + "/Image/ShortCut/" + rest; }
};

// Own icon paths per type, numbered by the given number; unknown types have none.
TEST(DbcacheIcon, names_own_and_default_icon_files_by_type) {
    IconDir d;
    EXPECT_EQ(get_shortcut_icon_path(1, 3), d.icons("PkgClass/3.ico"));
    EXPECT_EQ(get_shortcut_icon_path(2, 12), d.icons("Pkg/12.ico"));
    EXPECT_EQ(get_shortcut_icon_path(3, 40), d.icons("Custom/40.ico"));
    EXPECT_EQ(get_shortcut_icon_path(4, 7), d.icons("SystemTool/7.ico"));
    EXPECT_EQ(get_shortcut_icon_path(5, 7), "");

    const std::vector<std::pair<std::pair<uint32_t, int32_t>, std::string>> defaults = {
        {{1, 0}, "default_pkgclass_shortcut.ico"},       {{2, 0}, "default_pkg_shortcut.ico"},
        {{3, 1}, "default_custom_file_shortcut.ico"},    {{3, 2}, "default_custom_folder_shortcut.ico"},
        {{3, 3}, "default_custom_webpage_shortcut.ico"}, {{4, 0}, "default_systemtool_shortcut.ico"},
    };
    for (const auto& [key, file] : defaults) {
        EXPECT_EQ(get_default_shortcut_icon_name(key.first, key.second), d.icons("Default/" + file)) << file;
    }
    EXPECT_EQ(get_default_shortcut_icon_name(3, 4), "");
    EXPECT_EQ(get_default_shortcut_icon_name(0, 0), "");
}

// A package shortcut reads its own file when there is one, else its kind's default; a custom
// shortcut of an unknown sub type without its own file has no icon.
TEST(DbcacheIcon, reads_own_icon_then_default) {
    IconDir d;
    dbcache_test::write_file(d.icons("Default/default_pkg_shortcut.ico"), "default-pkg");
    dbcache_test::write_file(d.icons("Default/default_systemtool_shortcut.ico"), "default-tool");
    dbcache_test::write_file(d.icons("Pkg/12.ico"), "own-12");
    std::string icon;
    ASSERT_TRUE(read_pkg_shortcut_icon(12, icon));
    EXPECT_EQ(icon, "own-12");
    ASSERT_TRUE(read_pkg_shortcut_icon(13, icon));
    EXPECT_EQ(icon, "default-pkg");
    ASSERT_TRUE(read_systemtool_shortcut_icon(99, icon));
    EXPECT_EQ(icon, "default-tool");
    EXPECT_FALSE(read_pkgclass_shortcut_icon(1, icon));  // no default of that kind on disk
    EXPECT_FALSE(read_custom_shortcut_icon(4, 40, icon));
    dbcache_test::write_file(d.icons("Custom/40.ico"), "own-40");
    ASSERT_TRUE(read_custom_shortcut_icon(4, 40, icon));
    EXPECT_EQ(icon, "own-40");
}

// Replacement creates the folders, replaces an existing icon, keeps it for empty bytes and
// refuses an unknown type.
TEST(DbcacheIcon, replaces_icon_files) {
    IconDir d;
    ASSERT_TRUE(replace_shortcut_icon_file(4, 7, "first"));
    EXPECT_EQ(dbcache_test::read_file(d.icons("SystemTool/7.ico")), "first");
    ASSERT_TRUE(replace_shortcut_icon_file(4, 7, "second"));
    EXPECT_EQ(dbcache_test::read_file(d.icons("SystemTool/7.ico")), "second");
    EXPECT_FALSE(replace_shortcut_icon_file(4, 7, ""));
    EXPECT_EQ(dbcache_test::read_file(d.icons("SystemTool/7.ico")), "second");
    EXPECT_FALSE(replace_shortcut_icon_file(9, 7, "x"));
    std::string icon;
    ASSERT_TRUE(read_systemtool_shortcut_icon(7, icon));
    EXPECT_EQ(icon, "second");
}

}  // namespace

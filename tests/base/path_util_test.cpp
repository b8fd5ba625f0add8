/*
 * Checks path joining, splitting and comparison on plain strings, for both backslash and slash
 * paths; no file needs to exist. Several cases use GBK text, where the second byte of a character
 * can equal a backslash or a letter, so the functions must step over whole characters rather than
 * single bytes.
 */
#include "base/path_util.h"

#include <gtest/gtest.h>

namespace {

// The parent folder cases use only a and expected, and leave b empty.
struct Case {
    std::string a, b, expected;
};

// Joining keeps one separator; native folders join with '/' and turn the name's backslashes.
TEST(PathUtil, path_join) {
    // An empty folder adds no separator, but an empty name still leaves the folder ending in one.
    // The literals holding \x5c followed by a letter are split because a hex escape would
    // otherwise take the "a" as another digit.
    const Case cases[] = {
        {"C:\\a", "\\\\b", "C:\\a\\b"},
        {"", "b", "b"},
        {"C:\\a", "", "C:\\a\\"},
        {"C:\\a\\", "b", "C:\\a\\b"},
        {"C:\\a", "\\\\", "C:\\a\\"},
        {"/srv/orv", "config.xml", "/srv/orv/config.xml"},
        {"/srv/orv/", "data\\data.db", "/srv/orv/data/data.db"},
        {"/srv/orv", "\\logs", "/srv/orv/logs"},
        {"C:\\\x81\x5c", "b", "C:\\\x81\x5c\\b"},  // a GBK character ending in 0x5C is no separator
        {"/srv",
         "\x81\x5c"
         "a",
         "/srv/\x81\x5c"
         "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::path_join(c.a, c.b), c.expected) << c.a << " + " << c.b;
}

// Parent folders, names and extensions of both path forms.
TEST(PathUtil, parent_name_and_extension) {
    const Case parents[] = {
        {"C:\\a\\b\\\\", "", "C:\\a"}, {"name", "", ""},           {"/srv/orv/orvandel", "", "/srv/orv"},
        {"/orvandel", "", "/"},        {"C:\\\x81\x5c", "", "C:"},
    };
    for (const auto& c : parents) EXPECT_EQ(base::get_parent_dir(c.a), c.expected) << c.a;

    EXPECT_EQ(base::get_file_name("C:\\a\\orvandel.exe"), "orvandel.exe");
    EXPECT_EQ(base::get_file_name("/srv/orv/orvandel"), "orvandel");
    EXPECT_EQ(base::get_file_name("bare"), "bare");
    EXPECT_EQ(base::get_file_name("C:\\\x81\x5c"), "\x81\x5c");

    EXPECT_EQ(base::get_file_ext("C:\\x\\file.tar.gz"), "gz");
    EXPECT_EQ(base::get_file_ext("C:\\x.y\\file"), "");
    // A bare name without any folder gives no extension, even though it has a dot.
    EXPECT_EQ(base::get_file_ext("file.txt"), "");
    EXPECT_EQ(base::get_file_ext("/a/b.idx"), "idx");

    EXPECT_EQ(base::strip_trailing_backslashes("C:\\a\\\\"), "C:\\a");
    // Only backslashes are stripped; a trailing slash stays.
    EXPECT_EQ(base::strip_trailing_backslashes("/a/"), "/a/");
    EXPECT_EQ(base::strip_trailing_backslashes("\x81\x5c"), "\x81\x5c");
}

// The folder prefix prefers the last '/', then the last '\'.
TEST(PathUtil, folder_prefix_and_same_folder) {
    EXPECT_EQ(base::get_folder_prefix("C:\\a\\b.exe"), "C:\\a\\");
    EXPECT_EQ(base::get_folder_prefix("/srv/a/b"), "/srv/a/");
    // The slash wins even though a backslash comes later, so the prefix ends before "b".
    EXPECT_EQ(base::get_folder_prefix("C:\\a/b\\c"), "C:\\a/");
    EXPECT_EQ(base::get_folder_prefix("name"), "");

    EXPECT_TRUE(base::same_folder_path("C:\\Games\\CS\\", "c:/games/cs"));
    EXPECT_TRUE(base::same_folder_path("/srv/a/", "/srv/a"));
    EXPECT_FALSE(base::same_folder_path("C:\\Games\\CS", "C:\\Games\\CS2"));
    EXPECT_FALSE(base::same_folder_path("", ""));
    // Here "a" and "A" are second bytes of two different GBK characters, so ignoring case must not
    // make them equal.
    EXPECT_FALSE(
        base::same_folder_path("\xb3"
                               "a",
                               "\xb3"
                               "A"));
}

}  // namespace

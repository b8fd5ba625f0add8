#include "platform/native_name.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/folder_listing.h"
#include "platform/test_temp_dir.h"

namespace {

// UTF-8 bytes of a u8 literal (the program's narrow literals are GBK).
std::string utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

// Wire names turn into disk names and back, byte for byte; what one form cannot hold is refused.
TEST(NativeName, converts_gbk_and_utf8_names_both_ways_or_refuses) {
    const struct {
        std::string gbk;
        std::string native;
    } pairs[] = {
        {"Games\\cs.exe", "Games\\cs.exe"},                                   // ASCII is itself
        {"\xd3\xce\xcf\xb7", utf8(u8"游戏")},                                 // 游戏
        {"D:\\\xb8\xf6\xc8\xcb\\a.txt", "D:\\" + utf8(u8"个人") + "\\a.txt"},  // a whole path
        {"\x81\x5c", utf8(u8"乗")},                                           // trail byte '\\'
    };
    for (const auto& p : pairs) {
        std::string out, reason;
        ASSERT_TRUE(platform::native_of_gbk(p.gbk, &out, &reason)) << platform::escaped_name(p.gbk) << ": " << reason;
        EXPECT_EQ(out, p.native);
        ASSERT_TRUE(platform::gbk_of_native(p.native, &out, &reason)) << platform::escaped_name(p.native);
        EXPECT_EQ(out, p.gbk);
    }
    const std::string not_gbk[] = {"\xd3", "a\xff" "b", "\xd3\x20", std::string("a\0b", 3)};
    for (const auto& name : not_gbk) {
        std::string out = "kept", reason;
        EXPECT_FALSE(platform::native_of_gbk(name, &out, &reason)) << platform::escaped_name(name);
        EXPECT_EQ(out, "kept");
        EXPECT_FALSE(reason.empty());
    }
    const std::string not_for_gbk[] = {"\xd3\xce\xcf\xb7",  // GBK bytes on disk are no UTF-8
                                       utf8(u8"😀.txt"),    // no GBK form
                                       "\xe6\xb8", "\xc0\xaf"};
    for (const auto& name : not_for_gbk) {
        std::string out = "kept", reason;
        EXPECT_FALSE(platform::gbk_of_native(name, &out, &reason)) << platform::escaped_name(name);
        EXPECT_EQ(out, "kept");
    }
}

// A name that did not convert is logged as printable ASCII, every other byte as \xNN.
TEST(NativeName, escapes_names_for_log_lines) {
    EXPECT_EQ(platform::escaped_name("a\xd3\xce\n b"), "a\\xd3\\xce\\x0a b");
    EXPECT_EQ(platform::escaped_name("D:\\x"), "D:\\x");
}

// A native name in a log line or a box: its GBK form, or, when the whole has none, each
// character that has one converted and only the bytes of the others escaped.
TEST(NativeName, log_name_escapes_only_what_does_not_convert) {
    const struct {
        std::string native;
        std::string shown;
    } cases[] = {
        {utf8(u8"笑脸.txt"), "\xd0\xa6\xc1\xb3.txt"},  // 笑脸 in GBK
        {utf8(u8"笑脸😀.txt"), "\xd0\xa6\xc1\xb3" "\\xf0\\x9f\\x98\\x80.txt"},
        {"dir/" + utf8(u8"存") + "\xff" + utf8(u8"档"), "dir/\xb4\xe6" "\\xff" "\xb5\xb5"},
        {"a\xe6\xb8", "a\\xe6\\xb8"},  // a character cut short
        {"\n" + utf8(u8"😀"), "\\x0a\\xf0\\x9f\\x98\\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::log_name(c.native), c.shown) << platform::escaped_name(c.shown);
}

// A folder listing names each entry in GBK beside its name on disk, and hands back the names
// that have no GBK form instead of listing them garbled.
TEST(FolderListing, lists_gbk_names_and_refuses_names_without_one) {
    orv_test::TempDir dir;
    orv_test::write_bytes(dir.file(utf8(u8"存档.dat")), "x");
    std::filesystem::create_directories(dir.file(utf8(u8"个人")));
    orv_test::write_bytes(dir.file("plain.txt"), "x");
    orv_test::write_bytes(dir.file("\xd3\xce\xcf\xb7"), "x");  // GBK bytes, as an older build stored them
    orv_test::write_bytes(dir.file(utf8(u8"😀")), "x");
    platform::FolderListing listing;
    ASSERT_TRUE(platform::list_folder(dir.path(), &listing));
    std::map<std::string, std::pair<std::string, platform::FolderEntry::Kind>> by_name;
    for (const auto& e : listing.entries) by_name[e.name] = {e.native, e.kind};
    using Kind = platform::FolderEntry::Kind;
    EXPECT_EQ(by_name.size(), 3u);
    EXPECT_EQ(by_name["\xb4\xe6\xb5\xb5.dat"], std::make_pair(utf8(u8"存档.dat"), Kind::kFile));
    EXPECT_EQ(by_name["\xb8\xf6\xc8\xcb"], std::make_pair(utf8(u8"个人"), Kind::kFolder));
    EXPECT_EQ(by_name["plain.txt"], std::make_pair(std::string("plain.txt"), Kind::kFile));
    std::sort(listing.refused.begin(), listing.refused.end());
    EXPECT_EQ(listing.refused, (std::vector<std::string>{"\xd3\xce\xcf\xb7", utf8(u8"😀")}));
    EXPECT_FALSE(platform::list_folder(dir.file("missing"), &listing));
}

}  // namespace

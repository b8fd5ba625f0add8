#include "platform/path_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/test_temp_dir.h"

namespace {

struct Case {
    std::string untrusted;
    std::string expected;  // empty: refused
};

// Relative paths from outside stay under their root; every escape is refused.
TEST(PathGuard, confines_relative_paths_to_their_root) {
    const Case cases[] = {
        {"Games\\cs\\a.exe", "D:\\Games\\Games\\cs\\a.exe"},
        {"x/y", "D:\\Games\\x\\y"},
        {"x\\y\\", "D:\\Games\\x\\y"},
        {"\xd3\x5c\\b", "D:\\Games\\\xd3\x5c\\b"},  // GBK character ending in 0x5C
        {"..", ""},
        {"a\\..\\..\\b", ""},
        {"a/../b", ""},
        {"\\abs", ""},
        {"/abs", ""},
        {"C:\\Windows", ""},
        {"c:x", ""},
        {"a\\\\b", ""},
        {"a\\.\\b", ""},
        {". .", ""},
        {"...", ""},
        {std::string("a\0b", 3), ""},
        {"a\nb", ""},
        {"a:b", ""},
        {"", ""},
        {std::string(5000, 'a'), ""},
    };
    for (const auto& c : cases) {
        std::string out, reason;
        bool ok = platform::confine_relative("D:\\Games\\", c.untrusted, &out, &reason);
        EXPECT_EQ(ok, !c.expected.empty()) << c.untrusted << ": " << reason;
        if (ok) {
            EXPECT_EQ(out, c.expected);
        }
        if (!ok) {
            EXPECT_FALSE(reason.empty());
        }
    }
    std::string out;
    EXPECT_TRUE(platform::confine_relative("D:\\", "", &out, nullptr, true));
    EXPECT_EQ(out, "D:\\");
}

// Full paths from outside must lie inside the root on the root's drive.
TEST(PathGuard, confines_full_paths_within_their_root) {
    const Case cases[] = {
        {"D:\\Games\\cs\\a.exe", "D:\\Games\\cs\\a.exe"},
        {"d:/games/cs", "D:\\Games\\cs"},
        {"D:\\Games", ""},
        {"D:\\Gamesx\\a", ""},
        {"D:\\Other\\a", ""},
        {"E:\\Games\\a", ""},
        {"D:\\Games\\..\\Windows", ""},
        {"D:\\Games\\\\x", ""},
        {"Games\\x", ""},
        {"\\\\srv\\Games\\x", ""},
        {std::string("D:\\Games\\a\0", 11), ""},
    };
    for (const auto& c : cases) {
        std::string out, reason;
        bool ok = platform::confine_within("D:\\Games", c.untrusted, &out, &reason);
        EXPECT_EQ(ok, !c.expected.empty()) << c.untrusted << ": " << reason;
        if (ok) {
            EXPECT_EQ(out, c.expected);
        }
    }
}

// How two stored folders lie: letters without case, either separator, trailing separators and
// "." ignored; a name that only begins like the other's is apart; a GBK character whose trail
// byte is an ASCII letter compares exactly.
TEST(PathGuard, relates_windows_folders) {
    using R = platform::FolderRelation;
    const struct {
        std::string folder, other;
        bool parses;
        R relation;
    } cases[] = {
        {"D:\\games", "d:/GAMES/", true, R::kSame},
        {"D:\\games\\.", "D:\\games", true, R::kSame},
        {"D:\\games\\wow", "D:\\Games", true, R::kInside},
        {"D:\\games", "D:\\GAMES\\WoW\\data", true, R::kAround},
        {"D:\\game", "D:\\games", true, R::kApart},
        {"D:\\games", "E:\\games", true, R::kApart},
        {"D:\\\x81\x41", "D:\\\x81\x61", true, R::kApart},
        {"D:\\\x81\x41\\x", "D:\\\x81\x41", true, R::kInside},
        {"D:\\games\\..\\x", "D:\\games", false, R::kApart},
    };
    for (const auto& c : cases) {
        R relation = R::kApart;
        EXPECT_EQ(platform::relate_windows_folders(c.folder, c.other, &relation), c.parses) << c.folder;
        if (c.parses) {
            EXPECT_EQ(relation, c.relation) << c.folder << " against " << c.other;
        }
    }
}

// A path among folders that must stay: one of them or below one is kept, one that holds one is on
// the way, anything else (a name that only begins like a kept one's too) is free.
TEST(PathGuard, places_a_path_among_kept_folders) {
    using P = platform::KeptPlace;
    const std::vector<std::string> kept = {"D:\\games\\road\\inner", "D:\\games\\road\\a\\b"};
    const struct {
        std::string path;
        P place;
    } cases[] = {
        {"D:\\games\\road\\INNER", P::kKept},  {"d:/games/road/inner/save/x.dat", P::kKept},
        {"D:\\games\\road\\a", P::kOnTheWay},  {"D:\\games\\road", P::kOnTheWay},
        {"D:\\games\\road\\inner2", P::kFree}, {"D:\\games\\road\\a\\c", P::kFree},
        {"E:\\games\\road\\inner", P::kFree},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::place_among_kept(c.path, kept), c.place) << c.path;
    EXPECT_EQ(platform::place_among_kept("D:\\games\\road\\inner", {}), P::kFree);
}

// Native roots: the same rules, native separators in the result.
TEST(PathGuard, confines_paths_under_a_native_root) {
    std::string out, reason;
    EXPECT_TRUE(platform::confine_native("/srv/boot/", "pxe\\a.bin", &out, &reason));
    EXPECT_EQ(out, "/srv/boot/pxe/a.bin");
    EXPECT_FALSE(platform::confine_native("/srv/boot", "../etc/passwd", &out, &reason));
    EXPECT_FALSE(platform::confine_native("/srv/boot", "/etc/passwd", &out, &reason));
    EXPECT_FALSE(platform::confine_native("relative", "a", &out, &reason));
    // GBK names from outside name the disk's UTF-8 entries; a name that is not GBK is refused.
    EXPECT_TRUE(platform::confine_native("/srv/pnp", "\xcd\xf8\xbf\xa8\\a.inf", &out, &reason));
    EXPECT_EQ(out, "/srv/pnp/" + std::string(reinterpret_cast<const char*>(u8"网卡/a.inf")));
    EXPECT_FALSE(platform::confine_native("/srv/pnp", "\xcd", &out, &reason));
}

// Names looked up without case are GBK names of UTF-8 entries on disk.
TEST(PathGuard, finds_entries_by_their_gbk_names) {
    orv_test::TempDir dir;
    const std::string folder = reinterpret_cast<const char*>(u8"驱动");
    const std::string file = reinterpret_cast<const char*>(u8"网卡Intel.INF");
    std::filesystem::create_directories(dir.file(folder));
    orv_test::write_bytes(dir.file(folder + "/" + file), "x");
    EXPECT_EQ(platform::find_entry_nocase(dir.path(), "\xc7\xfd\xb6\xaf"), dir.file(folder));
    EXPECT_EQ(platform::find_entry_nocase(dir.file(folder), "\xcd\xf8\xbf\xa8intel.inf"), dir.file(folder + "/" + file));
    EXPECT_EQ(platform::find_entry_nocase(dir.path(), "\xc7"), "");
    std::string native, reason;
    ASSERT_TRUE(platform::resolve_nocase_native(dir.path(), "\xc7\xfd\xb6\xaf\\\xcd\xf8\xbf\xa8INTEL.inf", &native, &reason))
        << reason;
    EXPECT_EQ(native, dir.file(folder + "/" + file));
}

// A symbolic link inside the root that points out of it is refused.
TEST(PathGuard, refuses_paths_through_links) {
    orv_test::TempDir dir;
    std::filesystem::create_directories(dir.file("root/real"));
    ASSERT_EQ(::symlink("/etc", dir.file("root/link").c_str()), 0);
    std::string reason;
    EXPECT_TRUE(platform::refuse_links_below(dir.file("root"), dir.file("root/real/x"), &reason));
    EXPECT_FALSE(platform::refuse_links_below(dir.file("root"), dir.file("root/link/passwd"), &reason));
    EXPECT_FALSE(platform::refuse_links_below(dir.file("root"), dir.file("rootx/a"), &reason));
}

// Links resolved: one staying inside the root is followed, one leading out (or to a sibling
// folder that shares the root's name as a prefix) is refused; a missing tail is kept.
TEST(PathGuard, confine_resolved_follows_links_only_inside_the_root) {
    orv_test::TempDir dir;
    std::filesystem::create_directories(dir.file("root/real"));
    std::filesystem::create_directories(dir.file("rootx"));
    ASSERT_EQ(::symlink(dir.file("root/real").c_str(), dir.file("root/inner").c_str()), 0);
    ASSERT_EQ(::symlink("/etc", dir.file("root/away").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("rootx").c_str(), dir.file("root/sibling").c_str()), 0);
    const std::string real_root = std::filesystem::canonical(dir.file("root")).string();
    const struct {
        const char* path;
        bool ok;
        const char* resolved;  // below the root's real path
    } cases[] = {
        {"root/real/f.idx", true, "/real/f.idx"}, {"root/inner/f.idx", true, "/real/f.idx"},
        {"root/new/f.idx", true, "/new/f.idx"},   {"root/away/passwd", false, ""},
        {"root/sibling/f", false, ""},            {"rootx/f", false, ""},
    };
    for (const auto& c : cases) {
        std::string resolved;
        std::string reason;
        EXPECT_EQ(platform::confine_resolved(dir.file("root"), dir.file(c.path), &resolved, &reason), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(resolved, real_root + c.resolved) << c.path;
        }
    }
}

}  // namespace

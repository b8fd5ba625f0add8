#include "platform/drive_map.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/test_temp_dir.h"

using orv_test::TempDir;
using platform::DriveMap;

namespace {

std::string utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

// Windows-form paths become native paths under their drive's folder.
TEST(DriveMap, translates_windows_paths_to_native_ones) {
    TempDir dir;
    const std::string ini = dir.file("orvandel.ini");
    orv_test::write_bytes(ini, "[Main]\nType=1\n[Drives]\nD=/srv/cafe/D/\ne=/mnt/e\n");
    DriveMap map(dir.path(), ini);
    struct Case {
        const char* windows;
        std::string native;
    } cases[] = {
        {"D:\\Games\\x", "/srv/cafe/D/Games/x"},
        {"d:/Games/x", "/srv/cafe/D/Games/x"},
        {"D:\\Games/x\\", "/srv/cafe/D/Games/x"},
        {"D:\\Games\\\\x\\.\\y", "/srv/cafe/D/Games/x/y"},  // own stored paths: empty names and "." skipped
        {"D:", "/srv/cafe/D"},
        {"D:\\", "/srv/cafe/D"},
        {"E:\\a.txt", "/mnt/e/a.txt"},
        {"D:\\\xd3\xce\xcf\xb7\\\x81\x5c.dat",  // GBK names become the disk's UTF-8 names;
         "/srv/cafe/D/" + utf8(u8"游戏/乗.dat")},  // a GBK '\\' trail byte is no separator
        {"F:\\x", dir.path() + "/drives/F/x"},
    };
    for (const auto& c : cases) {
        std::string native, reason;
        EXPECT_TRUE(map.to_native(c.windows, &native, &reason)) << c.windows << ": " << reason;
        EXPECT_EQ(native, c.native) << c.windows;
    }
    EXPECT_EQ(map.configured_letters(), (std::vector<char>{'D', 'E'}));
    // A name that is not GBK has no name on disk.
    std::string native = "kept", reason;
    EXPECT_FALSE(map.to_native("D:\\Games\\\xd3", &native, &reason));
    EXPECT_EQ(native, "kept");
    EXPECT_FALSE(reason.empty());
}

// A drive without a mapping gets <working folder>/drives/<letter>, created on first use.
TEST(DriveMap, creates_default_drive_folder_on_demand) {
    TempDir dir;
    DriveMap map(dir.path(), dir.file("missing.ini"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("drives/G")));
    std::string root;
    ASSERT_TRUE(map.drive_root('g', &root));
    EXPECT_EQ(root, dir.path() + "/drives/G");
    EXPECT_TRUE(std::filesystem::is_directory(root));
    platform::DiskSpace space;
    EXPECT_TRUE(map.free_space('G', &space));
    EXPECT_GT(space.total_bytes, 0u);
}

// Limited to the game disks, only their letters get a folder made; another letter is refused
// unless its folder is already there.
TEST(DriveMap, only_game_disk_letters_create_folders) {
    TempDir dir;
    DriveMap map(dir.path(), dir.file("missing.ini"));
    map.set_creatable_letters("e;F");
    std::filesystem::create_directories(dir.file("drives/H"));
    std::string root;
    std::string reason;
    EXPECT_TRUE(map.drive_root('E', &root));
    EXPECT_TRUE(map.to_native("f:\\games\\x", &root));
    EXPECT_TRUE(map.drive_root('h', &root));  // already there
    EXPECT_FALSE(map.drive_root('Z', &root, &reason));
    EXPECT_NE(reason.find("not a game disk"), std::string::npos) << reason;
    EXPECT_FALSE(map.to_native("Q:\\x", &root, &reason));
    EXPECT_FALSE(std::filesystem::exists(dir.file("drives/Z")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("drives/Q")));
}

// Paths that would leave their drive's folder, or are not drive paths, are refused with a reason.
TEST(DriveMap, refuses_paths_that_leave_their_drive) {
    TempDir dir;
    const std::string ini = dir.file("orvandel.ini");
    orv_test::write_bytes(ini, "[Drives]\nR=relative/path\n");
    DriveMap map(dir.path(), ini);
    const std::string bad[] = {
        "D:\\Games\\..\\..\\etc",
        "D:\\..",
        "D:Games",
        "\\\\server\\share\\x",
        "Games\\x",
        "/etc/passwd",
        "1:\\x",
        "D:\\a:stream",
        std::string("D:\\a\0b", 6),
        "D:\\a\\. .\\b",
        "R:\\x",
        "D:\\a\x01"
        "b",
    };
    for (const auto& path : bad) {
        std::string native = "unchanged", reason;
        EXPECT_FALSE(map.to_native(path, &native, &reason)) << path;
        EXPECT_FALSE(reason.empty()) << path;
        EXPECT_EQ(native, "unchanged");
    }
}

}  // namespace

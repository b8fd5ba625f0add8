// The update queue's environment on the real server: which folders may have their processes
// ended before a server patch is updated.
#include <gtest/gtest.h>

#include "pkgresource/ServerPkgresourceEnv.h"

namespace {

// A game root, or a folder holding one, is never a folder whose processes are all ended.
TEST(ServerPkgresourceEnv, game_roots_and_folders_holding_them_are_refused) {
    struct Case {
        const char* folder;
        const char* roots;
        bool refused;
    };
    const Case cases[] = {
        {"D:\\Games", "D:\\Games\\;E:\\", true},          // the root itself
        {"d:\\GAMES\\", "D:\\Games\\;E:\\", true},        // letter case and trailing separator
        {"D:\\Stuff", "D:\\Stuff\\Games\\", true},        // holds a root
        {"D:\\Games\\Hot\\p1", "D:\\Games\\;E:\\", false},  // a package folder below a root
        {"E:\\Games\\p1", "D:\\Games\\;E:\\", false},      // below a drive named by GamePath
        {"D:\\Gamesx", "D:\\Games\\", false},              // a look-alike sibling
        {"D:\\Games", "", false},
        {"D:\\Games", ";;", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(down::ServerPkgresourceEnv::holds_game_root(c.folder, c.roots), c.refused)
            << c.folder << " with " << c.roots;
    }
}

}  // namespace

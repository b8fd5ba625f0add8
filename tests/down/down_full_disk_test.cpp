// A full disk: a small tmpfs, mounted in a mount namespace of this test process, takes the
// package folder. The download reports code 3, switches no file in, and completes once the
// tmpfs has room again. Skipped with a message where namespaces or mounts are not allowed.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "down_test_kit.h"

namespace {

using namespace down_test;

TEST(DownFullDisk, full_tmpfs_gives_code_3_then_completes) {
    if (::unshare(CLONE_NEWNS) != 0) {
        GTEST_SKIP() << "no mount namespace here (unshare: " << std::strerror(errno) << ")";
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "mounts cannot be made private (" << std::strerror(errno) << ")";
    }
    TempDir tmp;
    const std::string drive = tmp.path() + "/drives/D";
    fs::create_directories(drive);
    if (::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "tmpfs cannot be mounted (" << std::strerror(errno) << ")";
    }
    const std::string src = tmp.path() + "/src";
    const std::string bytes = random_bytes(5, 20 * 32768 + 100);
    write_file(src + "/f.bin", bytes);
    const auto index = build_index(src);
    platform::DriveMap drives(tmp.path(), tmp.path() + "/orvandel.ini");

    Plan plan;
    plan_download(drives, "D:\\pkg", index, {}, down::kDownNormal, plan);
    ASSERT_TRUE(plan.ok);
    peers::LocalBlockSource from(src, index);
    EXPECT_EQ(fetch_all(plan, from), down::kDownCodeDiskFull);
    EXPECT_FALSE(fs::exists(drive + "/pkg/f.bin"));
    EXPECT_FALSE(plan.files[0]->finished());

    ASSERT_EQ(::mount("tmpfs", drive.c_str(), "tmpfs", MS_REMOUNT, "size=4m"), 0) << std::strerror(errno);
    int code = 0;
    ASSERT_TRUE(plan.files[0]->flush_blocks(code, true));
    EXPECT_TRUE(plan.files[0]->finished());
    EXPECT_EQ(read_file(drive + "/pkg/f.bin"), bytes);
    EXPECT_TRUE(leftovers(drive).empty());
    ::umount2(drive.c_str(), MNT_DETACH);
}

}  // namespace

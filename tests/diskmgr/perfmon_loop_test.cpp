// The disk sampler on a real block device: a loop device with a file system, a fio write load on
// it, and the busy share compared with what iostat reports for the device over the same time.
// Needs root, losetup, mkfs.ext4, mount, fio and iostat; skipped with the reason otherwise. This
// test measures real I/O, so it runs for a few real seconds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "diskmgr/Perfmon.h"
#include "diskmgr/crudini.h"
#include "diskmgr/test_drives.h"
#include "orvandel/temp_dir.h"

namespace {

using diskmgr_test::run_command;
using diskmgr_test::shell_quote;

TEST(PerfmonLoopTest, fio_write_load_is_busy_like_iostat_says) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a loop device";
    for (const char* tool : {"losetup", "mkfs.ext4", "mount", "fio", "iostat"}) {
        if (std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) != 0) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    orvtest::TempDir dir;
    const std::string image = dir.file("disk.img");
    const std::string mnt = dir.file("mnt");
    std::filesystem::create_directories(mnt);
    bool ok = false;
    run_command("truncate -s 512M " + shell_quote(image), &ok);
    ASSERT_TRUE(ok);
    const std::string device = run_command("losetup --find --show " + shell_quote(image), &ok);
    if (!ok || device.empty()) GTEST_SKIP() << "no loop device can be made here";
    struct Cleanup {
        std::string device, mnt;
        bool mounted = false;
        ~Cleanup() {
            if (mounted) run_command("umount " + shell_quote(mnt));
            run_command("losetup -d " + shell_quote(device));
        }
    } cleanup{device, mnt};
    run_command("mkfs.ext4 -q -F " + shell_quote(device), &ok);
    ASSERT_TRUE(ok);
    run_command("mount " + shell_quote(device) + " " + shell_quote(mnt), &ok);
    if (!ok) GTEST_SKIP() << "cannot mount " << device << " here";
    cleanup.mounted = true;

    diskmgr_test::FolderDrive drive(mnt);
    cybs::bs::Perfmon sampler(drive);
    ASSERT_TRUE(sampler.init());

    auto load = std::async(std::launch::async, [&] {
        return run_command("fio --name=load --directory=" + shell_quote(mnt) +
                           " --rw=randwrite --bs=4k --size=64M --numjobs=4 --fsync=1 --direct=1 --ioengine=psync"
                           " --time_based --runtime=7"
                           " --output=/dev/null");
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the load gets going
    const std::string name = device.substr(device.rfind('/') + 1);
    auto iostat = std::async(std::launch::async, [&] {
        return run_command("iostat -dx -y " + name + " 4 1 | awk '$1==\"" + name + "\" {print $NF}'");
    });
    double sum = 0;
    int count = 0;
    for (int i = 0; i < 40; ++i) {  // the samples over the same four seconds
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (auto share = sampler.busy_share("d:")) {
            sum += *share;
            ++count;
        }
    }
    const std::string util_text = iostat.get();
    load.get();
    sampler.stop();
    ASSERT_GT(count, 0);
    const double ours = sum / count;
    const double util = std::atof(util_text.c_str());
    EXPECT_GT(util, 65.0) << "the load did not keep the device busy: iostat says " << util_text;
    EXPECT_TRUE(sampler.is_disk_busy("D:") || ours > 65.0) << ours;
    EXPECT_NEAR(ours, util, 10.0) << "sampler " << ours << ", iostat " << util;
}

}  // namespace

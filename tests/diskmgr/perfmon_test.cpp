// The disk sampler over fixtures of /proc/self/mountinfo and /proc/diskstats: which device each
// drive folder sits on, and the busy share from the growth of the device's I/O time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "diskmgr/DiskStats.h"
#include "diskmgr/Perfmon.h"
#include "diskmgr/test_drives.h"
#include "orvandel/temp_dir.h"
#include "support/eventually.h"

namespace {

using cybs::bs::DeviceId;
using cybs::bs::Perfmon;

using diskmgr_test::FolderDrive;
using diskmgr_test::NoDrives;

// sda with partitions sda1 (D:) and sda2 (G:, a mount point with a blank), nvme0n1 (E:),
// a tmpfs (F:), and / on an overlay.
const char* kMountinfo =
    "21 1 0:30 / / rw,relatime - overlay overlay rw,lowerdir=/x\n"
    "36 21 8:1 / /srv/d rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "37 21 259:0 / /srv/e rw,relatime shared:2 master:1 - xfs /dev/nvme0n1 rw\n"
    "38 21 0:45 / /srv/f rw - tmpfs tmpfs rw,size=1024k\n"
    "39 21 8:2 / /srv/with\\040blank rw - ext4 /dev/sda2 rw\n"
    "garbage line\n"
    "40 21 8:x / /srv/broken rw - ext4 /dev/sdz rw\n";

std::string stats(uint64_t sda, uint64_t sda1, uint64_t sda2, uint64_t nvme) {
    auto line = [](const char* dev, const char* name, uint64_t io_ms) {
        return std::string(dev) + " " + name + " 10 0 80 5 20 0 160 7 0 " + std::to_string(io_ms) + " 12 0 0 0 0\n";
    };
    return line("   8       0", "sda", sda) + line("   8       1", "sda1", sda1) + line("   8       2", "sda2", sda2) +
           line(" 259       0", "nvme0n1", nvme) + "   7 0 loop0 1 2\n";
}

std::map<std::string, std::string> folders() {
    return {{"d:", "/srv/d/games"}, {"e:", "/srv/e"}, {"f:", "/srv/f/x"}, {"g:", "/srv/with blank/g"}};
}

TEST(DiskStatsTest, readers_pick_fields_and_skip_bad_lines) {
    const auto io = cybs::bs::parse_diskstats_io_ms(stats(1, 2, 3, 4));
    ASSERT_EQ(io.size(), 4u);  // loop0's short line is skipped
    EXPECT_EQ(io.at((DeviceId{259, 0})), 4u);
    const auto mounts = cybs::bs::parse_mountinfo(kMountinfo);
    ASSERT_EQ(mounts.size(), 5u);
    EXPECT_EQ(mounts[4].mount_point, "/srv/with blank");
    EXPECT_EQ(mounts[2].fs_type, "xfs");
    const cybs::bs::MountEntry* m = cybs::bs::find_mount(mounts, "/srv/dd");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->mount_point, "/");  // "/srv/d" does not hold "/srv/dd"
}

// Busy shares after one second: 65.0 is not busy, 65.5 is; the partition's own counters count,
// not its disk's; tmpfs, an unknown letter and the empty text are never busy; case is ignored.
TEST(PerfmonTest, busy_shares_from_fixtures) {
    NoDrives drives;
    Perfmon sampler(drives);
    sampler.set_drive_devices(kMountinfo, folders());
    sampler.collect(stats(1000, 1000, 1000, 1000), 0);
    EXPECT_FALSE(sampler.is_disk_busy("d:"));  // one reading is no share yet
    sampler.collect(stats(2000, 1650, 1900, 1655), 1000);

    EXPECT_DOUBLE_EQ(*sampler.busy_share("D:"), 65.0);
    EXPECT_FALSE(sampler.is_disk_busy("D:"));
    EXPECT_DOUBLE_EQ(*sampler.busy_share("e:"), 65.5);
    EXPECT_TRUE(sampler.is_disk_busy("e:"));
    EXPECT_TRUE(sampler.is_disk_busy("E:\\games\\x"));
    EXPECT_TRUE(sampler.is_disk_busy("g:"));
    EXPECT_FALSE(sampler.busy_share("f:").has_value());
    EXPECT_FALSE(sampler.is_disk_busy("f:"));
    EXPECT_FALSE(sampler.is_disk_busy("h:"));
    EXPECT_FALSE(sampler.is_disk_busy(""));

    // Only the latest sample counts.
    sampler.collect(stats(2000, 1700, 1900, 1660), 1000);
    EXPECT_FALSE(sampler.is_disk_busy("e:"));
    EXPECT_DOUBLE_EQ(*sampler.busy_share("d:"), 5.0);
    // More I/O time than elapsed time (merged requests) is capped at 100.
    sampler.collect(stats(2000, 5000, 1900, 1660), 500);
    EXPECT_DOUBLE_EQ(*sampler.busy_share("d:"), 100.0);
    EXPECT_TRUE(sampler.is_disk_busy("d:"));
}

// A pass that cannot read a drive's counter records 0 for it, never the last share: a counter
// that went back (device replaced), a device missing from the text, an empty text (the file
// could not be read). The next good pass measures again.
TEST(PerfmonTest, unreadable_pass_records_zero) {
    NoDrives drives;
    Perfmon sampler(drives);
    sampler.set_drive_devices(kMountinfo, folders());
    sampler.collect(stats(1000, 1000, 1000, 1000), 0);
    sampler.collect(stats(2000, 1900, 1900, 1900), 1000);
    ASSERT_TRUE(sampler.is_disk_busy("d:"));
    ASSERT_TRUE(sampler.is_disk_busy("e:"));

    sampler.collect(stats(2000, 10, 2800, 2800), 1000);  // sda1 went back
    EXPECT_DOUBLE_EQ(*sampler.busy_share("d:"), 0.0);
    EXPECT_TRUE(sampler.is_disk_busy("e:"));

    std::string without_nvme = stats(3000, 900, 3700, 0);
    without_nvme.erase(without_nvme.find(" 259 "), without_nvme.find("   7 0") - without_nvme.find(" 259 "));
    sampler.collect(without_nvme, 1000);
    EXPECT_DOUBLE_EQ(*sampler.busy_share("d:"), 89.0);
    EXPECT_DOUBLE_EQ(*sampler.busy_share("e:"), 0.0);

    sampler.collect("", 1000);
    for (const char* drive : {"d:", "e:", "g:"}) EXPECT_DOUBLE_EQ(*sampler.busy_share(drive), 0.0) << drive;
    EXPECT_FALSE(sampler.busy_share("f:").has_value());  // tmpfs: no device, no share
}

// The sampling thread over files it re-reads every pass: a busy drive turns busy, and when the
// counters file can no longer be read the drive records 0 instead of staying busy.
TEST(PerfmonTest, sampling_thread_records_zero_when_the_file_is_gone) {
    orvtest::TempDir dir;
    FolderDrive drive(dir.path());
    const std::string mountinfo = dir.file("mountinfo");
    const std::string diskstats = dir.file("diskstats");
    std::ofstream(mountinfo) << "36 21 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
    auto write_stats = [&](uint64_t io_ms) {
        const std::string temp = diskstats + ".new";
        std::ofstream(temp) << stats(io_ms, io_ms, 0, 0);
        std::filesystem::rename(temp, diskstats);
    };
    write_stats(1000);
    Perfmon sampler(drive, diskstats, mountinfo);
    ASSERT_TRUE(sampler.init());
    // Every pass sees more I/O time than can elapse: 100 %.
    auto wait_for = [&](auto done) {
        uint64_t io_ms = 1000;
        return support::eventually(
            [&] {
                if (done()) return true;
                if (std::filesystem::exists(diskstats)) write_stats(io_ms += 1000000);
                return false;
            },
            std::chrono::seconds(30));
    };
    ASSERT_TRUE(wait_for([&] { return sampler.is_disk_busy("d:"); }));
    std::filesystem::remove(diskstats);
    EXPECT_TRUE(wait_for([&] {
        const auto share = sampler.busy_share("d:");
        return share.has_value() && *share == 0.0;
    }));
    sampler.stop();
}

// init over real kernel files: the temporary folder resolves to its device (or to none on tmpfs)
// and a drive never answers busy before a real sample.
TEST(PerfmonTest, init_on_this_machine) {
    orvtest::TempDir dir;
    FolderDrive drive(dir.path());
    Perfmon sampler(drive);
    ASSERT_TRUE(sampler.init());
    EXPECT_FALSE(sampler.is_disk_busy("d:"));
    sampler.stop();
    Perfmon missing(drive, dir.file("no-diskstats"), dir.file("no-mountinfo"));
    EXPECT_FALSE(missing.init());
    EXPECT_FALSE(missing.is_disk_busy("d:"));
}

}  // namespace

// The disk sampler on a real block device: a loop device with a file system, a fio write load on
// it, and the busy share compared with the kernel's own count of the device's busy time over
// exactly the time the samples cover (what iostat's %util reads; iostat's figure over its own four
// seconds is printed beside, since on a loaded machine its window and the samples' drift apart).
// Needs root, losetup, mkfs.ext4, mount, fio and iostat; skipped with the reason otherwise. This
// test measures real I/O, so it runs for a few real seconds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "diskmgr/Perfmon.h"
#include "diskmgr/crudini.h"
#include "diskmgr/loop_mount.h"
#include "diskmgr/test_drives.h"
#include "orvandel/temp_dir.h"
#include "support/eventually.h"

namespace {

using diskmgr_test::run_command;
using diskmgr_test::shell_quote;

// Counter `index` (0: reads completed) of the block device `name` in /proc/diskstats; 0 when it
// is not listed.
uint64_t diskstats_counter(const std::string& name, size_t index) {
    std::ifstream in("/proc/diskstats");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        unsigned major = 0, minor = 0;
        std::string device;
        uint64_t counters[10] = {};
        fields >> major >> minor >> device;
        for (uint64_t& c : counters) fields >> c;
        if (fields && device == name) return counters[index];
    }
    return 0;
}

// Writes the device has completed so far.
uint64_t writes_completed(const std::string& name) { return diskstats_counter(name, 4); }
// Milliseconds the device has been busy so far (io_ticks, what iostat's %util reads).
uint64_t busy_ms(const std::string& name) { return diskstats_counter(name, 9); }

TEST(PerfmonLoopTest, fio_write_load_is_busy_as_the_kernel_counts_it) {
    if (std::system("command -v iostat > /dev/null 2>&1") != 0) GTEST_SKIP() << "iostat is not installed";
    orvtest::TempDir dir;
    const std::string mnt = dir.file("mnt");
    diskmgr_test::LoopMount loop(dir.file("disk.img"), mnt);
    if (!loop.skip.empty()) GTEST_SKIP() << loop.skip;
    const std::string device = loop.device;

    diskmgr_test::FolderDrive drive(mnt);
    cybs::bs::Perfmon sampler(drive);
    ASSERT_TRUE(sampler.init());

    const std::string name = device.substr(device.rfind('/') + 1);
    const uint64_t writes_before = writes_completed(name);
    loop.start_load(9);
    // The load is writing to the device before the samples begin.
    support::eventually([&] { return writes_completed(name) > writes_before; }, std::chrono::seconds(20));
    ASSERT_GT(writes_completed(name), writes_before) << "the load never wrote to " << name;
    // fio ramps up over its first second: the samples lag the device by up to a period, so they
    // are compared once the load is steady.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto iostat = std::async(std::launch::async, [&] {
        return run_command("iostat -dx -y " + name + " 4 1 | awk '$1==\"" + name + "\" {print $NF}'");
    });
    // Each sample is the share of the sampler's last period (half a second): the kernel's count runs
    // from the start of the samples to their end, a period's difference at most.
    const auto window_start = std::chrono::steady_clock::now();
    const uint64_t busy_start = busy_ms(name);
    double sum = 0;
    int count = 0;
    for (int i = 0; i < 40; ++i) {  // samples over about four seconds
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (auto share = sampler.busy_share("d:")) {
            sum += *share;
            ++count;
        }
    }
    const uint64_t busy_end = busy_ms(name);
    const double window_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - window_start).count();
    const std::string util_text = iostat.get();
    loop.stop_load();
    sampler.stop();
    ASSERT_GT(count, 0);
    const double ours = sum / count;
    const double kernel = std::min(100.0, 100.0 * static_cast<double>(busy_end - busy_start) / window_ms);
    std::printf("sampler %.1f%%, kernel %.1f%% over the same %.0f ms, iostat %s%% over its own 4 s\n", ours, kernel,
                window_ms, util_text.empty() ? "?" : util_text.c_str());
    ASSERT_FALSE(util_text.empty()) << "iostat gave no reading for " << name;
    EXPECT_NEAR(ours, kernel, 10.0) << "sampler " << ours << ", kernel " << kernel;
    const double util = std::atof(util_text.c_str());
    // How busy the load keeps the device is the machine's (a loop file on tmpfs takes writes
    // faster than one on a disk): the busy verdict is checked where iostat finds it busy.
    if (util > 65.0) {
        EXPECT_TRUE(sampler.is_disk_busy("D:") || ours > 65.0) << ours;
    }
}

}  // namespace

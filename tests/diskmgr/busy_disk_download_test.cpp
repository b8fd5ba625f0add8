// A busy drive slows a running download, end to end on this machine: drive D is a file system on
// a loop device under a fio write load; the server's disk sampler reads /proc/diskstats, sits in
// the disk-busy slot, and the download task manager's download into D waits before its file
// operations (the comparison of the old version's files) while the sampler finds the drive busy. Needs root, a loop device and fio
// (skipped with the reason otherwise); it measures real I/O, so it runs alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "diskmgr/Perfmon.h"
#include "diskmgr/loop_mount.h"
#include "diskmgr/test_drives.h"
#include "down/down_test_kit.h"
#include "down/fake_package_source.h"
#include "down/linker_detach.h"
#include "down_net_tcp/Linker.h"
#include "down_net_tcp/TaskManager.h"
#include "peers/block_server_standin.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "services/DiskBusyService.h"
#include "services/LssservertcpmgrService.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"
#include "ustd/net/asio/asio.h"

namespace {

using namespace down_test;

constexpr uint32_t kPkg = 50123;
constexpr uint32_t kVer = 7;

TEST(BusyDiskDownload, fio_load_on_the_drive_slows_the_download) {
    const support::ClockScope clock_scope;
    TempDir tmp;
    const std::string drive = tmp.path() + "/drives/D";
    diskmgr_test::LoopMount loop(tmp.path() + "/disk.img", drive);
    if (!loop.skip.empty()) GTEST_SKIP() << loop.skip;

    const std::string src = tmp.path() + "/src";
    for (int i = 0; i < 6; ++i) {
        write_file(src + "/d" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".bin",
                   random_bytes(300 + i, 40000 + i * 30000));
    }
    pkt::pkgidx::PkgIdxHead index = build_index(src);
    index.package_id = kPkg;
    index.version = kVer;
    ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(tmp.path() + "/new.idx", index));
    // The old version on drive D: one file unchanged, one changed; the download compares them.
    const std::string pkg = drive + "/games/pkg";
    write_file(pkg + "/d0/f0.bin", read_file(src + "/d0/f0.bin"));
    write_file(pkg + "/d1/f1.bin", random_bytes(9, 40000));
    write_file(pkg + "/cyqndspkg.idx", "an old index that shares no block");

    // The sampler of drive D, first while the drive is quiet, then under the load.
    diskmgr_test::FolderDrive folder(drive);
    cybs::bs::Perfmon sampler(folder);
    ASSERT_TRUE(sampler.init());
    loop.start_load(60);
    ASSERT_TRUE(eventually([&] { return sampler.is_disk_busy("D:"); }, std::chrono::seconds(30)))
        << "the load did not make " << loop.device << " busy";
    // The sampler as the slot holds it, counting what the download asked.
    struct Asked : down::DiskBusyService {
        explicit Asked(cybs::bs::Perfmon& s) : sampler(s) {}
        bool is_disk_busy(const std::string& drive) override {
            const bool busy = sampler.is_disk_busy(drive);
            ++(busy ? busy_answers : quiet_answers);
            return busy;
        }
        cybs::bs::Perfmon& sampler;
        std::atomic<int> busy_answers{0}, quiet_answers{0};
    } asked(sampler);
    down::DiskBusyService::set(&asked);

    ustd::Clock::drive(1000, 1700000000000);
    ASSERT_TRUE(ustd::net::asio::tcp_init());
    peers::BlockServerStandin blocks(peers::LocalBlockSource(src, index));
    FakePackageSource source;
    source.index_bytes = read_file(tmp.path() + "/new.idx");
    source.port = blocks.start();
    ASSERT_NE(source.port, 0);
    down::tcp::Linker::instance().set_local_address("127.0.0.1");
    platform::DriveMap drives(tmp.path(), tmp.path() + "/orvandel.ini");
    std::atomic<int> busy_waits{0};
    Journal journal;
    {
        down::TaskManager manager(&drives);
        manager.set_file_sleep([&busy_waits](uint32_t ms) {
            if (ms == 10) ++busy_waits;
        });
        ASSERT_TRUE(manager.start());
        manager.attach_linker();
        source.manager = &manager;
        cybs::lsssbs::LssservertcpmgrService::set(&source);
        ASSERT_TRUE(manager.start_task(kPkg, option_for(journal, false)));
        // Once the head part is in, the download waits a minute for its next source list: the
        // driven clock moves on a minute whenever it has not ended within two seconds.
        auto ended = [&] {
            const auto calls = journal.snapshot();
            return !calls.empty() && (calls.back() == "finish" || calls.back() == "failed");
        };
        for (int m = 0; m < 5 && !eventually(ended, std::chrono::seconds(2)); ++m) ustd::Clock::advance(61000);
        ASSERT_TRUE(journal.wait_end());
        EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle", "finish"}));
        cybs::lsssbs::LssservertcpmgrService::set(nullptr);
        manager.pause_task(kPkg);
        detach_linker_from_manager();
        source.manager = nullptr;
    }
    down::DiskBusyService::set(nullptr);
    loop.stop_load();
    sampler.stop();
    blocks.stop();
    ustd::net::asio::tcp_release();

    EXPECT_GT(busy_waits.load(), 0) << "the download never waited for the busy drive: " << asked.busy_answers
                                    << " busy, " << asked.quiet_answers << " quiet answers";
    EXPECT_EQ(std::system(("diff -r -x cyqndspkg.idx " + src + " " + pkg).c_str()), 0);
}

}  // namespace

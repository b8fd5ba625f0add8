// Child of the resume harness: downloads one package version into D:\pkg of a work folder from a
// local block source, and kills itself with SIGKILL at its Nth file write (0: never), so the
// harness can prove that every crash point resumes to the right tree. With "batch" its files
// hold their writes for a shared sync, committed every few files as a download task does.
//
//   down_resume_child <work folder> <source folder> <old index> <new index> <kill at write> <order seed> [batch]
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "down/SyncBatch.h"
#include "down_test_kit.h"
#include "pkgidx/pkg_idx_file.h"
#include "ustd/clock.h"

int main(int argc, char** argv) {
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr, "usage: %s work source old-index new-index kill-at order-seed\n", argv[0]);
        return 2;
    }
    const std::string work = argv[1];
    const std::string source = argv[2];
    pkt::pkgidx::PkgIdxHead old_index, new_index;
    if (!pkt::pkgidx::load_pkg_idx(argv[3], old_index) || !pkt::pkgidx::load_pkg_idx(argv[4], new_index)) return 2;
    const unsigned long kill_at = std::strtoul(argv[5], nullptr, 10);
    const unsigned long order_seed = std::strtoul(argv[6], nullptr, 10);

    platform::DriveMap drives(work, work + "/orvandel.ini");
    unsigned long writes = 0;
    down_test::Plan plan;
    down_test::plan_download(drives, "D:\\pkg", new_index, old_index, down::kDownNormal, plan,
                             [&](down::BaseDownFile& file) {
                                 file.set_write_step([&](int fd, const void* data, size_t n, off_t at) -> ssize_t {
                                     if (kill_at != 0 && ++writes >= kill_at) std::raise(SIGKILL);
                                     return ::pwrite(fd, data, n, at);
                                 });
                             });
    if (!plan.ok) return 3;
    // A single file is synced on its own, two or more through their file system.
    down::SyncBatch batch(
        down::SyncBatch::Limits{.files = 3, .bytes = 8 * 32768, .age_ms = 1u << 30, .fsync_each_up_to = 1});
    const bool batched = argc == 8 && std::string(argv[7]) == "batch";
    if (batched) {
        for (auto& file : plan.files) file->set_sync_batch(&batch);
    }
    std::mt19937 rng(static_cast<uint32_t>(order_seed));
    std::shuffle(plan.fetch.begin(), plan.fetch.end(), rng);
    peers::LocalBlockSource from(source, new_index);
    // As a task does: a due batch syncs beside the next writes, collected once it has ended.
    const auto commit_when_due = [&] {
        if (!batched) return;
        if (!batch.collect(false)) std::exit(6);
        if (batch.due(ustd::Clock::tick_count()) && !batch.start()) std::exit(6);
    };
    if (down_test::fetch_all(plan, from, commit_when_due) != 0) return 4;
    if (!down_test::finish_all(plan)) return 5;
    return 0;
}

// The resume harness: a child fills a package tree that holds an older version (moved, changed,
// cut and missing files) and is killed with SIGKILL at random file writes many times in a row
// (fixed seed); each run resumes from what the last one left. After each kill every block a map
// marks written holds its bytes; the tree must end equal to the source with no resume file left
// over. Once with a sync per write batch of a file, once with the writes of several files held
// for one shared sync.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>

#include "down_test_kit.h"
#include "pkgidx/pkg_idx_file.h"

namespace {

using namespace down_test;

constexpr uint32_t B = 32768;

int run_child(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WEXITSTATUS(status);
}

class DownResumeHarness : public ::testing::TestWithParam<const char*> {};

TEST_P(DownResumeHarness, killed_downloads_resume_to_the_source_tree) {
    const std::string mode = GetParam();
    TempDir tmp;
    const std::string src = tmp.path() + "/src", old = tmp.path() + "/old", work = tmp.path() + "/work";
    const std::string dest = work + "/drives/D/pkg";
    std::mt19937 rng(20261212);
    // New version and an older one of each file.
    for (int i = 0; i < 24; ++i) {
        const uint32_t sizes[] = {0, 1000, B, B + 10921, B + 10922, 3 * B + 17, 9 * B, 14 * B + 5000};
        const uint32_t size = sizes[i % 8] + (i >= 8 ? static_cast<uint32_t>(rng() % 3) : 0u);
        const std::string name = (i % 3 == 0 ? "sub/" : i % 3 == 1 ? "sub/deep/" : "") + std::string("f") +
                                 std::to_string(i) + ".bin";
        const std::string bytes = random_bytes(1000 + i, size);
        write_file(src + "/" + name, bytes);
        switch (i % 6) {
            case 0: break;  // new file, nothing local
            case 1: write_file(old + "/" + name, bytes); break;
            case 2: write_file(old + "/" + name, bytes.substr(std::min<size_t>(1, bytes.size()))); break;
            case 3: write_file(old + "/" + name, random_bytes(7, 4097) + bytes); break;
            case 4: {
                std::string changed = bytes;
                if (!changed.empty()) changed[changed.size() / 2] ^= 0x33;
                write_file(old + "/" + name, changed);
                break;
            }
            case 5: write_file(old + "/" + name, bytes.substr(0, bytes.size() / 2)); break;
        }
    }
    fs::create_directories(old);
    const auto new_index = build_index(src);
    const auto old_index = build_index(old);
    ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(tmp.path() + "/new.idx", new_index));
    ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(tmp.path() + "/old.idx", old_index));
    fs::create_directories(dest);
    fs::copy(old, dest, fs::copy_options::recursive);

    int kills = 0;
    for (int run = 0; run < 30 && kills < 12; ++run) {
        const uint32_t kill_at = 1 + rng() % 160;
        const int rc = run_child({DOWN_RESUME_CHILD, work, src, tmp.path() + "/old.idx", tmp.path() + "/new.idx",
                                  std::to_string(kill_at), std::to_string(rng()), mode});
        ASSERT_TRUE(rc == 0 || rc == -SIGKILL) << "run " << run << " ended with " << rc;
        if (rc == -SIGKILL) ++kills;
        EXPECT_EQ(wrong_marked_blocks(src, dest), std::vector<std::string>{}) << "after run " << run;
    }
    EXPECT_GE(kills, 8);
    ASSERT_EQ(run_child({DOWN_RESUME_CHILD, work, src, tmp.path() + "/old.idx", tmp.path() + "/new.idx", "0", "1",
                         mode}),
              0);
    EXPECT_EQ(std::system(("diff -r " + src + " " + dest).c_str()), 0);
    EXPECT_EQ(leftovers(dest), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Syncs, DownResumeHarness, ::testing::Values("each", "batch"));

}  // namespace

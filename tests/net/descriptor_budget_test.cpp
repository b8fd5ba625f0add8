// The descriptor budget's estimate of the process's other descriptors (its files, pipes, epoll
// instances) follows what is open now: a moment with many files open must not leave every later
// descriptor a peer's request needs refused once those files are closed again.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace {

using namespace ustd::net::asio;

int open_descriptors() {
    int n = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (const dirent* entry = ::readdir(dir)) n += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(dir);
    return n - 1;  // the directory's own
}

class DescriptorBudgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        rlimit lowered = saved_;
        lowered.rlim_cur = 1024;
        ASSERT_LE(lowered.rlim_cur, saved_.rlim_max);
        ASSERT_LT(open_descriptors() + 100, 1024 - 256) << "the test process holds too many descriptors already";
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        tcp::TcpPool::set_descriptor_reserve(256);
    }
    void TearDown() override {
        close_files();
        for (size_t k = 0; k < kept_; ++k) release_served_descriptor();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    void close_files() {
        for (int fd : files_) ::close(fd);
        files_.clear();
    }
    // A file a peer's request wants kept open: whether the budget took it (it stays open then).
    bool keep_one() {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        if (!keep_served_descriptor(fd)) {
            ::close(fd);
            return false;
        }
        files_.push_back(fd);
        ++kept_;
        return true;
    }

    rlimit saved_{};
    std::vector<int> files_;
    size_t kept_ = 0;
};

// 900 files open at once take the descriptors a served file needs at a limit of 1,024 (256 in
// reserve): refused. Once they are closed, a served file is taken again at once, and again after
// the process opened and closed a few more.
TEST_F(DescriptorBudgetTest, estimate_follows_what_is_open_now) {
    while (open_descriptors() < 900) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        files_.push_back(fd);
    }
    const int crowded = open_descriptors();
    EXPECT_FALSE(keep_one()) << crowded << " open: a served file within the reserve";
    close_files();
    const int after = open_descriptors();
    const bool taken = keep_one();
    std::vector<int> passing;
    for (int i = 0; i < 50; ++i) passing.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    for (int fd : passing) ::close(fd);
    const bool taken_again = keep_one();
    std::printf("%d open: refused; %d open after the files closed: %s, then %s\n", crowded, after,
                taken ? "taken" : "REFUSED", taken_again ? "taken" : "REFUSED");
    EXPECT_TRUE(taken) << "the estimate kept the past peak of " << crowded;
    EXPECT_TRUE(taken_again);
}

}  // namespace

// Near the process's descriptor limit the pools keep the top of the descriptor table free: UDP
// sockets and TCP links are refused there, so the program can still open files and pipes however
// many sockets peers make it take.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"
#include "ustd/net/asio/udp/udp_pool.h"

namespace {

using namespace ustd::net::asio;

constexpr uint32_t kLoopback = 0x7F000001;

// The highest descriptor the process holds now.
int highest_descriptor() {
    int highest = 2;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 1023;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') highest = std::max(highest, std::atoi(entry->d_name));
    }
    ::closedir(dir);
    return highest;
}

class DescriptorFloor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(udp_init(2));
        ASSERT_TRUE(tcp_init(2));
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        // A limit a few hundred above what the process holds.
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest_descriptor()) + 300;
        ASSERT_LE(lowered.rlim_cur, saved_.rlim_max);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        limit_ = lowered.rlim_cur;
    }
    void TearDown() override {
        for (int fd : files_) ::close(fd);
        udp_release();
        tcp_release();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

    rlimit saved_{};
    rlim_t limit_ = 0;
    std::vector<int> files_;
};

TEST_F(DescriptorFloor, sockets_stop_short_of_the_limit_and_leave_the_floor_free) {
    size_t sockets = 0;
    while (sockets < limit_ && udp_create("127.0.0.1", 0, {}, 0) != 0) ++sockets;
    EXPECT_EQ(tcp_create("127.0.0.1", 0, {}), 0u) << "a TCP link past the floor";
    // Every descriptor left is the program's own to open.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) files_.push_back(fd);
    std::printf("limit %llu: %zu UDP sockets, then %zu descriptors still free\n",
                static_cast<unsigned long long>(limit_), sockets, files_.size());
    EXPECT_GE(files_.size(), descriptor_floor(limit_));
    EXPECT_GT(sockets, 0u);
}

}  // namespace

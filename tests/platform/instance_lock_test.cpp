#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_safe_name.h"
#include "platform/test_temp_dir.h"

namespace {

const char kMutexName[] = "{1E85A6B2-6444-4D18-9FA6-ED346E5B431A}";

// Exit code of a child process that tries to take the lock: 0 taken, 1 refused.
int child_tries_lock(const std::string& folder) {
    pid_t pid = ::fork();
    if (pid == 0) {
        platform::InstanceLock lock;
        ::_exit(lock.acquire(folder, kMutexName) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// While one process holds the lock a second process is refused; after release it may take it.
TEST(InstanceLock, refuses_a_second_holder_until_released) {
    orv_test::TempDir dir;
    platform::InstanceLock lock;
    std::string reason;
    ASSERT_TRUE(lock.acquire(dir.path(), kMutexName, &reason)) << reason;
    EXPECT_EQ(lock.path(), dir.path() + "/{1E85A6B2-6444-4D18-9FA6-ED346E5B431A}.lock");
    EXPECT_EQ(child_tries_lock(dir.path()), 1);
    platform::InstanceLock same_process;
    EXPECT_FALSE(same_process.acquire(dir.path(), kMutexName, &reason));
    EXPECT_NE(reason.find("already held"), std::string::npos);
    lock.release();
    EXPECT_EQ(child_tries_lock(dir.path()), 0);
}

// Object names become single safe file names.
TEST(FileSafeName, makes_object_names_file_safe) {
    EXPECT_EQ(platform::file_safe_name("Global\\orvandel.evt"), "Global_orvandel.evt");
    EXPECT_EQ(platform::file_safe_name(".."), "_.");
    EXPECT_EQ(platform::file_safe_name("a/b\xb3\xc9"), "a_b__");
    EXPECT_EQ(platform::file_safe_name(""), "_");
    EXPECT_EQ(platform::file_safe_name(std::string(300, 'x')).size(), 200u);
}

}  // namespace

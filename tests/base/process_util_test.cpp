#include "base/process_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "platform/test_temp_dir.h"

extern char** environ;

namespace {

// Starts a copy of sleep placed in folder; returns its pid.
pid_t start_sleeper(const std::string& folder) {
    const std::string exe = folder + "/sleeper";
    std::filesystem::copy_file("/bin/sleep", exe);
    ::chmod(exe.c_str(), 0755);
    char arg0[] = "sleeper";
    char arg1[] = "300";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

// Only processes whose program lies in the folder are ended; others and this process live on.
TEST(ProcessUtil, ends_processes_running_from_the_folder_only) {
    orv_test::TempDir target, other;
    pid_t victim = start_sleeper(target.path());
    pid_t bystander = start_sleeper(other.path());
    ASSERT_GT(victim, 0);
    ASSERT_GT(bystander, 0);
    // The exe link appears once exec has happened; posix_spawn returns after it.
    EXPECT_EQ(base::terminate_processes_in_folder(target.path() + "/"), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(victim, &status, 0), victim);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0);  // still running
    ::kill(bystander, SIGKILL);
    ::waitpid(bystander, &status, 0);
    EXPECT_EQ(base::terminate_processes_in_folder(""), 0);
}

}  // namespace

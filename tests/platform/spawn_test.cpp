#include "platform/spawn.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "platform/test_temp_dir.h"

namespace {

int wait_exit_code(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A script starts with its arguments; its exit code is the script's own.
TEST(Spawn, starts_a_script_with_its_arguments) {
    orv_test::TempDir dir;
    const std::string script = dir.file("restartmainserver.sh");
    orv_test::write_bytes(script, "#!/bin/sh\necho \"$1\" > \"$2\"\nexit 3\n");
    ::chmod(script.c_str(), 0755);
    pid_t pid = -1;
    std::string reason;
    ASSERT_TRUE(platform::spawn_detached(script, {"hello", dir.file("out")}, &pid, &reason)) << reason;
    EXPECT_EQ(wait_exit_code(pid), 3);
    EXPECT_EQ(orv_test::read_bytes(dir.file("out")), "hello\n");
}

// A file that cannot be run is reported as a failure, not as a start.
TEST(Spawn, reports_files_that_cannot_run) {
    orv_test::TempDir dir;
    const std::string plain = dir.file("not-executable.sh");
    orv_test::write_bytes(plain, "#!/bin/sh\n");
    ::chmod(plain.c_str(), 0644);
    const std::string bad_interpreter = dir.file("bad.sh");
    orv_test::write_bytes(bad_interpreter, "#!/nonexistent/interpreter\n");
    ::chmod(bad_interpreter.c_str(), 0755);
    for (const std::string& file : {dir.file("missing"), plain, bad_interpreter, std::string()}) {
        std::string reason;
        EXPECT_FALSE(platform::spawn_detached(file, {}, nullptr, &reason)) << file;
        EXPECT_FALSE(reason.empty());
    }
}

}  // namespace

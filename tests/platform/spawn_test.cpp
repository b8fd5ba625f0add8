#include "platform/spawn.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// A working folder that cannot be entered is a failure too; an existing one is where it starts.
TEST(Spawn, starts_in_its_working_folder_or_not_at_all) {
    orv_test::TempDir dir;
    const std::string script = dir.file("where.sh");
    orv_test::write_bytes(script, "#!/bin/sh\npwd > \"$1\"\n");
    ::chmod(script.c_str(), 0755);
    std::string reason;
    EXPECT_FALSE(platform::spawn_detached(script, {dir.file("out")}, nullptr, &reason, dir.file("missing")));
    EXPECT_NE(reason.find("missing"), std::string::npos) << reason;
    ::mkdir(dir.file("here").c_str(), 0755);
    pid_t pid = -1;
    ASSERT_TRUE(platform::spawn_detached(script, {dir.file("out")}, &pid, &reason, dir.file("here"))) << reason;
    EXPECT_EQ(wait_exit_code(pid), 0);
    EXPECT_EQ(orv_test::read_bytes(dir.file("out")), dir.file("here") + "\n");
}

// A started program begins with the soft descriptor limit it is given, else with this process's.
TEST(Spawn, started_programs_begin_with_the_descriptor_limit_they_are_given) {
    orv_test::TempDir dir;
    const std::string script = dir.file("limit.sh");
    orv_test::write_bytes(script, "#!/bin/sh\nulimit -Sn > \"$1\"\n");
    ::chmod(script.c_str(), 0755);
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_GT(own.rlim_cur, 64u);
    const struct {
        rlim_t given;
        rlim_t expected;
    } cases[] = {{64, 64}, {0, own.rlim_cur}};
    for (const auto& c : cases) {
        platform::set_started_programs_descriptor_limit(c.given);
        pid_t pid = -1;
        std::string reason;
        ASSERT_TRUE(platform::spawn_detached(script, {dir.file("out")}, &pid, &reason)) << reason;
        EXPECT_EQ(wait_exit_code(pid), 0);
        EXPECT_EQ(orv_test::read_bytes(dir.file("out")), std::to_string(c.expected) + "\n") << c.given;
    }
    platform::set_started_programs_descriptor_limit(0);
}

}  // namespace

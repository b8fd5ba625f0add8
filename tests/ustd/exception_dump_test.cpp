// The crash-dump handler, in child processes that really crash.
#include "ustd/exception_dump.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "ustd/log.h"

namespace {

using ustd_test::read_file;
using ustd_test::TempDir;

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

// Runs `body` in a child process prepared for crashing (no core file, default dispositions so
// that the sanitizers' own handlers are out of the way) and returns its wait status.
template <class Body>
int run_child(Body body, const std::string& stdout_path = "") {
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct rlimit no_core {
            0, 0
        };
        ::setrlimit(RLIMIT_CORE, &no_core);
        for (int sig : ExceptionDump::kSignals) ::signal(sig, SIG_DFL);
        if (!stdout_path.empty()) {
            const int fd = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, STDOUT_FILENO);
        }
        body();
        ::_exit(99);  // the body should not return
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// <exe><5 to 8 digits>_<3 to 6 digits>.dmp
bool is_dump_name(const std::string& name) {
    const std::string& exe = ExceptionDump::instance().exe_name();
    if (name.rfind(exe, 0) != 0) return false;
    size_t i = exe.size();
    auto digits = [&](size_t lo, size_t hi) {
        size_t n = 0;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i, ++n;
        return n >= lo && n <= hi;
    };
    if (!digits(5, 8) || i >= name.size() || name[i++] != '_' || !digits(3, 6)) return false;
    return name.substr(i) == ".dmp";
}

void crash_with(int sig) {
    switch (sig) {
        case SIGSEGV: {
            // A real fault: a write to an unmapped page (not null, so no sanitizer check fires).
            volatile int* bad = reinterpret_cast<volatile int*>(uintptr_t{16});
            *bad = 1;
            break;
        }
        case SIGABRT:
            std::abort();
        default:
            ::raise(sig);
    }
}

// Each fatal signal leaves exactly one dump file named after the executable, date and time,
// holding a backtrace, and the process still dies of that signal.
TEST(ExceptionDump, fatal_signal_leaves_one_dump_and_process_dies_of_it) {
    struct {
        const char* what;
        int sig;
    } cases[] = {{"segfault", SIGSEGV}, {"abort", SIGABRT}, {"raised SIGSEGV", SIGSEGV},
                 {"bus error", SIGBUS}, {"FPE", SIGFPE},    {"illegal instruction", SIGILL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const bool raised = std::string(c.what).rfind("raised", 0) == 0;
        const int status = run_child([&] {
            ExceptionDump::instance().install_exception_filter(dir.path().c_str(), nullptr);
            if (raised) {
                ::raise(c.sig);
            } else {
                crash_with(c.sig);
            }
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.sig);
        const auto names = files_in(dir.path());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(is_dump_name(names[0])) << names[0];
        const std::string text = read_file(dir.file(names[0]));
        EXPECT_NE(text.find("Signal " + std::to_string(c.sig)), std::string::npos) << text;
        EXPECT_NE(text.find("Backtrace:"), std::string::npos);
    }
}

// A dump file that exists already (a second crash in the same second) is not replaced, and no
// other dump is written.
TEST(ExceptionDump, existing_dump_file_means_no_dump) {
    TempDir dir;
    // The names of this second and the next few: the child crashes within them.
    std::vector<std::string> taken;
    const time_t now = ::time(nullptr);
    for (int i = 0; i < 5; ++i) {
        const time_t t = now + i;
        struct tm local {};
        localtime_r(&t, &local);
        taken.push_back(ExceptionDump::format_dump_name(ExceptionDump::instance().exe_name().c_str(), local));
        ustd_test::touch(dir.file(taken.back()), "first");
    }
    const int status = run_child([&] {
        ExceptionDump::instance().install_exception_filter(dir.path().c_str(), nullptr);
        std::abort();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_EQ(files_in(dir.path()).size(), taken.size());
    for (const auto& name : taken) EXPECT_EQ(read_file(dir.file(name)), "first");
}

void previous_abort_handler(int) {
    static const char kText[] = "previous handler ran\n";
    (void)!::write(STDOUT_FILENO, kText, sizeof(kText) - 1);
    ::_exit(42);
}

void dump_written(const char* path) {
    (void)!::write(STDOUT_FILENO, "callback:", 9);
    (void)!::write(STDOUT_FILENO, path, std::strlen(path));
    (void)!::write(STDOUT_FILENO, "\n", 1);
}

// After the dump the signal goes to the handler that was installed before, with the log line
// that says so; the callback hears the dump's path.
TEST(ExceptionDump, passes_signal_to_previous_handler) {
    TempDir dir;
    const std::string out = dir.file("stdout.txt");
    const std::string dumps = dir.file("dump");
    std::filesystem::create_directory(dumps);
    const int status = run_child(
        [&] {
            ::signal(SIGABRT, &previous_abort_handler);
            ExceptionDump::instance().install_exception_filter(dumps.c_str(), &dump_written);
            ::raise(SIGABRT);
        },
        out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
    const auto names = files_in(dumps);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(read_file(out), "callback:" + dumps + "/" + names[0] +
                                  "\n[ExceptionDump]-->Call PreTopExceptionFilter\nprevious handler ran\n");
}

// The dump path joins the folder (with its separator) and the name pattern without padding.
TEST(ExceptionDump, dump_name_has_no_zero_padding) {
    struct tm t {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 9;
    t.tm_hour = 7;
    t.tm_min = 5;
    t.tm_sec = 3;
    EXPECT_EQ(ExceptionDump::format_dump_name("orvandel.exe", t), "orvandel.exe202639_753.dmp");
    const std::string path = ExceptionDump::instance().make_dump_path();
    EXPECT_EQ(path.rfind(ExceptionDump::instance().folder(), 0), 0u);
    EXPECT_EQ(ExceptionDump::instance().folder().back(), '/');
}

// TracerPid of /proc/self/status tells whether a debugger is attached.
TEST(ExceptionDump, tracer_pid_is_read_from_status) {
    struct {
        const char* text;
        long pid;
    } cases[] = {
        {"Name:\ttest\nState:\tR\nTracerPid:\t0\nUid:\t0\n", 0},
        {"Name:\tgdb-run\nTracerPid:\t4242\n", 4242},
        {"TracerPid:\t17\n", 17},
        {"Name:\tno tracer line\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ExceptionDump::tracer_pid(c.text), c.pid) << c.text;
    EXPECT_FALSE(ExceptionDump::debugger_present());
}

// With a tracer attached, installing changes nothing.
TEST(ExceptionDump, nothing_is_installed_under_a_debugger) {
    TempDir dir;
    const int status = run_child([&] {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(77);
        if (!ExceptionDump::debugger_present()) ::_exit(78);
        ExceptionDump::instance().install_exception_filter(dir.path().c_str(), nullptr);
        struct sigaction current {};
        ::sigaction(SIGSEGV, nullptr, &current);
        ::_exit(current.sa_handler == SIG_DFL && !ExceptionDump::instance().installed() ? 0 : 1);
    });
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "ptrace is not allowed here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A crash writes the log lines still buffered before its dump; the dump is 0600 in a 0700
// folder whatever the umask.
TEST(ExceptionDump, crash_keeps_buffered_log_lines_and_writes_a_private_dump) {
    TempDir dir;
    const std::string dumps = dir.file("dump");
    const std::string logs = dir.file("log");
    const int status = run_child([&] {
        ::umask(0);
        ustd::log::set_directory(logs.c_str());
        ustd::log::set_name("crash");
        ustd::log::set_outputs(ustd::log::kOutputFile);
        ustd::log::set_format(0);
        ExceptionDump::instance().install_exception_filter(dumps.c_str(), nullptr);
        ustd::log::print(ustd::log::kInfo, "x.cpp", 1, "f", "the line before the crash");
        crash_with(SIGSEGV);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    const auto names = files_in(dumps);
    ASSERT_EQ(names.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat((dumps + "/" + names[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dumps.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const auto log_files = files_in(logs);
    ASSERT_EQ(log_files.size(), 1u);
    EXPECT_EQ(read_file(logs + "/" + log_files[0]), "[Info]|the line before the crash\n");
}

}  // namespace

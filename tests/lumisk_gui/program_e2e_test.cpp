// The lumisk program itself (offscreen): a second start raises the first and leaves no log
// file; a fatal signal leaves one dump named by the pattern.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/eventually.h"
#include "support/loopback_link.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

class LumiskProgram : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("lumisk_e2e_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "lock");
        fs::copy_file(LUMISK_PROGRAM, dir_ / "bin" / "lumisk");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("LUMISK_LOCK_DIR", (dir_ / "lock").c_str(), 1);
        ::setenv("LUMISK_SETTINGS", (dir_ / "lumisk.ini").c_str(), 1);
        // No server: a loopback port that nobody listens on, no installation to check.
        std::ofstream(dir_ / "lumisk.ini") << "[Console]\nServerPort=" << no_server_.port()
                                           << "\nUpdateFolder=" << (dir_ / "no-server").string()
                                           << "\n[PersonalDisk]\nBroadcastAddress=127.0.0.1\n";
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
    void TearDown() override {
        for (pid_t pid : started_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(dir_);
    }
    pid_t start() {
        pid_t pid = 0;
        const std::string program = (dir_ / "bin" / "lumisk").string();
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    std::vector<fs::path> files(const char* sub) {
        std::vector<fs::path> out;
        if (fs::exists(dir_ / "bin" / sub))
            for (const auto& e : fs::directory_iterator(dir_ / "bin" / sub)) out.push_back(e.path());
        return out;
    }
    // Waits (bounded) until the condition holds: the program starts in its own time.
    template <typename F>
    bool eventually(F f) {
        return support::eventually(f);
    }
    std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
    const support::RefusingPort no_server_;  // held while the program runs: nobody else takes it
    std::vector<pid_t> started_;
};

}  // namespace

TEST_F(LumiskProgram, second_instance_raises_the_first_and_leaves_no_log) {
    const pid_t first = start();
    started_.push_back(first);
    // Started as soon as the first holds its lock, before the first's raise socket listens: the
    // second waits for the socket.
    ASSERT_TRUE(eventually([&] { return !fs::is_empty(dir_ / "lock"); }));
    const pid_t second = start();
    started_.push_back(second);
    int status = 0;
    ASSERT_TRUE(eventually([&] { return ::waitpid(second, &status, WNOHANG) == second; }))
        << "the second console did not end";
    started_.pop_back();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(files("log").size(), 1u);  // the second console wrote none
    EXPECT_TRUE(eventually([&] { return read(files("log")[0]).find("coming to the front") != std::string::npos; }));
}

TEST_F(LumiskProgram, fatal_signal_leaves_one_dump) {
    const pid_t pid = start();
    // Sent once the program runs its event loop (its first connect has failed): a signal sent
    // while a thread still loads Qt's plug-ins may land inside the loader, whose lock the dump's
    // backtrace then waits for.
    ASSERT_TRUE(eventually([&] {
        return !files("log").empty() && read(files("log")[0]).find("Connection refused") != std::string::npos;
    }));
    ::kill(pid, SIGSEGV);
    int status = 0;
    pid_t ended = 0;
    support::eventually([&] { return (ended = ::waitpid(pid, &status, WNOHANG)) != 0; }, std::chrono::seconds(60));
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ASSERT_EQ(ended, pid) << "the console did not end within 60 s of its SIGSEGV";
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto dumps = files("dump");
    ASSERT_EQ(dumps.size(), 1u);
    // "lumisk<y><m><d>_<H><M><S>.dmp", no zero padding: digits only around the one '_'.
    const std::string name = dumps[0].filename().string();
    ASSERT_GT(name.size(), std::string("lumisk_.dmp").size());
    EXPECT_EQ(name.rfind("lumisk", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".dmp") << name;
    const std::string stamp = name.substr(6, name.size() - 10);
    const size_t sep = stamp.find('_');
    ASSERT_NE(sep, std::string::npos) << name;
    EXPECT_GE(sep, 6u);  // year and at least one digit each for month and day
    EXPECT_TRUE(std::all_of(stamp.begin(), stamp.end(), [](char c) { return c == '_' || (c >= '0' && c <= '9'); }))
        << name;
}

// Linux has no virtual-disk driver: a start says so in one Info line and logs no Error for it.
TEST_F(LumiskProgram, missing_driver_is_one_info_line) {
    started_.push_back(start());
    // The log-in's first connect fails after the driver was looked for: the log holds both by then.
    ASSERT_TRUE(eventually([&] {
        return !files("log").empty() && read(files("log")[0]).find("Connection refused") != std::string::npos;
    }));
    const std::string log = read(files("log")[0]);
    EXPECT_NE(log.find("no virtual-disk driver on this system"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Error]"), std::string::npos) << log;
}

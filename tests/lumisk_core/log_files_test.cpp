// The update and sync log files: the line format byte for byte, reading back, the rules on
// which entries are written, and what survives a crash, a full file system, a failing write
// and the 10 GiB limit.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "datamgr/DataMgr.h"
#include "gbk_fixtures.h"
#include "log_capture.h"
#include "platform/test_temp_dir.h"

namespace {

using namespace cy::bv;
using Task = DataMgr::Task;

constexpr uint32_t kServer = 0x0A000002;  // 10.0.0.2

Task entry(uint32_t kind, uint32_t server, const std::string& message, uint32_t error = 0, int32_t row = 0) {
    Task t;
    t.kind = kind;
    t.server = server;
    t.time = 1457341501;
    t.error = error;
    t.message = message;
    t.row = row;
    return t;
}

class LogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        model_.set_data_dir(dir_.path());
        ASSERT_TRUE(model_.start());
    }
    std::string update_path() const { return dir_.path() + "/data/updateloginfo.txt"; }
    std::string sync_path() const { return dir_.path() + "/data/syncloginfo_10.0.0.2.txt"; }

    orv_test::TempDir dir_;
    DataMgr model_;
};

// The example entry: one line "row|server|error|time|message" with CR LF, in the file named
// after the dotted address; it reads back as kind 1 with row 0.
TEST_F(LogFiles, sync_entry_written_byte_for_byte_and_read_back) {
    std::list<Task> read;
    EXPECT_TRUE(model_.read_sync_log(kServer, read));  // enables the server's log
    EXPECT_TRUE(read.empty());
    model_.post_log_info(entry(5, kServer, "abc", 1, 3));
    model_.flush_logs();
    EXPECT_EQ(orv_test::read_bytes(sync_path()), "3|167772162|1|1457341501|abc\r\n");
    ASSERT_TRUE(model_.read_sync_log(kServer, read));
    ASSERT_EQ(read.size(), 1u);
    Task expected = entry(1, kServer, "abc", 1, 0);
    EXPECT_EQ(read.front(), expected);
}

// A sync entry for a server whose log the page never read is dropped.
TEST_F(LogFiles, sync_entry_before_first_read_is_not_written) {
    model_.post_log_info(entry(1, kServer, "early"));
    model_.flush_logs();
    EXPECT_FALSE(std::filesystem::exists(sync_path()));
    std::list<Task> read;
    EXPECT_FALSE(model_.read_sync_log(0, read));
}

// A missing update log reads as false and empty and is not created; the first entry creates
// the folder and the file.
TEST_F(LogFiles, update_log_created_by_first_entry) {
    std::list<Task> read;
    EXPECT_FALSE(model_.read_update_log(read));
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/data"));
    model_.clear_update_log();  // never opened: nothing happens
    model_.clear_sync_log(kServer);
    model_.post_log_info(entry(0, 0, "first"));
    model_.flush_logs();
    ASSERT_TRUE(model_.read_update_log(read));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.front().message, "first");
    EXPECT_EQ(read.front().kind, 0u);
    model_.clear_update_log();
    EXPECT_EQ(orv_test::read_bytes(update_path()), "");
}

// A '|' in a message no longer loses the entry; CR and LF become blanks instead of forging a
// line; GBK texts with trail bytes '|', '\\' and letters come back unchanged.
TEST_F(LogFiles, messages_with_separators_and_gbk_read_back) {
    std::vector<std::string> messages = {"a|b|c", "x\r\n0|0|0|0|forged", ""};
    for (const std::string& text : lumisk_test::gbk_trail_fixtures()) messages.push_back(text);
    for (const std::string& m : messages) model_.post_log_info(entry(0, 0, m));
    model_.flush_logs();
    std::list<Task> read;
    ASSERT_TRUE(model_.read_update_log(read));
    ASSERT_EQ(read.size(), messages.size());
    auto it = read.begin();
    EXPECT_EQ((it++)->message, "a|b|c");
    EXPECT_EQ((it++)->message, "x  0|0|0|0|forged");
    EXPECT_EQ((it++)->message, "");
    for (size_t i = 3; i < messages.size(); ++i) EXPECT_EQ((it++)->message, messages[i]);
}

struct LineCase {
    const char* line;
    bool parses;
    uint32_t server;
    uint32_t error;
    uint32_t time;
    const char* message;
};

TEST(LogLine, parse_table) {
    const LineCase cases[] = {
        {"1|2|3|4|m", true, 2, 3, 4, "m"},
        {"|||", false, 0, 0, 0, ""},
        {"||||", true, 0, 0, 0, ""},
        {"x|y|1z|4|m|n", true, 0, 1, 4, "m|n"},
        {"", false, 0, 0, 0, ""},
        {"1|2|3", false, 0, 0, 0, ""},
    };
    for (const LineCase& c : cases) {
        Task t;
        t.row = 7;
        ASSERT_EQ(DataMgr::parse_log_line(c.line, t), c.parses) << c.line;
        if (!c.parses) continue;
        EXPECT_EQ(t.server, c.server) << c.line;
        EXPECT_EQ(t.error, c.error) << c.line;
        EXPECT_EQ(t.time, c.time) << c.line;
        EXPECT_EQ(t.message, c.message) << c.line;
        EXPECT_EQ(t.row, 0);
    }
}

// Lines a crash left unfinished are not read, and the next entry does not run into them.
TEST_F(LogFiles, unfinished_last_line_is_cut_before_the_next_entry) {
    std::filesystem::create_directories(dir_.path() + "/data");
    orv_test::write_bytes(update_path(), "0|0|0|1|one\r\n0|0|0|2|two\r\n0|0|0|3|thr");
    std::list<Task> read;
    ASSERT_TRUE(model_.read_update_log(read));
    EXPECT_EQ(read.size(), 2u);
    model_.post_log_info(entry(0, 0, "four"));
    model_.flush_logs();
    read.clear();
    ASSERT_TRUE(model_.read_update_log(read));
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read.back().message, "four");
}

// An injected failing write loses only that entry, cuts back what it wrote, is logged, and
// the next entry is written.
TEST_F(LogFiles, failing_write_loses_only_its_entry) {
    lumisk_test::LogCapture log;
    int calls = 0;
    model_.set_log_writer([&calls](int fd, const char* data, size_t size) -> ssize_t {
        ++calls;
        if (calls == 2) return ::write(fd, data, size / 2);  // half of the second entry
        if (calls == 3) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    });
    model_.post_log_info(entry(0, 0, "one"));
    model_.post_log_info(entry(0, 0, "two is lost"));
    model_.post_log_info(entry(0, 0, "three"));
    model_.flush_logs();
    EXPECT_EQ(orv_test::read_bytes(update_path()), "0|0|0|1457341501|one\r\n0|0|0|1457341501|three\r\n");
    EXPECT_NE(log.text().find("write failed"), std::string::npos);
}

// A log of 10 GiB or more is emptied before the next line, so it then holds that line alone.
TEST_F(LogFiles, log_over_ten_gib_is_emptied) {
    lumisk_test::LogCapture log;
    std::filesystem::create_directories(dir_.path() + "/data");
    orv_test::write_bytes(update_path(), "");
    if (::truncate(update_path().c_str(), 10737418240LL) != 0) GTEST_SKIP() << "no sparse 10 GiB file here";
    model_.post_log_info(entry(0, 0, "after"));
    model_.flush_logs();
    EXPECT_EQ(orv_test::read_bytes(update_path()), "0|0|0|1457341501|after\r\n");
    EXPECT_NE(log.text().find("log info length is over limite"), std::string::npos);
}

// A child appending entries is killed with SIGKILL: every complete line of its file reads back,
// and each one is an entry as it was posted.
TEST(LogFilesCrash, killed_writer_leaves_only_whole_lines) {
    orv_test::TempDir dir;
    const std::string path = dir.path() + "/data/updateloginfo.txt";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        DataMgr model;
        model.set_data_dir(dir.path());
        if (!model.start()) ::_exit(2);
        for (int i = 0;; ++i) {
            model.post_log_info(entry(0, 0, "entry-" + std::to_string(i) + "-" + std::string(i % 300, 'x')));
            if (i % 64 == 0) model.flush_logs();
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    while (std::chrono::steady_clock::now() < deadline &&
           (!std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) < 200000)) {
        std::this_thread::yield();
    }
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string bytes = orv_test::read_bytes(path);
    size_t whole_lines = 0;
    for (char c : bytes) whole_lines += c == '\n' ? 1 : 0;
    ASSERT_GT(whole_lines, 0u);
    DataMgr reader;
    reader.set_data_dir(dir.path());
    std::list<Task> read;
    ASSERT_TRUE(reader.read_update_log(read));
    ASSERT_EQ(read.size(), whole_lines);
    int expected = 0;
    for (const Task& t : read) {
        ASSERT_EQ(t.message, "entry-" + std::to_string(expected) + "-" + std::string(expected % 300, 'x'));
        ++expected;
    }
}

constexpr int kSkipNoMount = 77;

// In the child, in a mount namespace of its own, with a 64 KiB tmpfs as the data folder.
int full_file_system_scenario(const std::string& root) {
    if (::unshare(CLONE_NEWNS) != 0) return kSkipNoMount;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kSkipNoMount;
    if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=64k") != 0) return kSkipNoMount;
    lumisk_test::LogCapture log;
    DataMgr model;
    model.set_data_dir(root);
    if (!model.start()) return 10;
    model.post_log_info(entry(0, 0, "before"));
    model.flush_logs();
    // Fill the file system.
    {
        std::ofstream filler(root + "/filler", std::ios::binary);
        std::string block(4096, 'f');
        for (int i = 0; i < 64 && filler; ++i) filler.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    model.post_log_info(entry(0, 0, "lost-" + std::string(9000, 'y')));
    model.flush_logs();
    if (log.text().find("write failed") == std::string::npos) return 11;
    std::filesystem::remove(root + "/filler");
    model.post_log_info(entry(0, 0, "after"));
    model.flush_logs();
    model.stop();
    const std::string bytes = orv_test::read_bytes(root + "/data/updateloginfo.txt");
    if (bytes != "0|0|0|1457341501|before\r\n0|0|0|1457341501|after\r\n") return 12;
    return 0;
}

TEST(LogFilesFull, full_file_system_loses_only_the_entry_being_written) {
    orv_test::TempDir dir;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(full_file_system_scenario(dir.path()));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    if (code == kSkipNoMount) GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(code, 0) << "step " << code << " of the full file system scenario failed";
}

}  // namespace

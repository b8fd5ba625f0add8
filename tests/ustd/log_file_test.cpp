// Daily log files: the change of day, deletion of old files, and the directory prefix.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <set>
#include <string>

#include "support/process_state_scope.h"
#include "support/process_state_test.h"
#include "test_support.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/logger.h"

namespace {

using ustd::Clock;
using ustd::log::Logger;
using ustd_test::file_exists;
using ustd_test::read_file;
using ustd_test::TempDir;
using ustd_test::touch;
using ustd_test::utc_ms;

class LogFileTest : public support::ProcessStateTest {
protected:
    void SetUp() override {
        logger_.set_directory(dir_.path().c_str());
        logger_.set_name("srv");
        logger_.set_outputs(ustd::log::kOutputFile);
        logger_.set_format(1);
    }

    std::string path_of_day(int day) {
        char buf[32];
        std::snprintf(buf, sizeof(buf), "srv202603%02d.log", day);
        return dir_.file(buf);
    }
    void log_line(const char* text) { logger_.write_fmt(ustd::log::kInfo, "x.cpp", 1, "f", "%s", text); }

    TempDir dir_;
    Logger logger_;
};

// The first line after midnight opens the new day's file; the line just before stays in the old.
TEST_F(LogFileTest, first_line_after_midnight_opens_new_file) {
    Clock::drive(100, utc_ms(2026, 3, 9, 23, 59, 59, 999));
    log_line("late");
    Clock::advance(1);
    log_line("early");
    logger_.flush();
    EXPECT_EQ(read_file(path_of_day(9)), "[23:59:59.999]|[Info]|late\n");
    EXPECT_EQ(read_file(path_of_day(10)), "[00:00:00.000]|[Info]|early\n");
}

// Keep 7 days, files of the 1st to the 20th: a change of day to the 20th deletes the 12th back to
// the 1st; a missing day ends the walk, so the files before it stay.
TEST_F(LogFileTest, day_change_deletes_files_past_keep_period_until_a_missing_day) {
    struct {
        const char* what;
        int missing_day;  // 0: none missing
        std::set<int> remaining;
    } cases[] = {
        {"no gap", 0, {13, 14, 15, 16, 17, 18, 19, 20}},
        {"9th missing", 9, {1, 2, 3, 4, 5, 6, 7, 8, 13, 14, 15, 16, 17, 18, 19, 20}},
        {"12th missing", 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Logger logger;
        logger.set_directory(dir.path().c_str());
        logger.set_name("srv");
        logger.set_outputs(ustd::log::kOutputFile);
        logger.set_keep_days(7);
        for (int day = 1; day <= 19; ++day) {
            if (day != c.missing_day) {
                char name[32];
                std::snprintf(name, sizeof(name), "srv202603%02d.log", day);
                touch(dir.file(name), "old\n");
            }
        }
        Clock::drive(1, utc_ms(2026, 3, 20, 0, 0, 0, 5));
        logger.write_fmt(ustd::log::kInfo, "x.cpp", 1, "f", "new day");
        std::set<int> present;
        for (int day = 1; day <= 20; ++day) {
            char name[32];
            std::snprintf(name, sizeof(name), "srv202603%02d.log", day);
            if (file_exists(dir.file(name))) present.insert(day);
        }
        EXPECT_EQ(present, c.remaining);
    }
}

// Old files are deleted at each change of day, not only at the first line.
TEST_F(LogFileTest, later_day_change_deletes_the_day_that_left_the_keep_period) {
    logger_.set_keep_days(7);
    Clock::drive(1, utc_ms(2026, 3, 19, 23, 59, 59, 0));
    log_line("a");
    touch(path_of_day(12), "old\n");
    log_line("same day: nothing deleted");
    EXPECT_TRUE(file_exists(path_of_day(12)));
    Clock::advance(1000);
    log_line("b");
    EXPECT_FALSE(file_exists(path_of_day(12)));
    EXPECT_TRUE(file_exists(path_of_day(19)));
    EXPECT_TRUE(file_exists(path_of_day(20)));
}

// Without set_directory the default "./log" is a bare prefix of the file name in the working folder.
TEST(LogDefaultDirectory, default_directory_is_a_bare_prefix) {
    const support::ClockScope clock_scope;
    TempDir dir;
    char old_cwd[PATH_MAX];
    ASSERT_NE(::getcwd(old_cwd, sizeof(old_cwd)), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    Clock::drive(1, utc_ms(2026, 3, 9, 8, 0, 0, 0));
    {
        Logger logger;
        EXPECT_EQ(logger.directory(), "./log");
        EXPECT_EQ(logger.name(), "N_A");
        EXPECT_EQ(logger.outputs(), 15u);
        EXPECT_EQ(logger.format(), 15u);
        EXPECT_EQ(logger.mask(), 127u);
        EXPECT_EQ(logger.keep_days(), 30u);
        logger.set_outputs(ustd::log::kOutputFile);
        logger.write_fmt(ustd::log::kInfo, "x.cpp", 1, "f", "x");
    }
    EXPECT_TRUE(file_exists(dir.file("logN_A20260309.log")));
    ASSERT_EQ(::chdir(old_cwd), 0);
}

// set_directory adds the separator and creates the folder (one level).
TEST_F(LogFileTest, set_directory_adds_separator_and_creates_folder) {
    const std::string sub = dir_.file("logs");
    logger_.set_directory(sub.c_str());
    EXPECT_EQ(logger_.directory(), sub + "/");
    EXPECT_TRUE(std::filesystem::is_directory(sub));
    Clock::drive(1, utc_ms(2026, 3, 9, 8, 0, 0, 0));
    log_line("in the folder");
    EXPECT_TRUE(file_exists(sub + "/srv20260309.log"));
}

// Start-up logs before the configuration names the log folder: once the folder or the name
// changes, the next line of the same day goes to the new file, not to the default one.
TEST_F(LogFileTest, new_directory_or_name_takes_effect_the_same_day) {
    Clock::drive(1, utc_ms(2026, 3, 9, 8, 0, 0, 0));
    log_line("before");
    const std::string sub = dir_.file("logs");
    logger_.set_directory(sub.c_str());
    log_line("after folder");
    logger_.set_name("orvandel");
    log_line("after name");
    logger_.flush();
    EXPECT_EQ(read_file(path_of_day(9)), "[08:00:00.000]|[Info]|before\n");
    EXPECT_EQ(read_file(sub + "/srv20260309.log"), "[08:00:00.000]|[Info]|after folder\n");
    EXPECT_EQ(read_file(sub + "/orvandel20260309.log"), "[08:00:00.000]|[Info]|after name\n");
}

// A file that cannot be opened leaves the file output off for that day; nothing fails, and the
// next day's file is written once the folder is there.
TEST_F(LogFileTest, unopenable_file_is_ignored_until_next_day) {
    const std::string missing = dir_.file("a/b");
    logger_.set_directory(missing.c_str());  // two levels: not created
    Clock::drive(1, utc_ms(2026, 3, 9, 8, 0, 0, 0));
    log_line("lost");
    std::filesystem::create_directories(missing);
    log_line("still lost: same day");
    Clock::advance(86400u * 1000u);
    log_line("found");
    logger_.flush();
    EXPECT_FALSE(file_exists(missing + "/srv20260309.log"));
    EXPECT_EQ(read_file(missing + "/srv20260310.log"), "[08:00:00.000]|[Info]|found\n");
}

}  // namespace

// Line format, level mask, cut and hex dump of the program log.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "file_logger.h"
#include "support/process_state_scope.h"
#include "support/process_state_test.h"
#include "test_support.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/logger.h"

namespace {

using ustd::Clock;
using ustd::log::Logger;
using namespace ustd_test;  // the log tests' folders, files and loggers

std::string thread_part() {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "[%04x]|", ustd::current_thread_id());
    return buf;
}

class LogLineTest : public support::ProcessStateTest {
protected:
    void SetUp() override { Clock::drive(5000, utc_ms(2026, 3, 9, 14, 3, 7, 251)); }

    std::string file_text() { return log_.flushed(); }

    FileLogger log_{"orvandel", std::nullopt};
    TempDir& dir_ = log_.dir;
    Logger& logger_ = log_.logger;
};

struct LineCase {
    const char* what;
    uint32_t format;
    uint32_t mask;
    uint32_t level;
    const char* file;
    const char* expected_after_thread;  // "" when the line has no thread part
    bool has_time;
    bool has_thread;
};

// Each prefix bit adds its part; the level name is always there; the source place is cut to the
// folder and file name.
TEST_F(LogLineTest, line_has_the_parts_its_format_bits_ask_for) {
    const LineCase cases[] = {
        {"all parts", 15, 127, 4, "..\\src\\folder\\file.cpp",
         "[Info]|[folder\\file.cpp:12]|[ns::fn]|hello 7\n", true, true},
        {"time and thread (the programs' setting)", 3, 47, 4, "x.cpp", "[Info]|hello 7\n", true, true},
        {"level name only", 0, 127, 32, "x.cpp", "[Error]|hello 7\n", false, false},
        {"source with Linux separators", 4, 127, 8, "/work/main/source/ustd/log.cpp",
         "[Warning]|[ustd/log.cpp:12]|[ns::fn]|hello 7\n", false, false},
        {"a sum of bits is Unknown", 1, 47, 3, "x.cpp", "[Unknown]|hello 7\n", true, false},
        {"debug level", 1, 127, 64, "x.cpp", "[Debug]|hello 7\n", true, false},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        FileLogger log("n", c.format);
        Logger& logger = log.logger;
        logger.set_mask(c.mask);
        logger.write_fmt(c.level, c.file, 12, "ns::fn", "hello %d", 7);
        std::string expected;
        if (c.has_time) expected += "[14:03:07.251]|";
        if (c.has_thread) expected += thread_part();
        expected += c.expected_after_thread;
        EXPECT_EQ(log.flushed(), expected);
    }
}

// A level outside the mask writes nothing, not even an empty file.
TEST_F(LogLineTest, level_outside_mask_writes_nothing) {
    logger_.set_mask(47);
    logger_.write_fmt(ustd::log::kTrace, "x.cpp", 1, "f", "never %s", "shown");
    logger_.write_fmt(0, "x.cpp", 1, "f", "level zero");
    logger_.write_fmt(128, "x.cpp", 1, "f", "level above 64");
    EXPECT_FALSE(ustd_test::file_exists(dir_.file("orvandel20260309.log")));
}

// A message longer than the line keeps the first 2047 bytes, then the line break.
TEST_F(LogLineTest, long_message_is_cut_to_2047_bytes) {
    logger_.set_format(0);
    const std::string message(5000, 'x');
    logger_.write_fmt(ustd::log::kInfo, "x.cpp", 1, "f", "%s", message.c_str());
    const std::string text = file_text();
    ASSERT_EQ(text.size(), 2048u);
    EXPECT_EQ(text.substr(0, 7), "[Info]|");
    EXPECT_EQ(text.substr(7, 2040), std::string(2040, 'x'));
    EXPECT_EQ(text.back(), '\n');
}

// The short source name counts separators from the end: depth + 1 of them.
TEST(LogShortFileName, keeps_depth_folders) {
    struct {
        const char* path;
        uint32_t depth;
        const char* expected;
    } cases[] = {
        {"..\\folder\\file.cpp", 1, "folder\\file.cpp"},
        {"a\\b\\folder\\file.cpp", 1, "folder\\file.cpp"},
        {"folder\\file.cpp", 1, "folder\\file.cpp"},
        {"file.cpp", 1, "file.cpp"},
        {"a\\b\\c\\d.cpp", 2, "b\\c\\d.cpp"},
        {"a/b/c.cpp", 0, "c.cpp"},
        {"/work/main/orvandel/main.cpp", 1, "orvandel/main.cpp"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(Logger::short_file_name(c.path, c.depth), c.expected) << c.path;
    }
}

// Only single known bits have a name.
TEST(LogLevelName, names_single_bits_and_unknown_otherwise) {
    struct {
        uint32_t level;
        const char* name;
    } cases[] = {{1, "Startup"}, {2, "Shutdown"}, {4, "Info"},    {8, "Warning"}, {16, "Trace"},
                 {32, "Error"},  {64, "Debug"},   {0, "Unknown"}, {3, "Unknown"}, {128, "Unknown"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(Logger::level_name(c.level), c.name) << c.level;
    }
}

// A 40-byte dump: one line of 32 bytes in eight groups with a double space in the middle,
// then a line of 8 bytes.
TEST_F(LogLineTest, hex_dump_lays_out_32_bytes_per_line) {
    logger_.set_format(0);
    unsigned char data[40];
    for (int i = 0; i < 40; ++i) data[i] = static_cast<unsigned char>(i);
    logger_.write_hex("x.cpp", 1, "f", data, 40);
    EXPECT_EQ(file_text(),
              "[Error]|\n"
              "00010203 04050607 08090a0b 0c0d0e0f  10111213 14151617 18191a1b 1c1d1e1f\n"
              "20212223 24252627 \n");
}

// A dump needs the Error bit in the mask and a length above 0.
TEST_F(LogLineTest, hex_dump_without_error_bit_or_bytes_prints_nothing) {
    unsigned char data[4] = {1, 2, 3, 4};
    logger_.set_mask(15);
    logger_.write_hex("x.cpp", 1, "f", data, 4);
    logger_.set_mask(127);
    logger_.write_hex("x.cpp", 1, "f", data, 0);
    logger_.write_hex("x.cpp", 1, "f", data, -1);
    EXPECT_FALSE(ustd_test::file_exists(dir_.file("orvandel20260309.log")));
}

// A dump too long for one line stops while the line buffer still has room, ending in a break.
TEST_F(LogLineTest, hex_dump_of_large_buffer_stays_within_line) {
    logger_.set_format(0);
    std::string data(4000, '\xab');
    logger_.write_hex("x.cpp", 1, "f", data.data(), static_cast<int>(data.size()));
    const std::string text = file_text();
    EXPECT_LE(text.size(), 2048u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.substr(0, 17), "[Error]|\nabababab");
}

// Console output carries the same line as the file.
TEST_F(LogLineTest, console_output_gets_the_line) {
    FILE* console = std::tmpfile();
    ASSERT_NE(console, nullptr);
    logger_.set_console(console);
    logger_.set_outputs(ustd::log::kOutputConsole);
    logger_.set_format(1);
    logger_.write_fmt(ustd::log::kStartup, "x.cpp", 1, "f", "up");
    logger_.flush();
    std::rewind(console);
    char buf[128] = {};
    const size_t n = std::fread(buf, 1, sizeof(buf) - 1, console);
    std::fclose(console);
    EXPECT_EQ(std::string(buf, n), "[14:03:07.251]|[Startup]|up\n");
    EXPECT_FALSE(ustd_test::file_exists(dir_.file("orvandel20260309.log")));
}

// GBK text in a message reaches the file as UTF-8; a cut double-byte character shows as '?'.
TEST_F(LogLineTest, gbk_message_is_written_as_utf8) {
    if (!ustd::log::literals_are_gbk()) {
        GTEST_SKIP() << "this build keeps UTF-8 literals";
    }
    logger_.set_format(0);
    // "成功" in GBK is B3 C9 B9 A6; in UTF-8 E6 88 90 E5 8A 9F.
    logger_.write_fmt(ustd::log::kInfo, "x.cpp", 1, "f", "%s", "\xb3\xc9\xb9\xa6 ok \xb3");
    EXPECT_EQ(file_text(), "[Info]|\xe6\x88\x90\xe5\x8a\x9f ok ?\n");
}

void call_hook(uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    ustd::log::asio_log_hook(level, "net.cpp", 3, "io", format, args);
    va_end(args);
}

// Network-library levels map onto ours: the known bits stay, anything else is Trace.
TEST(LogAsioHook, maps_levels) {
    struct {
        uint32_t in;
        uint32_t out;
    } cases[] = {{1, 1}, {2, 2}, {4, 4}, {8, 8}, {32, 32}, {64, 64}, {16, 16}, {128, 16}, {0, 16}, {3, 16}};
    for (const auto& c : cases) {
        EXPECT_EQ(ustd::log::map_asio_log_level(c.in), c.out) << c.in;
    }
}

// A network-library message at its level 128 is written as Trace only when the mask holds 16.
TEST(LogAsioHook, level_128_is_written_as_trace_only_with_trace_in_mask) {
    const support::ClockScope clock_scope;
    TempDir dir;
    // The process-wide Logger keeps its file for the day: a new day per run opens one in `dir`.
    static int run = 0;
    const int day = 1 + (run++ % 28);
    Clock::drive(1, utc_ms(2026, 2, day, 1, 2, 3, 4));
    ustd::log::set_directory(dir.path().c_str());
    ustd::log::set_name("hook");
    ustd::log::set_outputs(ustd::log::kOutputFile);
    ustd::log::set_format(0);
    ustd::log::install_asio_log_hook(
        [](ustd::log::AsioLogFunction f) { EXPECT_EQ(f, &ustd::log::asio_log_hook); });
    EXPECT_EQ(ustd::log::asio_hook_mask(), 127u);
    ustd::log::set_mask(47);
    call_hook(128, "dropped %d", 1);
    ustd::log::set_mask(63);
    call_hook(128, "kept %d", 2);
    call_hook(4, "info %d", 3);
    ustd::log::set_asio_hook_mask(8);
    call_hook(4, "masked by the hook %d", 4);
    char name[32];
    std::snprintf(name, sizeof(name), "hook202602%02d.log", day);
    ustd::log::flush();
    EXPECT_EQ(read_file(dir.file(name)), "[Trace]|kept 2\n[Info]|info 3\n");
}

}  // namespace

// A native path in a log line: the log turns its GBK lines into UTF-8 as it writes them, so a
// path put in through platform::log_name reads in the file exactly as it is on disk (a Chinese
// folder name included), while the same UTF-8 bytes put in as they are come out garbled.
#include <gtest/gtest.h>

#include <string>

#include "platform/native_name.h"
#include "support/process_state_scope.h"
#include "test_support.h"
#include "ustd/clock.h"
#include "ustd/logger.h"

namespace {

TEST(LogNativePath, a_chinese_folder_reads_in_the_file_as_it_is_on_disk) {
    const support::ClockScope clock_scope;
    ustd::Clock::drive(100, ustd_test::utc_ms(2026, 3, 9, 12, 0, 0, 0));
    ustd_test::TempDir dir;
    ustd::log::Logger logger;
    logger.set_directory(dir.path().c_str());
    logger.set_name("srv");
    logger.set_outputs(ustd::log::kOutputFile);
    logger.set_format(0);
    const std::string native = reinterpret_cast<const char*>(u8"/srv/网吧/游戏/英雄联盟");
    logger.write_fmt(ustd::log::kInfo, "x.cpp", 1, "f", "opened %s", platform::log_name(native).c_str());
    logger.write_fmt(ustd::log::kInfo, "x.cpp", 1, "f", "raw %s", native.c_str());
    logger.flush();
    const std::string text = ustd_test::read_file(dir.file("srv20260309.log"));
    EXPECT_NE(text.find("opened " + native + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("raw " + native + "\n"), std::string::npos) << text;
}

}  // namespace

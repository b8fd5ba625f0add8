// The log capture the console tests read log lines through: every line the log writes from
// another thread while a test keeps reading the capture is there, once, when the writer ends.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "log_capture.h"
#include "ustd/log.h"

namespace {

using lumisk_test::count_of;

TEST(LogCapture, keeps_every_line_written_while_it_is_read) {
    constexpr int kLines = 3000;
    lumisk_test::LogCapture log;
    std::atomic<bool> done{false};
    // Warnings are written at once, the other lines with the next flush: both while reading.
    std::thread writer([&] {
        for (int i = 0; i < kLines; ++i)
            USTD_LOG(i % 5 == 0 ? ustd::log::kWarning : ustd::log::kDebug, "capture line %d.", i);
        done = true;
    });
    size_t reads = 0;
    while (!done.load()) {
        ustd::log::flush();
        reads += log.text().empty() ? 0 : 1;
    }
    writer.join();
    ustd::log::flush();
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "capture line "), static_cast<size_t>(kLines)) << "after " << reads << " reads";
    for (int i : {0, 1, kLines / 2, kLines - 1})
        EXPECT_EQ(count_of(text, "capture line " + std::to_string(i) + "."), 1u) << i;
}

}  // namespace

#include "platform/stop_signal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using platform::StopSignal;

namespace {

// Each test runs in its own process (gtest_discover_tests), so the process-wide flag starts clear.

// Without a stop the wait ends at its time-out and reports no stop.
TEST(StopSignal, wait_times_out_without_stop) {
    StopSignal::instance().reset();
    EXPECT_FALSE(StopSignal::instance().wait(std::chrono::milliseconds(0)));
    EXPECT_FALSE(StopSignal::instance().wait(std::chrono::milliseconds(20)));
}

// SIGINT, SIGTERM and SIGHUP each set the flag and wake the waiter.
TEST(StopSignal, stop_signals_wake_the_waiter) {
    auto& stop = StopSignal::instance();
    ASSERT_TRUE(stop.install());
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        stop.reset();
        std::thread sender([sig] { std::raise(sig); });
        EXPECT_TRUE(stop.wait(std::chrono::seconds(60))) << sig;
        sender.join();
    }
}

// A stop requested from another thread wakes a waiter that is already blocked.
TEST(StopSignal, request_from_another_thread_wakes_a_blocked_waiter) {
    auto& stop = StopSignal::instance();
    stop.reset();
    std::thread requester([&] { stop.request_stop(); });
    EXPECT_TRUE(stop.wait(std::chrono::seconds(60)));
    requester.join();
    EXPECT_TRUE(stop.stop_requested());
}

}  // namespace

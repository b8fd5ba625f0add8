#include "platform/stop_signal.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

// SIGINT, SIGTERM and SIGHUP each set the flag and wake the waiter; the cause names the signal
// and its sender (this process), and the first of two signals is the one kept.
TEST(StopSignal, stop_signals_wake_the_waiter) {
    auto& stop = StopSignal::instance();
    ASSERT_TRUE(stop.install());
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        stop.reset();
        EXPECT_EQ(stop.cause().signal, 0);
        std::thread sender([sig] { std::raise(sig); });
        EXPECT_TRUE(stop.wait(std::chrono::seconds(60))) << sig;
        sender.join();
        const StopSignal::Cause cause = stop.cause();
        EXPECT_EQ(cause.signal, sig);
        EXPECT_TRUE(cause.sender_known);
        EXPECT_EQ(cause.sender_pid, ::getpid());
        EXPECT_EQ(cause.sender_uid, ::getuid());
        std::raise(sig == SIGINT ? SIGTERM : SIGINT);
        EXPECT_EQ(stop.cause().signal, sig);
    }
    EXPECT_STREQ(StopSignal::signal_name(SIGTERM), "SIGTERM");
    stop.reset();
    EXPECT_EQ(stop.cause().signal, 0);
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

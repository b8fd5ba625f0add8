#include "base/stop_flag.h"

#include <gtest/gtest.h>

#include <system_error>
#include <thread>

#include "platform/stop_signal.h"

namespace {

// Each test runs in its own process, so the stop flag starts clear.

// A lock that is not held is a programming error reported by an exception.
TEST(StopFlag, wait_without_held_lock_throws) {
    std::mutex mutex;
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    EXPECT_THROW(base::wait_stop_flag(lock, std::chrono::steady_clock::now()), std::system_error);
}

// A passed deadline returns the clear flag at once, with the lock held again.
TEST(StopFlag, wait_returns_false_at_deadline) {
    platform::StopSignal::instance().reset();
    std::mutex mutex;
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_FALSE(base::wait_stop_flag(lock, std::chrono::steady_clock::now()));
    EXPECT_TRUE(lock.owns_lock());
}

// A stop requested on another thread ends the wait with the flag set.
TEST(StopFlag, request_stop_ends_the_wait) {
    platform::StopSignal::instance().reset();
    std::mutex mutex;
    std::unique_lock<std::mutex> lock(mutex);
    std::thread other([] { base::request_stop(); });
    EXPECT_TRUE(base::wait_stop_flag(lock, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    other.join();
    EXPECT_TRUE(base::stop_requested());
}

}  // namespace

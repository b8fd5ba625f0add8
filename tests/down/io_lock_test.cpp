// The drive I/O lock: one claim per drive at a time, drives independent, is_locked never waits.
// The scenario runs under ThreadSanitizer in the TSan build.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "down/IoLock.h"

namespace {

// A second claim of the same drive runs only after the first ends.
TEST(IoLock, same_drive_claims_run_one_after_the_other) {
    auto& lock = bs::io::IoLock::instance();
    std::mutex order_mutex;
    std::vector<std::string> order;
    auto note = [&](const char* what) {
        std::lock_guard<std::mutex> g(order_mutex);
        order.push_back(what);
    };
    std::atomic<bool> release{false}, a_in{false}, b_trying{false};
    std::thread a([&] {
        lock.lock('Q');
        note("a in");
        a_in = true;
        while (!release) std::this_thread::yield();
        note("a out");
        lock.unlock('Q');
    });
    while (!a_in) std::this_thread::yield();
    std::thread b([&] {
        b_trying = true;
        lock.lock('Q');
        note("b in");
        lock.unlock('Q');
    });
    while (!b_trying) std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    EXPECT_TRUE(lock.is_locked('Q'));  // answers at once while the claim lasts
    release = true;
    a.join();
    b.join();
    EXPECT_EQ(order, (std::vector<std::string>{"a in", "a out", "b in"}));
    EXPECT_FALSE(lock.is_locked('Q'));
}

// Claims of two drives run at the same time: the second completes while the first holds.
TEST(IoLock, different_drives_run_at_once) {
    auto& lock = bs::io::IoLock::instance();
    std::atomic<bool> release{false}, held{false};
    std::thread a([&] {
        lock.lock('R');
        held = true;
        while (!release) std::this_thread::yield();
        lock.unlock('R');
    });
    while (!held) std::this_thread::yield();
    std::thread b([&] {
        lock.lock('S');
        EXPECT_TRUE(lock.is_locked('S'));
        lock.unlock('S');
    });
    b.join();  // would hang if drive S waited for drive R
    EXPECT_TRUE(lock.is_locked('R'));
    release = true;
    a.join();
}

// A wait for a claimed drive ends, without a claim, once its cancel flag is set and the drive's
// waiters are woken; the claim that lasts is not disturbed and the drive is free after it.
TEST(IoLock, a_cancelled_wait_gives_up_without_claiming) {
    auto& lock = bs::io::IoLock::instance();
    lock.lock('T');
    std::atomic<bool> cancel{false}, waiting{false}, done{false}, claimed{true};
    std::thread b([&] {
        waiting = true;
        claimed = lock.lock('T', cancel);
        done = true;
    });
    while (!waiting) std::this_thread::yield();
    cancel = true;
    lock.wake('T');
    b.join();  // would hang while the first claim lasts
    EXPECT_TRUE(done);
    EXPECT_FALSE(claimed);
    EXPECT_TRUE(lock.is_locked('T'));
    lock.unlock('T');
    EXPECT_FALSE(lock.is_locked('T'));
    const std::atomic<bool> never{false};
    EXPECT_TRUE(lock.lock('T', never));
    lock.unlock('T');
}

// Keys are the path's first character exactly: 'd' and 'D' are different drives; a drive never
// claimed is free.
TEST(IoLock, keys_are_case_sensitive_and_unknown_drives_free) {
    auto& lock = bs::io::IoLock::instance();
    EXPECT_FALSE(lock.is_locked('Z'));
    lock.lock('D');
    EXPECT_TRUE(lock.is_locked('D'));
    EXPECT_FALSE(lock.is_locked('d'));
    lock.unlock('D');
    EXPECT_FALSE(lock.is_locked('D'));
}

}  // namespace

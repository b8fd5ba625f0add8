// The shared instance-getter shape: one object however many threads ask first.
#include "ustd/singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_built{0};

struct Service {
    Service() { ++g_built; }
    ~Service() { --g_built; }
};

constinit ustd::SingletonHolder<Service> g_holder;
constinit ustd::SingletonHolder<Service, std::recursive_mutex> g_recursive_holder;

// Many threads calling the getter for the first time at once get one object, built once.
TEST(SingletonHolder, concurrent_first_calls_build_one_object) {
    std::atomic<bool> go{false};
    std::vector<Service*> seen(16, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            seen[i] = g_holder.get();
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(g_built.load(), 1);
    for (Service* s : seen) EXPECT_EQ(s, seen[0]);
    g_holder.release();
    EXPECT_EQ(g_built.load(), 0);
    EXPECT_EQ(g_holder.peek(), nullptr);
}

// Release of an empty holder does nothing; a getter after release builds a new object.
TEST(SingletonHolder, getter_after_release_builds_again) {
    g_recursive_holder.release();
    Service* first = g_recursive_holder.get();
    ASSERT_NE(first, nullptr);
    g_recursive_holder.release();
    EXPECT_EQ(g_recursive_holder.peek(), nullptr);
    Service* second = g_recursive_holder.get([] { return new Service(); });
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(g_built.load(), 1);
    // The recursive lock may be taken again by its holder.
    std::lock_guard<std::recursive_mutex> outer(g_recursive_holder.lock());
    g_recursive_holder.release();
    EXPECT_EQ(g_built.load(), 0);
}

}  // namespace

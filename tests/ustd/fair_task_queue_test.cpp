// Turns between links on the task threads: the queue alone, the single worker and the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"
#include "ustd/fair_task_queue.h"
#include "ustd/logger.h"
#include "ustd/task_multi_thread_impl.h"
#include "ustd/task_thread_impl.h"

namespace {

using ustd::detail::FairTaskQueue;
using ustd_test::Gate;
using ustd_test::Recorder;

// A task: its key and its number within the key.
using Item = std::pair<uint32_t, int>;

std::vector<Item> drain(FairTaskQueue<Item>& queue) {
    std::vector<Item> out;
    Item item;
    while (queue.pop(item)) out.push_back(item);
    return out;
}

// The keys take turns, one task each; each key's tasks keep their order; a key that runs dry
// leaves the turns and joins at the end when it posts again.
TEST(FairTaskQueue, keys_take_turns_in_order_of_arrival) {
    struct Case {
        const char* name;
        std::vector<uint32_t> posts;  // keys in posting order
        std::vector<uint32_t> run;    // keys in running order
    } cases[] = {
        {"one key keeps its order", {7, 7, 7}, {7, 7, 7}},
        {"a late key waits one turn", {1, 1, 1, 1, 2}, {1, 2, 1, 1, 1}},
        {"three keys alternate", {1, 1, 2, 2, 3, 3}, {1, 2, 3, 1, 2, 3}},
        {"own work is one key among the links", {1, 1, 1, 0, 0}, {1, 0, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        FairTaskQueue<Item> queue;
        std::vector<int> count(16, 0);
        for (uint32_t key : c.posts) queue.push(key, Item{key, count[key]++});
        EXPECT_EQ(queue.size(), c.posts.size()) << c.name;
        const std::vector<Item> run = drain(queue);
        std::vector<uint32_t> keys;
        std::vector<int> next(16, 0);
        for (const Item& item : run) {
            keys.push_back(item.first);
            EXPECT_EQ(item.second, next[item.first]++) << c.name << ": a key's tasks out of order";
        }
        EXPECT_EQ(keys, c.run) << c.name;
        EXPECT_TRUE(queue.empty()) << c.name;
    }
}

// A link that queued thousands delays a later link's task by one of its own at most.
TEST(FairTaskQueue, a_long_queue_delays_another_key_by_one_task) {
    FairTaskQueue<Item> queue;
    for (int i = 0; i < 5000; ++i) queue.push(1, Item{1, i});
    Item item;
    ASSERT_TRUE(queue.pop(item));  // the worker is busy with one of them
    queue.push(2, Item{2, 0});
    int before = 0;
    while (queue.pop(item) && item.first != 2) ++before;
    EXPECT_EQ(item.first, 2u);
    EXPECT_LE(before, 1);
    EXPECT_EQ(queue.size(), 5000u - 1 - static_cast<size_t>(before));
}

// Dropping a key removes its tasks and its turn; the others keep theirs.
TEST(FairTaskQueue, drop_removes_a_key_and_its_turn) {
    FairTaskQueue<Item> queue;
    for (int i = 0; i < 3; ++i) {
        queue.push(1, Item{1, i});
        queue.push(2, Item{2, i});
    }
    EXPECT_EQ(queue.drop(1), 3u);
    EXPECT_EQ(queue.drop(1), 0u);
    EXPECT_EQ(queue.waiting(1), 0u);
    EXPECT_EQ(queue.size(), 3u);
    queue.push(1, Item{1, 9});
    const std::vector<Item> run = drain(queue);
    ASSERT_EQ(run.size(), 4u);
    EXPECT_EQ(run[0], (Item{2, 0}));
    EXPECT_EQ(run[1], (Item{1, 9}));  // a new turn at the end, once
    EXPECT_EQ(run[2], (Item{2, 1}));
    EXPECT_EQ(run[3], (Item{2, 2}));
}

// The key holding the most gives its oldest task way out of turn; a key emptied so loses its
// turn. Keys may be wider than a link id (a peer address beside a session's tag).
TEST(FairTaskQueue, the_key_holding_most_gives_its_oldest_task_way) {
    FairTaskQueue<Item, uint64_t> queue;
    const uint64_t wide = (uint64_t{1} << 32) | 1;
    for (int i = 0; i < 3; ++i) queue.push(wide, Item{1, i});
    queue.push(2, Item{2, 0});
    size_t most = 0;
    EXPECT_EQ(queue.largest(most), wide);
    EXPECT_EQ(most, 3u);
    Item gone{};
    ASSERT_TRUE(queue.take_oldest(wide, gone));
    EXPECT_EQ(gone, (Item{1, 0}));
    ASSERT_TRUE(queue.take_oldest(2, gone));
    EXPECT_FALSE(queue.take_oldest(2, gone));
    EXPECT_EQ(queue.size(), 2u);
    std::vector<Item> run;
    for (Item item{}; queue.pop(item);) run.push_back(item);
    EXPECT_EQ(run, (std::vector<Item>{Item{1, 1}, Item{1, 2}}));
    EXPECT_EQ(queue.largest(most), 0u);
    EXPECT_EQ(most, 0u);
}

// An exclusive pop holds the link's next task back until done; the owner's own tasks (key 0)
// are never held back.
TEST(FairTaskQueue, exclusive_key_sits_out_until_done) {
    FairTaskQueue<Item> queue;
    queue.push(1, Item{1, 0});
    queue.push(1, Item{1, 1});
    queue.push(0, Item{0, 0});
    queue.push(0, Item{0, 1});
    Item item;
    uint32_t key = 99;
    ASSERT_TRUE(queue.pop(item, &key, true));
    EXPECT_EQ(key, 1u);
    ASSERT_TRUE(queue.pop(item, &key, true));
    EXPECT_EQ(item, (Item{0, 0}));
    ASSERT_TRUE(queue.pop(item, &key, true));
    EXPECT_EQ(item, (Item{0, 1}));  // own work runs side by side
    EXPECT_FALSE(queue.ready());
    EXPECT_FALSE(queue.pop(item, &key, true));
    queue.done(1);
    ASSERT_TRUE(queue.pop(item, &key, true));
    EXPECT_EQ(item, (Item{1, 1}));
    queue.done(1);
    EXPECT_TRUE(queue.empty());
}

class TaskTurnsTest : public ::testing::Test {
protected:
    void SetUp() override { ustd::log::Logger::instance().set_outputs(0); }
};

// The worker is held in a task of link 1 while link 1 queues 1000 more and links 2 and 3 one
// each: link 2's task runs after at most one more of link 1's. A closed link's waiting tasks are
// dropped at once and never run.
TEST_F(TaskTurnsTest, single_worker_serves_links_in_turns_and_drops_a_closed_link) {
    ustd::detail::TaskThreadImpl<Item> worker;
    Gate first;
    Gate second;
    Recorder<Item> entered;
    Recorder<Item> seen;
    ASSERT_TRUE(worker.begin([&](const Item& item) {
        entered.add(item);
        if (item == Item{1, 0}) first.pass();
        if (item == Item{2, 0}) second.pass();
        seen.add(item);
    }));
    for (int i = 0; i < 1001; ++i) worker.post(1, Item{1, i});
    worker.post(2, Item{2, 0});
    worker.post(3, Item{3, 0});
    first.open();
    // Wait until the worker is held in link 2's task: everything seen of link 1 has run.
    bool held = false;
    for (size_t n = 1; !held && entered.wait_for_count(n); ++n) held = entered.values()[n - 1] == Item{2, 0};
    ASSERT_TRUE(held);
    const size_t ran_of_one = seen.size();
    const size_t dropped = worker.drop(1);
    EXPECT_EQ(ran_of_one + dropped, 1001u);
    second.open();
    worker.post(2, Item{2, 1});
    const size_t total = ran_of_one + 3;  // (2,0), (3,0), (2,1)
    ASSERT_TRUE(seen.wait_for_count(total));
    worker.stop();
    const std::vector<Item> values = seen.values();
    EXPECT_EQ(values.size(), total) << "a dropped task ran";
    EXPECT_EQ(values.back(), (Item{2, 1}));
    std::printf("[figures] link 1 tasks run before link 2's first: %zu of 1001; %zu dropped at the close\n",
                ran_of_one, dropped);
    EXPECT_LE(ran_of_one, 2u);  // the task that held the worker, and at most one more
}

// Many producers and four workers: every task runs once, one link's tasks never run at the same
// time and keep their order, and the links share the workers.
TEST_F(TaskTurnsTest, pool_runs_one_task_of_a_link_at_a_time_in_order) {
    ustd::detail::TaskMultiThreadImpl<Item> pool;
    std::mutex lock;
    std::set<uint32_t> running;
    std::vector<int> next(9, 0);
    std::atomic<bool> overlap{false};
    std::atomic<bool> disorder{false};
    Recorder<Item> seen;
    ASSERT_TRUE(pool.begin(
        [&](const Item& item) {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (!running.insert(item.first).second) overlap = true;
                if (next[item.first]++ != item.second) disorder = true;
            }
            std::this_thread::yield();
            {
                std::lock_guard<std::mutex> guard(lock);
                running.erase(item.first);
            }
            seen.add(item);
        },
        4));
    std::vector<std::thread> producers;
    for (uint32_t link = 1; link <= 8; ++link) {
        producers.emplace_back([&pool, link] {
            for (int i = 0; i < 300; ++i) pool.post(link, Item{link, i});
        });
    }
    for (auto& t : producers) t.join();
    ASSERT_TRUE(seen.wait_for_count(8 * 300));
    pool.stop();
    EXPECT_FALSE(overlap.load()) << "two tasks of one link ran at once";
    EXPECT_FALSE(disorder.load()) << "a link's tasks ran out of order";
}

}  // namespace

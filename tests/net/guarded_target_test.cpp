// The gate in front of a transport's live object: a swap waits for every callback in flight, a
// callback that enters again while a swap waits goes on, and no callback sees an object once
// the swap that retired it has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/guarded_target.h"

namespace {

struct Target {
    std::atomic<bool> retired{false};
};

// Readers on many threads, each entering twice (as a send that closes its link re-enters),
// while the writer swaps between two objects and retires the old one each time set() returns.
TEST(GuardedTarget, a_swap_waits_for_every_reader_and_nested_readers_never_deadlock) {
    cy::net::GuardedTarget<Target> gate;
    Target objects[2];
    gate.set(&objects[0]);
    constexpr int kReaders = 12;  // more threads than the gate has counters for some to share
    constexpr int kSwaps = 2000;
    std::atomic<bool> done{false};
    std::atomic<int> retired_seen{0};
    std::atomic<long> reads{0};
    std::atomic<int> readers_in{0};  // readers that have been through the gate at least once
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            bool counted = false;
            while (!done.load()) {
                Target* outer = gate.acquire();
                if (outer != nullptr && outer->retired.load()) ++retired_seen;
                Target* inner = gate.acquire();  // nested: must not wait for the writer
                if (inner != outer) ++retired_seen;  // no swap inside a reader
                gate.release();
                if (outer != nullptr && outer->retired.load()) ++retired_seen;
                gate.release();
                ++reads;
                if (!counted) {
                    counted = true;
                    ++readers_in;
                }
            }
        });
    }
    // The swaps only prove something while readers are inside: start them once every reader
    // thread has run, however late the scheduler starts the threads.
    while (readers_in.load() < kReaders) std::this_thread::yield();
    for (int swap = 0; swap < kSwaps; ++swap) {
        Target& next = objects[(swap + 1) % 2];
        Target& old = objects[swap % 2];
        next.retired.store(false);
        gate.set(&next);
        old.retired.store(true);  // from here on no reader may hold it
    }
    done.store(true);
    for (auto& t : readers) t.join();
    EXPECT_EQ(retired_seen.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

}  // namespace

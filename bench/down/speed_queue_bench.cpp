// The speed manager's queue of peers' block requests: one request queued and served (push on
// the network thread's path, pop by the upload worker's drain), with 1 and 64 peer addresses of 8
// links each and one PC's 64 sessions with and without their address, beside the anchor of the
// same items through a bare deque under a mutex (what a first-come queue costs at least); the same
// with push and pop on two threads, as the server runs them. A full queue: a request that finds it
// full (dropped, or taking the place of the oldest request of the address holding the most).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "down/down_packet_io.h"
#include "ssn/PktSpeedMgr.h"
#include "ustd/logger.h"

namespace {

using Manager = cybs::bs::PktSpeedMgr;

std::shared_ptr<pkt::down::PacketHead> block_request(uint32_t block) {
    auto p = std::make_shared<pkt::down::Packet<pkt::down::QueryBlock, pkt::down::kQueryBlock>>();
    p->block_index = block;
    return p;
}

std::vector<std::string> addresses(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    return out;
}

// Queues 256 requests a round, each from the link and address `from(i)` names, then drains them
// with the upload worker's timer: per request. A queued downing request ahead of them keeps them
// all in the queue (served on arrival otherwise), so this is the queue's own cost.
template <class From>
void queue_and_serve(benchmark::State& state, From from) {
    ustd::log::Logger::instance().set_outputs(0);
    const auto packet = block_request(1);
    Manager manager;
    Manager::Hooks hooks;
    size_t served = 0;
    hooks.serve_query_block = [&served](const Manager::QueuedPacket&) {
        ++served;
        return 32768u;
    };
    manager.set_hooks(hooks);
    constexpr int kBatch = 256;
    const auto downing = std::make_shared<pkt::down::Packet<pkt::down::QueryDowningBlock, pkt::down::kQueryDowningBlock>>();
    for (auto _ : state) {
        manager.on_block_request(1, 1000, downing, "10.9.9.9", 7000);
        for (int i = 0; i < kBatch; ++i) {
            const auto [link, address] = from(i);
            manager.on_block_request(1, link, packet, address, 7000);
        }
        manager.on_upload_timer(2);
    }
    benchmark::DoNotOptimize(served);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The peers' links over sessions, 8 to an address.
void BM_speed_queue_push_and_serve(benchmark::State& state) {
    const auto peers = addresses(static_cast<int>(state.range(0)));
    queue_and_serve(state, [&peers](int i) {
        const size_t peer = static_cast<size_t>(i) % peers.size();
        return std::pair<uint32_t, const std::string&>(static_cast<uint32_t>(peer * 8 + i % 8 + 1), peers[peer]);
    });
}
BENCHMARK(BM_speed_queue_push_and_serve)->Arg(1)->Arg(64);

// One PC's 64 sessions with 4 requests each, as the session layer hands them on: arg 0 without
// the session's peer address (each session its own turn), 1 with it (the address's sessions one
// turn).
void BM_speed_queue_sessions_of_one_pc(benchmark::State& state) {
    const std::string address = state.range(0) != 0 ? "10.0.0.2" : "";
    constexpr int kSessions = 64;
    queue_and_serve(state, [&address](int i) {
        return std::pair<uint32_t, const std::string&>(static_cast<uint32_t>(i % kSessions + 1), address);
    });
}
BENCHMARK(BM_speed_queue_sessions_of_one_pc)->Arg(0)->Arg(1);

// Starts the manager's workers (no upload limit) and runs the bench's rounds: each pushes 256
// requests on this thread (push_round()), then waits until `served` counts them all.
template <class PushRound>
void rounds_on_two_threads(benchmark::State& state, Manager& manager, const std::atomic<uint64_t>& served,
                           PushRound push_round) {
    if (!manager.init()) {
        state.SkipWithError("the speed manager's workers did not start");
        return;
    }
    manager.set_upload_limit(0);
    constexpr int kBatch = 256;
    uint64_t asked = 0;
    for (auto _ : state) {
        push_round(kBatch);
        asked += kBatch;
        while (served.load(std::memory_order_acquire) < asked) std::this_thread::yield();
    }
    manager.stop();
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// As the server runs it: the requests handed in on one thread (a network thread's) and served by
// whichever thread the manager serves them on (its upload worker, started here, or the caller on
// arrival while nothing waits and no limit holds them), with 1 and 64 peer addresses of 8 links
// each; no upload limit. Per request, wall time until the round's last is served.
void BM_speed_queue_push_and_serve_on_two_threads(benchmark::State& state) {
    ustd::log::Logger::instance().set_outputs(0);
    const auto peers = addresses(static_cast<int>(state.range(0)));
    const auto packet = block_request(1);
    Manager manager;
    Manager::Hooks hooks;
    std::atomic<uint64_t> served{0};
    hooks.serve_query_block = [&served](const Manager::QueuedPacket&) {
        served.fetch_add(1, std::memory_order_release);
        return 32768u;
    };
    manager.set_hooks(hooks);
    rounds_on_two_threads(state, manager, served, [&](int batch) {
        for (int i = 0; i < batch; ++i) {
            const size_t peer = static_cast<size_t>(i) % peers.size();
            manager.on_block_request(1, static_cast<uint32_t>(peer * 8 + i % 8 + 1), packet, peers[peer],
                                     7000);
        }
    });
}
BENCHMARK(BM_speed_queue_push_and_serve_on_two_threads)->Arg(1)->Arg(64)->UseRealTime();

// As the server runs the queue when its requests wait (a limit holds them back, or requests
// queued before them): the peers' TCP links of link kind 2 handed in on one thread (a network
// thread's), popped and served by the upload worker on its own, with 1 and 64 peer addresses
// outside the own subnets of 8 links each. A downing request ahead of each round holds the worker
// (its hand-on waits until the round is in), so every request of the round queues and the worker
// then drains them while the pushing thread waits: per request, wall time of push, pop and serve
// (nothing else is served) on two threads, beside the same through a bare deque.
void BM_speed_queue_queued_on_two_threads(benchmark::State& state) {
    ustd::log::Logger::instance().set_outputs(0);
    const uint32_t peers = static_cast<uint32_t>(state.range(0));
    const auto packet = block_request(1);
    const auto downing =
        std::make_shared<pkt::down::Packet<pkt::down::QueryDowningBlock, pkt::down::kQueryDowningBlock>>();
    Manager manager;
    Manager::Hooks hooks;
    std::atomic<uint64_t> served{0};
    std::atomic<bool> round_in{false};
    hooks.tcp_link_kind = [](uint32_t, uint32_t& kind) {
        kind = 2;
        return true;
    };
    // 10.9.p.1 for the links of peer p (8 each).
    hooks.tcp_peer = [](uint32_t link, uint32_t& address) {
        address = (10u << 24 | 9u << 16 | ((link - 1) / 8) << 8) + 1;
        return true;
    };
    hooks.serve_query_block = [&served](const Manager::QueuedPacket&) {
        served.fetch_add(1, std::memory_order_release);
        return 32768u;
    };
    hooks.to_task_manager = [&round_in](const Manager::QueuedPacket&) {
        while (!round_in.load(std::memory_order_acquire)) std::this_thread::yield();
    };
    manager.set_hooks(hooks);
    rounds_on_two_threads(state, manager, served, [&](int batch) {
        round_in.store(false, std::memory_order_relaxed);
        manager.on_block_request(1, 100000, downing, "10.9.250.1", 7000);
        for (int i = 0; i < batch; ++i) {
            const uint32_t peer = static_cast<uint32_t>(i) % peers;
            manager.on_block_request(0, peer * 8 + static_cast<uint32_t>(i / static_cast<int>(peers)) % 8 + 1,
                                     packet, std::string(), 0);
        }
        round_in.store(true, std::memory_order_release);
    });
}
BENCHMARK(BM_speed_queue_queued_on_two_threads)->Arg(1)->Arg(64)->UseRealTime();

// Its anchor: the same items through a deque under a mutex, pushed on one thread, popped by a
// worker woken once a round, the pushing thread waiting for the round's last.
void BM_anchor_deque_on_two_threads(benchmark::State& state) {
    const auto packet = block_request(1);
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Manager::QueuedPacket> queue;
    bool round_in = false, stopping = false;
    std::atomic<uint64_t> served{0};
    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return round_in || stopping; });
            if (stopping) return;
            round_in = false;
            while (!queue.empty()) {
                Manager::QueuedPacket item = std::move(queue.front());
                queue.pop_front();
                lock.unlock();
                served.fetch_add(1, std::memory_order_release);
                lock.lock();
            }
        }
    });
    constexpr int kBatch = 256;
    uint64_t asked = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            Manager::QueuedPacket item;
            item.packet = packet;
            item.link_id = static_cast<uint32_t>(i % 8 + 1);
            item.command_id = pkt::down::kQueryBlock;
            std::lock_guard<std::mutex> guard(mutex);
            queue.push_back(std::move(item));
        }
        {
            std::lock_guard<std::mutex> guard(mutex);
            round_in = true;
        }
        wake.notify_one();
        asked += kBatch;
        while (served.load(std::memory_order_acquire) < asked) std::this_thread::yield();
    }
    {
        std::lock_guard<std::mutex> guard(mutex);
        stopping = true;
    }
    wake.notify_one();
    worker.join();
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_anchor_deque_on_two_threads)->UseRealTime();

// The anchor: the same items through a deque under a mutex.
void BM_anchor_deque_push_and_pop(benchmark::State& state) {
    const auto packet = block_request(1);
    std::mutex mutex;
    std::deque<Manager::QueuedPacket> queue;
    size_t served = 0;
    constexpr int kBatch = 256;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            Manager::QueuedPacket item;
            item.packet = packet;
            item.via_udp = 1;
            item.link_id = static_cast<uint32_t>(i % 8 + 1);
            item.command_id = pkt::down::kQueryBlock;
            std::lock_guard<std::mutex> guard(mutex);
            queue.push_back(std::move(item));
        }
        for (;;) {
            std::lock_guard<std::mutex> guard(mutex);
            if (queue.empty()) break;
            queue.pop_front();
            ++served;
        }
    }
    benchmark::DoNotOptimize(served);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_anchor_deque_push_and_pop);

// A request that finds the queue full, filled by one address from 8 links, from another address.
void BM_speed_queue_full(benchmark::State& state) {
    ustd::log::Logger::instance().set_outputs(0);
    const auto packet = block_request(1);
    Manager manager;
    Manager::Hooks hooks;
    manager.set_hooks(hooks);
    for (uint32_t link = 1; link <= 8; ++link) {
        for (uint32_t i = 0; i < Manager::kItemsPerLink; ++i) manager.on_block_request(1, link, packet, "10.0.0.2", 7000);
    }
    uint32_t link = 100;
    for (auto _ : state) {
        // A fresh link each time, so its link's share never refuses it first.
        manager.on_block_request(1, link++, packet, "10.0.0.3", 7000);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_speed_queue_full);

}  // namespace

// Cost of one newcomer in a full table under the shared rule of who gives way: the claim that
// gives way is found, let go and the newcomer entered, in a table of 1,024 claims. Beside it, the
// anchor: the same turn with the per-address tally the tables kept before (the address holding
// the most, one look-up). Cases: a flood of unproven claims from one address; one live claim on
// each of 1,024 addresses (nothing gives way: the whole answer is the cost); a registered PC's
// newcomer among unregistered claims; a registered PC's newcomer beside a flood of fresh claims of
// its own kind, for both kinds of claim.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>

#include "ustd/address_tally.h"
#include "ustd/fair_shares.h"

namespace {

constexpr uint32_t kPlaces = 1024;

// A flood from one address: each newcomer takes the oldest unproven claim past the grace.
void BM_shares_flood_from_one_address(benchmark::State& state) {
    ustd::FairShares<uint32_t, uint32_t> shares(ustd::ShareRules{.grace_ms = 10, .allowance = 2});
    int64_t now = 0;
    uint32_t key = 0;
    for (; key < kPlaces; ++key) shares.add(key, 7, true, now++);
    for (auto _ : state) {
        const auto verdict = shares.giving_way({7, true}, now + 20);
        if (verdict) shares.remove(verdict->key);
        shares.add(key++, 7, true, now++);
        benchmark::DoNotOptimize(verdict);
    }
}
BENCHMARK(BM_shares_flood_from_one_address);

// One live claim on each of 1,024 addresses: a newcomer finds nothing to take.
void BM_shares_refused_among_live_claims(benchmark::State& state) {
    ustd::FairShares<uint32_t, uint32_t> shares(ustd::ShareRules{.grace_ms = 10, .allowance = 2});
    for (uint32_t key = 0; key < kPlaces; ++key) shares.add(key, 1000 + key, false, 0, true);
    for (auto _ : state) {
        const auto verdict = shares.giving_way({5, false}, 100);
        benchmark::DoNotOptimize(verdict);
    }
}
BENCHMARK(BM_shares_refused_among_live_claims);

// A registered PC's newcomer in a table full of unregistered live claims, one per address.
void BM_shares_registered_newcomer(benchmark::State& state) {
    ustd::FairShares<uint32_t, uint32_t> shares(ustd::ShareRules{.grace_ms = 10, .allowance = 2});
    uint32_t key = 0;
    for (; key < kPlaces; ++key) shares.add(key, 1000 + key, false, 0, true);
    for (auto _ : state) {
        const auto verdict = shares.giving_way({5, true}, 100);
        shares.remove(verdict->key);
        shares.add(key, 1000 + key, false, 0, true);
        ++key;
        benchmark::DoNotOptimize(verdict);
    }
}
BENCHMARK(BM_shares_registered_newcomer);

// A registered PC's newcomer beside a flood of fresh claims, 32 on each of 32 registered
// addresses (within a grace of 250 ms and an allowance of 32). Forgeable claims (range 0): each
// address's claim in its grace shelters it, so the answer walks every address and nothing gives
// way. Claims that cannot be forged (range 1): the address holding the most gives way its oldest;
// the newcomer then leaves and that address takes the room again.
void BM_shares_newcomer_beside_a_fresh_flood(benchmark::State& state) {
    const ustd::Claims claims = state.range(0) != 0 ? ustd::Claims::kUnforgeable : ustd::Claims::kForgeable;
    ustd::FairShares<uint32_t, uint32_t> shares(
        ustd::ShareRules{.grace_ms = 250, .allowance = 32, .claims = claims});
    constexpr uint32_t kPc = 5;
    uint32_t key = 0;
    for (; key < kPlaces; ++key) shares.add(key, 1000 + key % 32, true, 0);
    size_t given = 0;
    for (auto _ : state) {
        const auto verdict = shares.giving_way({kPc, true}, 100);
        if (verdict) {
            ++given;
            shares.remove(verdict->key);
            shares.add(key++, verdict->address, true, 100);
        }
        benchmark::DoNotOptimize(verdict);
    }
    state.counters["given"] = static_cast<double>(given) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_shares_newcomer_beside_a_fresh_flood)->Arg(0)->Arg(1);

// Anchor: the per-address tally of before, a flood from one address (the oldest of its places
// kept in a queue, as a table kept them by order).
void BM_anchor_tally_flood_from_one_address(benchmark::State& state) {
    ustd::AddressTally<uint32_t> tally;
    std::deque<uint32_t> order;
    uint32_t key = 0;
    for (; key < kPlaces; ++key) {
        tally.add(7);
        order.push_back(key);
    }
    for (auto _ : state) {
        const auto* most = tally.most();
        if (most != nullptr && most->first >= 2) {
            tally.remove(most->second);
            order.pop_front();
        }
        tally.add(7);
        order.push_back(key++);
        benchmark::DoNotOptimize(most);
    }
}
BENCHMARK(BM_anchor_tally_flood_from_one_address);

}  // namespace

BENCHMARK_MAIN();

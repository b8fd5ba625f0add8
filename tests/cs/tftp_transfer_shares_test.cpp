// The TFTP table's retry hold on top of the rule of who gives way: each case is a script of rows,
// every row a transfer's claim entered, proven, doubted, let go or refused, or a newcomer asking,
// with the claim that gives way to it.
#include "clients/tftp/TransferShares.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/share_script.h"

namespace {

using Why = ustd::GiveWayWhy;

enum class Op {
    kClaim,     // key of address at t, unproven
    kProven,    // key of address at t, proven from the start
    kProve,     // key
    kDoubt,     // key, unproven again from t
    kLeave,     // key
    kWithdraw,  // key of address, refused after all
    kAsk,       // a newcomer of address at t: `gives` gives way (0: none), for `why`
};

struct Row {
    Op op;
    uint32_t key;
    uint32_t address;
    bool registered;
    int64_t t;
    uint32_t gives = 0;
    Why why = Why::kUnprovenPastGrace;
};

struct Case {
    const char* name;
    int64_t hold_ms;
    std::vector<Row> rows;
};

// Addresses of registered PCs, each a claimant alone.
constexpr uint32_t p = 1, q = 2, r = 3, w = 13;
constexpr bool reg = true;
constexpr int64_t kHold = 1000;

void run(const Case& c) {
    SCOPED_TRACE(c.name);
    cs::TransferShares shares({.grace_ms = 10, .allowance = 4}, c.hold_ms);
    int line = 0;
    for (const Row& row : c.rows) {
        SCOPED_TRACE(++line);
        bool played = false;
        ASSERT_NO_FATAL_FAILURE(support::play_share_row(shares, row, played));
        if (played) continue;
        ASSERT_EQ(row.op, Op::kWithdraw);
        shares.withdraw(row.key, row.address);
        ASSERT_FALSE(shares.contains(row.key));
    }
}

// An address's lone claim (its client's first ACK lost, the retry a second away) gives way to
// others' newcomers only after every other unproven claim past its grace; an address that asked
// within the hold before, or asks again, has none.
TEST(TransferShares, a_lone_claim_is_held_against_others_until_its_retry_has_had_its_time) {
    const Case cases[] = {
        {"the forgers' claims past their grace go first, the lone one's after them",
         kHold,
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kClaim, 2, q, reg, 5},
          {Op::kClaim, 3, q, reg, 6},  // q asks again: neither of its claims is held
          {Op::kAsk, 0, r, reg, 20, 2, Why::kUnprovenPastGrace},
          {Op::kLeave, 2, 0, false, 0},
          {Op::kAsk, 0, r, reg, 20, 3, Why::kUnprovenPastGrace},
          {Op::kLeave, 3, 0, false, 0},
          // only the lone claim is left: last, not never
          {Op::kAsk, 0, r, reg, 20, 1, Why::kUnprovenPastGrace}}},
        {"an address that asks again has no hold: its own newcomer takes its place, the new claim is plain",
         kHold,
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kAsk, 0, p, reg, 20, 1, Why::kUnprovenPastGrace},
          {Op::kLeave, 1, 0, false, 0},
          {Op::kClaim, 2, p, reg, 20},
          {Op::kClaim, 3, q, reg, 25},
          {Op::kAsk, 0, r, reg, 50, 2, Why::kUnprovenPastGrace}}},
        {"a claim after one within the hold, even one let go, is plain; after the hold, lone again",
         kHold,
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kLeave, 1, 0, false, 0},
          {Op::kClaim, 2, p, reg, 500},
          {Op::kClaim, 3, q, reg, 510},
          {Op::kAsk, 0, r, reg, 600, 2, Why::kUnprovenPastGrace},
          {Op::kLeave, 2, 0, false, 0},
          {Op::kLeave, 3, 0, false, 0},
          {Op::kClaim, 4, p, reg, 1600},
          {Op::kClaim, 5, w, reg, 1700},
          {Op::kClaim, 6, w, reg, 1701},
          {Op::kLeave, 5, 0, false, 0},
          {Op::kAsk, 0, r, reg, 1720, 6, Why::kUnprovenPastGrace}}},
        {"a claim after one refused is lone: asking again after a refusal is not asking twice",
         kHold,
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kWithdraw, 1, p, reg, 0},
          {Op::kClaim, 4, p, reg, 100},
          {Op::kClaim, 2, q, reg, 200},
          {Op::kClaim, 3, q, reg, 210},
          {Op::kLeave, 2, 0, false, 0},
          {Op::kAsk, 0, r, reg, 300, 3, Why::kUnprovenPastGrace}}},
        {"a claim after a proven one is lone, even beside it: the next file of a client that proved itself",
         kHold,
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kProve, 1, 0, false, 0},
          {Op::kClaim, 4, p, reg, 100},
          {Op::kClaim, 2, q, reg, 200},
          {Op::kClaim, 3, q, reg, 210},
          {Op::kLeave, 2, 0, false, 0},
          {Op::kAsk, 0, r, reg, 300, 3, Why::kUnprovenPastGrace}}},
        {"past the hold it is as any other: the oldest goes",
         kHold,
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kClaim, 2, q, reg, 500},
          {Op::kClaim, 3, q, reg, 501},
          {Op::kLeave, 2, 0, false, 0},
          {Op::kAsk, 0, r, reg, 999, 3, Why::kUnprovenPastGrace},
          {Op::kAsk, 0, r, reg, 1000, 1, Why::kUnprovenPastGrace},
          {Op::kAsk, 0, p, reg, 1000, 1, Why::kUnprovenPastGrace}}},
        {"a claim doubted again has no hold",
         kHold,
         {{Op::kClaim, 1, q, reg, 0},
          {Op::kProven, 2, p, reg, 0},
          {Op::kDoubt, 2, 0, false, 5},
          {Op::kAsk, 0, r, reg, 20, 2, Why::kUnprovenPastGrace}}},
        {"without a hold (0) the oldest of all goes, lone or not",
         0,
         {{Op::kClaim, 1, p, reg, 0},
          {Op::kClaim, 2, q, reg, 5},
          {Op::kClaim, 3, q, reg, 6},
          {Op::kClaim, 4, r, reg, 7},
          {Op::kLeave, 3, 0, false, 0},
          {Op::kAsk, 0, w, reg, 20, 1, Why::kUnprovenPastGrace},
          {Op::kAsk, 0, p, reg, 20, 1, Why::kUnprovenPastGrace}}},
    };
    for (const Case& c : cases) run(c);
}

}  // namespace
